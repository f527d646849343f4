/*
 * These tests drive TCashierSale, a key-driven sale state machine, and TGoodsSearch over an
 * in-memory TGoodsTable. The fixture loads three goods and wires the hooks. The clock is nowMs,
 * the local stamp is fixed, sendSale records the JSON and returns accept, and showError records
 * each text. Keys() turns a script into KeyUp calls and clock steps that tick whichever wait
 * timers are running. Tests then check the rows, the state, the money texts, the sent JSON and the
 * stock levels.
 */
#include "console/TGoodsTable.h"
#include "console/cashier/TCashierSale.h"
#include "console/cashier/TGoodsSearch.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace quorvan::console;

namespace {

// goods_rebate holds the unit price the sale charges, for example 3.5 for cola. Every row gets the
// same class, "饮料".
TGoodsRow goods(int id, const std::string& name, const std::string& code, const std::string& bar,
                const std::string& letter, double price, int stock) {
  TGoodsRow row;
  row.goods_id = id;
  row.goods_name = name;
  row.goods_code = code;
  row.goods_bar = bar;
  row.goods_letter = letter;
  row.goods_rebate = price;
  row.goods_number = stock;
  row.goods_classe = "饮料";
  return row;
}

class CashierSaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cola and sprite share the barcode prefix "6901", while bread's barcode starts with "692".
    // Sprite has only 1 in stock, which the shortfall test uses.
    table.Rows() = {goods(1, "可乐", "0101", "6901234567892", "KL", 3.5, 10),
                    goods(2, "雪碧", "0102", "6901234567893", "XB", 3, 1),
                    goods(3, "面包", "2001", "6920000000001", "MB", 5.25, 5)};
    TCashierSale::Hooks hooks;
    // Time moves only through "+N" tokens, so the 200 ms, 0.5 s, 1 s and 2 s windows are exact.
    hooks.tickMs = [this] { return nowMs; };
    // A fixed stamp keeps the order number the same across runs and across sales.
    hooks.localStamp = [] { return std::string("240102080000123"); };
    hooks.sendSale = [this](const std::string& json) {
      sent.push_back(json);
      return accept;
    };
    hooks.showError = [this](const std::string& text) { errors.push_back(text); };
    sale = std::make_unique<TCashierSale>(table, hooks);
    sale->SetSeller({42, 107, "op1", "张三"});
    // Keys are ignored until StartAfterLogin, as ModesGateTheKeys shows.
    sale->StartAfterLogin();
  }

  // Tokens: a digit or capital letter is its key; "+N" lets N ms pass, ticking the running timers
  // every 100 ms; other names are the keys below.
  void Keys(const std::string& script) {
    std::istringstream in(script);
    std::string token;
    while (in >> token) {
      // A "+N" token steps the clock in pieces of at most 100 ms, ticking after each piece. For
      // example, "+250" moves 100, 100 and 50 ms and ticks three times.
      if (token[0] == '+') {
        for (int left = std::stoi(token.substr(1)); left > 0; left -= 100) {
          nowMs += std::min(left, 100);
          if (sale->WaitCountRunning()) sale->TickWaitCount();
          if (sale->WaitInMoneyRunning()) sale->TickWaitInMoney();
        }
        continue;
      }
      // These are Windows virtual-key codes: Return, Escape, Back, Delete, numpad multiply and
      // subtract, period, numpad decimal, up, down, F1, F4 and numpad 5.
      static const std::map<std::string, int> named = {
          {"ENT", 13}, {"ESC", 27}, {"BS", 8},  {"DEL", 46}, {"MUL", 106}, {"MIN", 109}, {"DOT", 190},
          {"PDOT", 110}, {"UP", 38}, {"DN", 40}, {"F1", 112}, {"F4", 115}, {"P5", 101}};
      if (auto it = named.find(token); it != named.end())
        sale->KeyUp(it->second);
      else
        for (char c : token) sale->KeyUp(static_cast<unsigned char>(c));
    }
  }

  std::string RowsText() const {
    std::string out;
    // A row prints as "goodsIdxcount ", for example "1x2 ".
    for (const TSaleRow& r : sale->Rows()) out += std::to_string(r.goodsId) + "x" + std::to_string(r.count) + " ";
    return out;
  }

  TGoodsTable table;
  std::int64_t nowMs = 10000;
  bool accept = true;
  std::vector<std::string> sent, errors;
  std::unique_ptr<TCashierSale> sale;
};

TEST_F(CashierSaleTest, KeySequencesBuildTheSale) {
  struct Case {
    const char* keys;
    const char* rows;
    TSaleState state;
    const char* due;
    const char* paid;
    const char* change;
  };
  // Worked examples: "K X UP DEL" leaves cola at -1 and sprite at 1, so the amount due is -3.50 +
  // 3.00 = -0.50. "K MUL 123456789" keeps 8 digits, so the total is 12345678 × 3.5 = 43209873.00.
  // "K ESC 5 +1100 2" starts a new amount after the pause, so paid is 2.00 and change is 2.00 -
  // 3.50 = -1.50.
  const Case cases[] = {
      // A full barcode adds its goods at once; a digit prefix only offers a choice.
      {"6901234567892", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},
      {"01", "", TSaleState::AddingGoods, "0.00", "0.00", "0.00"},
      {"01 ENT", "", TSaleState::AddingGoods, "0.00", "0.00", "0.00"},  // Enter within 200 ms
      {"01 +200 ENT", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},
      {"01 +200 DN ENT", "2x1 ", TSaleState::AddingGoods, "3.00", "3.00", "0.00"},
      {"0 +10 ENT", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},  // the first digit sets no time
      // A single letter match is added at once; the same goods again counts up.
      {"K L", "1x2 ", TSaleState::AddingGoods, "7.00", "7.00", "0.00"},
      {"K X UP DEL", "1x-1 2x1 ", TSaleState::AddingGoods, "-0.50", "0.00", "0.50"},
      {"K DEL DEL", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},
      {"K X MIN", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},
      {"K X UP MIN", "2x1 ", TSaleState::AddingGoods, "3.00", "3.00", "0.00"},
      // Count: digits join within 0.5 s, at most 8 characters; no digit for 2 s keeps the count.
      {"K MUL 3 +600", "1x3 ", TSaleState::AddingGoods, "10.50", "10.50", "0.00"},
      {"K MUL 1 +400 2 +400", "1x12 ", TSaleState::ChangingCount, "42.00", "42.00", "0.00"},
      // The count's end shows the (empty) choice list again: Esc closes it before the next *.
      {"K MUL 1 +600 ESC MUL 2", "1x2 ", TSaleState::ChangingCount, "7.00", "7.00", "0.00"},
      {"K MUL 123456789", "1x12345678 ", TSaleState::ChangingCount, "43209873.00", "43209873.00", "0.00"},
      {"K MUL +1900", "1x1 ", TSaleState::ChangingCount, "3.50", "3.50", "0.00"},
      {"K MUL +2200", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},
      {"K MUL ESC", "1x1 ", TSaleState::AwaitingPayment, "3.50", "3.50", "0.00"},
      // Payment: a pause over 1 s starts a new amount; two decimals; never above 999.99.
      {"K ESC 5 0", "1x1 ", TSaleState::AwaitingPayment, "3.50", "50.00", "46.50"},
      {"K ESC 5 +1100 2", "1x1 ", TSaleState::AwaitingPayment, "3.50", "2.00", "-1.50"},
      {"K ESC 9 9 9 9", "1x1 ", TSaleState::AwaitingPayment, "3.50", "999.00", "995.50"},
      {"K ESC 1 DOT 2 3 4 PDOT", "1x1 ", TSaleState::AwaitingPayment, "3.50", "1.23", "-2.27"},
      {"K ESC DOT 5 BS BS", "1x1 ", TSaleState::AwaitingPayment, "3.50", "0.00", "-3.50"},
      {"K ESC P5 ESC", "1x1 ", TSaleState::AddingGoods, "3.50", "5.00", "1.50"},
      // Esc leaves the choice first, then goes to payment or back to idle.
      {"0 ESC ESC", "", TSaleState::Idle, "0.00", "0.00", "0.00"},
      {"0 +300 ENT", "1x1 ", TSaleState::AddingGoods, "3.50", "3.50", "0.00"},
      {"ESC", "", TSaleState::Idle, "0.00", "0.00", "0.00"},
      // The help panel swallows the next key.
      {"F1 K", "", TSaleState::Idle, "0.00", "0.00", "0.00"},
  };
  for (const Case& c : cases) {
    // SetUp rebuilds the table and the sale but does not clear nowMs or sent. The empty-sent check
    // therefore covers every earlier case as well.
    SetUp();
    Keys(c.keys);
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(RowsText(), c.rows);
    EXPECT_EQ(sale->State(), c.state);
    EXPECT_EQ(sale->DueText(), c.due);
    EXPECT_EQ(sale->PaidText(), c.paid);
    EXPECT_EQ(sale->ChangeText(), c.change);
    EXPECT_TRUE(sent.empty());
  }
}

TEST_F(CashierSaleTest, TypedTextStopsAtFiftyCharacters) {
  // The leading "0" opens typing. Of the 80 'Q's that follow, the typed text keeps only
  // kMaxTypedChars characters.
  Keys("0 " + std::string(80, 'Q'));
  EXPECT_EQ(sale->Typed().size(), TCashierSale::kMaxTypedChars);
}

TEST_F(CashierSaleTest, SearchMatchesPlainText) {
  table.Rows().push_back(goods(4, "half", "5%_x", "", "BFB", 1, 1));
  table.Rows().push_back(goods(5, "five", "5abc", "", "W", 1, 1));
  std::vector<TChoiceRow> rows;
  // '%' and '_' are matched literally. "5%" finds only "5%_x", and "5_" finds nothing, not even
  // "5abc".
  EXPECT_EQ(TGoodsSearch::Search(table, "5%", rows), 1);
  EXPECT_EQ(rows.at(0).goodsId, 4);
  EXPECT_EQ(TGoodsSearch::Search(table, "5_", rows), 0);
  // Letter codes match regardless of case, so "kl" finds "KL".
  EXPECT_EQ(TGoodsSearch::Search(table, "kl", rows), 1);
  EXPECT_EQ(TGoodsSearch::Search(table, "690", rows), 0);  // a barcode needs four characters
  // "6901" matches cola and sprite. A full barcode returns -1 rather than a count.
  EXPECT_EQ(TGoodsSearch::Search(table, "6901", rows), 2);
  EXPECT_EQ(TGoodsSearch::Search(table, "6901234567893", rows), -1);
  EXPECT_EQ(TGoodsSearch::Search(table, "", rows), 0);
}

TEST_F(CashierSaleTest, CheckoutSendsTheSaleAndLowersTheStock) {
  // Cola is added twice, then sprite once. UP goes back to cola, and DEL turns its 2 into -2. Sum
  // = -7.00 + 3.00 = -4.00, and paying 20 gives Out = 24.
  Keys("K K X UP DEL ENT 2 0");
  ASSERT_EQ(sale->State(), TSaleState::AwaitingPayment);
  EXPECT_EQ(sale->OrderNumber(), "07042240102080000123");
  Keys("ENT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(sale->State(), TSaleState::Idle);
  EXPECT_EQ(sale->Status(), "结账成功");
  EXPECT_EQ(RowsText(), "1x-2 2x1 ");  // the finished sale stays on screen
  // Cola's stock goes 10 + 2 = 12, and sprite's goes 1 - 1 = 0.
  EXPECT_EQ(table.FindById(1)->goods_number, 12);  // a return raises the stock
  EXPECT_EQ(table.FindById(2)->goods_number, 0);

  Json::Value v;
  ASSERT_TRUE(quorvan::platform::JsonRead(sent[0], v));
  EXPECT_EQ(v["CounterId"].asInt(), 42);
  EXPECT_EQ(v["ID"].asString(), "07042240102080000123");
  EXPECT_DOUBLE_EQ(v["Sum"].asDouble(), -4.0);
  EXPECT_DOUBLE_EQ(v["in"].asDouble(), 20.0);
  EXPECT_DOUBLE_EQ(v["Out"].asDouble(), 24.0);
  EXPECT_EQ(v["UserId"].asString(), "op1");
  EXPECT_EQ(v["UserName"].asString(), "张三");
  ASSERT_EQ(v["ListInfo"].size(), 2u);
  const Json::Value& first = v["ListInfo"][0];
  EXPECT_EQ(first["ListId"].asInt(), 1);
  EXPECT_EQ(first["GoodsId"].asInt(), 1);
  EXPECT_DOUBLE_EQ(first["Price"].asDouble(), 3.5);
  EXPECT_EQ(first["Count"].asInt(), -2);
  EXPECT_DOUBLE_EQ(first["Sum"].asDouble(), -7.0);
  EXPECT_EQ(first["GoodsName"].asString(), "可乐");
  EXPECT_EQ(first["GoodsCode"].asString(), "6901234567892");
  EXPECT_EQ(first["GoodsPY"].asString(), "KL");
  EXPECT_EQ(first["GoodsType"].asString(), "饮料");
  EXPECT_EQ(v["ListInfo"][1]["ListId"].asInt(), 2);

  // The next goods starts a new sale with a new number.
  Keys("M");
  EXPECT_EQ(RowsText(), "3x1 ");
  Keys("ENT");
  // The stamp is fixed, so the new sale's number matches the first one.
  EXPECT_EQ(sale->OrderNumber(), "07042240102080000123");  // the stamp is fixed in this test
}

TEST_F(CashierSaleTest, StockShortfallListsEveryRowAndSendsNothing) {
  // This buys sprite ×2 and bread ×1. Bread is then removed from the table, so the check finds two
  // faults.
  Keys("X X M");
  table.Rows().erase(table.Rows().begin() + 2);  // the bread is gone from the table
  Keys("ENT ENT");
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(errors.size(), 1u);
  // Each fault is reported on its own "\r\n"-terminated line in row order, all in one showError
  // call.
  EXPECT_EQ(errors[0], "商品[雪碧]销售数量[2]大于库存数量[1]\r\n商品[面包]在库存列表里未查到数据\r\n");
  EXPECT_EQ(sale->State(), TSaleState::AwaitingPayment);
  EXPECT_EQ(RowsText(), "2x2 3x1 ");
}

TEST_F(CashierSaleTest, FailedSendKeepsTheSaleAndResendsItsNumber) {
  // A refused send leaves the stock and the state unchanged. The retry sends identical JSON, so
  // the order number is the same, and only then lowers the stock.
  accept = false;
  Keys("K ENT ENT");
  ASSERT_EQ(errors, std::vector<std::string>{"提交信息失败，请重试或与软件供应商联系！"});
  EXPECT_EQ(sale->State(), TSaleState::AwaitingPayment);
  EXPECT_EQ(table.FindById(1)->goods_number, 10);
  accept = true;
  Keys("ENT");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(table.FindById(1)->goods_number, 9);
}

TEST_F(CashierSaleTest, EmptySaleSendsAnEmptyList) {
  Keys("+300 0 ESC +300 ENT");  // Esc leaves the choice list, then Enter goes to payment
  ASSERT_EQ(sale->State(), TSaleState::AwaitingPayment);
  Keys("ENT");
  ASSERT_EQ(sent.size(), 1u);
  // These checks search the raw JSON text, so they also fix the "0.00" form of the sum.
  EXPECT_NE(sent[0].find("\"Sum\":0.00,"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("\"ListInfo\":[]"), std::string::npos) << sent[0];
}

TEST_F(CashierSaleTest, ModesGateTheKeys) {
  int refreshes = 0, queries = 0;
  TCashierSale::Hooks hooks;
  hooks.refreshStock = [&] { ++refreshes; };
  hooks.showSalesQuery = [&] { ++queries; };
  // These hooks set no seller and leave sendSale and tickMs empty, and StartAfterLogin has not run
  // yet.
  sale = std::make_unique<TCashierSale>(table, hooks);
  Keys("K F4");
  EXPECT_EQ(RowsText(), "");  // inactive before the log-in
  EXPECT_EQ(refreshes, 0);
  sale->StartAfterLogin();
  Keys("F4 K");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(RowsText(), "1x1 ");
  // In Refreshing mode a goods key adds nothing, but F5 still opens the sales query.
  sale->SetMode(TCashierMode::Refreshing);
  Keys("K");
  EXPECT_EQ(RowsText(), "1x1 ");
  sale->KeyUp(TCashierSale::kF5);
  EXPECT_EQ(queries, 1);
}

}  // namespace
