// The seat client's main window and call window in this process, offscreen, against a scripted
// core: start-up configuration, datagram dispatch with real sockets, tray, notices, replies,
// letters, the call window's calls and texts, the message box and the group button.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/ui/TFrm_IpInput.h"
#include "common/ui/TGroupPNGButton.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TMsg.h"
#include "seatclient/THttp.h"
#include "seatclient/TSeatDatagrams.h"
#include "seatclient/TTaskOperateThread.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/pages/TFrm_LinkWait.h"
#include "seatclient/songs/TFrm_PostMusic.h"
#include "support/PointerEvents.h"
#include "support/LogReader.h"
#include "support/MarkupTexts.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QMenu>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTest>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;

const std::string kConfigured =
    "1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"clientshowmodel\":\"goods,music,call\","
    "\"calltype\":\"call_admin,call_waiter\",\"callclientlist\":\"\\\"\\\",\\\"来杯水\\\",\\\"开空调\\\"\","
    "\"client_show_index\":5,\"ip\":\"127.0.0.1\"}";

std::int32_t paramOf(const std::string& datagram) {
  std::int32_t param = 0;
  std::memcpy(&param, datagram.data() + 4, 4);
  return param;
}

class SeatWindowTest : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(coreUdp.bound());
    ASSERT_TRUE(stranger.bound());
    writeSettings(core.port(), coreUdp.port(), test::freePort());
  }

  // Configured by the scripted core; the first handshake taken off the core's socket.
  void startConfigured(TCommandLine command = {}) {
    core.set("runstart", platform::Utf8ToGbk(kConfigured));
    startWindow(command);
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
    std::string shake;
    ASSERT_TRUE(coreUdp.receive(shake));
    window->CallWindow()->ShowMessage = [this](const QString& text, const QString& caption, int icon, int mode,
                                               int countdown, QWidget* owner) {
      shown.push_back({text, caption, icon, mode, countdown, owner});
    };
  }

  // Sends from the core's address and waits until the window has handled it (a probe behind it).
  void fromCore(const std::string& datagram) {
    const std::size_t before = window->PageCalls().size();
    ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), datagram));
    ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_COUNT, 77)));
    ASSERT_TRUE(waitFor([&] {
      const auto& calls = window->PageCalls();
      for (std::size_t i = before; i < calls.size(); ++i)
        if (calls[i] == "getlottry(77)") return true;
      return false;
    }));
  }

  template <typename Rec>
  static std::string make(std::uint32_t code, const Rec& rec) {
    return TPacketBuilder::MakeRec(code, rec);
  }

  struct Shown {
    QString text;
    QString caption;
    int icon, mode, countdown;
    QWidget* owner;
  };
  test::SeatFakeCore core;
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
  test::FakeSeat stranger{"127.0.0.2", test::freePort()};
  std::vector<Shown> shown;
};

TEST_F(SeatWindowTest, AsksUntilConfiguredThenShowsPagesTitleAndShakesHands) {
  core.set("runstart", "1,{\"netbarid\":\"0\"}");
  startWindow();
  ASSERT_TRUE(waitFor([&] { return window->StartupAnswers() >= 2; }));
  EXPECT_FALSE(window->Configured());
  // Before configuration a second start only gets the balloon.
  window->ShowPage(5);
  EXPECT_EQ(window->LastBalloon(), QString::fromUtf8("正在连接服务器，请稍等......"));
  EXPECT_FALSE(window->CallWindow()->isVisible());
  EXPECT_EQ(window->LinkWaitNotice(), nullptr);  // the tray says it

  core.set("runstart", platform::Utf8ToGbk(kConfigured));
  ASSERT_TRUE(waitFor([&] { return window->HandshakesSent() == 1; }));
  EXPECT_GE(core.countOf("/Client/RunStart/PC07/0"), 3u);
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_NetBar")->text(), QString::fromUtf8("星空网吧"));
  EXPECT_TRUE(window->findChild<QLabel*>("Lbl_Version")->text().startsWith(QString::fromUtf8("当前版本：V")));
  const std::pair<const char*, bool> buttons[] = {{"But_CheckGoods", true}, {"But_CheckMusic", true},
                                                  {"But_CheckCall", true},  {"But_CheckMovie", false},
                                                  {"But_CheckBbs", false},  {"But_CheckActivity", false}};
  for (const auto& [name, visible] : buttons)
    EXPECT_EQ(!window->findChild<QWidget*>(name)->isHidden(), visible) << name;
  // Start page 4 (music) from client_show_index 5; the main window shows itself.
  EXPECT_EQ(window->Command().startPage, 4);
  EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));

  std::string shake;
  ASSERT_TRUE(coreUdp.receive(shake));
  ASSERT_EQ(shake.size(), 39u);
  EXPECT_EQ(paramOf(shake), common::kHandshakeFirst);
  EXPECT_EQ(shake.substr(9, 4), "PC07");
  window->SendHandshake();
  ASSERT_TRUE(coreUdp.receive(shake));
  EXPECT_EQ(paramOf(shake), common::kHandshakeAgain);

  // Configured: the call page shows the call window.
  window->ShowPage(5);
  EXPECT_TRUE(window->CallWindow()->isVisible());
}

TEST_F(SeatWindowTest, WaitingPanelShowsItsPictureBelowTheMiddleOrOnlyItsCaption) {
  // The smallest GIF: one transparent pixel.
  static const unsigned char kGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                       '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  std::filesystem::create_directories(dir / "Data");
  test::writeFile(dir / "Data" / "warting.gif", std::string(reinterpret_cast<const char*>(kGif), sizeof kGif));
  core.set("runstart", "1,{\"netbarid\":\"0\"}");
  startWindow();
  auto* wait = window->findChild<QWidget*>("Pnl_Wait");
  auto* picture = window->findChild<QLabel*>("Img_Wait");
  ASSERT_TRUE(wait && picture);
  ASSERT_NE(picture->movie(), nullptr);
  EXPECT_EQ(picture->geometry(), QRect((wait->width() - 1) / 2, (wait->height() - 1) / 2 + 15, 1, 1));

  // A broken picture leaves the caption alone.
  window.reset();
  test::writeFile(dir / "Data" / "warting.gif", "GIF89a broken");
  startWindow();
  EXPECT_EQ(window->findChild<QLabel*>("Img_Wait")->movie(), nullptr);
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_Wait")->text(), QString::fromUtf8("正在加载......"));
}

TEST_F(SeatWindowTest, DatagramsFromTheCoreAreHandledAndOthersDropped) {
  startConfigured();
  const auto port = static_cast<std::uint16_t>(seatUdpPort);

  // A staff reply is acknowledged at once and queued while the call window is closed.
  common::TCallReplyRec reply;
  reply.time = 1700000000;
  reply.text = "马上就到";
  ASSERT_TRUE(coreUdp.sendTo(port, make(common::MSG_CLT_CALL_REPLY, reply)));
  std::string ack;
  ASSERT_TRUE(coreUdp.receive(ack));
  EXPECT_EQ(ack, std::string("\x10\x02\x02\x00\x00\x00\x00\x00", 8));
  ASSERT_TRUE(waitFor([&] { return window->UnreadReplies().size() == 1; }));
  EXPECT_EQ(window->TrayState(), 1);
  EXPECT_TRUE(window->TrayAnimated());
  // A short reply still gets its acknowledgement but is not dispatched.
  ASSERT_TRUE(coreUdp.sendTo(port, make(common::MSG_CLT_GOODS_REPLY, reply).substr(0, 100)));
  ASSERT_TRUE(coreUdp.receive(ack));

  // The same datagrams from another address: no acknowledgement, nothing handled, a log line.
  ASSERT_TRUE(stranger.sendTo(port, make(common::MSG_CLT_CALL_REPLY, reply)));
  common::TSeatNoticeRec notice;
  notice.text = "外来通知";
  ASSERT_TRUE(stranger.sendTo(port, make(common::MSG_CLT_NOTICE, notice)));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "is not from the core service: dropped"); }));
  EXPECT_FALSE(stranger.pending());

  // Garbage, a 7-byte datagram and one led by the seat's own handshake code change nothing.
  fromCore("garbage!");
  fromCore(std::string("\x11\x02\x02\x00\x00\x00\x00", 7));
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_HANDSHAKE) + TPacketBuilder::HeaderOnly(common::MSG_CLT_NOTICE));
  EXPECT_EQ(window->UnreadReplies().size(), 1u);
  EXPECT_TRUE(window->Notices().Entries().empty());

  // Notices: a draw notice shown, two flash sales queued as one with the core's address put in.
  notice.text = "抽奖开始了";
  fromCore(make(common::MSG_CLT_NOTICE, notice));
  notice.text = "秒杀A";
  fromCore(make(common::MSG_CLT_SECKILL_NOTICE, notice));
  notice.text = "秒杀B ServerIpAndPort/x";
  fromCore(make(common::MSG_CLT_SECKILL_NOTICE, notice));
  ASSERT_EQ(window->Notices().Entries().size(), 2u);
  EXPECT_EQ(window->ShownNoticeNumber(), 1);
  window->NoticeClosed(1);
  EXPECT_EQ(window->ShownNoticeNumber(), 2);
  EXPECT_EQ(window->Notices().Entries().front().text, "秒杀B http://127.0.0.1:" + std::to_string(core.port()) + "/x");

  // Two records in one datagram are both handled; the draw result of this seat adds notice kind 5.
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_GOODS_CHANGED) + TPacketBuilder::HeaderOnly(common::MSG_CLT_MUSIC_CHANGED));
  EXPECT_NE(std::find(window->PageCalls().begin(), window->PageCalls().end(), "musicchanged()"), window->PageCalls().end());
  common::TDrawWinnerRec winner;
  winner.prizeLevel = 1;
  winner.prizeName = "耳机";
  winner.seatName = "pc07";
  fromCore(make(common::MSG_CLT_DRAW_RESULT, winner));
  window->NoticeClosed(2);
  EXPECT_EQ(window->Notices().Entries().front().text, "{\"prizeslevel\":\"一等奖\",\"prizesname\":\"耳机\"}");

  // Timed notice once per run; the protection mark; the automatic log-in record.
  common::TJsonTextRec timed;
  timed.text = "{\"start\":1,\"time\":0}";
  fromCore(make(common::MSG_CLT_TIMED_NOTICE, timed));
  timed.text = "{\"start\":2,\"time\":0}";
  fromCore(make(common::MSG_CLT_TIMED_NOTICE, timed));
  timed.text = "{\"start\":1,\"time\":30}";
  fromCore(make(common::MSG_CLT_TIMED_NOTICE, timed));
  std::size_t timedEntries = 0;
  for (const auto& e : window->Notices().Entries()) timedEntries += e.kind == 6;
  EXPECT_EQ(timedEntries, 1u);
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_PROTECT_MARK));
  EXPECT_EQ(window->LocalInfo().protectFlag, 1);
  common::TAutoLoginRec login;
  login.cardNumber = "C100";
  login.hkid = "HK1";
  login.loginText = std::string(300, 'a') + "b";
  fromCore(make(common::MSG_CLT_AUTO_LOGIN, login));
  EXPECT_TRUE(window->Members().AutoLoginPending());
  EXPECT_EQ(window->LocalInfo().billingCardNumber, "C100");
  EXPECT_EQ(window->LocalInfo().loginText, login.loginText);

  // The web address changed: the panel on top, everything else disabled.
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_WEB_URL_CHANGED));
  EXPECT_FALSE(window->findChild<QWidget*>("Pnl_WebUrlIsChg")->isHidden());
  EXPECT_FALSE(window->findChild<QWidget*>("But_CheckGoods")->isEnabled());
  EXPECT_TRUE(window->findChild<QWidget*>("Lbl_Ok")->isEnabled());

  // Without the loader beside it, OK ends the client to start it again.
  ASSERT_FALSE(std::filesystem::exists(dir / "Loader"));
  window->findChild<QPushButton*>("Lbl_Ok")->click();
  EXPECT_TRUE(window->RestartWanted());
  window->show();

  // Its OK ends the client and starts the loader beside it with the client's own path.
  test::writeFile(dir / "Loader", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/loader-args.txt\"\n");
  std::filesystem::permissions(dir / "Loader", std::filesystem::perms::owner_all);
  window->findChild<QPushButton*>("Lbl_Ok")->click();
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(waitFor([&] { return test::readFile(dir / "loader-args.txt") == QCoreApplication::applicationFilePath().toStdString(); }));
}

TEST_F(SeatWindowTest, TrayClickShowsQueuedRepliesAndLettersCount) {
  // The reply and letter sounds play only where their files are.
  std::string wave("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
                   "\x02\x00\x10\x00" "data\x08\x00\x00\x00", 44);
  wave += std::string(8, '\0');
  test::writeFile(dir / "Data" / "msg2.wav", wave);
  startConfigured();
  for (const char* text : {"一", "二", "三"}) {
    common::TCallReplyRec reply;
    reply.time = 0;
    reply.text = text;
    fromCore(TPacketBuilder::MakeRec(common::MSG_CLT_CALL_REPLY, reply));
  }
  ASSERT_EQ(window->UnreadReplies().size(), 3u);
  EXPECT_EQ(window->LastSound(), 0);
  clock.advanceMs(5000);
  window->TrayClicked();
  EXPECT_TRUE(window->UnreadReplies().empty());
  EXPECT_FALSE(window->TrayAnimated());
  const QString conversation = window->CallWindow()->findChild<QTextEdit*>("Edt_Conversation")->toPlainText();
  EXPECT_LT(conversation.indexOf(QString::fromUtf8("一")), conversation.indexOf(QString::fromUtf8("三")));
  EXPECT_TRUE(conversation.contains(QString::fromUtf8("服务台 08:00:00")));
  EXPECT_FALSE(window->CallWindow()->Compact());

  // A reply while the call window shows goes straight into it.
  common::TCallReplyRec reply;
  reply.text = "四";
  fromCore(TPacketBuilder::MakeRec(common::MSG_CLT_CALL_REPLY, reply));
  EXPECT_TRUE(window->UnreadReplies().empty());
  EXPECT_TRUE(window->CallWindow()->findChild<QTextEdit*>("Edt_Conversation")->toPlainText().contains(QString::fromUtf8("四")));

  window->SetLetterCount(1500);
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_Letter")->text(), "999");
  EXPECT_EQ(window->TrayState(), 2);
  EXPECT_EQ(window->LastSound(), 3);
  // Without a member the letter picture is hidden and a click on it opens nothing.
  EXPECT_TRUE(window->findChild<QLabel*>("Img_Letter")->isHidden());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window->findChild<QLabel*>("Img_Letter"), &release);
  EXPECT_EQ(window->LetterCount(), 1500);
  EXPECT_NE(window->PageCalls().back(), "openletters()");
  // A tray click in the letters' state opens them and clears the count.
  clock.advanceMs(5000);
  window->TrayClicked();
  EXPECT_EQ(window->LetterCount(), 0);
  EXPECT_EQ(window->PageCalls().back(), "openletters()");
  EXPECT_EQ(window->TrayState(), 0);
  window->SetLetterCount(1500);
  // A second click within 1.5 s does nothing.
  clock.advanceMs(5000);
  window->TrayClicked();
  EXPECT_EQ(window->LetterCount(), 0);
  window->SetLetterCount(3);
  clock.advanceMs(100);
  window->TrayClicked();
  EXPECT_EQ(window->LetterCount(), 3);
}

TEST_F(SeatWindowTest, WithoutATrayHostRepliesShowAtOnceAsTextAndClosingMinimises) {
  trayHost = false;
  startConfigured();
  auto* conversation = window->CallWindow()->findChild<QTextEdit*>("Edt_Conversation");
  common::TCallReplyRec reply;
  reply.text = "A & B \"q\" 'x'";
  fromCore(TPacketBuilder::MakeRec(common::MSG_CLT_CALL_REPLY, reply));
  EXPECT_TRUE(window->UnreadReplies().empty());
  EXPECT_TRUE(window->CallWindow()->isVisible());
  EXPECT_FALSE(window->TrayAnimated());
  EXPECT_TRUE(conversation->toPlainText().contains(QString::fromUtf8(reply.text))) << conversation->toPlainText().toStdString();

  // A goods answer while the call window is closed opens it again.
  window->CallWindow()->hide();
  reply.text = "马上送到 <b>t</b>";
  fromCore(TPacketBuilder::MakeRec(common::MSG_CLT_GOODS_REPLY, reply));
  EXPECT_TRUE(window->CallWindow()->isVisible());
  EXPECT_TRUE(conversation->toPlainText().contains(QString::fromUtf8(reply.text))) << conversation->toPlainText().toStdString();

  window->show();
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
}

// Started minimised ("-min"): kept in the tray where one is, minimised on the desktop where none
// is (hidden, nothing but a second start could bring it back).
TEST_F(SeatWindowTest, StartedMinimisedTheWindowStaysInTheTrayOrWaitsMinimisedWithoutOne) {
  for (const bool withTray : {true, false}) {
    trayHost = withTray;
    TCommandLine command;
    command.windowMode = 1;
    command.modeGiven = true;
    startConfigured(command);
    EXPECT_EQ(window->isVisible(), !withTray) << "tray host " << withTray;
    EXPECT_EQ(window->isMinimized(), !withTray) << "tray host " << withTray;
    EXPECT_FALSE(window->ShowSelfWaiting());
    window.reset();
  }
}

// The tray's menu ("显示", "退出") is the window's context menu where no tray host shows the icon;
// where one does, the window offers none.
TEST_F(SeatWindowTest, WithoutATrayHostTheWindowsContextMenuIsTheTrayMenu) {
  trayHost = false;
  startConfigured();
  window->show();
  auto* title = window->findChild<QLabel*>("Lbl_NetBar");
  auto rightClick = [&] {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), title->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(title, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList entries;
    if (menu) {
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text() + (a->isEnabled() ? "" : " (off)");
      menu->close();
    }
    return entries;
  };
  EXPECT_EQ(rightClick(), QStringList({QString::fromUtf8("显示"), QString::fromUtf8("退出")}));
  trayHost = true;
  EXPECT_TRUE(rightClick().isEmpty());
}

TEST_F(SeatWindowTest, TheCallButtonShowsQueuedRepliesAndTheListIsBounded) {
  startConfigured();
  common::TCallReplyRec reply;
  const std::size_t sent = TFrm_VexoClient::kMaxUnreadReplies + 3;
  for (std::size_t i = 0; i < sent; ++i) {
    reply.text = "r" + std::to_string(i);
    ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::MakeRec(common::MSG_CLT_CALL_REPLY, reply)));
    if (i % 50 == 49) test::serveEventsFor(20);
  }
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_PROTECT_MARK));
  ASSERT_TRUE(waitFor([&] { return window->UnreadReplies().size() + window->DroppedReplies() == sent; }));
  EXPECT_EQ(window->UnreadReplies().size(), TFrm_VexoClient::kMaxUnreadReplies);
  EXPECT_EQ(window->DroppedReplies(), 3u);
  EXPECT_EQ(window->UnreadReplies().front().second, "r3");
  EXPECT_TRUE(window->TrayAnimated());

  window->findChild<QAbstractButton*>("But_CheckCall")->click();
  const QString conversation = window->CallWindow()->findChild<QTextEdit*>("Edt_Conversation")->toPlainText();
  EXPECT_TRUE(window->UnreadReplies().empty());
  EXPECT_TRUE(conversation.contains("r" + QString::number(sent - 1)));
  EXPECT_FALSE(window->TrayAnimated());
}

TEST_F(SeatWindowTest, LogOutForgetsTheMembersLetters) {
  startConfigured();
  window->SetLetterCount(5);
  ASSERT_EQ(window->TrayState(), 2);
  window->Members().MemberLogout();
  EXPECT_EQ(window->LetterCount(), 0);
  EXPECT_TRUE(window->findChild<QLabel*>("Lbl_Letter")->text().isEmpty());
  EXPECT_EQ(window->TrayState(), 0);
  EXPECT_FALSE(window->TrayAnimated());
}

// The hardware host's text: logged (number 1, the message handler's source) and sent as 0x20233;
// a text longer than the datagram holds is cut to its eight pieces, not dropped.
TEST_F(SeatWindowTest, HardwareTextIsLoggedAndSentCutToTheDatagram) {
  startConfigured();
  struct Case {
    std::string text;
    std::string sent;
  };
  const Case cases[] = {{"cpu=i5", "cpu=i5"},
                        {std::string(3000, 'x'), std::string(TSeatDatagrams::kHardwarePieces * 255, 'x')}};
  for (const Case& c : cases) {
    EXPECT_TRUE(window->SendHardwareInfo(c.text));
    std::string datagram;
    ASSERT_TRUE(coreUdp.receive(datagram));
    common::THardwareInfoRec rec;
    ASSERT_TRUE(TPacketBuilder::ReadRec(datagram, rec));
    EXPECT_EQ(rec.text, c.sent);
  }
  log->Stop();
  std::size_t lines = 0;
  for (const auto& line : test::readLogLines(dir.path()))
    lines += line.find("[1] (TFrm_VexoClient.OnWM_COPYDATA) 收到硬件信息：") != std::string::npos;
  EXPECT_EQ(lines, 2u);
}

TEST_F(SeatWindowTest, HelpImproveOpensTheMakersFeedbackPageInTheBrowser) {
  startConfigured();
  std::vector<std::string> opened;
  window->OpenInBrowser = [&](const std::string& url) { opened.push_back(url); };
  window->findChild<QPushButton*>("But_Idea")->click();
  EXPECT_EQ(opened, std::vector<std::string>{std::string(TFrm_VexoClient::kMakerSite) + "/Home/Index/t/t/feedback.html"});
}

TEST_F(SeatWindowTest, PageButtonsCarryTheirOwnPictures) {
  startConfigured();
  std::set<std::size_t> seen;
  for (const char* name : {"But_CheckNotice", "But_CheckGoods", "But_CheckMovie", "But_CheckMusic", "But_CheckCall",
                           "But_CheckBbs", "But_CheckNavigation", "But_CheckActivity"}) {
    auto* button = window->findChild<ui::TGroupPNGButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    const QImage picture = button->ImageNormal().toImage();
    ASSERT_FALSE(picture.isNull()) << name;
    seen.insert(qHash(QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes())));
  }
  // Eight different pictures, not one blank square for all.
  EXPECT_EQ(seen.size(), 8u);
}

// The cafe's name from the core's configuration, the member's name, the call window's caption and
// hot key, and the words of the seat's message box show as received: markup stays text.
TEST_F(SeatWindowTest, TheCafesNameAndTheDesksWordsShowAsReceived) {
  const QStringList texts = test::MarkupTexts();
  std::string configured = kConfigured;
  const std::string name = "星空网吧";
  configured.replace(configured.find(name), name.size(), texts[0].toStdString());
  core.set("runstart", platform::Utf8ToGbk(configured));
  startWindow();
  ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
  auto* netBar = window->findChild<QLabel*>("Lbl_NetBar");
  EXPECT_EQ(netBar->text(), texts[0]);
  EXPECT_EQ(netBar->textFormat(), Qt::PlainText);
  const std::pair<QWidget*, const char*> labels[] = {
      {window.get(), "Lbl_UserInfo"}, {window->CallWindow(), "Lbl_Title"}, {window->CallWindow(), "Lbl_HotKey"}};
  for (const auto& [owner, label] : labels) {
    auto* shown = owner->findChild<QLabel*>(label);
    ASSERT_NE(shown, nullptr) << label;
    EXPECT_EQ(shown->textFormat(), Qt::PlainText) << label;
  }
  for (const QString& text : texts) {
    TfrmDlg box;
    box.Setup(text, text, 1, 1, 0);
    for (const char* label : {"Pnl_Text", "Lbl_Title"}) {
      auto* shown = box.findChild<QLabel*>(label);
      ASSERT_NE(shown, nullptr) << label;
      EXPECT_EQ(shown->text(), text) << label;
      EXPECT_EQ(shown->textFormat(), Qt::PlainText) << label << " " << text.toStdString();
    }
  }
}

TEST_F(SeatWindowTest, CallWindowOffersTheConfiguredCallsAndShowsTheAnswers) {
  startConfigured();
  TFrm_VexoClientCall* call = window->CallWindow();
  EXPECT_EQ(call->findChild<QPushButton*>("But_CallAdmin")->x(), 200);
  EXPECT_EQ(call->findChild<QPushButton*>("But_CallWaiter")->x(), 115);
  EXPECT_TRUE(call->findChild<QPushButton*>("But_CallTechnician")->isHidden());
  ASSERT_EQ(call->PhraseMenu()->actions().size(), 2);
  EXPECT_EQ(call->PhraseMenu()->actions()[0]->text(), QString::fromUtf8("来杯水"));

  struct Row {
    const char* reply;
    const char* button;
    std::string text;
    int countdown;
  } rows[] = {
      {"0", "But_CallAdmin", window->Msg().SendText_CallHelp_WinShow, 1500},
      {"45", "But_CallAdmin", "距离下次发送还剩余45秒，请稍候发送！", 3000},
      {"-2", "But_CallAdmin", window->Msg().SendText_CallHelp_PlayIng, 3000},
      {"-2", "But_CallWaiter", window->Msg().SendText_CallHelp_PlayIng, 0},
      {"-3,10:00-22:00", "But_CallWaiter", "呼叫失败，呼叫服务开放时间[10:00-22:00]，请直接与我们的工作人员联系！", 3000},
      {"junk", "But_CallWaiter", window->Msg().SendText_CallHelp_LostShow, 3000},
  };
  for (const auto& row : rows) {
    core.set("callhelp", row.reply);
    shown.clear();
    call->findChild<QPushButton*>(row.button)->click();
    ASSERT_EQ(shown.size(), 1u) << row.reply;
    EXPECT_EQ(shown[0].text.toStdString(), row.text) << row.reply;
    EXPECT_EQ(shown[0].caption, QString::fromUtf8("提示"));
    EXPECT_EQ(shown[0].countdown, row.countdown) << row.reply;
    // The call's own answers belong to the call window, which stays in front with them.
    EXPECT_EQ(shown[0].owner, call) << row.reply;
  }
  EXPECT_EQ(core.countOf("/Client/CallHelp/PC07"), 6u);

  // Typed messages: blanks are not sent; an accepted one becomes an own line.
  core.set("callhelp", "0");
  call->findChild<QPushButton*>("But_Message")->click();
  auto* field = call->findChild<QTextEdit*>("Edt_Message");
  field->setPlainText("   ");
  call->SendMessage();
  EXPECT_EQ(core.countOf("/4/1/"), 0u);
  field->setPlainText("网速慢");
  call->SendMessage();
  EXPECT_EQ(core.countOf("/Client/CallHelp/"), 7u);
  EXPECT_TRUE(call->findChild<QTextEdit*>("Edt_Conversation")->toPlainText().contains(QString::fromUtf8("我 ")));
  EXPECT_TRUE(field->toPlainText().isEmpty());
  // The hot key's call asks for the administrator and shows nothing.
  shown.clear();
  call->HotKeyCall();
  EXPECT_TRUE(core.targets().back().ends_with("/PC07/2"));
  EXPECT_TRUE(shown.empty());
}

// The message field keeps 100 characters as a bounded line does: typing past the bound is
// refused, a paste is cut to fit, and the cursor stays where the guest types, so what is sent is
// the text as the field shows it.
TEST_F(SeatWindowTest, TheMessageFieldRefusesWhatGoesPastItsBoundAndSendsWhatItShows) {
  startConfigured();
  core.set("callhelp", "0");
  TFrm_VexoClientCall* call = window->CallWindow();
  call->findChild<QPushButton*>("But_Message")->click();
  auto* field = call->findChild<QTextEdit*>("Edt_Message");
  const auto sent = [&] { return core.targets().back(); };
  const auto sendWithCtrlEnter = [&] { QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier); };

  // Typed to the bound and past it at the end.
  QTest::keyClicks(field, QString(100, 'a'));
  QTest::keyClicks(field, "BCD");
  EXPECT_EQ(field->toPlainText().toStdString(), std::string(100, 'a'));
  EXPECT_EQ(field->textCursor().position(), 100);
  sendWithCtrlEnter();
  EXPECT_TRUE(sent().ends_with("/4/1/" + THttp::Quoted(std::string(100, 'a')))) << sent();
  EXPECT_TRUE(field->toPlainText().isEmpty());

  // Typed in the middle with one character of room: the first goes in where the cursor is.
  field->setPlainText(QString::fromUtf8("你好") + QString(97, 'x'));
  QTextCursor at = field->textCursor();
  at.setPosition(1);
  field->setTextCursor(at);
  QTest::keyClicks(field, "+\"Z");
  EXPECT_EQ(field->toPlainText().toStdString(), "你+好" + std::string(97, 'x'));
  EXPECT_EQ(field->textCursor().position(), 2);

  // Pasted: cut to the room left, never half a character; the text after the cursor stays.
  struct Row {
    int before;
    const char* pasted;
    const char* kept;
  } rows[] = {
      {90, "  「网速」\"慢\"+1 请看一下吧谢谢", "  「网速」\"慢\"+"},
      {99, "😀", ""},
      {98, "😀😀", "😀"},
  };
  for (const auto& row : rows) {
    const QString head(row.before / 2, 'h'), tail(row.before - row.before / 2, 't');
    field->setPlainText(head + tail);
    at = field->textCursor();
    at.setPosition(static_cast<int>(head.size()));
    field->setTextCursor(at);
    QApplication::clipboard()->setText(QString::fromUtf8(row.pasted));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    const QString kept = QString::fromUtf8(row.kept);
    EXPECT_EQ(field->toPlainText().toStdString(), (head + kept + tail).toStdString()) << row.pasted;
    EXPECT_EQ(field->textCursor().position(), head.size() + kept.size()) << row.pasted;
  }

  // Sent as shown, trimmed: Chinese, quotes and "+" included.
  field->setPlainText(QString::fromUtf8("  网速 \"很慢\" +1  "));
  sendWithCtrlEnter();
  EXPECT_TRUE(sent().ends_with("/4/1/" + THttp::Quoted("网速 \"很慢\" +1"))) << sent();
}

// Without a tray host neither the grey icon nor the balloon reach anyone: a seat still waiting
// for the core says so on the screen, after a short while by itself and at once for a second
// start, until the core has configured it.
TEST_F(SeatWindowTest, WithoutATrayAWaitingSeatShowsTheBalloonsNewsUntilConfigured) {
  trayHost = false;
  core.set("runstart", "1,{\"netbarid\":\"0\"}");
  startWindow();
  TFrm_LinkWait* notice = nullptr;
  ASSERT_TRUE(waitFor([&] { return (notice = window->LinkWaitNotice()) && notice->isVisible(); }));
  EXPECT_FALSE(window->Configured());
  EXPECT_EQ(notice->Lines(), QStringList({QString::fromUtf8("连接服务器"), QString::fromUtf8("正在连接服务器，请稍等......"),
                                          QString::fromUtf8("服务器地址：127.0.0.1:%1").arg(core.port())}));
  EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->LastBalloon().isEmpty());

  // A click puts it away, as one would a balloon; a second start brings it back.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), notice->mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(notice, &press);
  EXPECT_FALSE(notice->isVisible());
  window->ShowPage(5);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(window->CallWindow()->isVisible());

  core.set("runstart", platform::Utf8ToGbk(kConfigured));
  ASSERT_TRUE(waitFor([&] { return window->Configured(); }));
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), "the notice of the wait for the core service is gone"); }));
  window->ShowPage(5);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(window->CallWindow()->isVisible());
}

// The window ends while a start-up reply and a lock from the core wait for the main thread. Its
// end serves the hand-overs of its workers while it joins them: they must reach nothing (the wait
// notice is gone by then), nothing is handled after the stop, and the log tells of no reply.
TEST_F(SeatWindowTest, AReplyAndALockWaitingAtTheEndReachNothing) {
  trayHost = false;
  // A name, looked up by a worker of its own whose join serves hand-overs too.
  platform::IniFile(dir / "VexoClient.ini").writeString("Settings", "ServerIp", "localhost");
  startWindow();
  window->TaskThread()->SetRetryPauseMs(1000);
  // Not yet configured, the notice shows; the first start-up try has failed.
  ASSERT_TRUE(waitFor([&] {
    return core.countOf("/Client/RunStart/") >= 1 && window->LocalInfo().serverAddress == "127.0.0.1";
  }));
  window->ShowPage(5);
  ASSERT_NE(window->LinkWaitNotice(), nullptr);
  ASSERT_TRUE(window->LinkWaitNotice()->isVisible());

  // From here the main thread serves nothing until the window ends: the next try's reply and the
  // lock are handed over and wait.
  core.set("runstart", platform::Utf8ToGbk(kConfigured));
  const std::size_t asked = core.countOf("/Client/RunStart/");
  for (int i = 0; i < 300 && core.countOf("/Client/RunStart/") == asked; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(core.countOf("/Client/RunStart/"), asked);
  common::TShortTextRec<255> lock;
  lock.text = R"({"pcname":"pc07","status":3})";
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), make(common::MSG_CLT_PC_CONTROL, lock)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_FALSE(window->Configured());

  window.reset();
  log->Stop();
  const std::string text = test::readLogText(dir.path());
  EXPECT_EQ(text.find("first start-up reply"), std::string::npos) << text;
  EXPECT_EQ(text.find("configured by the core service"), std::string::npos) << text;
  EXPECT_EQ(text.find("lock screen shown"), std::string::npos) << text;
}

// A core that never answers: the log says that the start-up's tries all failed, once, and
// never that a reply came.
TEST_F(SeatWindowTest, AStartUpWithoutAReplySaysSoAndNotThatOneCame) {
  writeSettings(test::freePort(), coreUdp.port(), test::freePort());
  startWindow();
  window->TaskThread()->SetRetryPauseMs(50);
  ASSERT_TRUE(waitFor([&] { return window->StartupAnswers() >= 2; }));
  log->Stop();
  const std::string text = test::readLogText(dir.path());
  EXPECT_EQ(text.find("first start-up reply"), std::string::npos) << text;
  const std::size_t silence = text.find("no start-up reply after ");
  ASSERT_NE(silence, std::string::npos) << text;
  EXPECT_NE(text.find("all 3 tries failed", silence), std::string::npos) << text;
  EXPECT_EQ(text.find("no start-up reply after ", silence + 1), std::string::npos) << "logged once";
}

// The seat's name is its host name cut to 15 characters, as the core knows it: two PCs whose
// names begin alike would be one seat there, so the start says what was cut.
TEST_F(SeatWindowTest, AHostNameLongerThanFifteenCharactersIsCutAndTheLogSaysSo) {
  adjustOptions = [](TClientOptions& options) {
    options.pcName.clear();
    options.hostName = "cafe-seat-pc-001";
  };
  core.set("runstart", platform::Utf8ToGbk(kConfigured));
  startWindow();
  ASSERT_TRUE(waitFor([&] { return window->Configured(); }));
  EXPECT_EQ(core.countOf("/Client/RunStart/" + THttp::Encoded("CAFE-SEAT-PC-00") + "/0"), 1u);
  EXPECT_TRUE(waitFor([&] {
    return test::logContains(dir.path(), "the host name cafe-seat-pc-001 is longer than 15 characters: this seat's "
                                         "name is cut to CAFE-SEAT-PC-00");
  }));
}

TEST_F(SeatWindowTest, EmptyServerIpAsksForTheAddressAndWritesItBack) {
  writeSettings(core.port(), coreUdp.port(), seatUdpPort, {{"Settings", "ServerIp", ""}});
  platform::IniFile(dir / "VexoClient.ini").eraseKey("Settings", "ServerIp");
  // Driven as a user would: three fields typed, OK, the message about the empty one, the fourth, OK.
  int step = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (step == 0 && qobject_cast<ui::TFrm_IpInput*>(modal)) {
      auto* dialog = static_cast<ui::TFrm_IpInput*>(modal);
      dialog->SetIp("127.0.0");
      step = 1;
      QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    } else if (step == 1 && qobject_cast<QMessageBox*>(modal)) {
      step = 2;
      static_cast<QMessageBox*>(modal)->accept();
    } else if (step == 2 && qobject_cast<ui::TFrm_IpInput*>(modal)) {
      step = 3;
      auto* dialog = static_cast<ui::TFrm_IpInput*>(modal);
      dialog->SetIp("127.0.0.1");
      dialog->accept();
    }
  });
  poll.start(20);
  core.set("runstart", platform::Utf8ToGbk(kConfigured));
  startWindow();
  EXPECT_EQ(step, 3);
  EXPECT_EQ(platform::IniFile(dir / "VexoClient.ini").readString("Settings", "ServerIp", ""), "127.0.0.1");
  ASSERT_TRUE(waitFor([&] { return window->Configured(); }));
}

// Pictures for the docs, only when asked for (scripts/seatclient-screenshots.sh runs it under
// Xvfb with a window manager): the main window and the call window with a conversation.
TEST_F(SeatWindowTest, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  startConfigured();
  window->SetLetterCount(3);
  window->show();
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/QuorvanClt.png"));
  TFrm_VexoClientCall* call = window->CallWindow();
  call->findChild<QPushButton*>("But_Message")->click();
  core.set("callhelp", "0");
  call->findChild<QTextEdit*>("Edt_Message")->setPlainText("电脑有点卡，请帮忙看一下");
  call->SendMessage();
  call->AddServiceLine(1700000000, QString::fromUtf8("好的，技术员马上过来"));
  call->ShowCentred();
  test::serveEventsFor(500);
  ASSERT_TRUE(call->grab().save(QString::fromUtf8(folder) + "/QuorvanClt-call.png"));
  // A staff reply with "&" and quotes, as the staff typed it.
  call->AddServiceLine(1700000060, QString::fromUtf8("可乐 & 雪碧都有，\"冰的\"要吗？It's 3元"));
  test::serveEventsFor(300);
  ASSERT_TRUE(call->grab().save(QString::fromUtf8(folder) + "/QuorvanClt-call-reply.png"));
}

// The title picture itself moves the window and its double-click toggles maximised and normal;
// the labels and pictures on it keep their presses, and the pages never move it.
TEST_F(SeatWindowTest, TheMainWindowMovesOnlyFromItsTitlePicture) {
  startConfigured();
  window->showNormal();
  window->move(100, 50);
  QLabel* netBar = window->findChild<QLabel*>("Lbl_NetBar");
  QWidget* pages = window->findChild<QWidget*>("Pnl_Web");
  const auto title = test::spotOnRow(window.get(), 4);
  ASSERT_TRUE(netBar && pages && title);
  test::expectDrags(window.get(), {
      {"the title picture", window.get(), *title, {40, 30}, true},
      {"the cafe name on it", netBar, {2, 2}, {40, 30}, false},
      {"the page area", pages, {5, 5}, {40, 30}, false},
      {"the title picture with the right button", window.get(), *title, {40, 30}, false, Qt::RightButton},
  });
  test::doubleClickOn(netBar, {2, 2});
  EXPECT_FALSE(window->isMaximized());
  test::doubleClickOn(window.get(), *title);
  ASSERT_TRUE(window->isMaximized());
  const QPoint maximised = window->pos();
  test::dragOn(window.get(), *title, {40, 30});
  EXPECT_EQ(window->pos(), maximised);
  test::doubleClickOn(window.get(), *title);
  EXPECT_FALSE(window->isMaximized());
}

// The call window, the message box, the member log-in and the song upload move only by their
// title bars (the call window's icon, title and hot-key labels with it), by a left press.
TEST(SeatDialogDrag, EachMovesOnlyFromItsTitleBar) {
  THttp http("http://127.0.0.1:1");
  TMsg msg;
  TLocalInfo info;
  TFrm_VexoClientCall call(http, msg, info);
  call.move(200, 100);
  call.show();
  const auto callTitle = test::spotOnRow(&call, 3);
  const auto callBelow = test::spotOnRow(&call, 40);
  ASSERT_TRUE(callTitle && callBelow);
  test::expectDrags(&call, {
      {"the call window's title bar", &call, *callTitle, {40, 30}, true},
      {"its icon", call.findChild<QWidget*>("Img_Icon"), {2, 2}, {-40, 30}, true},
      {"its title label", call.findChild<QWidget*>("Lbl_Title"), {2, 2}, {40, -30}, true},
      {"its hot-key label", call.findChild<QWidget*>("Lbl_HotKey"), {2, 2}, {40, 30}, true},
      {"the call window below its title bar", &call, *callBelow, {40, 30}, false},
      {"its title bar with the right button", &call, *callTitle, {40, 30}, false, Qt::RightButton},
  });

  TfrmDlg dialog;
  dialog.move(200, 100);
  dialog.show();
  const auto dialogTitle = test::spotOnRow(&dialog, 3);
  const auto dialogBelow = test::spotOnRow(&dialog, 100);
  ASSERT_TRUE(dialogTitle && dialogBelow);
  // A press elsewhere after one on the title went by the title press's offset.
  test::expectDrags(&dialog, {
      {"the message box's title bar", &dialog, *dialogTitle, {40, 30}, true},
      {"the message box below its title bar", &dialog, *dialogBelow, {40, 30}, false},
      {"its title label", dialog.findChild<QWidget*>("Lbl_Title"), {2, 2}, {40, 30}, true},
  });
  dialog.close();
  // Widened by a long text, the box moves by its whole title bar, past the narrow box's width.
  TfrmDlg wide;
  wide.Setup(QString(60, 'x'), QString::fromUtf8("提示"), 0, 1, 0);
  wide.move(200, 100);
  wide.show();
  ASSERT_GT(wide.width(), 2 * dialog.width());
  test::expectDrags(&wide, {
      {"a widened message box's title bar", &wide, {dialog.width() + 40, 3}, {40, 30}, true},
      {"its title label's far end", wide.findChild<QWidget*>("Lbl_Title"), {wide.width() - 60, 2}, {40, 30}, true},
  });
  wide.close();

  TFrm_Login login;
  login.move(200, 100);
  login.show();
  const auto loginTitle = test::spotOnRow(&login, 3);
  const auto loginBelow = test::spotOnRow(&login, 100);
  ASSERT_TRUE(loginTitle && loginBelow);
  test::expectDrags(&login, {
      {"the log-in's title bar", &login, *loginTitle, {40, 30}, true},
      {"the log-in's name field", login.findChild<QLineEdit*>(), {2, 2}, {40, 30}, false},
      {"the log-in below its title bar", &login, *loginBelow, {40, 30}, false},
  });

  TFrm_PostMusic upload("http://127.0.0.1:1");
  upload.move(200, 100);
  upload.show();
  const auto uploadTitle = test::spotOnRow(&upload, 3);
  const auto uploadBelow = test::spotOnRow(&upload, 100);
  ASSERT_TRUE(uploadTitle && uploadBelow);
  test::expectDrags(&upload, {
      {"the upload's title bar", &upload, *uploadTitle, {40, 30}, true},
      {"the upload below its title bar", &upload, *uploadBelow, {40, 30}, false},
      {"its title bar with the right button", &upload, *uploadTitle, {40, 30}, false, Qt::RightButton},
  });
}

TEST(TFrm_VexoClientCallTest, HotKeyTexts) {
  struct Row {
    const char* text;
    platform::GlobalHotKey::Modifier modifier;
    int key;
  } rows[] = {{"CTRL+F12", platform::GlobalHotKey::Modifier::Ctrl, 12},
              {"alt + f5", platform::GlobalHotKey::Modifier::Alt, 5},
              {"Shift+F13", platform::GlobalHotKey::Modifier::Shift, 12},
              {"F3", platform::GlobalHotKey::Modifier::None, 3},
              {"win+F1", platform::GlobalHotKey::Modifier::Ctrl, 1}};
  for (const auto& row : rows) {
    platform::GlobalHotKey::Modifier modifier;
    int key = 0;
    TFrm_VexoClientCall::ParseHotKey(row.text, modifier, key);
    EXPECT_EQ(modifier, row.modifier) << row.text;
    EXPECT_EQ(key, row.key) << row.text;
  }
  EXPECT_EQ(TFrm_VexoClientCall::QuickPhrases("a,b,\"c d\"").join('|'), "b|c d");
}

TEST(TfrmDlgTest, CountdownClosesWithOk) {
  TfrmDlg dialog;
  dialog.Setup(QString::fromUtf8("好"), QString::fromUtf8("提示"), 1, 1, 1500);
  dialog.Tick();
  EXPECT_EQ(dialog.TitleText(), QString::fromUtf8("提示(2秒钟后关闭)"));
  // The window manager's lists name it by its caption.
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("提示"));
  for (int i = 1; i < 15; ++i) dialog.Tick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  TfrmDlg none;
  none.Setup("x", "c", 9, 2, -5);
  EXPECT_EQ(none.RemainingMs(), 0);
  EXPECT_FALSE(none.findChild<QPushButton*>("But_Cancel")->isHidden());
  const QSize small = none.size();
  none.Setup(QString(60, 'x'), "c", 0, 1, 0);
  EXPECT_GT(none.width(), small.width());
  none.Setup("a\nb\nc\nd", "c", 0, 1, 0);
  EXPECT_GT(none.height(), small.height());
}

TEST(TfrmDlgTest, AWiderDialogKeepsItsStyleAndItsCloseSignInTheCorner) {
  TfrmDlg dialog;
  dialog.Setup(QString(60, 'x'), QString::fromUtf8("提示"), 1, 1, 0);
  auto* close = dialog.findChild<QPushButton*>("But_Close");
  EXPECT_EQ(dialog.width() - close->geometry().right() - 1, 4);
  dialog.show();
  const QImage picture = dialog.grab().toImage();
  // Its own white face and grey border, not the platform's dialog colour.
  EXPECT_EQ(picture.pixelColor(dialog.width() / 2, dialog.height() - 3), QColor(Qt::white));
  EXPECT_EQ(picture.pixelColor(0, dialog.height() / 2), QColor(0x8A, 0x8C, 0x8B));
}

TEST(TGroupPNGButtonTest, GroupedButtonsReleaseEachOther) {
  QWidget parent;
  ui::TGroupPNGButton a(&parent), b(&parent), loose(&parent);
  loose.SetDown(true);
  EXPECT_FALSE(loose.Down());
  a.SetGroupIndex(1);
  b.SetGroupIndex(1);
  a.SetDown(true);
  b.SetDown(true);
  EXPECT_FALSE(a.Down());
  a.SetDown(true);
  EXPECT_FALSE(b.Down());
  // Joining the group releases its down button, even while up itself.
  loose.SetGroupIndex(1);
  EXPECT_FALSE(a.Down());
}

}  // namespace
}  // namespace quorvan::seat
