// The hand-over window's own behaviour with its requests scripted: the load failures, the keys
// of the list and the edits, sorting, and which print types reach the browser.

#include "ScriptedCore.h"
#include "console/THttp.h"
#include "console/cashier/TFrm_PosSelect.h"
#include "console/cashier/TFrm_Post.h"
#include "support/MarkupTexts.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

namespace quorvan::console {
namespace {

using test::waitFor;

class HandOverWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each box is recorded as its caption, "!" for an error or ":" otherwise, then its text, so
    // one string shows both kind and wording.
    post.ShowBox = [this](const QString& text, const QString& caption, bool error) {
      boxes.push_back(caption.toStdString() + (error ? "!" : ":") + text.toStdString());
    };
    // NowMs reads clockMs, so the tests move the join window of digit keys by hand instead of
    // waiting.
    post.NowMs = [this] { return clockMs; };
    // Each refresh loads the fixture rows, brings up 1 money and reports refreshOk.
    post.RefreshGoods = [this](TGoodsTable& goods, double& upMoney) {
      goods.Rows() = rows;
      upMoney = 1;
      return refreshOk;
    };
    post.GetSell = [this](std::string& reply) {
      reply = sold;
      return sellOk;
    };
    // The current shift is id 1 of two, so the next shift preselected is id 2.
    post.Shift = [] {
      TWorkGroupInfo s;
      s.relief_id = 1;
      s.relief_list = "1,早班;2,晚班";
      return s;
    };
    // Records each post and hands back printUrl and printType, which decide what the window opens.
    post.PostHandOver = [this](const THandOverValues& v, std::string& url, int& type) {
      posted.push_back(v);
      url = printUrl;
      type = printType;
      return true;
    };
    post.OpenUrl = [this](const QString& address) {
      opened.push_back(address.toStdString());
      return true;
    };
    post.HandedOver = [this] { ++handedOver; };
    // Ids 1 to 3 get orders 3 to 1, so sorting by order reverses them; each has price i and stock
    // 10 × i.
    for (int i = 1; i <= 3; ++i) {
      TGoodsRow row;
      row.goods_id = i;
      row.goods_order = 4 - i;
      row.goods_name = std::string(1, static_cast<char>('a' + i));
      row.goods_rebate = i;
      row.goods_number = 10 * i;
      rows.push_back(row);
    }
  }

  bool open() {
    post.show();
    // Waits until loading ends or the window has closed itself, as a failed load makes it do.
    return waitFor([&] { return (post.isVisible() && !post.Loading()) || !post.isVisible(); });
  }
  void key(QWidget* target, int qtKey) {
    // The window acts on key release, so only a release event is sent.
    QKeyEvent event(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
  std::string actual(int row) { return post.List()->topLevelItem(row)->text(TFrm_Post::kActual).toStdString(); }

  TFrm_Post post;
  std::vector<TGoodsRow> rows;
  // Goods 1 sells 2, leaving 8 of its 10.
  std::string sold = "1,2,2|";
  bool refreshOk = true;
  bool sellOk = true;
  std::int64_t clockMs = 1000;
  std::string printUrl = "http://127.0.0.1/print";
  int printType = 1;
  int handedOver = 0;
  std::vector<std::string> boxes;
  std::vector<std::string> opened;
  std::vector<THandOverValues> posted;
};

TEST_F(HandOverWindow, ASummaryThatFailsClosesTheWindowWithItsText) {
  sellOk = false;
  ASSERT_TRUE(open());
  EXPECT_FALSE(post.isVisible());
  EXPECT_EQ(boxes, std::vector<std::string>{"失败!统计销售商品信息失败，请产品供应商联系！"});
  EXPECT_EQ(post.List()->topLevelItemCount(), 0);
}

// The shift's code, operator, start, shift and counter names come from the web service: shown as
// received, markup and all.
TEST_F(HandOverWindow, TheShiftsNamesShowAsReceived) {
  // Each markup text is shown in a fresh load, since the window is closed after each round.
  for (const QString& text : test::MarkupTexts()) {
    const std::string given = text.toStdString();
    post.Shift = [given] {
      TWorkGroupInfo s;
      s.relief_id = 1;
      s.bill_code = s.bill_usernickname = s.bill_begindate = s.relief_name = s.market_name = given;
      return s;
    };
    ASSERT_TRUE(open());
    for (const char* name : {"Lbl_Id", "Lbl_User", "Lbl_BeginTime", "Lbl_NowClasses", "Lbl_Bar"}) {
      auto* label = post.findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr) << name;
      EXPECT_EQ(label->text(), text) << name;
      // Plain text keeps the received markup from being rendered.
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << name << " " << given;
    }
    post.close();
  }
}

TEST_F(HandOverWindow, KeysCountRowsAndWalkThroughTheFields) {
  ASSERT_TRUE(open());
  ASSERT_EQ(post.List()->topLevelItemCount(), 3);
  EXPECT_EQ(actual(0), "8");
  // Digits half a second apart join, later ones start again.
  post.List()->setCurrentItem(post.List()->topLevelItem(0));
  // The clock moves past the load first, so the '1' starts a new count rather than joining
  // anything.
  clockMs += 1000;
  key(post.List(), Qt::Key_1);
  clockMs += THandOver::kJoinDigitsMs;
  key(post.List(), Qt::Key_2);
  EXPECT_EQ(actual(0), "12");
  // One millisecond past the join window starts a new count.
  clockMs += THandOver::kJoinDigitsMs + 1;
  key(post.List(), Qt::Key_7);
  EXPECT_EQ(actual(0), "7");
  key(post.List(), Qt::Key_Backspace);
  EXPECT_EQ(actual(0), "0");
  // With the count 0 all 10 in stock are sold, at price 1 an amount of 10.00.
  EXPECT_EQ(post.List()->topLevelItem(0)->text(TFrm_Post::kAmount).toStdString(), "10.00");
  // Enter walks the rows, then on to the money.
  key(post.List(), Qt::Key_Return);
  key(post.List(), Qt::Key_Return);
  EXPECT_EQ(post.List()->currentItem(), post.List()->topLevelItem(2));
  // Focus moves only in an active window; the wait below also passes when the window cannot be
  // activated.
  post.activateWindow();
  key(post.List(), Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == post.MoneyEdit(THandOver::kHandIn) || !post.isActiveWindow(); }));
  // The first click on a header sorts descending, the next ascending; rows keep their counts.
  post.SortByColumn(TFrm_Post::kOrder);
  EXPECT_EQ(post.List()->topLevelItem(0)->text(TFrm_Post::kOrder).toStdString(), "3");
  post.SortByColumn(TFrm_Post::kOrder);
  EXPECT_EQ(post.List()->topLevelItem(0)->text(TFrm_Post::kOrder).toStdString(), "1");
  // After the ascending sort, goods 1 with order 3 is last and keeps the 0 counted for it.
  EXPECT_EQ(actual(2), "0");
  // Enter in the remark posts; the print type 1 opens nothing.
  key(post.Remark(), Qt::Key_Return);
  ASSERT_EQ(posted.size(), 1u);
  // The posted list runs 1, 2, 3 although the view is sorted the other way: the counted 0, then
  // the untouched 20 and 30.
  EXPECT_EQ(posted[0].goodsList, "1:0;2:20;3:30");
  EXPECT_EQ(posted[0].nextRelief, 2);
  EXPECT_EQ(posted[0].memo, "");
  // The ":" marks a box that is no error.
  EXPECT_EQ(boxes, std::vector<std::string>{"提示:交班成功！"});
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(handedOver, 1);
  EXPECT_FALSE(post.isVisible());
  // Closing forgets the shift.
  EXPECT_EQ(post.List()->topLevelItemCount(), 0);
  EXPECT_EQ(post.NextShifts()->count(), 0);
  EXPECT_EQ(post.MoneyEdit(THandOver::kHandIn)->text(), "");
}

TEST_F(HandOverWindow, EscClosesAndTheNextShowLoadsAgain) {
  ASSERT_TRUE(open());
  key(post.MoneyEdit(THandOver::kCard), Qt::Key_Escape);
  EXPECT_FALSE(post.isVisible());
  sold = "1,1,1|";
  ASSERT_TRUE(open());
  // Showing again loads the new summary: 10 - 1 = 9.
  EXPECT_EQ(actual(0), "9");
  // Print type 2 goes to the opener.
  printType = 2;
  // With print type 2 the window passes printUrl to OpenUrl.
  post.findChild<QPushButton*>("But_Post")->click();
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1/print"});
}

// The sales window over THttp against a scripted core: the request, the rows with their totals,
// "-1" and the core's failed query keeping the rows, and "nothing found" emptying the list (the
// last two as the core sends them, no valid JSON).
TEST(SalesQueryWindow, RowsTotalsAndAFailedQueryKeepsTheRows) {
  ScriptedCore core;
  THttp http(core.base());
  TFrm_PosSelect query({"全部", "饮料"});
  query.CounterId = [] { return 7; };
  // SelectSell goes through THttp to the scripted core, so the recorded target is exactly what the
  // window sent.
  query.SelectSell = [&](const std::string& json, std::string& reply) { return http.SelectSell(json, reply); };
  std::vector<std::string> failures;
  query.ShowFailure = [&](const QString& text, const QString& caption) {
    failures.push_back(caption.toStdString() + ":" + text.toStdString());
  };
  core.answer = R"({"status":1,"data":[{"ID":"A1","UserName":"小王","SellTime":1797177600,"GoodsName":"可乐",)"
                R"("Count":3,"Price":3,"Sum":9}]})";
  // The goods name is trimmed and its double quote escaped in the JSON.
  query.GoodsName()->setText(" 可\"乐 ");
  query.findChild<QPushButton*>("But_Select")->click();
  const std::string path = QUrl::fromPercentEncoding(QByteArray::fromStdString(core.last())).toStdString();
  // The target starts with the query path and the JSON; User is empty, and the first type gives an
  // empty GoodsType.
  EXPECT_EQ(path.rfind("/Iapplication/selectsell/{\"CounterId\":7,\"User\":\"\",\"GoodsName\":\"可\\\"乐\",", 0), 0u)
      << path;
  EXPECT_NE(path.find("\"GoodsType\":\"\""), std::string::npos) << path;
  QTreeWidget* list = query.List();
  // One row yields three items: the row first, and the third item carrying the totals, count 3 and
  // sum 9.00.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), "2026-12-14 00:00:00");
  EXPECT_EQ(list->topLevelItem(0)->text(6).toStdString(), "9.00");
  EXPECT_EQ(list->topLevelItem(2)->text(4).toStdString(), "3");
  EXPECT_EQ(list->topLevelItem(2)->text(6).toStdString(), "9.00");

  // The reply "-1" raises the failure box and keeps the rows.
  core.answer = "-1";
  query.findChild<QPushButton*>("But_Select")->click();
  EXPECT_EQ(failures, std::vector<std::string>{"失败:查询信息失败，请重试或与软件供应商联系！"});
  EXPECT_EQ(list->topLevelItemCount(), 3);

  // Status -1 in a body that is no valid JSON is a second failure, and the rows stay.
  core.answer = R"({"status":-1,"data":})";
  query.findChild<QPushButton*>("But_Select")->click();
  EXPECT_EQ(failures.size(), 2u);
  EXPECT_EQ(list->topLevelItemCount(), 3);

  // Status 2 empties the list without a failure, although the body is no valid JSON.
  core.answer = R"({"status":2,"data":})";
  // Choosing index 1 sends that type by name.
  query.GoodsType()->setCurrentIndex(1);
  query.findChild<QPushButton*>("But_Select")->click();
  EXPECT_NE(QUrl::fromPercentEncoding(QByteArray::fromStdString(core.last())).toStdString().find("\"GoodsType\":\"饮料\""),
            std::string::npos);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(failures.size(), 2u);
}

}  // namespace
}  // namespace quorvan::console
