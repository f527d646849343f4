// The console's broadcast room and volume panel on their own: rows from the core's packets, the
// play lock, the background drop-down, the custom texts and staff calls against a scripted core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/THttp.h"
#include "console/voice/TBroadcastPage.h"
#include "console/voice/TVolumePanel.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "ScriptedCore.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <sstream>

namespace quorvan::console {
namespace {

std::string broadcastRow(const std::string& subject, const std::string& bgName, const std::string& bgItem,
                         const std::string& voiceName = "null") {
  common::TBroadcastRowRec rec;
  rec.name = subject;
  rec.voiceFile = "7\\voice/" + subject + ".mp3";
  rec.voiceName = voiceName;
  rec.bgMusicId = bgItem;
  rec.bgMusicName = bgName;
  return common::TPacketBuilder::MakeRec(common::MSG_CON_BROADCAST_LIST, rec);
}

// Decodes a packet the page sent. It uses EXPECT rather than ASSERT because gtest's ASSERT macros
// only work in functions returning void, so a failed read still returns a default record and the
// test carries on.
common::TBroadcastPlayRec playOf(const std::string& packet) {
  common::TBroadcastPlayRec rec;
  EXPECT_TRUE(common::TPacketBuilder::ReadRec(packet, rec));
  return rec;
}

// Reads the file in binary so the test compares the exact GBK bytes and "\r\n" line ends, not text
// converted by the stream.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The page owns the room as its Qt child. TearDown deletes the room first; Qt detaches a deleted
// child from its parent, so the page's destructor does not free it again.
class BroadcastRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    page.resize(820, 420);
    room = new TBroadcastPage(&page);
    // The network and dialogs are replaced by recorders. The broadcast volume is fixed at 70,
    // which later shows up in play records and in the custom-call URL.
    room->SendPacket = [this](const std::string& packet) { sent.push_back(packet); };
    room->BroadcastVolume = [] { return 70; };
    room->ShowMessage = [this](const QString& text, QMessageBox::Icon) { messages << text; };
  }
  void TearDown() override { delete room; }

  QWidget page;
  TBroadcastPage* room = nullptr;
  std::vector<std::string> sent;
  QStringList messages;
};

TEST_F(BroadcastRoom, RowsUpdateInPlaceAndPlayOncePerLock) {
  ASSERT_TRUE(room->AddBroadcastRow(broadcastRow("欢迎", "轻音乐", "bg/1.mp3", "女声")));
  ASSERT_TRUE(room->AddBroadcastRow(broadcastRow("禁烟", "", "")));
  // A packet cut to 200 bytes is rejected and adds no row.
  EXPECT_FALSE(room->AddBroadcastRow(broadcastRow("坏", "", "").substr(0, 200)));
  // The same subject sent again updates the existing row instead of adding one, so there are still
  // two rows and the background item becomes "bg/2.mp3".
  ASSERT_TRUE(room->AddBroadcastRow(broadcastRow("欢迎", "轻音乐", "bg/2.mp3", "女声")));
  ASSERT_EQ(room->List()->topLevelItemCount(), 2);
  QTreeWidgetItem* welcome = room->FindRow(QString::fromUtf8("欢迎"));
  EXPECT_EQ(welcome->text(TBroadcastPage::kBackgroundItem), "bg/2.mp3");
  EXPECT_EQ(room->FindRow(QString::fromUtf8("禁烟"))->text(TBroadcastPage::kBackground), QString::fromUtf8("无"));
  EXPECT_EQ(room->FindRow(QString::fromUtf8("禁烟"))->text(TBroadcastPage::kVoiceType), QString::fromUtf8("无"));
  // Each drop-down has two entries: the "无" choice at index 0 and the row's background. The
  // replaced "bg/1.mp3" is no longer listed.
  for (QComboBox* box : {room->BgSelect(), room->BgUrl()}) {
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemData(1).toString(), "bg/2.mp3");
  }

  // The page is shown, and the test waits for the list to be visible, before it takes cell
  // geometry for clicks.
  page.show();
  ASSERT_TRUE(test::waitFor([this] { return room->List()->isVisible(); }));
  const QPoint play = room->CellRect(welcome, TBroadcastPage::kPlay).center();
  // Two clicks on the play cell send only one packet, because the first click sets the play lock.
  room->Lv_HandCallInfoMouseDown(play);
  room->Lv_HandCallInfoMouseDown(play);
  ASSERT_EQ(sent.size(), 1u);
  const common::TBroadcastPlayRec rec = playOf(sent[0]);
  EXPECT_EQ(rec.volume, 70);
  EXPECT_EQ(rec.voiceFile, "7\\voice/欢迎.mp3");
  EXPECT_EQ(rec.backgroundFile, "bg/2.mp3");
  EXPECT_TRUE(room->PlayLocked());
  // A double-click plays whatever the lock.
  room->List()->setCurrentItem(welcome);
  // This is the second send, even though the lock from the click above is still held.
  room->Lv_HandCallInfoDblClick();
  EXPECT_EQ(sent.size(), 2u);
  // Right of the last column: no cell, nothing sent.
  const QRect cell = room->CellRect(welcome, TBroadcastPage::kPlay);
  room->Lv_HandCallInfoMouseDown(QPoint(cell.right() + 20, cell.center().y()));
  EXPECT_EQ(sent.size(), 2u);

  // The row's background from the drop-down: "无" gives no background item.
  room->Lv_HandCallInfoMouseDown(room->CellRect(welcome, TBroadcastPage::kBackground).center());
  EXPECT_TRUE(room->BgSelect()->isVisible());
  room->Cb_BgSelectChange(0);
  EXPECT_FALSE(room->BgSelect()->isVisible());
  EXPECT_EQ(welcome->text(TBroadcastPage::kBackground), QString::fromUtf8("无"));
  EXPECT_TRUE(welcome->text(TBroadcastPage::kBackgroundItem).isEmpty());
  // The wait allows the full lock time plus 3000 ms of slack. The next click then plays with an
  // empty background file.
  ASSERT_TRUE(test::waitFor([this] { return !room->PlayLocked(); }, TBroadcastPage::kPlayLockMs + 3000));
  room->Lv_HandCallInfoMouseDown(play);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(playOf(sent[2]).backgroundFile, "");
}

// The seed file holds one GBK line. Pressing the custom button with no text only shows the prompt
// and sends no request.
TEST_F(BroadcastRoom, CustomTextsAreKeptNewestFirstOnlyWhenTheCoreTookThem) {
  test::TempDir dir;
  {
    std::ofstream seed(dir.path() / "CustomCallList.Txt", std::ios::binary);
    seed << platform::Utf8ToGbk("旧的\r\n");
  }
  room->SetProgramFolder(dir.path());
  ScriptedCore core;
  THttp http(core.base());
  room->SetHttp(&http);
  room->CustomButton()->click();
  EXPECT_EQ(messages.value(0), QString::fromUtf8("请输入自定义信息！"));
  EXPECT_TRUE(core.all().empty());

  // For each core reply, the test checks the message shown and the file afterwards. A reply of "0"
  // (busy) or "-1" (failure) leaves the file unchanged. A reply of "1" adds the trimmed text at
  // the top, unless the text is already in the file; in that case the file keeps its order.
  struct Case {
    std::string reply;
    QString text;
    QString message;  // empty: none
    std::string file;
  };
  const Case cases[] = {
      {"0", QString::fromUtf8("先等"), QString::fromUtf8("已经有控制台正在发布自定义信息，请稍等片刻再发布！"), "旧的\r\n"},
      {"-1", QString::fromUtf8("失败"), QString::fromUtf8("发布信息失败，请稍等片刻再发布！"), "旧的\r\n"},
      {"1", QString::fromUtf8(" 你好 "), QString(), "你好\r\n旧的\r\n"},
      {"1", QString::fromUtf8("旧的"), QString(), "你好\r\n旧的\r\n"},
  };
  for (const Case& c : cases) {
    messages.clear();
    core.answer = c.reply;
    room->CustomCall()->setEditText(c.text);
    room->But_SendCustomCallClick();
    EXPECT_EQ(messages.value(0), c.message) << c.reply;
    EXPECT_EQ(fileText(room->CustomCallFile()), platform::Utf8ToGbk(c.file)) << c.reply;
    // The send button is disabled after every attempt, whatever the reply.
    EXPECT_FALSE(room->CustomButton()->isEnabled());
  }
  // The last request carries the volume 70 and the last case's text, percent-encoded and wrapped
  // in encoded quotes.
  EXPECT_EQ(core.last(), "/Console/ControlCustomCall/%22%22/70/%22%E6%97%A7%E7%9A%84%22/%22%22");
}

// Calls with empty computer fields show their prompts and send nothing.
TEST_F(BroadcastRoom, StaffCallsAndFreeSeatsSayWhyTheyFailed) {
  ScriptedCore core;
  THttp http(core.base());
  room->SetHttp(&http);
  room->But_CallClick();
  room->But_FreePcClick();
  EXPECT_EQ(messages, QStringList({QString::fromUtf8("请填写呼叫的计算机!"), QString::fromUtf8("请填写空机信息!")}));
  EXPECT_TRUE(core.all().empty());

  messages.clear();
  core.answer = R"({"status":-4})";
  // The free-seat text is trimmed and split on spaces and commas. The request starts with "4" and
  // then lists each seat quoted, while a staff call starts with "2".
  room->FreePcEdit()->setText(" A01 A02,A03 ");
  room->But_FreePcClick();
  EXPECT_EQ(core.last(), "/Console/ConsoleCallHelp/%224%22/%22A01%22/%22A02%22/%22A03%22");
  // Status -4 and status 1 each show a message; status 0 shows none.
  core.answer = R"({"status":0})";
  room->PcEdit()->setText("12");
  room->But_CallClick();
  EXPECT_EQ(core.last(), "/Console/ConsoleCallHelp/%222%22/%2212%22");
  core.answer = R"({"status":1})";
  room->But_CallClick();
  EXPECT_EQ(messages, QStringList({QString::fromUtf8("语音台未开启，不能播报信息！"), QString::fromUtf8("提交信息失败，请重试！")}));
}

// The core's call volume of 120 is shown as 100. Ten zero bytes are rejected as a volume packet.
TEST(VolumePanel, ShowsTheCoresVolumesAndSendsOnLeftReleaseOnly) {
  QWidget host;
  host.resize(400, 300);
  auto* panel = new TVolumePanel(&host);
  std::vector<std::string> sent;
  panel->SendPacket = [&sent](const std::string& packet) { sent.push_back(packet); };
  common::TVolumeSetRec core;
  core.callVolume = 120;
  core.broadcastVolume = 40;
  core.musicVolume = 55;
  ASSERT_TRUE(panel->ShowVolumes(common::TPacketBuilder::MakeRec(common::MSG_CON_VOLUMES, core)));
  EXPECT_FALSE(panel->ShowVolumes(std::string(10, '\0')));
  host.show();
  // Toggle with no button opens the panel.
  panel->Toggle(nullptr);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->Slider(TVolumePanel::kCall)->value(), 100);
  EXPECT_EQ(panel->Slider(TVolumePanel::kCustom)->value(), 40);
  EXPECT_EQ(panel->Slider(TVolumePanel::kMusic)->value(), 55);
  EXPECT_EQ(panel->Label(TVolumePanel::kCall)->text(), "100");

  QSlider* music = panel->Slider(TVolumePanel::kMusic);
  music->setValue(30);
  EXPECT_EQ(panel->Label(TVolumePanel::kMusic)->text(), "30");
  // A right-button release sends nothing. serveEventsFor gives any queued handler 50 ms to run
  // before the check.
  QTest::mouseRelease(music, Qt::RightButton, {}, music->rect().center());
  test::serveEventsFor(50);
  EXPECT_TRUE(sent.empty());
  // Clicking at one-fifth of the width may move the slider. That is why the sent music volume is
  // compared with the slider's value, not with 30.
  QTest::mouseClick(music, Qt::LeftButton, {}, QPoint(music->width() / 5, music->height() / 2));
  ASSERT_TRUE(test::waitFor([&sent] { return sent.size() == 1; }));
  common::TVolumeSetRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(sent[0], rec));
  // The sent record carries the call volume as shown (100, not the core's 120), the broadcast
  // volume unchanged, and a background volume of 0.
  EXPECT_EQ(rec.callVolume, 100);
  EXPECT_EQ(rec.broadcastVolume, 40);
  EXPECT_EQ(rec.backgroundVolume, 0);
  EXPECT_EQ(rec.musicVolume, music->value());
  panel->Toggle(nullptr);
  EXPECT_FALSE(panel->isVisible());
}

// There are two buttons, one near the top and one near the bottom of the right edge. For each, the
// panel must fit inside the window, and toggling again with the same button closes it.
TEST(VolumePanel, OpensWhereItIsWholeInTheWindow) {
  QWidget host;
  host.resize(500, 400);
  auto* panel = new TVolumePanel(&host);
  auto* top = new QPushButton("音量", &host);
  top->setGeometry(420, 10, 70, 24);
  auto* bottom = new QPushButton("音量", &host);
  bottom->setGeometry(420, 370, 70, 24);
  host.show();
  for (QPushButton* button : {top, bottom}) {
    panel->Toggle(button);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(host.rect().contains(panel->geometry())) << panel->geometry().y() << " " << panel->height();
    // Beside its button, never over it.
    EXPECT_FALSE(panel->geometry().intersects(button->geometry()));
    panel->Toggle(button);
  }
}

}  // namespace
}  // namespace quorvan::console
