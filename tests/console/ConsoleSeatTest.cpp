// The console's seats room on its own: the seat list under the core's packets (stamps, counters,
// labels), the alarm log with its notice, the hardware list from four pieces, the health list and
// its worker against a scripted core, sorting, drawing texts and the row menu.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "console/THttp.h"
#include "console/seats/TGetPcStatusThread.h"
#include "console/seats/TSeatListDelegate.h"
#include "console/seats/TSeatPage.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/TextCodec.h"
#include "support/WaitFor.h"
#include "ConsoleFixture.h"
#include "ScriptedCore.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QWidget>

namespace quorvan::console {
namespace {

using test::waitFor;

// Wraps a JSON text in a packet of the given code through the builder's text record, the form
// every JSON packet below takes.
std::string rec(std::uint32_t code, const std::string& json) {
  return common::TPacketBuilder::MakeRec(code, common::TJsonTextRec{json});
}

// A seat packet: name, stamp and the other members as JSON text ("" for none).
std::string pc(std::uint32_t code, const std::string& name, long long stamp, const std::string& more = "") {
  // The stamp travels as a quoted string in "openspace": pc(code, "PC-01", 10) yields
  // {"pcname":"PC-01","openspace":"10"}, and any extra members are appended after a comma.
  return rec(code, "{\"pcname\":\"" + name + "\",\"openspace\":\"" + std::to_string(stamp) + "\"" +
                       (more.empty() ? "" : "," + more) + "}");
}

// A full add: address, the fixed MAC "00-11", a login time and the two states; online goes into
// "onlinestatus" and billing into "protectstatus", so add("PC-03", 10, 0, 0) lists an off-line
// seat with billing 0.
std::string add(const std::string& name, long long stamp, int online, int billing, const std::string& ip = "10.0.0.1") {
  return pc(common::MSG_CON_PC_ADD, name, stamp,
            "\"ip\":\"" + ip + "\",\"mac\":\"00-11\",\"logintime\":1700000000,\"onlinestatus\":" +
                std::to_string(online) + ",\"protectstatus\":" + std::to_string(billing));
}

// Returns an empty list when the row does not exist, because the loop never runs for a null item;
// callers can read rows past the end without checking.
QStringList rowOf(const QTreeWidget* list, int row) {
  QStringList cells;
  const QTreeWidgetItem* item = list->topLevelItem(row);
  for (int c = 0; item && c < list->columnCount(); ++c) cells << item->text(c);
  return cells;
}

// One column's texts from top to bottom, for checking order after sorting or removal.
QStringList column(const QTreeWidget* list, int c) {
  QStringList cells;
  for (int i = 0; i < list->topLevelItemCount(); ++i) cells << list->topLevelItem(i)->text(c);
  return cells;
}

// The seats page built alone with a manual clock and main-thread queue; each callback it would
// show or log through is caught into a member, so tests read questions, errors, notices, menus and
// log lines directly.
class SeatRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    page.resize(900, 520);
    // The page is deleted by hand in TearDown rather than left to the parent widget.
    room = new TSeatPage(&page, main, &clock);
    // Only the html and the type are kept; the caption is dropped because no test here checks it.
    room->ShowNotice = [this](const QString& html, const QString&, int type) { notices.push_back({html, type}); };
    // Each question is recorded as "caption|text" and answered with the member answer, which tests
    // flip to false to cancel.
    room->Ask = [this](const QString& text, const QString& caption) {
      questions << caption + "|" + text;
      return answer;
    };
    room->ShowError = [this](const QString& text, const QString& caption) { errors << caption + "|" + text; };
    // The popup is only counted, so a right click never opens a real menu in these tests.
    room->PopupMenu = [this](const QPoint&) { ++menus; };
    room->Log = [this](const std::string& source, const std::string& text) { logs << QString::fromStdString(source + ": " + text); };
  }
  void TearDown() override {
    delete room;
    // Runs whatever is still queued on the main thread once the page is gone.
    main.runPending();
  }
  // Every packet here, the malformed ones included, must be taken by the page: HandlePacket has to
  // return true for a seat code even when the body is rejected.
  void feed(const std::string& packet) { ASSERT_TRUE(room->HandlePacket(common::TPacketHeaderRec::CodeOf(packet), packet)); }
  QString label(const char* name) const { return room->Label(name)->text(); }
  QStringList labels() const {
    QStringList all;
    // The fixed order Sum, OnLine, OffLine, Normal, Admin, Error is the order every expected label
    // list in this file follows.
    for (const char* n : {"Lbl_Sum", "Lbl_OnLine", "Lbl_OffLine", "Lbl_Normal", "Lbl_Admin", "Lbl_Error"}) all << label(n);
    return all;
  }

  platform::MainThread main;
  // The notice test expects its "最后发生时间 09:30:05" from this starting time.
  platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5)), 1000};
  QWidget page;
  TSeatPage* room = nullptr;
  std::vector<std::pair<QString, int>> notices;
  QStringList questions;
  QStringList errors;
  QStringList logs;
  // What Ask returns; true confirms every question until a test sets it false.
  bool answer = true;
  // Counts calls to PopupMenu, one per right click on a row.
  int menus = 0;
};

TEST_F(SeatRoom, PacketsChangeARowOnlyWithANewerStampAndTheCountersFollow) {
  feed(add("PC-01", 10, 1, 1));
  feed(add("PC-02", 10, 1, -1));
  feed(add("PC-03", 10, 0, 0));
  // PC-01 (on line, billing 1), PC-02 (on line, -1) and PC-03 (off line, 0) give Sum 3, OnLine 2,
  // OffLine 1, and one each for Normal (1) and Error (-1), Admin (2) none.
  EXPECT_EQ(labels(), (QStringList{"3", "2", "1", "1", "0", "1"}));
  // Cells in column order: state, name, address, MAC, login time, billing, stamp.
  EXPECT_EQ(rowOf(room->ClientList(), 0),
            (QStringList{"1", "PC-01", "10.0.0.1", "00-11", "1700000000", "1", "10"}));

  // One packet fed in turn: whether any of the first three rows changed, and the six labels
  // afterwards.
  struct Step {
    const char* what;
    std::string packet;
    bool changes;
    QStringList labelsAfter;  // Sum, OnLine, OffLine, Normal, Admin, Error
  };
  // Each step builds on the ones before; e.g. the stamp-11 add turns PC-01 off line with billing
  // 2, so OnLine 2→1, OffLine 1→2, Normal 1→0, Admin 0→1.
  const Step steps[] = {
      {"an older add is ignored", add("PC-01", 9, 0, 2), false, {"3", "2", "1", "1", "0", "1"}},
      {"an equal stamp is ignored", add("PC-01", 10, 0, 2), false, {"3", "2", "1", "1", "0", "1"}},
      {"a newer add moves the counters, not the total", add("PC-01", 11, 0, 2), true, {"3", "1", "2", "0", "1", "1"}},
      {"protection state", pc(common::MSG_CON_PC_PROTECT_STATE, "PC-03", 11, "\"protectstatus\":-1"), true,
       {"3", "1", "2", "0", "1", "2"}},
      {"an older protection state after a newer one", pc(common::MSG_CON_PC_PROTECT_STATE, "PC-03", 10, "\"protectstatus\":1"),
       false, {"3", "1", "2", "0", "1", "2"}},
      {"on line again", pc(common::MSG_CON_PC_ONLINE_STATE, "PC-03", 12, "\"onlinestatus\":1,\"logintime\":1700000500"),
       true, {"3", "2", "1", "0", "1", "2"}},
      {"back under a new address", pc(common::MSG_CON_PC_LOGIN, "PC-01", 12,
                                      "\"ip\":\"10.0.0.9\",\"mac\":\"AA-BB\",\"logintime\":1700000600,\"onlinestatus\":1"),
       true, {"3", "3", "0", "0", "1", "2"}},
      {"address", pc(common::MSG_CON_PC_ADDRESS, "PC-02", 11, "\"ip\":\"10.0.0.7\",\"mac\":\"CC\""), true,
       {"3", "3", "0", "0", "1", "2"}},
      {"an unknown seat changes nothing", pc(common::MSG_CON_PC_ONLINE_STATE, "PC-99", 50, "\"onlinestatus\":0"), false,
       {"3", "3", "0", "0", "1", "2"}},
      {"dropping an on-line, abnormal seat", pc(common::MSG_CON_PC_DROP, "PC-02", 12), true, {"2", "2", "0", "0", "1", "1"}},
      {"an older drop is ignored", pc(common::MSG_CON_PC_DROP, "PC-03", 0), false,
       {"2", "2", "0", "0", "1", "1"}},
  };
  // The steps share the page, so their order matters: a later step's stamp is compared with the
  // one the previous steps left.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The first three rows are joined before and after; a missing row adds nothing, so the
    // comparison still works once the drop leaves two rows.
    const QStringList before = rowOf(room->ClientList(), 0) + rowOf(room->ClientList(), 1) + rowOf(room->ClientList(), 2);
    feed(step.packet);
    const QStringList after = rowOf(room->ClientList(), 0) + rowOf(room->ClientList(), 1) + rowOf(room->ClientList(), 2);
    EXPECT_EQ(before != after, step.changes);
    EXPECT_EQ(labels(), step.labelsAfter);
  }
  // After the steps PC-01 carries the login packet's address and time, the billing 2 from the
  // stamp-11 add, and stamp 12.
  EXPECT_EQ(rowOf(room->ClientList(), 0),
            (QStringList{"1", "PC-01", "10.0.0.9", "AA-BB", "1700000600", "2", "12"}));
  EXPECT_EQ(rowOf(room->ClientList(), 1),
            (QStringList{"1", "PC-03", "10.0.0.1", "00-11", "1700000500", "-1", "12"}));
  // The same state as the labels, read as the page's counters instead of its texts.
  EXPECT_EQ(room->Counts(), (TSeatCounts{2, 2, 0, 1, 1}));
}

// A rejected body must leave the one existing row and every counter untouched and is reported in
// the log.
TEST_F(SeatRoom, BadSeatPacketsAreLoggedAndChangeNothing) {
  feed(add("PC-01", 10, 1, -1));
  // Not JSON, a JSON array, a non-numeric stamp, no stamp, no name, a stamp that is an object, a
  // header with no body, a short raw packet and truncated JSON.
  const std::string bad[] = {
      rec(common::MSG_CON_PC_ADD, "not json"),
      rec(common::MSG_CON_PC_ADD, "[1,2]"),
      rec(common::MSG_CON_PC_ADD, "{\"pcname\":\"PC-02\",\"openspace\":\"12x\",\"onlinestatus\":1}"),
      rec(common::MSG_CON_PC_ADD, "{\"pcname\":\"PC-02\",\"onlinestatus\":1}"),
      rec(common::MSG_CON_PC_ADD, "{\"openspace\":\"5\",\"onlinestatus\":1}"),
      rec(common::MSG_CON_PC_DROP, "{\"pcname\":\"PC-01\",\"openspace\":{}}"),
      common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_LOGIN),
      std::string("\x31\x03\x02\x00\x00\x00\x00\x00short", 13),
      rec(common::MSG_CON_PC_ERROR_END, "{\"errorid\":"),
  };
  // Each goes through feed, so each must still be claimed by HandlePacket.
  for (const std::string& packet : bad) feed(packet);
  EXPECT_EQ(room->ClientList()->topLevelItemCount(), 1);
  EXPECT_EQ(room->Counts(), (TSeatCounts{1, 1, 0, 0, 1}));
  EXPECT_EQ(labels(), (QStringList{"1", "1", "0", "0", "0", "1"}));
  // At least three of the nine rejections must reach the log; the rest may be dropped silently.
  EXPECT_GE(logs.size(), 3);
  // A 64-bit stamp beyond 32 bits still orders.
  feed(add("PC-01", 5000000000LL, 0, 1));
  // On line and -1 would change the row if accepted; the stamp check keeps the row as it is.
  feed(add("PC-01", 4999999999LL, 1, -1));
  // The stamp cell still holds the newer value.
  EXPECT_EQ(rowOf(room->ClientList(), 0).value(TSeatPage::kStamp), "5000000000");
}

// Turning the protect view off hides the billing states: Normal, Admin and Error read 0 while Sum,
// OnLine and OffLine stay.
TEST_F(SeatRoom, ProtectViewHidesTheBillingColumnAndItsLabels) {
  feed(add("PC-01", 1, 1, 1));
  feed(add("PC-02", 1, 1, 2));
  feed(add("PC-03", 1, 1, -1));
  // The header-only form carries the switch value: 0 here turns the view off and 1 turns it back
  // on.
  feed(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PROTECT_VIEW, 0));
  EXPECT_FALSE(room->ProtectView());
  EXPECT_EQ(labels(), (QStringList{"3", "3", "0", "0", "0", "0"}));
  // With its fourth argument false the delegate draws no billing text, even for the normal state
  // "1".
  EXPECT_EQ(TSeatListDelegate::CellText(TSeatListDelegate::Kind::ClientList, TSeatPage::kBilling, "1", false, nullptr), "");
  // An alarm while the view is off opens no notice.
  feed(rec(common::MSG_CON_PC_ERROR_ADD, "{\"pcname\":\"PC-03\",\"ip\":\"1\",\"errorid\":7,\"begintime\":100,\"endtime\":0}"));
  EXPECT_TRUE(notices.empty());
  feed(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PROTECT_VIEW, 1));
  EXPECT_TRUE(room->ProtectView());
  // With the view back on, the three billing labels count their seats again: 1, 2 and -1 give one
  // each.
  EXPECT_EQ(labels(), (QStringList{"3", "3", "0", "1", "1", "1"}));
}

TEST_F(SeatRoom, DrawnTextsOfTheThreeLists) {
  using K = TSeatListDelegate::Kind;
  // One drawn cell: the list, the column, the stored text, the text the delegate should draw, and
  // the colour it should report.
  struct Case {
    K kind;
    int column;
    QString text;
    QString shown;
    QColor colour;
  };
  // Billing states map to fixed words and colours, and unlisted values such as "5" fall to the
  // yellow "未知状态"; an alarm's end of 0 or empty reads as waiting, and an end of 1 as timed out.
  const Case cases[] = {
      {K::ClientList, TSeatPage::kState, "1", "", {}},
      {K::ClientList, TSeatPage::kBilling, "2", "管理员登录", QColor(0, 0, 255)},
      {K::ClientList, TSeatPage::kBilling, "1", "正常计费", QColor(0, 128, 0)},
      {K::ClientList, TSeatPage::kBilling, "0", "", {}},
      {K::ClientList, TSeatPage::kBilling, "-1", "计费异常", QColor(255, 0, 0)},
      {K::ClientList, TSeatPage::kBilling, "5", "未知状态", QColor(255, 255, 0)},
      {K::ClientList, TSeatPage::kLoginTime, "0", "", {}},
      {K::ClientList, TSeatPage::kLoginTime, "", "", {}},
      // Local time counted as seconds since 1970: shown without a zone shift.
      {K::ClientList, TSeatPage::kLoginTime, "1700000000", "2023-11-14 22:13:20", {}},
      {K::ClientList, TSeatPage::kName, "PC-01", "PC-01", {}},
      {K::ErrorLog, TSeatPage::kAlarmBegin, "0", "", {}},
      {K::ErrorLog, TSeatPage::kAlarmEnd, "0", "等待处理", {}},
      {K::ErrorLog, TSeatPage::kAlarmEnd, "", "等待处理", {}},
      {K::ErrorLog, TSeatPage::kAlarmEnd, "1", "异常处理超时", {}},
      {K::ErrorLog, TSeatPage::kAlarmEnd, "1700000060", "2023-11-14 22:14:20", {}},
      {K::ErrorLog, TSeatPage::kAlarmMinutes, "0", "", {}},
      {K::ErrorLog, TSeatPage::kAlarmMinutes, "3", "3", {}},
      {K::StatusInfo, TSeatPage::kStatusTime, "1700000000", "2023-11-14 22:13:20", {}},
      {K::StatusInfo, 1, "85", "85", {}},
  };
  for (const Case& c : cases) {
    // Starts as an invalid QColor; cases with no colour expect it to stay invalid, so the delegate
    // must leave it alone for those cells.
    QColor colour;
    EXPECT_EQ(TSeatListDelegate::CellText(c.kind, c.column, c.text, true, &colour), c.shown) << c.text.toStdString();
    EXPECT_EQ(colour, c.colour) << c.text.toStdString();
  }
}

// A notice opens only while some seat is billed abnormally; alarms are listed newest first, and a
// closing alarm records its end and its length in minutes.
TEST_F(SeatRoom, AlarmsOpenWithANoticeAndCloseWithTheirDuration) {
  feed(add("PC-01", 1, 1, 1));
  // No seat billed abnormally: no notice.
  feed(rec(common::MSG_CON_PC_ERROR_ADD, "{\"pcname\":\"PC-01\",\"ip\":\"10.0.0.1\",\"errorid\":1,\"begintime\":1000,\"endtime\":0}"));
  EXPECT_TRUE(notices.empty());
  // PC-01 becomes abnormal; from here each new alarm opens a notice, including alarm 3, which
  // arrives already closed.
  feed(pc(common::MSG_CON_PC_PROTECT_STATE, "PC-01", 2, "\"protectstatus\":-1"));
  feed(rec(common::MSG_CON_PC_ERROR_ADD, "{\"pcname\":\"PC-01\",\"ip\":\"10.0.0.1\",\"errorid\":2,\"begintime\":2000,\"endtime\":0}"));
  feed(rec(common::MSG_CON_PC_ERROR_ADD, "{\"pcname\":\"PC-01\",\"ip\":\"10.0.0.1\",\"errorid\":3,\"begintime\":3000,\"endtime\":3500}"));
  ASSERT_EQ(notices.size(), 2u);
  // Type 6 is the notice kind the window test below also expects for billing alarms.
  EXPECT_EQ(notices[0].second, 6);
  EXPECT_EQ(notices[0].first,
            QString::fromUtf8("<div class='mt20'>检测到  <span class='b ff30'>1台</span>  客户机计费出现异常，请及时处理<br />"
                              "<p class='mt20'>最后发生时间  09:30:05</p></div>"));
  // Newest first; a closed alarm arrives with its minutes.
  EXPECT_EQ(column(room->ErrorLog(), TSeatPage::kAlarmId), (QStringList{"3", "2", "1"}));
  // Row for alarm 3: begin 3000, end 3500, minutes 8 (500 s at 60 a minute, rounded), id 3.
  EXPECT_EQ(rowOf(room->ErrorLog(), 0), (QStringList{"PC-01", "10.0.0.1", "3000", "3500", "8", "3"}));

  // Alarm 2 closes at 2030, 30 s after it began; the row expects "1", and AlarmMinutes(0, 59)
  // gives 1 as well.
  feed(rec(common::MSG_CON_PC_ERROR_END, "{\"pcname\":\"PC-01\",\"errorid\":2,\"endtime\":2030}"));
  // Alarm 1 ends with the end value 1, drawn as timed out, and its minutes stay 0.
  feed(rec(common::MSG_CON_PC_ERROR_END, "{\"pcname\":\"PC-01\",\"errorid\":1,\"endtime\":1}"));
  // An id not in the log changes nothing: the count stays 3.
  feed(rec(common::MSG_CON_PC_ERROR_END, "{\"pcname\":\"PC-01\",\"errorid\":99,\"endtime\":5000}"));
  EXPECT_EQ(rowOf(room->ErrorLog(), 1), (QStringList{"PC-01", "10.0.0.1", "2000", "2030", "1", "2"}));
  EXPECT_EQ(rowOf(room->ErrorLog(), 2), (QStringList{"PC-01", "10.0.0.1", "1000", "1", "0", "1"}));
  EXPECT_EQ(room->ErrorLog()->topLevelItemCount(), 3);
  // 59 s gives 1 and 125 s gives 2, so the minutes are rounded to the nearest rather than floored
  // or raised.
  EXPECT_EQ(TSeatPage::AlarmMinutes(0, 59), 1);
  EXPECT_EQ(TSeatPage::AlarmMinutes(0, 125), 2);
}

// The hardware body as the core writes it: four ShortString[255] pieces of GBK bytes, here cut
// inside a double-byte character so that only the joined bytes decode.
std::string hardwarePacket(const std::string& json, const std::vector<int>& order = {0, 1, 2, 3}, std::size_t cut = 0) {
  // Pieces are cut from the GBK bytes, not the UTF-8 text, so a cut can fall between a character's
  // two bytes.
  const std::string gbk = platform::Utf8ToGbk(json);
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The first piece takes cut bytes when cut is set, else 255, and each piece is clamped to the
    // bytes left; once the text runs out, the later pieces are empty.
    const std::size_t take = std::min<std::size_t>(i == 0 && cut ? cut : 255, gbk.size() - std::min(at, gbk.size()));
    // at is clamped as well, so substr never starts past the end when earlier pieces already took
    // everything.
    pieces.push_back(gbk.substr(std::min(at, gbk.size()), take));
    at += take;
  }
  std::string body;
  for (int index : order) {
    // An index of -1 writes an empty piece in that slot.
    const std::string& p = index < 0 ? std::string() : pieces[index];
    // Each slot is a length byte followed by 255 bytes padded with zeros; sizes never exceed 255,
    // so the length fits in one char.
    body += static_cast<char>(p.size());
    body += p + std::string(255 - p.size(), '\0');
  }
  return common::TPacketBuilder::Make(common::MSG_CON_PC_HARDWARE, body);
}

TEST_F(SeatRoom, HardwareJoinsItsFourPiecesAsBytesAndBadPiecesChangeNothing) {
  const std::string json =
      "{\"pcname\":\"PC-01\",\"cpu\":\"英特尔 酷睿 i5-12400F 六核处理器\",\"mainboard\":\"华硕 PRIME B660M-K D4\","
      "\"ram\":\"金士顿 DDR4 3200MHz 16GB\",\"gpu\":\"英伟达 GeForce RTX 3060 12GB\",\"display\":\"三星 S24R350 24英寸\","
      "\"harddisk\":\"西部数据 SN570 1TB 固态硬盘\",\"network\":\"瑞昱 RTL8125 2.5G 以太网控制器\",\"camera\":\"无\"}";
  const std::string gbk = platform::Utf8ToGbk(json);
  // Over 260 bytes, so the text needs at least two pieces.
  ASSERT_GT(gbk.size(), 260u);
  // Find a cut inside a double-byte character near the first piece's end.
  std::size_t cut = 0;
  // Bytes from 0x81 up start a GBK double-byte character: cut lands just after such a byte, and
  // ++i skips its second byte. The last one found before 250 gives the cut nearest the first
  // piece's end.
  for (std::size_t i = 0; i < 250; ++i) {
    if (static_cast<unsigned char>(gbk[i]) >= 0x81) {
      cut = i + 1;
      ++i;
    }
  }
  // Zero would mean no double-byte character in reach and no split to test.
  ASSERT_GT(cut, 0u);
  // Only the four pieces joined in order give valid GBK and JSON, so a full row proves the page
  // joins bytes before decoding.
  feed(hardwarePacket(json, {0, 1, 2, 3}, cut));
  ASSERT_EQ(room->HardwareList()->topLevelItemCount(), 1);
  EXPECT_EQ(rowOf(room->HardwareList(), 0),
            (QStringList{"PC-01", "英特尔 酷睿 i5-12400F 六核处理器", "华硕 PRIME B660M-K D4", "金士顿 DDR4 3200MHz 16GB",
                         "英伟达 GeForce RTX 3060 12GB", "三星 S24R350 24英寸", "西部数据 SN570 1TB 固态硬盘",
                         "瑞昱 RTL8125 2.5G 以太网控制器", "无"}));

  // Out of order or with a piece missing, the text is no JSON: logged, the row stays.
  logs.clear();
  // Swapped pieces join into bytes that are not JSON; a missing second piece leaves a gap. Each is
  // logged once and the row stays.
  feed(hardwarePacket(json, {1, 0, 2, 3}, cut));
  feed(hardwarePacket(json, {0, -1, 2, 3}, cut));
  EXPECT_EQ(room->HardwareList()->topLevelItemCount(), 1);
  // Exactly one log line for each rejected report.
  EXPECT_EQ(logs.size(), 2);
  EXPECT_EQ(rowOf(room->HardwareList(), 0).value(1), "英特尔 酷睿 i5-12400F 六核处理器");

  // The same PC again updates its row; another one is added; a drop takes the first of that name.
  feed(common::TPacketBuilder::MakeRec(common::MSG_CON_PC_HARDWARE,
                                       common::TFourPieceTextRec{"{\"pcname\":\"PC-01\",\"cpu\":\"新处理器\"}"}));
  feed(common::TPacketBuilder::MakeRec(common::MSG_CON_PC_HARDWARE,
                                       common::TFourPieceTextRec{"{\"pcname\":\"PC-02\",\"cpu\":\"C\"}"}));
  EXPECT_EQ(column(room->HardwareList(), 1), (QStringList{"新处理器", "C"}));
  // The new PC-01 report has no mainboard, and its cell is now empty: a report replaces every cell
  // of the row rather than merging into it.
  EXPECT_EQ(rowOf(room->HardwareList(), 0).value(2), "");
  feed(rec(common::MSG_CON_PC_HARDWARE_DROP, "{\"pcname\":\"PC-01\"}"));
  // PC-77 is not listed, and its drop removes nothing.
  feed(rec(common::MSG_CON_PC_HARDWARE_DROP, "{\"pcname\":\"PC-77\"}"));
  EXPECT_EQ(column(room->HardwareList(), 0), (QStringList{"PC-02"}));
}

// A health reading with fixed limits (CPU temperature 90, mainboard 81 of 85, graphics 40 of 50,
// RAM minimum 100, CPU load 99); name, CPU temperature, free RAM, time and CPU load vary.
std::string health(const std::string& name, int cpuT, int ramF, long long time, int cpuP = 10) {
  return "{\"pcname\":\"" + name + "\",\"cpu_t\":" + std::to_string(cpuT) +
         ",\"cpu_t_max\":90,\"mainboard_t\":81,\"mainboard_t_max\":85,\"gpu_t\":40,\"gpu_t_max\":50,\"fan_s\":1200,"
         "\"ram_f\":" + std::to_string(ramF) + ",\"ram_f_min\":100,\"cpu_p\":" + std::to_string(cpuP) +
         ",\"cpu_p_max\":99,\"time\":" + std::to_string(time) + "}";
}

// Ten polls report the same two seats; each seat counts once, not once per poll.
TEST_F(SeatRoom, HealthRowsCountOnceAndLeaveAtTheEndOfAPollWithoutThem) {
  for (int poll = 1; poll <= 10; ++poll) {
    room->AddPcStatus(health("PC-01", 85, 2000, 1700000000 + poll * 60), poll);
    // PC-02 sits at the RAM minimum (100 of 100) and near the CPU load limit (95 of 99), and its
    // time never changes.
    room->AddPcStatus(health("PC-02", 50, 100, 1700000000, 95), poll);  // unchanged reading
    room->EndPcStatus(poll);
  }
  // The counts 1, 2, 0, 1, 1: the CPU temperature label counts PC-01 alone at 85, the mainboard
  // label both seats at 81, the RAM label one seat.
  EXPECT_EQ(room->HealthCounts(), (THealthCounts{1, 2, 0, 1, 1}));
  EXPECT_EQ(room->Label("Lbl_Cpu_T")->text(), "1");
  EXPECT_EQ(room->Label("Lbl_MainBroad_T")->text(), "2");
  EXPECT_EQ(room->Label("Lbl_Ram")->text(), "1");
  // PC-01's row holds the last poll's time, 1700000000 + 10 × 60.
  EXPECT_EQ(rowOf(room->StatusList(), 0),
            (QStringList{"PC-01", "85", "90", "81", "85", "40", "50", "1200", "2000", "100", "10", "99", "1700000600", "10"}));
  // Broken JSON is refused with false and adds no row.
  EXPECT_FALSE(room->AddPcStatus("{broken", 11));
  room->AddPcStatus(health("PC-01", 60, 2000, 1700000700), 11);
  // Poll 11 reports only PC-01, so ending it removes PC-02, and PC-01 at 60 no longer counts as
  // hot; only the mainboard count of 1 remains.
  room->EndPcStatus(11);
  EXPECT_EQ(column(room->StatusList(), 0), (QStringList{"PC-01"}));
  EXPECT_EQ(room->HealthCounts(), (THealthCounts{0, 1, 0, 0, 0}));
  // The link's end leaves the health list as it is.
  room->ClearSeatLists();
  EXPECT_EQ(room->StatusList()->topLevelItemCount(), 1);
}

// Names the core reports fill each of the three seat lists up to its bound and no further; a
// listed seat still changes, and a full list says so in the log (a few lines, then a count).
TEST_F(SeatRoom, TheSeatHardwareAndHealthListsStopAtTheirBound) {
  // Reports past the bound, to show that extra rows never appear.
  constexpr int kOver = 5;
  const int bound = TSeatPage::kMaxSeatRows;
  // Names run PC-0, PC-1, ..., so the first one over the bound is PC-<bound>.
  const auto name = [](int i) { return "PC-" + std::to_string(i); };
  struct Case {
    const char* list;
    // Each case feeds one kind of report for seat i and reads back its own list.
    std::function<void(int i)> report;  // one report for seat i
    std::function<QTreeWidget*()> widget;
    int nameColumn;
  };
  const Case cases[] = {
      {"seat", [&](int i) { feed(add(name(i), 1, 1, 1)); }, [&] { return room->ClientList(); }, TSeatPage::kName},
      {"hardware",
       [&](int i) {
         feed(common::TPacketBuilder::MakeRec(common::MSG_CON_PC_HARDWARE,
                                              common::TFourPieceTextRec{"{\"pcname\":\"" + name(i) + "\"}"}));
       },
       [&] { return room->HardwareList(); }, 0},
      {"health", [&](int i) { room->AddPcStatus(health(name(i), 50, 2000, 1700000000), 1); },
       [&] { return room->StatusList(); }, TSeatPage::kStatusName},
  };
  // Each list gets bound + 5 reports: the last name kept is name(bound - 1), and name(bound) is
  // refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // All three lists fill within the same test, so their dropped-report lines share one log and
    // one rate limit.
    for (int i = 0; i < bound + kOver; ++i) c.report(i);
    EXPECT_EQ(c.widget()->topLevelItemCount(), bound);
    EXPECT_TRUE(test::rowNamed(c.widget(), c.nameColumn, QString::fromStdString(name(bound - 1))));
    EXPECT_FALSE(test::rowNamed(c.widget(), c.nameColumn, QString::fromStdString(name(bound))));
  }
  // The lines share the page's limit of dropped-report lines a second (the reports may straddle
  // two seconds).
  EXPECT_FALSE(logs.empty());
  // Three lists, each five over, yet at most two seconds' worth of lines, since the reports may
  // fall across a second boundary.
  EXPECT_LE(logs.size(), 2 * TSeatPage::kDroppedLinesPerSecond) << logs.join("\n").toStdString();
  // The first dropped name is name(bound), so this line also expects kMaxSeatRows to be 1000.
  EXPECT_TRUE(logs.first().contains("PC-1000 not listed")) << logs.first().toStdString();
  // The counters count only listed seats, so the total stops at the bound.
  EXPECT_EQ(room->Counts().total, bound);
  // A listed seat still changes.
  feed(add(name(0), 2, 0, 1));
  EXPECT_EQ(room->Counts().online, bound - 1);
}

// The worker asks the core's status list only while both switches are on: the link is up and the
// core has sent poll switch 1.
TEST_F(SeatRoom, TheWorkerPollsWhileTheLinkIsUpAndThePollSwitchOn) {
  ScriptedCore core;
  // Two readings: PC-01 at 85 counts as CPU-hot, PC-02 at 20 does not.
  core.answer = "{\"status\":1,\"info\":[" + health("PC-01", 85, 2000, 1) + "," + health("PC-02", 20, 2000, 1) + "]}";
  THttp http(core.base());
  room->SetHttp(&http);
  TGetPcStatusThread* worker = room->Worker();
  ASSERT_NE(worker, nullptr);
  // Moves the manual clock past the 60000 ms interval, so a poll is due as soon as both switches
  // allow it.
  clock.advanceMs(60001);
  // Link up but polling off, then polling on but link down: no request.
  room->LinkOpened();
  // Runs events long enough for the worker to act if it would; core.all() stays empty.
  test::serveEventsFor(1300);
  feed(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, 1));
  // The link's end: it clears the link switch that LinkOpened set, so the poll switch on its own
  // sends nothing.
  room->ClearSeatLists();
  test::serveEventsFor(1300);
  EXPECT_TRUE(core.all().empty());

  // The link's end switched polling off too: the core switches it on again on the new link.
  room->LinkOpened();
  test::serveEventsFor(1300);
  EXPECT_TRUE(core.all().empty());
  // Only after a new link and a fresh switch does the request go out.
  feed(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, 1));
  ASSERT_TRUE(waitFor([&] { return room->StatusList()->topLevelItemCount() == 2; }));
  EXPECT_EQ(core.last(), "/Console/GetPcStatusList");
  EXPECT_EQ(room->HealthCounts().cpuHot, 1);
  // Not again before the minute is over.
  test::serveEventsFor(1300);
  EXPECT_EQ(core.all().size(), 1u);

  // A failed poll leaves the list; the next answer without PC-01 removes it.
  core.answer = "{\"status\":0}";
  // Each further poll needs the clock moved past another minute.
  clock.advanceMs(60001);
  ASSERT_TRUE(waitFor([&] { return core.all().size() == 2; }));
  test::serveEventsFor(200);
  EXPECT_EQ(room->StatusList()->topLevelItemCount(), 2);
  core.answer = "{\"status\":1,\"info\":[" + health("PC-02", 20, 2000, 2) + "]}";
  clock.advanceMs(60001);
  // This answer lists PC-02 alone, so PC-01 leaves and the CPU-hot count falls to 0.
  ASSERT_TRUE(waitFor([&] { return room->StatusList()->topLevelItemCount() == 1; }));
  EXPECT_EQ(column(room->StatusList(), 0), (QStringList{"PC-02"}));
  EXPECT_EQ(room->HealthCounts().cpuHot, 0);
}

// PollDue(now, last, every) is due once now - last reaches every in 32-bit unsigned arithmetic, so
// a tick count that wrapped still works.
TEST(HealthWorker, PollDueAfterAMinuteAndAcrossAWrap) {
  const std::uint64_t every = 60000;
  EXPECT_FALSE(TGetPcStatusThread::PollDue(59999, 0, every));
  EXPECT_TRUE(TGetPcStatusThread::PollDue(60000, 0, every));
  EXPECT_FALSE(TGetPcStatusThread::PollDue(100000, 50000, every));
  // 2^32 − 4294960000 = 7296, so 70000 is 77296 ms after last: due; 500 is 7796 ms after: not due.
  EXPECT_TRUE(TGetPcStatusThread::PollDue(70000, 4294960000ULL, every));  // wrapped, itself past a minute
  EXPECT_FALSE(TGetPcStatusThread::PollDue(500, 4294960000ULL, every));
}

TEST_F(SeatRoom, SortingKeepsTheSeatListByNameAndTheOtherListsToggle) {
  // Re-sorting starts only after StartSorting; each add then marks the list for the timer.
  room->StartSorting();
  feed(add("PC-03", 1, 1, 0));
  feed(add("PC-01", 1, 0, -1));
  feed(add("PC-02", 1, 1, 2));
  EXPECT_TRUE(room->ResortPending());
  // Called directly instead of waiting for the timer: one run clears the pending mark and orders
  // by name.
  room->Timer_SortClientListTimer();
  EXPECT_FALSE(room->ResortPending());
  EXPECT_EQ(column(room->ClientList(), TSeatPage::kName), (QStringList{"PC-01", "PC-02", "PC-03"}));
  // Lets the running page settle with nothing left pending before the column clicks.
  ASSERT_TRUE(waitFor([&] { return room->ResortPending() == false; }));

  // After a click on the billing column, the timer keeps that column's order; the four values
  // expect the order -1, 2, 1, 0.
  room->Lv_ClientListColumnClick(TSeatPage::kBilling);
  feed(add("PC-04", 1, 1, 1));
  room->Timer_SortClientListTimer();
  EXPECT_EQ(column(room->ClientList(), TSeatPage::kBilling), (QStringList{"-1", "2", "1", "0"}));
  // The state column sorts as numbers, descending, and is not re-sorted by the timer.
  room->Lv_ClientListColumnClick(TSeatPage::kState);
  // The state column sorts numerically, largest first, so the off-line "0" comes last.
  EXPECT_EQ(column(room->ClientList(), TSeatPage::kState).last(), "0");
  feed(add("PC-05", 1, 0, 1));
  room->Timer_SortClientListTimer();
  // The timer leaves the state order alone, so PC-05, added after the click, stays at the bottom.
  EXPECT_EQ(column(room->ClientList(), TSeatPage::kName).last(), "PC-05");

  for (int poll = 1; poll <= 1; ++poll) {
    room->AddPcStatus(health("A", 9, 2000, 1), poll);
    room->AddPcStatus(health("B", 100, 2000, 1), poll);
    room->AddPcStatus(health("C", 10, 2000, 1), poll);
  }
  // Column 1 holds CPU temperatures 9, 100 and 10; numeric order puts B (100) first, which text
  // order would not.
  room->Lv_StatusInfoColumnClick(1);  // first click: descending
  EXPECT_EQ(column(room->StatusList(), 0), (QStringList{"B", "C", "A"}));
  room->Lv_StatusInfoColumnClick(1);
  EXPECT_EQ(column(room->StatusList(), 0), (QStringList{"A", "C", "B"}));
}

// A right click on an off-line seat disables the three commands; on an on-line one each command
// asks first, then sends ClientControl with the quoted, percent-encoded name and address and a
// command number.
TEST_F(SeatRoom, TheRowMenuAsksThenSendsTheCommandAndIsDisabledOffLine) {
  ScriptedCore core;
  THttp http(core.base());
  room->SetHttp(&http);
  feed(add("PC-01", 1, 1, 1, "127.0.0.2"));
  feed(add("PC-02", 1, 0, 0, "127.0.0.3"));
  page.show();
  // Lays the items out so visualItemRect gives real geometry for the clicks.
  room->ClientList()->doItemsLayout();
  const auto pointOf = [&](int row) {
    return room->ClientList()->visualItemRect(room->ClientList()->topLevelItem(row)).center();
  };

  // Row 1 is PC-02, off line.
  room->Lv_ClientListMouseDown(pointOf(1), Qt::RightButton);
  EXPECT_EQ(menus, 1);
  for (QAction* item : {room->ShutDownItem(), room->RebootItem(), room->LockItem()}) EXPECT_FALSE(item->isEnabled());
  // With the item disabled, the click handler itself must also refuse to ask.
  room->N_LockClick();
  EXPECT_TRUE(questions.isEmpty());
  room->Lv_ClientListMouseDown(pointOf(0), Qt::RightButton);
  for (QAction* item : {room->ShutDownItem(), room->RebootItem(), room->LockItem()}) EXPECT_TRUE(item->isEnabled());

  struct Case {
    void (TSeatPage::*click)();
    const char* question;
    const char* command;
  };
  // Command numbers: shut down /2, restart /1, lock /3, always about PC-01, the row right-clicked
  // last.
  const Case cases[] = {{&TSeatPage::N_ShutDownClick, "确定要关闭计算机[PC-01]吗？", "/2"},
                        {&TSeatPage::N_RebootClick, "确定要重启计算机[PC-01]吗？", "/1"},
                        {&TSeatPage::N_LockClick, "确定要锁定计算机[PC-01]吗？", "/3"}};
  // The core accepts each command, so no error box opens during the loop.
  core.answer = "{\"status\":1}";
  // Called through a local: with -fsanitize=vptr, GCC 12 saves the fixture's base address for
  // `room->*` only on the virtual branch of the call and reads it unset on the non-virtual one.
  TSeatPage* const target = room;
  for (const Case& c : cases) {
    questions.clear();
    (target->*c.click)();
    EXPECT_EQ(questions, QStringList{QString::fromUtf8("提示|") + QString::fromUtf8(c.question)});
    // %22 is the quote, %2D the hyphen and %2E the dot that the path quoting escapes.
    EXPECT_EQ(core.last(), std::string("/Console/ClientControl/%22PC%2D01%22/%22127%2E0%2E0%2E2%22") + c.command);
  }
  EXPECT_TRUE(errors.isEmpty());
  // Cancel sends nothing; a refusal shows the failure.
  answer = false;
  // Cancelled: the count stays at the three requests from the loop.
  room->N_LockClick();
  EXPECT_EQ(core.all().size(), 3u);
  answer = true;
  core.answer = "{\"status\":0}";
  // A status of 0 produces the failure box with its fixed text.
  room->N_RebootClick();
  EXPECT_EQ(errors, QStringList{QString::fromUtf8("提示|提交信息失败，请重试！")});
}

TEST_F(SeatRoom, TheLinksEndEmptiesTheListsAndTheHealthButtonStaysHidden) {
  feed(add("PC-01", 1, 1, -1));
  feed(rec(common::MSG_CON_PC_ERROR_ADD, "{\"pcname\":\"PC-01\",\"ip\":\"1\",\"errorid\":1,\"begintime\":1,\"endtime\":0}"));
  feed(common::TPacketBuilder::MakeRec(common::MSG_CON_PC_HARDWARE, common::TFourPieceTextRec{"{\"pcname\":\"PC-01\"}"}));
  // The link's end empties the seat list, the alarm log and the hardware list and sets every
  // counter and label to zero.
  room->ClearSeatLists();
  EXPECT_EQ(room->ClientList()->topLevelItemCount() + room->ErrorLog()->topLevelItemCount() +
                room->HardwareList()->topLevelItemCount(),
            0);
  EXPECT_EQ(labels(), (QStringList{"0", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(room->Counts(), TSeatCounts());
  // After a new link the core sends the seat again.
  feed(add("PC-01", 1, 1, -1));
  EXPECT_EQ(room->Counts(), (TSeatCounts{1, 1, 0, 0, 1}));

  page.show();
  // Hidden even though the page is shown: the health sub-page has no button.
  EXPECT_FALSE(page.findChild<QPushButton*>("But_StatusInfo")->isVisible());
  page.findChild<QPushButton*>("But_HardwareInfo")->click();
  // The hardware button switches the sub-page stack to the hardware page.
  EXPECT_EQ(room->SubPages()->currentWidget()->objectName(), "Ts_HardwareInfo");
}

// The window's side: the billing alarm notice reaches the notice pop-up as type 6, its
// "查看详情" command opens the seat list, and a dropped link empties the lists.
class SeatWindow : public test::ConsoleFixture {
 protected:
  // A local QTcpServer plays the core; link is the console's connection once accepted.
  void SetUp() override {
    ASSERT_TRUE(core.listen(QHostAddress::LocalHost));
    QObject::connect(&core, &QTcpServer::newConnection, [this] { link = core.nextPendingConnection(); });
    // Points the console's ini at this server's address and port.
    writeConsoleIni("127.0.0.1", core.serverPort(), 1, 1);
    makeWindow();
    ASSERT_TRUE(window->FormCreate());
    window->FormShow();
    // Connected() alone is not enough; link must be set too, so send has a socket to write to.
    ASSERT_TRUE(waitFor([&] { return link != nullptr && window->Connected(); }));
  }
  // Raw packet bytes written and flushed at once, as the core would send them.
  void send(const std::string& packet) {
    link->write(packet.data(), static_cast<qint64>(packet.size()));
    link->flush();
  }
  QTcpServer core;
  QTcpSocket* link = nullptr;
};

TEST_F(SeatWindow, AlarmNoticeAndItsCommandAndTheLinksEnd) {
  TSeatPage* room = window->SeatPage();
  // Two packets in one write: the console must split the stream into both.
  send(add("PC-01", 1, 1, -1) + rec(common::MSG_CON_PC_ERROR_ADD,
                                     R"({"pcname":"PC-01","ip":"10.0.0.1","errorid":5,"begintime":100,"endtime":0})"));
  ASSERT_TRUE(waitFor([&] { return room->ErrorLog()->topLevelItemCount() == 1; }));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, 6);
  EXPECT_NE(notices[0].html.find("1台</span>"), std::string::npos);

  // Leaves the seats view first, so the command below has to bring it back.
  window->findChild<QPushButton*>("But_Voice")->click();
  // Sub-page 2 is shown so the command must switch back to the seat list.
  room->ShowSubPage(2);
  // "selectprotect" is the notice's command: the protect page, its first sub-page and the seat
  // list button checked.
  window->NoticeCommand({"selectprotect", ""});
  EXPECT_EQ(window->Pages()->currentWidget()->objectName(), "Ts_Protect");
  EXPECT_EQ(room->SubPages()->currentIndex(), 0);
  EXPECT_TRUE(window->findChild<QPushButton*>("But_ClientList")->isChecked());

  // The core closes the link: seat list, alarm log and hardware list empty, labels at 0.
  link->close();
  ASSERT_TRUE(waitFor([&] { return room->ClientList()->topLevelItemCount() == 0; }));
  EXPECT_EQ(room->ErrorLog()->topLevelItemCount(), 0);
  EXPECT_EQ(room->Label("Lbl_Sum")->text(), "0");
  // The health worker sees the link's end as well.
  EXPECT_FALSE(room->Worker()->LinkUp());
}

// The link's end clears both of the health worker's switches: after a reconnect it polls only
// once the core has switched polling on again.
TEST_F(SeatWindow, TheLinksEndSwitchesPollingOffUntilTheCoreSwitchesItOnAgain) {
  TGetPcStatusThread* worker = window->SeatPage()->Worker();
  // Header-only, 1: the core switches polling on.
  send(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, 1));
  ASSERT_TRUE(waitFor([&] { return worker->PollEnabled(); }));
  EXPECT_TRUE(worker->LinkUp());
  // Kept to tell the reconnected socket from this one.
  QTcpSocket* first = link;
  link->close();
  ASSERT_TRUE(waitFor([&] { return !window->Connected(); }));
  EXPECT_FALSE(worker->LinkUp());
  EXPECT_FALSE(worker->PollEnabled());
  // The console reconnects by itself, and the server's newConnection stores a new socket.
  ASSERT_TRUE(waitFor([&] { return link != first && window->Connected(); }));
  EXPECT_TRUE(worker->LinkUp());
  // The new link is up, but polling stays off until the core sends the switch again.
  EXPECT_FALSE(worker->PollEnabled());
  send(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, 1));
  ASSERT_TRUE(waitFor([&] { return worker->PollEnabled(); }));
}

// Pictures for the docs, only when asked for (scripts/console-screenshots.sh runs it under Xvfb
// with a window manager and a CJK font): the seat list with on-line, off-line and alarm rows, the
// alarm log, the hardware list and the health list, fed through the window's packet handler.
class SeatScreens : public test::ConsoleFixture {};

TEST_F(SeatScreens, ScreenshotsForTheDocs) {
  // Without the folder variable the test is skipped, so normal runs write no files.
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  QTcpServer core;
  ASSERT_TRUE(core.listen(QHostAddress::LocalHost));
  QTcpSocket* link = nullptr;
  QObject::connect(&core, &QTcpServer::newConnection, [&] { link = core.nextPendingConnection(); });
  writeConsoleIni("127.0.0.1", core.serverPort(), 1, 1);
  makeWindow();
  ASSERT_TRUE(window->FormCreate());
  window->FormShow();
  ASSERT_TRUE(waitFor([&] { return link != nullptr && window->Connected(); }));
  window->resize(960, 600);
  // Feeds packets straight into the window's handler, bypassing the socket, with the code passed
  // as a decimal string.
  const auto deliver = [&](const std::string& packet) {
    window->DoReadOneInfo(std::to_string(common::TPacketHeaderRec::CodeOf(packet)), packet);
  };
  // Pairs of online state and billing for PC101 to PC110; billing 5 in PC109's row is drawn as
  // "未知状态".
  const int states[][2] = {{1, 1}, {1, 2}, {1, -1}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {1, -1}, {1, 5}, {1, 1}};
  for (int i = 0; i < 10; ++i) {
    const std::string name = "PC" + std::to_string(101 + i);
    deliver(add(name, 1, states[i][0], states[i][1], "192.168.1." + std::to_string(101 + i)));
  }
  const std::string alarm = R"({"pcname":"PC103","ip":"192.168.1.103","errorid":11,"begintime":1765700100,"endtime":0})";
  // Three alarm states: end 1 (timed out), closed with an end, and still open.
  deliver(rec(common::MSG_CON_PC_ERROR_ADD, R"({"pcname":"PC108","ip":"192.168.1.108","errorid":9,"begintime":1765690000,"endtime":1})"));
  deliver(rec(common::MSG_CON_PC_ERROR_ADD, R"({"pcname":"PC105","ip":"192.168.1.105","errorid":10,"begintime":1765695000,"endtime":1765695300})"));
  deliver(rec(common::MSG_CON_PC_ERROR_ADD, alarm));
  deliver(common::TPacketBuilder::MakeRec(
      common::MSG_CON_PC_HARDWARE,
      common::TFourPieceTextRec{R"({"pcname":"PC101","cpu":"英特尔 酷睿 i5-12400F","mainboard":"华硕 PRIME B660M-K",)"
                                R"("ram":"金士顿 16GB DDR4","gpu":"英伟达 RTX 3060","display":"三星 24英寸",)"
                                R"("harddisk":"西部数据 1TB 固态","network":"瑞昱 2.5G 网卡","camera":"无"})"}));
  deliver(common::TPacketBuilder::MakeRec(
      common::MSG_CON_PC_HARDWARE,
      common::TFourPieceTextRec{R"({"pcname":"PC102","cpu":"AMD 锐龙 5 5600","mainboard":"微星 B550M",)"
                                R"("ram":"芝奇 16GB DDR4","gpu":"AMD RX 6600","display":"AOC 27英寸",)"
                                R"("harddisk":"三星 980 512GB","network":"英特尔 I225-V","camera":"罗技 C270"})"}));
  TSeatPage* room = window->SeatPage();
  // Six health rows with rising values; PC106 (i = 5) reads CPU 90, RAM 2120, load 100.
  for (int i = 0; i < 6; ++i)
    room->AddPcStatus(health("PC" + std::to_string(101 + i), 60 + i * 6, 120 + i * 400, 1765700000 + i, 40 + i * 12), 1);
  // Ending poll 1 keeps all six, because each reported in it.
  room->EndPcStatus(1);

  window->findChild<QPushButton*>("But_Protect")->click();
  room->ShowSubPage(0);
  // Selects a row so the picture shows the current-row highlight.
  room->ClientList()->setCurrentItem(room->ClientList()->topLevelItem(4));
  room->ClientList()->setFocus();
  test::serveEventsFor(1500);  // the re-sort timer orders the rows by name
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-seats.png"));
  room->ShowSubPage(1);
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-seat-alarms.png"));
  room->ShowSubPage(2);
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-seat-hardware.png"));
  // The health page has no visible button: chosen here in code.
  room->ShowSubPage(3);
  test::serveEventsFor(300);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-seat-health.png"));
}

}  // namespace
}  // namespace quorvan::console
