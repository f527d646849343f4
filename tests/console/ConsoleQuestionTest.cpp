// The console's questions while their list changes under them: each question is the real message
// box of the real console window, kept open until the change has reached the list, then answered
// OK. The seat list loses its seat through the real core (the link drops, or the cafe's computer
// list at the web service no longer names it), the upload list its row through another console's
// decision at the real core; the cashier's port probe ends while its question is open.

#include "ConsoleFixture.h"
#include "common/protocol/MessageCodes.h"
#include "console/THttp.h"
#include "console/TGoodsTable.h"
#include "console/cashier/TFrm_Cashier.h"
#include "console/seats/TSeatPage.h"
#include "console/songs/TAuditList.h"
#include "console/songs/TSongPage.h"
#include "platform/IniFile.h"
#include "seatclient/SeatProgramRig.h"
#include "support/FakeSeat.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvan::console {
namespace {

using test::rowNamed;
using test::waitFor;

// The core asks the web service for its change stamps every 10 s.
constexpr int kLongWaitMs = 40000;
constexpr int kPollMs = 20;
constexpr int kReportAgainMs = 1000;

// Answers the next message box: as soon as it shows, change() runs; the box stays open until
// changed() holds (or the deadline passes), then its OK is pressed.
class AnswerAfterChange {
 public:
  AnswerAfterChange(std::function<void()> change, std::function<bool()> changed)
      : m_change(std::move(change)), m_changed(std::move(changed)) {
    QObject::connect(&m_poll, &QTimer::timeout, [this] { tick(); });
    m_poll.start(kPollMs);
  }

  QString text;                // the question as the box showed it
  bool changedInTime = false;  // the change had reached the list when OK was pressed

 private:
  void tick() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (!m_changing) {
      m_changing = true;
      text = box->text();
      m_clock.start();
      m_change();
      return;
    }
    changedInTime = m_changed();
    if (!changedInTime && m_clock.elapsed() < kLongWaitMs) return;
    m_poll.stop();
    box->button(QMessageBox::Ok)->click();
  }

  std::function<void()> m_change;
  std::function<bool()> m_changed;
  QTimer m_poll;
  QElapsedTimer m_clock;
  bool m_changing = false;
};

// The change stamps with the computer list's stamp at n.
std::string stampsWithComputerTime(int n) {
  return R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":0,)"
         R"("activity_time":0,"computer_time":)" +
         std::to_string(n) +
         R"(,"hardware_time":0,"temperature_time":0,"message_time":0,"sys_time":0,"notice_time":0,)"
         R"("tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,"image_time":0,"lw_time":0,"lw_voice":0}})";
}

// The real console window (its own message boxes) against the real core logged in at the
// stand-in web service.
class QuestionsWithCore : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
    ASSERT_TRUE(openConnectedWindow(rig.ports().console, rig.ports().http, rig.ports().serverUdp));
    seats = window->SeatPage();
    songs = window->SongPage();
    seats->ShowError = [this](const QString& text, const QString&) { failures << text; };
    seats->PopupMenu = [](const QPoint&) {};
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    rig.stop();
  }

  std::string get(const std::string& target, const char* from = "127.0.0.1", const std::string& method = "GET",
                  const std::string& body = {}) {
    try {
      return test::rawRequest(rig.ports().http, target, method, from, body).body;
    } catch (const std::exception& e) {
      return std::string("<no answer: ") + e.what() + ">";
    }
  }

  // The seat reports itself on line from its own address; its row shows that address.
  // It reports again every second meanwhile, as a seat reports every 20 s: a core just started
  // may take a report before the seats it stored are loaded.
  ::testing::AssertionResult seatOnLine(const char* name, const char* ip) {
    QElapsedTimer sinceReport;
    if (waitFor([&] {
          if (!sinceReport.isValid() || sinceReport.elapsed() >= kReportAgainMs) {
            get(std::string("/Client/SetSelfInfo/") + name + "/MAC-" + name + "/1/0/0", ip);
            sinceReport.start();
          }
          const QTreeWidgetItem* row = rowNamed(seats->ClientList(), TSeatPage::kName, name);
          return row && row->text(TSeatPage::kIp) == ip && row->text(TSeatPage::kState) == "1";
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " is not listed on line at " << ip << rig.diagnostics();
  }

  // The row menu's "重启" on a seat, as a right click and the menu item.
  void reboot(const char* name) {
    window->ShowSeatList();
    QTreeWidget* list = seats->ClientList();
    seats->Lv_ClientListMouseDown(list->visualItemRect(rowNamed(list, TSeatPage::kName, name)).center(), Qt::RightButton);
    ASSERT_TRUE(seats->RebootItem()->isEnabled());
    seats->RebootItem()->trigger();
  }

  bool consoleLogged(const std::string& text) const { return test::logContains(dir.path(), text); }

  // A seat at its own address taking the core's datagrams, reported on line.
  std::unique_ptr<test::FakeSeat> seatTakingCommands(const char* name, const char* ip) {
    auto seat = std::make_unique<test::FakeSeat>(ip, static_cast<std::uint16_t>(rig.ports().clientUdp));
    EXPECT_TRUE(seat->Start());
    EXPECT_TRUE(seatOnLine(name, ip));
    return seat;
  }

  // The row menu opened on a seat by a right click (not chosen from yet).
  void openMenu(const char* name) {
    window->ShowSeatList();
    QTreeWidget* list = seats->ClientList();
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier,
                      list->visualItemRect(rowNamed(list, TSeatPage::kName, name)).center());
    ASSERT_TRUE(seats->RebootItem()->isEnabled());
  }

  // The core stopped; the console's link drops and its lists are emptied.
  void stopCore() {
    ASSERT_TRUE(rig.core().terminate(test::kChildWaitMs));
    ASSERT_TRUE(waitFor([&] { return !window->Connected() && seats->ClientList()->topLevelItemCount() == 0; }))
        << "connected " << window->Connected() << ", " << seats->ClientList()->topLevelItemCount()
        << " rows; the console's log:\n" << test::readLogText(dir.path());
  }

  test::SeatProgramRig rig;
  TSeatPage* seats = nullptr;
  TSongPage* songs = nullptr;
  QStringList failures;
};

TEST_F(QuestionsWithCore, ARestartConfirmedAfterTheLinkDroppedSendsNothing) {
  ASSERT_TRUE(seatOnLine("PC02", "127.0.0.2"));
  AnswerAfterChange answer([&] { EXPECT_TRUE(rig.core().terminate(test::kChildWaitMs)); },
                           [&] { return !window->Connected() && seats->ClientList()->topLevelItemCount() == 0; });
  reboot("PC02");
  EXPECT_EQ(answer.text.toStdString(), "确定要重启计算机[PC02]吗？");
  EXPECT_TRUE(answer.changedInTime) << "the lists were not emptied while the question was open";
  // No request was tried, so no failure box either.
  EXPECT_TRUE(failures.isEmpty()) << failures.join('|').toStdString();
  EXPECT_TRUE(waitFor([&] { return consoleLogged("PC02 command 1: the seat left the list during the question, nothing sent"); }));
}

TEST_F(QuestionsWithCore, ARestartConfirmedAfterTheSeatLeftTheListIsNotSent) {
  const auto leaving = seatTakingCommands("PC02", "127.0.0.2");
  const auto staying = seatTakingCommands("PC03", "127.0.0.3");
  if (HasFailure()) return;
  // While the question is open, the cafe's computer list at the web site drops PC02.
  AnswerAfterChange answer(
      [&] {
        rig.web().setAnswer("getComputerList", R"({"status":1,"data":[{"c_name":"PC03"}]})");
        rig.web().setAnswer("getConfigTime", stampsWithComputerTime(2));
      },
      [&] { return rowNamed(seats->ClientList(), TSeatPage::kName, "PC02") == nullptr; });
  reboot("PC02");
  EXPECT_EQ(answer.text.toStdString(), "确定要重启计算机[PC02]吗？");
  ASSERT_TRUE(answer.changedInTime) << "PC02 was still listed when the question was answered" << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return consoleLogged("PC02 command 1: the seat left the list during the question, nothing sent"); }));

  // The seat still listed gets its command; by then PC02's would have come too.
  seats->Ask = [](const QString&, const QString&) { return true; };
  reboot("PC03");
  test::TSeatPacket command;
  ASSERT_TRUE(staying->WaitForPacket(common::MSG_CLT_PC_CONTROL, command)) << rig.diagnostics();
  EXPECT_TRUE(leaving->PacketsOf(common::MSG_CLT_PC_CONTROL).empty());
  EXPECT_TRUE(failures.isEmpty()) << failures.join('|').toStdString();
}

// The row menu acts on the seat it was opened for. While it is open the core restarts: the list
// is emptied and filled again, and once the menu closes its first row is the current one.
TEST_F(QuestionsWithCore, TheRowMenuRestartsTheSeatItWasOpenedForAfterTheCoreRestarted) {
  const auto pc08 = seatTakingCommands("PC08", "127.0.0.8");
  const auto pc09 = seatTakingCommands("PC09", "127.0.0.9");
  if (HasFailure()) return;
  // The real menu, chosen from by the keyboard.
  QMenu* menu = seats->ControlMenu();
  seats->PopupMenu = [menu](const QPoint& at) { menu->popup(at); };
  window->show();
  window->activateWindow();
  openMenu("PC09");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));

  stopCore();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(rig.core().start({"--home", rig.coreDir().str()}));
  ASSERT_TRUE(waitFor([&] { return window->Connected(); }, kLongWaitMs)) << rig.diagnostics();
  // Both seats report again.
  ASSERT_TRUE(seatOnLine("PC08", "127.0.0.8"));
  ASSERT_TRUE(seatOnLine("PC09", "127.0.0.9"));

  QStringList asked;
  seats->Ask = [&](const QString& text, const QString&) {
    asked << text;
    return true;
  };
  ASSERT_TRUE(menu->isVisible());
  menu->setActiveAction(seats->RebootItem());
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
  EXPECT_EQ(asked.join('|').toStdString(), "确定要重启计算机[PC09]吗？");
  test::TSeatPacket command;
  ASSERT_TRUE(pc09->WaitForPacket(common::MSG_CLT_PC_CONTROL, command)) << rig.diagnostics();
  EXPECT_TRUE(pc08->PacketsOf(common::MSG_CLT_PC_CONTROL).empty());
  EXPECT_TRUE(waitFor([&] { return consoleLogged("PC09 command 1: done"); }));
  EXPECT_TRUE(failures.isEmpty()) << failures.join('|').toStdString();
}

// A seat no longer listed when an item is chosen gets nothing, and the log says so.
TEST_F(QuestionsWithCore, TheRowMenuOfASeatNoLongerListedSendsNothing) {
  ASSERT_TRUE(seatOnLine("PC02", "127.0.0.2"));
  openMenu("PC02");
  if (HasFatalFailure()) return;
  stopCore();
  if (HasFatalFailure()) return;
  QStringList asked;
  seats->Ask = [&](const QString& text, const QString&) {
    asked << text;
    return true;
  };
  seats->LockItem()->trigger();
  EXPECT_TRUE(asked.isEmpty()) << asked.join('|').toStdString();
  EXPECT_TRUE(waitFor([&] { return consoleLogged("PC02 command 3: the seat left the list while the menu was open, nothing sent"); }));
  EXPECT_TRUE(failures.isEmpty()) << failures.join('|').toStdString();
}

TEST_F(QuestionsWithCore, ABatchApprovalConfirmedAfterAnotherConsoleDecidedOneUploadApprovesTheRest) {
  struct Upload {
    const char* singer;
    const char* song;
  };
  const Upload uploads[] = {{"歌手甲", "歌曲一"}, {"歌手甲", "歌曲二"}, {"歌手乙", "歌曲三"}};
  for (const Upload& u : uploads)
    EXPECT_EQ(get("/Client/postmp3" + THttp::Quoted(u.singer) + THttp::Quoted(u.song), "127.0.0.2", "POST",
                  std::string("ID3 not really a song ") + u.song),
              "{\"status\":1}");
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 3; })) << rig.diagnostics();
  window->ShowSongUploads();
  songs->SelectAllBox()->click();

  // While the question is open, a second console deletes the first upload.
  const QString singer = QString::fromUtf8("歌手甲");
  const QString song = QString::fromUtf8("歌曲一");
  AnswerAfterChange answer(
      [&] { EXPECT_EQ(get("/Console/ConsoleAuditMusic" + THttp::Quoted("歌手甲") + THttp::Quoted("歌曲一") + "/0"), "{\"status\":1}"); },
      [&] { return songs->Audits().FindRow(song, singer) == nullptr; });
  window->findChild<QPushButton*>("But_AllPass")->click();
  EXPECT_EQ(answer.text.toStdString(), "共计3首歌曲\r\n\r\n确定要审核通过吗？");
  ASSERT_TRUE(answer.changedInTime) << "the upload was still listed when the question was answered";

  // The other two are approved into the library; the deleted one is not.
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 0; })) << rig.diagnostics();
  const std::filesystem::path library = rig.coreDir().path() / "Music" / "网友上传";
  EXPECT_TRUE(std::filesystem::exists(library / "歌手甲-歌曲二.mp3"));
  EXPECT_TRUE(std::filesystem::exists(library / "歌手乙-歌曲三.mp3"));
  EXPECT_FALSE(std::filesystem::exists(library / "歌手甲-歌曲一.mp3"));
  EXPECT_TRUE(waitFor([&] {
    return consoleLogged("\"歌手甲\" - \"歌曲一\" left the list or its tick during the question: not approved");
  }));
}

// The port probe's question comes from a code scanned on one of the probe's ports; the probe can
// end while it is open (the previous probe's pending return to sales), freeing its ports. The
// answer still names the port it asked about.
TEST(CashierProbeQuestion, TheAnswerOutlivesTheProbesPorts) {
  test::TempDir dir;
  test::PtyPair probed(dir.path(), "probed");
  ASSERT_TRUE(probed.start());
  TGoodsTable goods;
  TFrm_Cashier cashier(goods, dir.path() / "Console.Ini");
  cashier.ListPorts = [&] { return std::vector<std::string>{probed.devicePath().string()}; };
  QStringList asked;
  cashier.Ask = [&](const QString& text, const QString&) {
    asked << text;
    cashier.EnterSalesMode();
    return true;
  };
  cashier.StartAfterLogin({7, 3, "张三", "小王"});
  cashier.KeyUp(TCashierSale::kF2);
  ASSERT_EQ(cashier.Sale().Mode(), TCashierMode::PortProbe);
  ASSERT_EQ(cashier.ProbePortCount(), 1);
  ASSERT_TRUE(probed.send("1\r\n"));
  ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(platform::IniFile(dir.path() / "Console.Ini").readString("Com", "ComPort", ""),
            probed.devicePath().string());
  EXPECT_EQ(cashier.Sale().Mode(), TCashierMode::Sales);
}

}  // namespace
}  // namespace quorvan::console
