// The console's pieces on their own: the call page's rows, the goods notice, the link panel, the
// HTTP client against a scripted server, the log-in list and the hint balloon.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/ui/THeldMove.h"
#include "common/ui/TFrm_GetIp.h"
#include "common/ui/TFrm_IpInput.h"
#include "common/ui/QtTranslations.h"
#include "support/FreePort.h"
#include "ScriptedCore.h"
#include "support/WaitFor.h"
#include "console/calls/TCallPage.h"
#include "console/calls/TCallRowDelegate.h"
#include "console/calls/TFrm_CallInfo.h"
#include "console/TConsoleHelpers.h"
#include "console/TFrm_Console.h"
#include "console/TFrm_Login.h"
#include "console/TGoodsTable.h"
#include "console/THttp.h"
#include "console/TUserHintWindow.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/TextCodec.h"
#include "support/MarkupTexts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <cstring>
#include <httplib.h>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QEnterEvent>
#include <QTreeWidget>
#include <QPushButton>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindow>
#include <QUdpSocket>

#include <sys/stat.h>

#include <thread>
#include <tuple>

namespace quorvan::console {
namespace {

std::string callPacket(std::uint32_t code, const std::string& key, int kind, std::int32_t time, int count = 1,
                       int status = 0, const std::string& text = "t", const std::string& id = "ID1") {
  common::TCallInfoRec rec;
  rec.callId = id;
  rec.cardNumber = key;
  rec.callType = static_cast<std::uint8_t>(kind);
  rec.count = static_cast<std::int16_t>(count);
  rec.callText = text;
  rec.computerName = "PC" + key;
  rec.seatAddress = "10.0.0.5";
  rec.callTime = time;
  rec.status = status;
  return common::TPacketBuilder::MakeRec(code, rec);
}

// A call-state record carrying only a key. SetCallAnswered is fed either a call id or a seat key
// through it, and the tests check which rows each one reaches.
std::string statePacket(const std::string& key) {
  return common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, common::TCallStateRec{key});
}

// Routes every page callback into vectors, so a test can check what was raised, in what order and
// how often. Notice texts and notice types are kept in parallel: entry i of types belongs to entry
// i of notices.
class CallPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The column count must be set before the page writes rows, so every column index the page
    // uses, up to kColumnCount, exists in the tree.
    list.setColumnCount(TCallPage::kColumnCount);
    page.ShowNotice = [this](const QString& html, const QString& data, int type) {
      notices.push_back({html.toStdString(), data.toStdString()});
      types.push_back(type);
    };
    // Each unread report is appended rather than overwritten, so a whole sequence of counts can be
    // compared, for example {1, 2, 2}.
    page.UnreadChanged = [this](int n) { unread.push_back(n); };
    page.AllRead = [this] { ++allRead; };
  }
  QTreeWidget list;
  // Declared after list, so the tree is constructed first and the page gets a live pointer.
  // Destruction runs in reverse, so the page goes before the tree it writes to.
  TCallPage page{&list};
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<int> types;
  std::vector<int> unread;
  int allRead = 0;
};

// Three new calls: A kind 2 at 1000, B kind 3 at 1010, then A kind 2 again at 1060. The third
// merges into A's row, which takes count 2 and time 1060 and moves above B, so two rows remain.
TEST_F(CallPageTest, CallsOfOneSeatAndKindMergeNewestOnTop) {
  ASSERT_TRUE(page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "A", 2, 1000), true));
  ASSERT_TRUE(page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "B", 3, 1010), true));
  ASSERT_TRUE(page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "A", 2, 1060), true));
  ASSERT_EQ(list.topLevelItemCount(), 2);
  QTreeWidgetItem* top = list.topLevelItem(0);
  EXPECT_EQ(top->text(TCallPage::kKey), "A");
  EXPECT_EQ(top->text(TCallPage::kCount), "2");
  EXPECT_EQ(top->text(TCallPage::kUnixTime), "1060");
  // The kind column holds the kind's text, not its number. The shown time below follows from 1060
  // s being 17 min 40 s past the epoch, plus eight hours.
  EXPECT_EQ(top->text(TCallPage::kKind).toStdString(), "呼叫网管");
  // 1060 UTC shown as UTC+8.
  EXPECT_EQ(top->text(TCallPage::kTime).toStdString(), "1970-01-01 08:17:40");

  // An older list record only counts.
  ASSERT_TRUE(page.AddCallRow(callPacket(common::MSG_CON_CALL_LIST, "B", 3, 900), false));
  // FindRow matches on the key and the kind text together. The list record at 900 is older than
  // B's 1010, so only the count rises to 2, while B keeps its time and its second place, index 1.
  QTreeWidgetItem* b = page.FindRow("B", TCallPage::KindText(3));
  EXPECT_EQ(b->text(TCallPage::kCount), "2");
  EXPECT_EQ(b->text(TCallPage::kUnixTime), "1010");
  EXPECT_EQ(list.indexOfTopLevelItem(b), 1);
  // Three notices for the three MSG_CON_CALL_NEW adds, the merged A call included.
  EXPECT_EQ(notices.size(), 3u);  // the list record raised none

  // Unknown kinds are waiters; a body of the wrong size is refused.
  ASSERT_TRUE(page.AddCallRow(callPacket(common::MSG_CON_CALL_LIST, "C", 7, 1), false));
  // Kind 7 has no text of its own, so the row is filed under the waiter kind's text.
  EXPECT_NE(page.FindRow("C", QString::fromUtf8("呼叫服务员")), nullptr);
  // The packet is cut to 1224 bytes, and AddCallRow must return false for that body rather than
  // add a row.
  EXPECT_FALSE(page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "D", 1, 1).substr(0, 1224), true));
}

// Kind 4 rows are free text and kind 5 rows are goods orders. A and B arrive with status 0, C with
// status 1 (already answered), and G is an order.
TEST_F(CallPageTest, FreeTextAndOrdersAreUnreadUntilTheirStateArrives) {
  page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "A", 4, 10, 1, 0, "hi", "IDA"), true);
  page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "B", 4, 11, 1, 0, "yo", "IDB"), true);
  page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "C", 4, 12, 1, 1, "done", "IDC"), true);
  page.AddCallRow(callPacket(common::MSG_CON_CALL_NEW, "G", 5, 13, 1, 0, "tea,1,2\n", "IDG"), true);
  // Four adds give three unread reports and a final count of 2, although A, B and G all carry the
  // new-message look. G's row is styled unread without raising the count past 2.
  EXPECT_EQ(unread, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(page.UnreadCount(), 2);
  QTreeWidgetItem* answered = page.FindRow("C", TCallPage::KindText(4));
  // An answered free-text row gets the answered prefix and none of the unread styling.
  EXPECT_EQ(answered->text(TCallPage::kContent).toStdString(), "(已回复)done");
  EXPECT_FALSE(TCallPage::IsUnreadStyled(answered));
  QTreeWidgetItem* order = page.FindRow("G", TCallPage::KindText(5));
  EXPECT_EQ(order->text(TCallPage::kContent).toStdString(), "(新消息)tea,1,2\n");
  // An unread row is bold and uses the foreground (51, 102, 153), checked on column 0.
  EXPECT_TRUE(order->font(0).bold());
  EXPECT_EQ(order->foreground(0).color(), QColor(51, 102, 153));
  // The order raised a notice of type 2, and its data joins the key, call id, computer name and
  // seat address with commas.
  ASSERT_EQ(types.back(), 2);
  EXPECT_EQ(notices.back().second, "G,IDG,PCG,10.0.0.5");
  // B at time 11 is returned rather than G at 13, so the newer, unread-styled order is passed over
  // when picking the newest unread message.
  EXPECT_EQ(page.NewestUnreadMessage()->text(TCallPage::kKey), "B");

  // The order's call id confirms it once; the seat key reads the free text.
  page.SetCallAnswered(statePacket("IDG"));
  EXPECT_EQ(order->text(TCallPage::kContent).toStdString(), "tea,1,2\n");
  // Repeating the same state leaves the content unchanged, so a second confirmation does not strip
  // anything further.
  page.SetCallAnswered(statePacket("IDG"));
  EXPECT_EQ(order->text(TCallPage::kContent).toStdString(), "tea,1,2\n");
  // Free-text rows are answered by the seat key instead. Once A and B are done the count reaches 0
  // and AllRead fires exactly once.
  page.SetCallAnswered(statePacket("A"));
  page.SetCallAnswered(statePacket("B"));
  EXPECT_EQ(page.FindRow("A", TCallPage::KindText(4))->text(TCallPage::kContent).toStdString(), "(已回复)hi");
  EXPECT_EQ(page.UnreadCount(), 0);
  EXPECT_EQ(allRead, 1);
}

// Row heights are measured once and kept: a row that changes, and a new row in place of a deleted
// one (which may reuse its address), are measured afresh, also when the tall cell is out of view.
TEST(CallRowDelegate, AKeptRowHeightFollowsTheRowsText) {
  QTreeWidget list;
  list.setColumnCount(3);
  list.setColumnHidden(2, true);
  // The delegate is parented to the list, so the list's QObject tree deletes it.
  list.setItemDelegate(new TCallRowDelegate(&list));
  list.resize(300, 400);
  list.show();
  // One line spacing of the list's font is the unit. A one-line row must stay under two units and
  // a three-line row reach at least three.
  const int line = QFontMetrics(list.font()).lineSpacing();
  const auto height = [&](QTreeWidgetItem* row) {
    // Pending events are processed first, so the size-hint change is laid out before the rectangle
    // is read.
    QCoreApplication::processEvents();
    return list.visualItemRect(row).height();
  };
  auto* row = new QTreeWidgetItem(QStringList{"PC1", "one"});
  list.addTopLevelItem(row);
  EXPECT_LT(height(row), 2 * line);
  row->setText(1, "1\n2\n3");
  EXPECT_GE(height(row), 3 * line);
  row->setText(1, "one");
  EXPECT_LT(height(row), 2 * line);
  // The hidden column does not count.
  row->setText(2, "1\n2\n3\n4");
  EXPECT_LT(height(row), 2 * line);

  // The top row is deleted and a fresh one inserted at index 0 twenty times, alternating
  // three-line and one-line text. A height kept from the previous row would fail on every pass,
  // and the pass index is streamed into the failure message.
  for (int i = 0; i < 20; ++i) {
    delete list.topLevelItem(0);
    const QString text = i % 2 == 0 ? "1\n2\n3" : "one";
    row = new QTreeWidgetItem(QStringList{"PC", text});
    list.insertTopLevelItem(0, row);
    if (i % 2 == 0) EXPECT_GE(height(row), 3 * line) << i;
    else EXPECT_LT(height(row), 2 * line) << i;
  }
  // After clear() the next row is measured again, even when nothing else about the tree changed.
  list.clear();
  row = new QTreeWidgetItem(QStringList{"PC", "1\n2\n3"});
  list.addTopLevelItem(row);
  EXPECT_GE(height(row), 3 * line);
}

TEST(GoodsOrderHtml, ListsTheLinesAndTheChange) {
  // Epoch 0 is formatted through QDateTime in local time, the same way as the expected clock text,
  // so the expectation holds in any time zone.
  const std::int64_t now = 0;
  const QString clock = QDateTime::fromSecsSinceEpoch(now).toString("hh:mm:ss");
  // One line with three comma fields becomes one list item with spans s1, s2 and s3. A change line
  // with a zero amount keeps its label and padding but an empty amount.
  EXPECT_EQ(TCallPage::BuildGoodsOrderHtml("PC1", QString::fromUtf8("可乐,3.00,2\n找零：0.00元"), now).toStdString(),
            "<span class='b fs14'>机号：PC1　　" + clock.toStdString() +
                "</span><p class='b fs14' align='right'>找零：<span style='padding-left:50px'></span> </p>"
                "<ul class='goodsList'><li><span class='s1'>可乐</span><span class='s2'>3.00</span>"
                "<span class='s3'>2</span></li></ul>");
  // Four fields: the leading ones join with a space into the name and the last two fill s2 and s3.
  // "x,y" has too few fields and is dropped, "<b>" is HTML-escaped, and only the amount after the
  // change label of the money line is kept. That leaves two items.
  const QString html = TCallPage::BuildGoodsOrderHtml(
      "PC1", QString::fromUtf8("大 瓶,水,2.00,1\nx,y\n<b>,1,1\n付款：10元 找零：8.00元"), now);
  EXPECT_TRUE(html.contains(QString::fromUtf8("<span class='s1'>大 瓶 水</span>")));
  EXPECT_TRUE(html.contains(QString::fromUtf8("找零：8.00元 </p>")));
  EXPECT_TRUE(html.contains("&lt;b&gt;"));
  EXPECT_EQ(html.count("<li>"), 2);
}

// The seat's receipt has no commas. Its columns are split on runs of blanks, the CR LF line ends
// are handled, and the money line is not listed as an item.
TEST(GoodsOrderHtml, ListsTheSeatsReceiptColumns) {
  // As the seat writes its receipt: blank-padded columns, CR LF, the money line last.
  const QString receipt = QString::fromUtf8(
      "可乐                 2瓶          6.00元\r\n"
      "方便面               1包          5.50元\r\n"
      "预付：20.00元  合计：11.50元  找零：8.50元");
  const QString html = TCallPage::BuildGoodsOrderHtml("PC7", receipt, 0);
  EXPECT_EQ(html.count("<li>"), 2) << html.toStdString();
  EXPECT_TRUE(html.contains(QString::fromUtf8(
      "<li><span class='s1'>可乐</span><span class='s2'>2瓶</span><span class='s3'>6.00元</span></li>")))
      << html.toStdString();
  EXPECT_TRUE(html.contains(QString::fromUtf8("<span class='s1'>方便面</span>")));
  EXPECT_TRUE(html.contains(QString::fromUtf8("找零：8.50元 </p>")));
}

TEST(GoodsOrderHtml, OnlyAZeroChangeIsLeftOut) {
  // Whole amounts end in "0.00元" too; only a change of nothing goes.
  for (const char* change : {"10.00元", "20.00元", "100.00元", "0.50元"}) {
    const QString html = TCallPage::BuildGoodsOrderHtml(
        "PC7", QString::fromUtf8("可乐 1瓶 3.00元\r\n预付：20.00元  合计：3.00元  找零：") + QString::fromUtf8(change), 0);
    EXPECT_TRUE(html.contains(QString::fromUtf8("找零：") + QString::fromUtf8(change) + " </p>")) << html.toStdString();
  }
}

TEST(QtTranslations, StandardButtonsReadChinese) {
  // Qt's own translations are installed on the running application. The standard buttons below are
  // then read with their '&' mnemonic markers removed.
  ASSERT_TRUE(ui::LoadQtTranslations(*QCoreApplication::instance()));
  QMessageBox question(QMessageBox::Question, QString::fromUtf8("确定"), QString::fromUtf8("您确定要注销吗？"),
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(question.button(QMessageBox::Yes)->text().remove('&').toStdString(), "是(Y)");
  EXPECT_EQ(question.button(QMessageBox::No)->text().remove('&').toStdString(), "否(N)");
  EXPECT_EQ(question.button(QMessageBox::Cancel)->text().toStdString(), "取消");
}

// Each case pairs a core status JSON with the expected main text, the tail of the hint and whether
// all links are well. The web field decides the main text, while db and dbdb decide the billing
// line.
TEST(LinkPanel, ShowsTheCoreLinkStates) {
  struct Case {
    const char* json;
    const char* text;
    const char* billing;
    bool allWell;
  };
  // allWell holds only for web and voice both 1 with db 0, or db 1 together with dbdb 1. A reply
  // with only "web" present is not well, although its texts match the first case.
  const Case cases[] = {
      {R"({"web":1,"voice":1,"db":0,"dbdb":0})", " 连接服务端正常", "计费接口: 未连接", true},
      {R"({"web":1,"voice":1,"db":1,"dbdb":1})", " 连接服务端正常", "计费接口: 连接正常", true},
      {R"({"web":1,"voice":1,"db":1,"dbdb":0})", " 连接服务端正常", "计费接口: 数据库断开", false},
      {R"({"web":1,"voice":1,"db":2})", " 连接服务端正常", "计费接口: IP地址不正确", false},
      {R"({"web":1,"voice":1,"db":-1,"dbdb":1})", " 连接服务端正常", "计费接口: 连接断开", false},
      {R"({"web":0,"voice":1,"db":0})", " 连接服务端异常", "计费接口: 未连接", false},
      {R"({"web":1})", " 连接服务端正常", "计费接口: 未连接", false},
  };
  for (const Case& c : cases) {
    // The hint always begins with the server address and CR LF and ends with the billing line, so
    // only its two ends are checked.
    const TLinkView view = TFrm_Console::LinkViewOf(c.json, "10.1.1.1");
    EXPECT_EQ(view.text.toStdString(), c.text) << c.json;
    EXPECT_TRUE(view.hint.startsWith(QString::fromUtf8("服务端IP: 10.1.1.1\r\n"))) << c.json;
    EXPECT_TRUE(view.hint.endsWith(QString::fromUtf8(c.billing))) << c.json << view.hint.toStdString();
    EXPECT_EQ(view.allWell, c.allWell) << c.json;
  }
  // A web value of 0 colours the view (191, 191, 255), and a reply that is not JSON leaves the
  // text empty.
  EXPECT_EQ(TFrm_Console::LinkViewOf(R"({"web":0})", "").colour, QColor(191, 191, 255));
  EXPECT_TRUE(TFrm_Console::LinkViewOf("not json", "").text.isEmpty());
}

TEST(ConsoleHttp, PathsAndReplies) {
  // ScriptedCore serves the string in core.answer for any request and records the last request
  // path, read back with core.last().
  ScriptedCore core;
  THttp http(core.base());
  // Read timeouts are clamped to 1000..30000 ms, so 500 reads back as 1000 and 60000 as 30000. The
  // default is restored before the calls below.
  http.SetReadTimeout(500);
  EXPECT_EQ(http.ReadTimeout(), 1000);
  http.SetReadTimeout(60000);
  EXPECT_EQ(http.ReadTimeout(), 30000);
  http.SetReadTimeout(THttp::kDefaultReadTimeoutMs);

  // Answers: texts as percent-encoded UTF-8, the quote doubled; replies compared untrimmed.
  std::string name = "前台";
  core.answer = "1";
  // Path segments are the code, id, key, name, ip and text. Every byte outside letters and digits
  // is percent-encoded, '-' and '.' included. Only the text is wrapped in quotes with its inner
  // quotes doubled: 你 "好" becomes "你 ""好""" before encoding.
  EXPECT_EQ(http.ReturnCallInfo(1, "ID-1", name, "你 \"好\"", "10.0.0.5", "K1"), 1);
  EXPECT_EQ(core.last(), "/Console/ReturnCallInfo/1/ID%2D1/K1/%E5%89%8D%E5%8F%B0/10%2E0%2E0%2E5/"
                         "%22%E4%BD%A0%20%22%22%E5%A5%BD%22%22%22");
  core.answer = "1\n";
  // "1\n" is not read as 1, since the reply is compared untrimmed, and gives -1.
  EXPECT_EQ(http.ReturnCallInfo(0, "I", name, "x", "ip", "K"), -1);
  core.answer = "2";
  EXPECT_EQ(http.ReturnGoodsOrder(0, "I", name, "x", "ip", "K"), 2);
  // The reply is sent GBK-encoded. Its number before the comma is returned, and the decoded text
  // after it replaces name.
  core.answer = platform::Utf8ToGbk("0,收银台A");
  EXPECT_EQ(http.ReturnGoodsOrder(1, "I", name, "", "ip", "K"), 0);
  EXPECT_EQ(name, "收银台A");

  // Log-in: "-1" is the web service down; JSON without data is 0; the shift is read.
  core.answer = " -1 ";
  TLoginReply reply;
  EXPECT_EQ(http.CheckLogin("u", "p", reply), -999);
  EXPECT_EQ(core.last(), "/Iapplication/checkLogin/username/u/userpass/p/market_ip//netbar_name/");
  // Status 1 without a data object yields 0.
  core.answer = R"({"status":1})";
  EXPECT_EQ(http.CheckLogin("u", "p", reply), 0);
  // The full reply is converted to GBK before it is served, so the client must decode GBK. Text
  // numbers such as "3" and "12.5" are read as numbers, IsAutoAlert 2 leaves autoAlert false, and
  // relief_list is flattened to id,"name" pairs joined by ';'.
  core.answer = R"({"status":1,"IsAutoAlert":2,"Ip":"1.2.3.4","data":{"relief_name":"晚班","market_id":"3",)"
                R"("bill_upMoney":"12.5","relief_list":[{"relief_id":1,"relief_name":"早"},{"relief_id":2,"relief_name":"晚"}]}})";
  core.answer = platform::Utf8ToGbk(core.answer);
  reply = TLoginReply{};
  EXPECT_EQ(http.CheckLogin("u", "p", reply), 1);
  EXPECT_FALSE(reply.autoAlert);
  EXPECT_EQ(reply.ip, "1.2.3.4");
  EXPECT_EQ(reply.shift.relief_name, "晚班");
  EXPECT_EQ(reply.shift.market_id, 3);
  EXPECT_DOUBLE_EQ(reply.shift.bill_upMoney, 12.5);
  EXPECT_EQ(reply.shift.relief_list, "1,\"早\";2,\"晚\"");
  // A negative status is returned as is, with its info text kept in the reply.
  core.answer = R"({"status":-5,"info":"http://add"})";
  EXPECT_EQ(http.CheckLogin("u", "p", reply), -5);
  EXPECT_EQ(reply.info, "http://add");

  // LocalLogin quotes and encodes both the name and the password, so p"w travels as "p""w". A bare
  // "-1" reply maps to -99.
  core.answer = R"({"status":0,"data":{}})";
  std::string ip;
  EXPECT_EQ(http.LocalLogin("张", "p\"w", ip), 0);
  EXPECT_EQ(core.last(), "/Console/LocalLogin/%22%E5%BC%A0%22/%22p%22%22w%22");
  core.answer = "-1";
  EXPECT_EQ(http.LocalLogin("u", "p", ip), -99);
  std::string text;
  // The reply is still "-1" here, so GetRewardInfo refuses it. A pipe-separated reply is accepted.
  EXPECT_FALSE(http.GetRewardInfo(text));
  core.answer = "1|0|0|0|{}|";
  EXPECT_TRUE(http.GetRewardInfo(text));
  core.answer = R"({"status":1})";
  // The kind goes first, then each comma-separated seat becomes its own quoted segment.
  EXPECT_EQ(http.ConsoleCallHelp("A01,A02", 4), 1);
  EXPECT_EQ(core.last(), "/Console/ConsoleCallHelp/%224%22/%22A01%22/%22A02%22");
  EXPECT_TRUE(http.ClientControl("A01", "10.0.0.5", 3));
  core.answer = "0";
  // An empty seat list is still sent, and the "0" reply is returned.
  EXPECT_EQ(http.ControlCustomCall("", 60, "hi", "bg"), 0);

  // Nobody listening: every kind of failure result.
  THttp dead("http://127.0.0.1:1");
  EXPECT_EQ(dead.CheckLogin("u", "p", reply), -99);
  EXPECT_EQ(dead.LocalLogin("u", "p", ip), -99);
  EXPECT_EQ(dead.ReturnCallInfo(1, "i", name, "t", "ip", "k"), -1);
  EXPECT_EQ(dead.ConsoleCallHelp("x", 1), 0);
  EXPECT_FALSE(dead.GetCallInfoByCardId("k", 4, text));
}

// One goods table is filled by the log-in, then replaced by a refresh. The hand-over request is
// checked separately.
TEST(ConsoleHttp, GoodsRefreshAndHandOver) {
  ScriptedCore core;
  THttp http(core.base());
  TGoodsTable goods;

  // The log-in fills the table; an element that is no object is skipped, text numbers are read.
  core.answer = platform::Utf8ToGbk(
      R"({"status":1,"data":{"bill_upMoney":"8.5","goods_list":[{"goods_id":3,"goods_classe":"饮料",)"
      R"("goods_name":"可乐","codenumber":"001","codebar":"6901","letter":"KL","rebate":"3.5","goods_number":"24",)"
      R"("goods_order":1,"memo":"冰"},7,{"goods_id":"9","goods_name":"面","rebate":6}]}})");
  TLoginReply reply;
  // CheckLogin fills the goods table only when it is given a pointer to one.
  ASSERT_EQ(http.CheckLogin("u", "p", reply, &goods), 1);
  ASSERT_EQ(goods.Rows().size(), 2u);
  const TGoodsRow& cola = goods.Rows()[0];
  EXPECT_EQ(cola.goods_id, 3);
  EXPECT_EQ(cola.goods_classe, "饮料");
  EXPECT_EQ(cola.goods_name, "可乐");
  EXPECT_EQ(cola.goods_code, "001");
  EXPECT_EQ(cola.goods_bar, "6901");
  EXPECT_EQ(cola.goods_letter, "KL");
  EXPECT_DOUBLE_EQ(cola.goods_rebate, 3.5);
  EXPECT_EQ(cola.goods_number, 24);
  EXPECT_EQ(cola.goods_memo, "冰");
  ASSERT_NE(goods.FindById(9), nullptr);
  EXPECT_DOUBLE_EQ(goods.FindById(9)->goods_rebate, 6.0);

  // The refresh replaces the whole table and reads the handed-over money.
  core.answer = R"({"status":1,"data":{"bill_upMoney":12.25,"goods_list":[{"goods_id":5,"goods_name":"x"}]}})";
  double handedOver = 0;
  // Unlike LocalLogin, the refresh path does not quote its values. They are percent-encoded only,
  // so "p w" becomes p%20w. bill_upMoney here is a JSON number and lands in handedOver.
  ASSERT_TRUE(http.RefreshGoods("网吧", "10.0.0.8", "张三", "p w", goods, handedOver));
  EXPECT_EQ(core.last(), "/Iapplication/refreshgoods/username/%E5%BC%A0%E4%B8%89/userpass/p%20w/market_ip/"
                         "10%2E0%2E0%2E8/netbar_name/%E7%BD%91%E5%90%A7");
  ASSERT_EQ(goods.Rows().size(), 1u);
  EXPECT_EQ(goods.Rows()[0].goods_id, 5);
  EXPECT_DOUBLE_EQ(handedOver, 12.25);
  // Without data, with another status or with a reply that is no JSON the table stays.
  for (const char* answer : {R"({"status":1})", R"({"status":0,"data":{}})", "-1", "<html>"}) {
    core.answer = answer;
    EXPECT_FALSE(http.RefreshGoods("n", "i", "u", "p", goods, handedOver)) << answer;
    EXPECT_EQ(goods.Rows().size(), 1u) << answer;
  }

  // The hand-over: every value in its place, money with two decimals, an empty memo as "无".
  THandOverValues v;
  v.user = "张三";
  v.password = "pw";
  v.ip = "10.0.0.8";
  v.netBar = "网吧";
  v.goodsList = "3,2;9,1";
  v.nextRelief = 2;
  v.money = 100;
  v.balanceMoney = 1.5;
  v.turnMoney = -3.5;
  v.counterId = 7;
  v.billCode = "B01";
  v.billBeginDate = "2026-12-13 08:00:00";
  v.callInfo = "呼叫网管:3";
  v.cardMoney = 0.1;
  // print_type arrives as text "2" and is read as 2.
  core.answer = R"({"status":1,"data":{"print_url":"http://print/1","print_type":"2"}})";
  std::string printUrl;
  int printType = -1;
  ASSERT_TRUE(http.GetApplicationData(v, printUrl, printType));
  EXPECT_EQ(printUrl, "http://print/1");
  EXPECT_EQ(printType, 2);
  // app_order is always 1. The memo, begin date and call info are quoted, and each money field has
  // two decimals. Fields not set in v (remaining, reality, error, other and sw money) go out as
  // 0.00.
  EXPECT_EQ(core.last(),
            "/Iapplication/getApplicationData/username/%E5%BC%A0%E4%B8%89/userpass/pw/market_ip/10%2E0%2E0%2E8/"
            "netbar_name/%E7%BD%91%E5%90%A7/app_order/1/goods_list/3%2C2%3B9%2C1/bill_nextRelief/2/bill_memo/"
            "%22%E6%97%A0%22/bill_money/100.00/bill_balanceMoney/1.50/bill_turnMoney/-3.50/bill_remainingMoney/0.00/"
            "bill_realityMoney/0.00/bill_errorMoney/0.00/counterId/7/bill_code/B01/bill_begindate/"
            "%222026%2D12%2D13%2008%3A00%3A00%22/other_money/0.00/sw_money/0.00/callinfo/"
            "%22%E5%91%BC%E5%8F%AB%E7%BD%91%E7%AE%A1%3A3%22/card_money/0.10");
  // printType held 2 and printUrl held a URL before this loop, so each failing call must reset
  // both outputs, to 0 and empty.
  for (const char* answer : {R"({"status":0,"data":{"print_url":"x","print_type":1}})", " -1 ", "no json"}) {
    core.answer = answer;
    EXPECT_FALSE(http.GetApplicationData(v, printUrl, printType)) << answer;
    EXPECT_EQ(printType, 0);
    EXPECT_EQ(printUrl, "");
  }
  THttp dead("http://127.0.0.1:1");
  EXPECT_FALSE(dead.RefreshGoods("n", "i", "u", "p", goods, handedOver));
  EXPECT_FALSE(dead.GetApplicationData(v, printUrl, printType));
  // Money rounds to two decimals: 0.666... becomes "0.67".
  EXPECT_EQ(THttp::Money(2.0 / 3.0), "0.67");
}

// Save takes the current entries plus one name, password and remember flag. Saving "a" again moves
// it to the front with its new password. "b" saved without remembering keeps an empty password.
// Stored passwords are enveloped and read back with Open, and the file must end up with mode 0600.
TEST(LoginList, KeepsNewestFirstWithEnvelopedPasswordsOwnerOnly) {
  test::TempDir dir;
  TLoginList list(dir.path() / "LoginList.Txt", std::string(common::kDefaultEnvelopePhrase));
  ASSERT_TRUE(list.Save({}, "a", "pa", true));
  ASSERT_TRUE(list.Save(list.Read(), "b", "pb", false));
  ASSERT_TRUE(list.Save(list.Read(), "a", "pa2", true));
  const auto entries = list.Read();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "a");
  EXPECT_EQ(list.Open(entries[0].second), "pa2");
  EXPECT_EQ(entries[1].first, "b");
  EXPECT_EQ(entries[1].second, "");
  struct stat info {};
  ASSERT_EQ(::stat(list.File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// "old" is saved first and "boss" last, so "boss" is at the front and selected when the window
// opens.
TEST(LoginWindow, ARememberedPasswordShowsAsZerosAndIsSentUntilTyped) {
  test::TempDir dir;
  TLoginList list(dir.path() / "LoginList.Txt", std::string(common::kDefaultEnvelopePhrase));
  ASSERT_TRUE(list.Save({}, "old", "", false));
  ASSERT_TRUE(list.Save(list.Read(), "boss", "secret", true));
  THttp http("http://127.0.0.1:1");
  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = dir.path();
  inputs.envelopePhrase = std::string(common::kDefaultEnvelopePhrase);
  TFrm_Login login(inputs);
  EXPECT_EQ(login.NameBox()->currentText(), "boss");
  // The remembered password is shown as "00000", not as the secret, while GetPassword still
  // returns the stored one.
  EXPECT_EQ(login.PasswordBox()->text(), "00000");
  // Masked with "*", whatever the desktop's style would draw.
  EXPECT_EQ(login.PasswordBox()->displayText(), "*****");
  EXPECT_TRUE(login.SavePassword()->isChecked());
  EXPECT_EQ(login.GetPassword(), "secret");
  login.PasswordBox()->setText("typed");
  // setText does not emit textEdited, so the signal is emitted by hand. Only a user edit makes
  // GetPassword return the typed text.
  login.PasswordBox()->textEdited("typed");
  EXPECT_EQ(login.GetPassword(), "typed");
  // Index 1 is "old", which has no remembered password, so the box empties and the save check
  // clears.
  login.NameBox()->setCurrentIndex(1);
  EXPECT_EQ(login.PasswordBox()->text(), "");
  EXPECT_FALSE(login.SavePassword()->isChecked());
  // A name typed over a remembered one stays in the box; the remembered password goes.
  login.NameBox()->setCurrentIndex(0);
  // Typing over the name drops the combo index to -1 and clears the remembered password.
  login.NameBox()->setEditText("newcomer");
  EXPECT_EQ(login.NameBox()->currentText(), "newcomer");
  EXPECT_EQ(login.NameBox()->currentIndex(), -1);
  EXPECT_EQ(login.PasswordBox()->text(), "");

  // The core unreachable: the address question, declined, leaves the window as it was.
  std::vector<std::string> asked;
  // Ask returns false, declining the offer to set a new core address.
  login.Ask = [&](const QString& text, const QString&) {
    asked.push_back(text.toStdString());
    return false;
  };
  login.NameBox()->setCurrentIndex(0);
  // With port 1 unreachable, the click asks once and the dialog is not accepted.
  login.But_LoginClick();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "连接核心服务端失败，是否重新配置IP地址？");
  EXPECT_EQ(login.result(), QDialog::Rejected);
  std::vector<std::string> said;
  // With the password box empty, the click reports through ShowMessage instead of contacting the
  // core.
  login.ShowMessage = [&](const QString& text) { said.push_back(text.toStdString()); };
  login.PasswordBox()->clear();
  login.But_LoginClick();
  EXPECT_EQ(said, std::vector<std::string>{"请输入密码！"});
}

// A new core address chosen at the log-in is confirmed in a message box, not in the balloon.
TEST(LoginWindow, ANewCoreAddressIsConfirmedInAMessageBox) {
  test::TempDir dir;
  // A free port with no listener, so the log-in fails and reaches the address question.
  THttp http("http://127.0.0.1:" + std::to_string(test::freePort()));
  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = dir.path();
  inputs.envelopePhrase = std::string(common::kDefaultEnvelopePhrase);
  inputs.serverIp = "127.0.0.1";
  TFrm_Login login(inputs);
  login.Ask = [](const QString&, const QString&) { return true; };
  login.AskAddress = [](const std::string&) { return std::string("127.0.0.9"); };
  login.NameBox()->setEditText("u");
  login.PasswordBox()->setText("p");
  // setText does not emit textEdited, so the edit is signalled by hand, as in the test above.
  login.PasswordBox()->textEdited("p");
  login.show();
  QString caption;
  QString text;
  QTimer answer;
  // The confirmation box runs modally inside But_LoginClick. This timer polls for it every 20 ms,
  // records its caption and text and accepts it; without that, the click would not return.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      caption = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  answer.start(20);
  login.But_LoginClick();
  EXPECT_EQ(caption.toStdString(), "控制台-提示");
  EXPECT_EQ(text.toStdString(), "核心服务端IP设置成功，请重新打开控制台生效！");
  EXPECT_FALSE(login.Hint()->isVisible());
  // The new address is written to Console.Ini under Settings/ServerIp, and the window stays open.
  EXPECT_EQ(platform::IniFile(dir.path() / "Console.Ini").readString("Settings", "ServerIp", ""), "127.0.0.9");
  EXPECT_TRUE(login.isVisible());
}

TEST(GradientHeader, GradientWithTheSeparatorsMiddleHalfOnly) {
  QTreeWidget list;
  list.setColumnCount(2);
  list.setHeaderLabels({"", ""});
  // Section 0 is 100 pixels wide, so column 99 is its separator.
  list.header()->resizeSection(0, 100);
  list.resize(300, 200);
  SetGradientHeader(&list);
  list.show();
  const QImage picture = list.header()->grab().toImage();
  const int h = picture.height();
  ASSERT_GT(h, 8);
  // Top and bottom of a section carry the gradient's ends; the separator only its middle half.
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 10 && std::abs(a.green() - b.green()) < 10 && std::abs(a.blue() - b.blue()) < 10;
  };
  EXPECT_TRUE(near(picture.pixelColor(50, 0), QColor(234, 247, 255))) << picture.pixelColor(50, 0).name().toStdString();
  EXPECT_TRUE(near(picture.pixelColor(50, h - 1), QColor(104, 181, 230)))
      << picture.pixelColor(50, h - 1).name().toStdString();
  // The separator is white halfway down, but not on row 1, where the gradient still shows.
  EXPECT_EQ(picture.pixelColor(99, h / 2), QColor(Qt::white));
  EXPECT_NE(picture.pixelColor(99, 1), QColor(Qt::white));
}

TEST(HintWindow, SizesAndTail) {
  TUserHintWindow hint;
  const QFontMetrics fm(hint.font());
  // With an icon the height is at least 32; otherwise it is the font height plus 12.
  const QRect withIcon = hint.CalcHintRect("ok", true);
  EXPECT_EQ(withIcon.height(), std::max(fm.height() + 12, 32));
  const QRect plain = hint.CalcHintRect("a\nb", false);
  // Two plain lines take two line heights minus one leading, plus 12: with a height of 15 and a
  // leading of 1, that is 2*16 - 1 + 12 = 43.
  EXPECT_EQ(plain.height(), 2 * (fm.height() + fm.leading()) - fm.leading() + 12);
  hint.ShowHintAt(QPoint(300, 300), 10, QPixmap(), "hello");
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.geometry().bottom(), 300);  // the tail reaches the point
  hint.HideHint();
  EXPECT_FALSE(hint.isVisible());
}

}  // namespace
}  // namespace quorvan::console

namespace quorvan::console {
namespace {

// The dialog's own message boxes, read as they come up and closed: a number out of range is a
// warning, an empty field a piece of information.
TEST(AddressDialog, RefusesBadOctetsWithTheirTextsAndIcons) {
  // Bad octets raise modal boxes while editingFinished is handled, so a timer reads and accepts
  // each one; otherwise the test would block.
  ui::TFrm_IpInput dialog;
  // Icon, caption, text.
  using Box = std::tuple<std::string, std::string, std::string>;
  const auto iconName = [](QMessageBox::Icon icon) {
    return icon == QMessageBox::Warning ? "warning" : icon == QMessageBox::Information ? "information" : "other";
  };
  std::vector<Box> said;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      said.emplace_back(iconName(box->icon()), box->windowTitle().toStdString(), box->text().toStdString());
      box->accept();
    }
  });
  reader.start(20);
  auto type = [&](int field, const char* text) {
    // Fields are found by object name, Edt_Ip1 to Edt_Ip4, numbered from 1. Field(i), used in the
    // next test, counts from 0.
    auto* edit = dialog.findChild<QLineEdit*>(QString("Edt_Ip%1").arg(field));
    edit->setText(text);
    // setText does not emit editingFinished, so the signal is raised by hand. The field's text is
    // returned as it stands after the check.
    emit edit->editingFinished();
    return edit->text().toStdString();
  };
  // Field 2 clamps 256 to 255. Field 1 has a lower bound of 1, so 0 becomes 1. Each raises one
  // warning box.
  EXPECT_EQ(type(2, "256"), "255");
  EXPECT_EQ(type(1, "0"), "1");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], (Box{"warning", "错误", "256 不是一个有效的项目。请指定一个介于 0 和 255 之间的数值。"}));
  EXPECT_EQ(said[1], (Box{"warning", "错误", "0 不是一个有效的项目。请指定一个介于 1 和 255 之间的数值。"}));
  // Field 3 is still empty, so accept() raises an information box and the dialog stays rejected.
  type(4, "7");
  dialog.accept();
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said.back(), (Box{"information", "提示", "请输入IP地址！"}));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // 0 is allowed in field 3, so the dialog is accepted and GetIp joins the four fields with dots.
  type(3, "0");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetIp(), "1.255.0.7");
}

TEST(AddressDialog, KeystrokesMoveAcrossTheFields) {
  ui::TFrm_IpInput dialog;
  // The message hook is replaced with a no-op, so no modal box can block the key events.
  dialog.ShowMessage = [](QMessageBox::Icon, const QString&, const QString&) {};
  dialog.show();
  dialog.Field(0)->setFocus();
  // Keys go to whichever field holds focus at that moment, so the test follows the dialog's own
  // focus moves.
  auto press = [&](int key, const QString& text = QString()) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(dialog.focusWidget(), &event);
  };
  auto typeText = [&](const QString& keys) {
    // Digits are sent with their digit key, the dot with Key_Period, and anything else as Key_A
    // carrying its own text.
    for (const QChar c : keys) press(c == '.' ? Qt::Key_Period : (c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A), c);
  };
  auto fields = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < 4; ++i) out.push_back(dialog.Field(i)->text().toStdString());
    return out;
  };
  // The dots move on; letters are swallowed.
  typeText("19x2.168.1.5");
  EXPECT_EQ(dialog.GetIp(), "192.168.1.5");
  EXPECT_EQ(dialog.focusWidget(), dialog.Field(3));

  // A fourth digit in a full field moves on and is dropped.
  dialog.SetIp("");
  EXPECT_EQ(fields(), (std::vector<std::string>{"", "", "", ""}));
  dialog.Field(0)->setFocus();
  // After three digits the fourth moves focus on and is dropped, not carried into field 1.
  typeText("1234");
  EXPECT_EQ(fields(), (std::vector<std::string>{"123", "", "", ""}));
  EXPECT_EQ(dialog.focusWidget(), dialog.Field(1));
  // Backspace in an empty field goes back and deletes the last digit there.
  press(Qt::Key_Backspace);
  EXPECT_EQ(dialog.focusWidget(), dialog.Field(0));
  EXPECT_EQ(fields()[0], "12");
  // The arrows cross at the ends of a field.
  press(Qt::Key_Right);
  EXPECT_EQ(dialog.focusWidget(), dialog.Field(1));
  press(Qt::Key_Left);
  EXPECT_EQ(dialog.focusWidget(), dialog.Field(0));

  // An address the parser refuses empties the fields; its short forms are taken part by part.
  dialog.SetIp("10.0.0.1");
  dialog.SetIp("1.2.3.x");
  EXPECT_EQ(fields(), (std::vector<std::string>{"", "", "", ""}));
  dialog.SetIp("127.0.0");
  EXPECT_EQ(fields(), (std::vector<std::string>{"127", "0", "0", ""}));
}

TEST(DiscoveryDialog, SaysSoWhenNobodyAnswersWithinThreeSeconds) {
  // No one listens on the free port, so the dialog must fall back to its failure text. Its title
  // and messages are built from the name passed in.
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), test::freePort(), "127.0.0.1");
  dialog.show();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "获取核心服务端IP");
  EXPECT_EQ(dialog.Message()->text().toStdString(), "正在获取核心服务端IP,请稍候......");
  ASSERT_TRUE(test::waitFor([&] { return dialog.Message()->text().startsWith(QString::fromUtf8("无法")); }));
  EXPECT_EQ(dialog.Message()->text().toStdString(), "无法获取核心服务端IP，请检查核心服务端是否运行或IP地址不在同一个网段!");
  EXPECT_EQ(dialog.List()->count(), 0);
}

// Nothing to choose and no list until an answer comes; the dialog has only its two buttons.
TEST(DiscoveryDialog, TheListAndTheChoiceComeWithTheFirstAnswer) {
  // The fake core listens on an ephemeral localhost port.
  QUdpSocket core;
  ASSERT_TRUE(core.bind(QHostAddress::LocalHost, 0));
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), core.localPort(), "127.0.0.1");
  dialog.show();
  auto* choose = dialog.findChild<QPushButton*>("But_Save");
  auto* close = dialog.findChild<QPushButton*>("But_Close");
  ASSERT_TRUE(choose && close);
  EXPECT_EQ(choose->text().toStdString(), "选择");
  EXPECT_EQ(close->text().toStdString(), "关闭");
  EXPECT_EQ(dialog.findChildren<QAbstractButton*>().size(), 2);
  EXPECT_FALSE(choose->isEnabled());
  EXPECT_FALSE(dialog.List()->isVisible());

  ASSERT_TRUE(test::waitFor([&] { return core.hasPendingDatagrams(); }));
  QByteArray probe(static_cast<int>(core.pendingDatagramSize()), '\0');
  core.readDatagram(probe.data(), probe.size());
  // The probe is 8 bytes. Its last 4 hold the port the dialog listens on for answers, read here in
  // host byte order.
  ASSERT_EQ(probe.size(), 8);
  std::uint32_t replyPort = 0;
  std::memcpy(&replyPort, probe.constData() + 4, 4);
  // Other traffic on the port changes nothing; the marker anywhere in a datagram is an answer.
  core.writeDatagram(QByteArray("hello"), QHostAddress::LocalHost, static_cast<quint16>(replyPort));
  test::serveEventsFor(200);
  EXPECT_FALSE(choose->isEnabled());
  EXPECT_FALSE(dialog.List()->isVisible());
  // The answer marker is sent between "x" and "y" and sent twice. The list must still hold one
  // entry after the extra wait, so a repeated answer from the same address is not listed twice.
  const QByteArray answer =
      "x" + QByteArray(common::kDiscoverAnswer.data(), static_cast<int>(common::kDiscoverAnswer.size())) + "y";
  core.writeDatagram(answer, QHostAddress::LocalHost, static_cast<quint16>(replyPort));
  core.writeDatagram(answer, QHostAddress::LocalHost, static_cast<quint16>(replyPort));
  ASSERT_TRUE(test::waitFor([&] { return dialog.List()->count() == 1 && choose->isEnabled(); }));
  test::serveEventsFor(200);
  EXPECT_EQ(dialog.List()->count(), 1);
  EXPECT_TRUE(dialog.List()->isVisible());
  EXPECT_EQ(dialog.Message()->text().toStdString(), "已获取到核心服务端IP:");
  // Choosing accepts the dialog, and the chosen address is the answer's sender, 127.0.0.1.
  choose->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ChosenIp(), "127.0.0.1");
}

// A probe the system refuses to send is reported at once, not after the answer wait.
TEST(DiscoveryDialog, ARefusedProbeIsReportedWithoutWaitingForAnswers) {
  // An IPv6 target the IPv4 reply socket cannot send to.
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), test::freePort(), "::1");
  // The answer wait is set to ten minutes, so only an immediate send failure can produce the
  // failure text within the 20-second wait.
  dialog.SetAnswerWaitMs(10 * 60 * 1000);
  dialog.show();
  ASSERT_TRUE(test::waitFor([&] { return dialog.Message()->text().startsWith(QString::fromUtf8("无法")); }, 20000));
  EXPECT_FALSE(dialog.List()->isVisible());
  auto* choose = dialog.findChild<QPushButton*>("But_Save");
  ASSERT_NE(choose, nullptr);
  EXPECT_FALSE(choose->isEnabled());
}

TEST(DiscoveryDialog, TakesTheNextReplyPortWhenOneIsHeldAndNamesItInTheProbe) {
  QUdpSocket target;
  ASSERT_TRUE(target.bind(QHostAddress::LocalHost, 0));
  // Hold the first reply port another prober could have left free.
  QUdpSocket holder;
  // The first reply port in the range that can be bound without sharing is held. The assertion
  // leaves at least one port above it for the dialog.
  int held = ui::TFrm_GetIp::kFirstReplyPort;
  while (held <= ui::TFrm_GetIp::kLastReplyPort &&
         !holder.bind(QHostAddress::AnyIPv4, static_cast<quint16>(held), QUdpSocket::DontShareAddress))
    ++held;
  ASSERT_LT(held, ui::TFrm_GetIp::kLastReplyPort) << "every reply port is busy on this machine";
  ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), target.localPort(), "127.0.0.1");
  dialog.show();
  ASSERT_TRUE(test::waitFor([&] { return target.hasPendingDatagrams(); }));
  // Not necessarily above the held port: the discovery tests beside this one hold and free the
  // ports below it meanwhile.
  EXPECT_NE(dialog.ReplyPort(), held);
  EXPECT_GE(dialog.ReplyPort(), ui::TFrm_GetIp::kFirstReplyPort);
  EXPECT_LE(dialog.ReplyPort(), ui::TFrm_GetIp::kLastReplyPort);
  ASSERT_TRUE(test::waitFor([&] { return target.hasPendingDatagrams(); }));
  QByteArray probe(static_cast<int>(target.pendingDatagramSize()), '\0');
  target.readDatagram(probe.data(), probe.size());
  ASSERT_EQ(probe.size(), 8);
  std::uint32_t code = 0;
  std::uint32_t port = 0;
  // The probe starts with the discovery code, followed by the reply port the dialog reports.
  std::memcpy(&code, probe.constData(), 4);
  std::memcpy(&port, probe.constData() + 4, 4);
  EXPECT_EQ(code, common::MSG_DISCOVER);
  EXPECT_EQ(port, dialog.ReplyPort());
}

}  // namespace
}  // namespace quorvan::console

namespace quorvan::console {
namespace {

TEST(ConsoleHelpers, SortsSplitsAndHitTests) {
  QTreeWidget list;
  list.setColumnCount(6);
  // Four rows carry states 0, -1, 1 and 2 in column 5, names n0... in column 1, and ten times the
  // state in column 2.
  for (const char* state : {"0", "-1", "1", "2"}) {
    auto* row = new QTreeWidgetItem(&list);
    row->setText(5, state);
    row->setText(1, QString("n") + state);
    row->setText(2, QString::number(QString(state).toInt() * 10));
  }
  auto column = [&](int c) {
    std::vector<std::string> out;
    for (int i = 0; i < list.topLevelItemCount(); ++i) out.push_back(list.topLevelItem(i)->text(c).toStdString());
    return out;
  };
  // Ascending on the state column gives -1, 2, 1, 0, an order that is neither numeric nor textual.
  SortRows(&list, &SortClientList, 5, false);
  EXPECT_EQ(column(5), (std::vector<std::string>{"-1", "2", "1", "0"}));
  // Column 2 sorts as numbers, so -10 comes last in descending order rather than being placed by
  // its text.
  SortRows(&list, &SortClientList, 2, true);
  EXPECT_EQ(column(2), (std::vector<std::string>{"20", "10", "0", "-10"}));
  SortRows(&list, &SortClientList, 1, false);
  EXPECT_EQ(column(1), (std::vector<std::string>{"n-1", "n0", "n1", "n2"}));

  // A trailing separator keeps a final empty field, while empty input gives an empty list.
  EXPECT_EQ(SplitText("a,b,", ','), (QStringList{"a", "b", ""}));
  EXPECT_TRUE(SplitText("", ',').isEmpty());
  EXPECT_EQ(CompareFloat(1, 2), -1);
  EXPECT_EQ(CompareFloat(2, 2), 0);

  struct Hit {
    int x, y, zone;
  };
  // With a 100 by 100 area and a border of 4, corners give 13, 14, 16 and 17, edges give 10, 11,
  // 12 and 15, and the interior gives -1. Point (98, 50) lies inside the right band.
  for (const Hit& h : {Hit{0, 0, 13}, Hit{99, 99, 17}, Hit{99, 0, 14}, Hit{0, 99, 16}, Hit{50, 1, 12},
                       Hit{1, 50, 10}, Hit{98, 50, 11}, Hit{50, 98, 15}, Hit{50, 50, -1}}) {
    EXPECT_EQ(BorderHitTest(100, 100, 4, h.x, h.y), h.zone) << h.x << "," << h.y;
  }
  EXPECT_EQ(BorderCursor(14), Qt::SizeBDiagCursor);
  EXPECT_EQ(BorderCursor(-1), Qt::ArrowCursor);

  // Dragging a border moves only its edges and stops at the smallest size.
  const QRect start(100, 100, 400, 300);
  // The 200 by 150 size is the smallest allowed.
  const auto resized = [&](int zone, QPoint delta) { return ui::ResizedByEdges(start, BorderEdges(zone), delta, {200, 150}); };
  // Zone 10 moves only the left edge: x goes from 100 to 70 and the width from 400 to 430. The
  // vertical part of the drag is ignored.
  EXPECT_EQ(resized(10, {-30, 5}), QRect(70, 100, 430, 300));
  EXPECT_EQ(resized(17, {20, 10}), QRect(100, 100, 420, 310));
  // Dragging the top-left corner by (350, 250) would leave 50 by 50. The size stops at 200 by 150,
  // with the right and bottom edges kept at 500 and 400.
  EXPECT_EQ(resized(13, {350, 250}), QRect(300, 250, 200, 150));
  EXPECT_EQ(resized(-1, {20, 20}), start);
}

TEST(ConsoleHelpers, DrawRoundFrameStretchesTheBandsAndCutsTheCorners) {
  // The 40 by 30 image starts white, so pixels the frame leaves alone stay white.
  QImage image(40, 30, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPixmap top(1, 1);
  top.fill(Qt::red);
  QPixmap bottom(2, 2);
  bottom.fill(Qt::blue);
  const QColor outer(Qt::black);
  const QColor inner(Qt::green);
  {
    QPainter painter(&image);
    DrawRoundFrame(painter, image.size(), 6, 5, top, bottom, outer, inner);
  }
  struct Pixel {
    int x, y;
    QColor colour;
  };
  // The table pins the top band red through row 5 and the bottom band blue from row 25, with rows
  // 6 to 24 untouched. It also places the outer colour on the frame's outermost line and the inner
  // colour one pixel inside it, with the band pixmaps still filling the cut corners at (0,0) and
  // (39,29).
  const Pixel pixels[] = {
      {3, 0, outer},        {36, 0, outer},        {0, 3, outer},       {39, 26, outer},     {3, 29, outer},
      {2, 1, outer},        {4, 1, inner},         {1, 4, inner},       {38, 15, inner},     {20, 28, inner},
      {0, 0, Qt::red},      {39, 29, Qt::blue},    {20, 3, Qt::red},    {20, 5, Qt::red},    {20, 6, Qt::white},
      {20, 24, Qt::white},  {20, 25, Qt::blue},    {20, 27, Qt::blue},
  };
  for (const Pixel& p : pixels)
    EXPECT_EQ(QColor(image.pixel(p.x, p.y)), p.colour) << p.x << "," << p.y;
}

// A console main window on a scratch folder, without its hot key.
struct ScratchConsole {
  // Options are filled before the window is built. The hot key is off, and the program folder is a
  // scratch directory.
  ScratchConsole() {
    options.programFolder = dir.path();
    options.hotKey = false;
    window = std::make_unique<TFrm_Console>(options, nullptr, main);
  }
  test::TempDir dir;
  platform::MainThread main;
  TConsoleOptions options;
  // Declared last, so the window is destroyed before the main-thread object and the folder it
  // uses.
  std::unique_ptr<TFrm_Console> window;
};

TEST(ConsoleWindow, TheFrameIsASizingBorder) {
  ScratchConsole console;
  TFrm_Console& window = *console.window;
  window.setGeometry(100, 100, 600, 400);
  window.show();
  // Move events carry NoButton as their button and press or release events LeftButton, while the
  // held buttons come from the caller.
  auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(window.mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
  };
  // Hovering the right edge shows the sizing cursor; dragging it widens the window.
  mouse(QEvent::MouseMove, {598, 200}, Qt::NoButton);
  EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
  // x = 598 in a 600-wide window lies on the right border. Dragging 50 pixels right gives a width
  // of 650, and the 10-pixel vertical drift leaves the height at 400.
  mouse(QEvent::MouseButtonPress, {598, 200}, Qt::LeftButton);
  mouse(QEvent::MouseMove, {648, 210}, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {648, 210}, Qt::NoButton);
  EXPECT_EQ(window.width(), 650);
  EXPECT_EQ(window.height(), 400);
  mouse(QEvent::MouseMove, {300, 200}, Qt::NoButton);
  EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace quorvan::console

namespace quorvan::console {
namespace {

// The inputs of a log-in window beside dir whose core never answers.
TLoginInputs loginInputs(THttp& http, const test::TempDir& dir) {
  // serverIp is left unset, and the THttp passed in must outlive the window built from these
  // inputs.
  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = dir.path();
  inputs.envelopePhrase = std::string(common::kDefaultEnvelopePhrase);
  return inputs;
}

// While the balloon shows, a left or right press anywhere in the log-in window hides it: on a
// panel, a label, a button, the check box; a middle press leaves it.
TEST(LoginWindow, ALeftOrRightPressAnywhereHidesTheBalloon) {
  test::TempDir dir;
  THttp http("http://127.0.0.1:1");
  TFrm_Login login(loginInputs(http, dir));
  login.show();
  test::serveEventsFor(100);
  const struct {
    const char* target;
    Qt::MouseButton button;
    bool hides;
  } rows[] = {{"Pnl_Left", Qt::RightButton, true},   {"Lbl_Version", Qt::RightButton, true},
              {"But_Close", Qt::RightButton, true},  {"Cb_SavePwd", Qt::LeftButton, true},
              {"Pnl_Right", Qt::MiddleButton, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    // With no name in the box, the click shows the balloon.
    login.But_LoginClick();  // no user: the balloon asks for one
    ASSERT_TRUE(login.Hint()->isVisible());
    auto* target = login.findChild<QWidget*>(row.target);
    ASSERT_NE(target, nullptr);
    const QPoint at(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)), row.button, row.button,
                      Qt::NoModifier);
    // The release is sent too, so no widget stays in a pressed state. HideHint then resets the
    // balloon for the next row.
    QApplication::sendEvent(target, &press);
    EXPECT_EQ(login.Hint()->isVisible(), !row.hides);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(target->mapToGlobal(at)), row.button,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    login.Hint()->HideHint();
  }
}

// Moving the pointer onto "▼" pops the phrases up at the button's lower left corner.
TEST(CallDialog, ThePhraseMenuPopsUpWhenThePointerEntersItsButton) {
  test::TempDir dir;
  // The phrase file holds one phrase ending in CR LF.
  test::writeFile(dir.path() / "常用短语.txt", "来了\r\n");
  THttp http("http://127.0.0.1:1");
  TFrm_CallInfo dialog(4, http, (dir.path() / "常用短语.txt").string());
  dialog.move(100, 100);
  dialog.show();
  test::serveEventsFor(100);
  auto* select = dialog.findChild<QPushButton*>("But_Select");
  ASSERT_NE(select, nullptr);
  ASSERT_FALSE(dialog.PhraseMenu()->isVisible());
  const QPointF at(3, 3);
  // An enter event is sent straight to the button, with local, window and global positions all
  // derived from (3, 3).
  QEnterEvent enter(at, QPointF(select->mapTo(&dialog, at.toPoint())), QPointF(select->mapToGlobal(at.toPoint())));
  QApplication::sendEvent(select, &enter);
  ASSERT_TRUE(test::waitFor([&] { return dialog.PhraseMenu()->isVisible(); }));
  // The menu's top-left must be the button's bottom-left corner in global coordinates.
  EXPECT_EQ(dialog.PhraseMenu()->pos(), select->mapToGlobal(QPoint(0, select->height())));
  dialog.PhraseMenu()->hide();
}

// The shift, counter and operator names of the log-in reply show as received.
TEST(ConsoleWindow, TheShiftLineShowsTheWebServicesNamesAsReceived) {
  ScratchConsole console;
  TFrm_Console& window = *console.window;
  // Each markup-like text is set as the shift line, and the label must stay in plain-text format,
  // so the text is never rendered as markup.
  for (const QString& text : test::MarkupTexts()) {
    window.WorkInfo()->setText(text);
    EXPECT_EQ(window.WorkInfo()->textFormat(), Qt::PlainText) << text.toStdString();
  }
}

TEST(LoginWindow, TheHintBalloonPointsAtThePasswordFieldUnderAWindowManager) {
  // Under a window manager (scripts/console-screenshots.sh's desktop), where the native window's
  // idea of its place lagged behind; offscreen the same check holds trivially.
  test::TempDir dir;
  THttp http("http://127.0.0.1:1");
  TFrm_Login login(loginInputs(http, dir));
  login.show();
  // The wait gives a window manager time to place the window before the centring check.
  test::serveEventsFor(300);
  const QRect area = login.screen()->availableGeometry();
  EXPECT_EQ(login.geometry().center(), area.center());
  login.But_LoginClick();
  ASSERT_TRUE(login.Hint()->isVisible());
  // The target is the password box's point 6 pixels below its top, in global coordinates; the
  // tail's end is 10 pixels right of the balloon's left edge.
  const QPoint field = login.pos() + login.PasswordBox()->mapTo(&login, QPoint(0, 6));
  // The balloon's tail ends at the field, 10 pixels right of its left edge.
  EXPECT_EQ(login.Hint()->geometry().bottom(), field.y());
  EXPECT_EQ(login.Hint()->geometry().left(), field.x() - 10);
}

}  // namespace
}  // namespace quorvan::console

namespace quorvan::console {
namespace {

// Pictures of the discovery dialog (waiting, an answer listed, nobody answering) and the
// back-office window's frame, only when asked for (QUORVAN_SCREENSHOT_DIR).
TEST(DiscoveryDialog, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  // Skipped unless the environment variable names a folder; each picture is saved there as a PNG.
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  const QString out = QString::fromUtf8(folder) + "/";
  QUdpSocket core;
  ASSERT_TRUE(core.bind(QHostAddress::LocalHost, 0));
  {
    ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), core.localPort(), "127.0.0.1");
    dialog.show();
    test::serveEventsFor(50);
    ASSERT_TRUE(dialog.grab().save(out + "Discovery-waiting.png"));
    ASSERT_TRUE(test::waitFor([&] { return core.hasPendingDatagrams(); }));
    QByteArray probe(static_cast<int>(core.pendingDatagramSize()), '\0');
    core.readDatagram(probe.data(), probe.size());
    std::uint32_t replyPort = 0;
    std::memcpy(&replyPort, probe.constData() + 4, 4);
    // The marker alone is sent to the reply port taken from the probe, to produce the answered
    // picture.
    core.writeDatagram(QByteArray(common::kDiscoverAnswer.data(), static_cast<int>(common::kDiscoverAnswer.size())),
                       QHostAddress::LocalHost, static_cast<quint16>(replyPort));
    ASSERT_TRUE(test::waitFor([&] { return dialog.List()->count() == 1; }));
    test::serveEventsFor(200);
    ASSERT_TRUE(dialog.grab().save(out + "Discovery-answered.png"));
  }
  {
    ui::TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), test::freePort(), "::1");
    dialog.show();
    // The picture is taken only once Step() reads 2.
    ASSERT_TRUE(test::waitFor([&] { return dialog.Step() == 2; }));
    test::serveEventsFor(200);
    ASSERT_TRUE(dialog.grab().save(out + "Discovery-refused.png"));
  }
}

}  // namespace
}  // namespace quorvan::console
