/*
 * Runs a cashier sale from released key codes. KeyUp handles help and F5, then routes the key by
 * mode either to the owner's hooks or to HandleSaleKey. HandleSaleKey drives the states: Idle to
 * AddingGoods, then AwaitingPayment, with ChangingCount as a detour. Typed text is searched
 * through TGoodsSearch into a choice list whose picks become sale rows, and RecalcTotals derives
 * the due, paid and change texts after every change. Checkout checks stock in TGoodsTable, sends
 * SaleJson through the sendSale hook, then lowers the table's stock. Time comes from the tickMs
 * hook, and the owner ticks the two wait timers.
 */
#include "console/cashier/TCashierSale.h"

#include "console/TGoodsTable.h"
#include "platform/Json.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvan::console {

namespace {

// The key codes of A to Z equal the uppercase ASCII letters, so a letter key is cast straight to
// its char.
constexpr int kFirstLetterKey = 65;
constexpr int kLastLetterKey = 90;

bool isLetterKey(int key) { return key >= kFirstLetterKey && key <= kLastLetterKey; }

// Empty text is 0; strtod reads only a leading number, so text with no number also gives 0.
double valueOf(const std::string& amount) { return amount.empty() ? 0.0 : std::strtod(amount.c_str(), nullptr); }

// Wraps the value into 0..modulo-1, even when it is negative: -3 with modulo 100 gives "97", and
// 1234 with modulo 1000 gives "234".
std::string twoDigits(int value, int modulo, const char* format) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, ((value % modulo) + modulo) % modulo);
  return buf;
}

}  // namespace

TCashierSale::TCashierSale(TGoodsTable& goods, Hooks hooks) : m_goods(goods), m_hooks(std::move(hooks)) {}

std::string TCashierSale::Money(double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", amount);
  std::string text = buf;
  // Drops the sign of a rounded zero: -0.001 formats as "-0.00" and is returned as "0.00".
  return text == "-0.00" ? std::string("0.00") : text;
}

void TCashierSale::KeyUp(int key) {
  // F1 and F5 act in every mode. After F1, the next key other than F1 or F5 only closes the help
  // and does nothing else.
  if (key == kF1) {
    m_helpShown = true;
    return;
  }
  if (key == kF5) {
    if (m_hooks.showSalesQuery) m_hooks.showSalesQuery();
    return;
  }
  if (m_helpShown) {
    m_helpShown = false;
    return;
  }
  switch (m_mode) {
    case TCashierMode::Inactive:
    case TCashierMode::Refreshing:
      return;
    case TCashierMode::PortProbe:
      if (key == kEsc && m_hooks.enterSales) m_hooks.enterSales();
      return;
    case TCashierMode::BarcodeKeyboard:
      if (key == kF3 && m_hooks.leaveBarcodeKeyboard) m_hooks.leaveBarcodeKeyboard();
      return;
    case TCashierMode::Sales:
      // A hook may change m_mode; a key that left Sales mode this way is not also handled as a
      // sale key.
      if (key == kF2 && m_hooks.enterPortProbe) m_hooks.enterPortProbe();
      if (key == kF3 && m_hooks.enterBarcodeKeyboard) m_hooks.enterBarcodeKeyboard();
      if (key == kF4 && m_hooks.refreshStock) m_hooks.refreshStock();
      if (m_mode == TCashierMode::Sales) HandleSaleKey(key);
      return;
  }
}

void TCashierSale::typeSearchChar(char c, bool digit) {
  m_typed += c;
  // The search text keeps at most its first 50 characters.
  if (m_typed.size() > kMaxTypedChars) m_typed.resize(kMaxTypedChars);
  // A digit is a barcode only when it matches one exactly; a letter needs just one row.
  const int found = SearchGoods();
  // SearchGoods points at the first choice, so that choice is the one added. Closing the list
  // clears the typed text, so the next search starts afresh.
  if ((digit && found == -1) || (!digit && found == 1)) {
    AddChosenGoods();
    CloseChoiceList();
  }
}

void TCashierSale::HandleSaleKey(int key) {
  const bool digit = IsDigitKey(key);
  const bool letter = isLetterKey(key);
  switch (m_state) {
    case TSaleState::Idle:
      // In Idle, a digit or letter starts a new sale (entering AddingGoods from Idle clears the
      // old rows) and is also the first search character.
      if (digit || letter) {
        SetSaleState(TSaleState::AddingGoods);
        typeSearchChar(digit ? DigitOf(key) : static_cast<char>(key), digit);
      }
      return;
    case TSaleState::AddingGoods:
      if (key == kBackspace) {
        if (!m_typed.empty()) m_typed.pop_back();
        SearchGoods();
      } else if (key == kEnter) {
        // An Enter that comes within kEnterAfterDigitMs of the last digit is dropped: a digit at
        // 1000 ms and an Enter at 1150 ms do nothing.
        if (now() - m_lastDigitMs < kEnterAfterDigitMs) return;
        // Enter adds the highlighted choice while the list is open; otherwise it moves the sale to
        // payment.
        if (m_choiceShown) {
          AddChosenGoods();
          CloseChoiceList();
        } else {
          SetSaleState(TSaleState::AwaitingPayment);
        }
      } else if (key == kEsc) {
        // The first Esc closes the list. A second Esc goes to Idle when the sale has no rows, and
        // to payment otherwise.
        if (m_choiceShown)
          CloseChoiceList();
        else
          SetSaleState(m_rows.empty() ? TSaleState::Idle : TSaleState::AwaitingPayment);
      } else if (key == kUp || key == kDown) {
        const int step = key == kUp ? -1 : 1;
        // Arrows move through the choices while the list is shown and through the sale rows
        // otherwise; both stay within range.
        if (m_choiceShown)
          moveChoice(step);
        else
          moveRow(step);
      } else if (key == kDelete) {
        if (!m_choiceShown) NegateCurrentCount();
      } else if (digit) {
        // Typing opens the list again, and the digit's time feeds the Enter guard.
        m_choiceShown = true;
        m_lastDigitMs = now();
        typeSearchChar(DigitOf(key), true);
      } else if (letter) {
        m_choiceShown = true;
        typeSearchChar(static_cast<char>(key), false);
      } else if (key == kPadMultiply) {
        // Pad * and pad - act on the current row only while the choice list is closed.
        if (!m_choiceShown) SetSaleState(TSaleState::ChangingCount);
      } else if (key == kPadMinus) {
        if (!m_choiceShown) DeleteCurrentRow();
      }
      return;
    case TSaleState::AwaitingPayment:
      if (digit || key == kBackspace || key == kPadDecimal || key == kPeriod) {
        TypePaymentKey(key);
      } else if (key == kEnter) {
        // After a good checkout the rows stay in Idle, so Idle's status shows that the checkout
        // succeeded.
        if (Checkout()) SetSaleState(TSaleState::Idle);
      } else if (key == kEsc) {
        // Back to adding goods with the rows kept, because the previous state is not Idle.
        SetSaleState(TSaleState::AddingGoods);
      }
      return;
    case TSaleState::ChangingCount:
      // ChangingCount takes only digits and Esc; otherwise it ends when TickWaitCount times out.
      if (digit)
        TypeCountDigit(DigitOf(key));
      else if (key == kEsc)
        SetSaleState(m_rows.empty() ? TSaleState::Idle : TSaleState::AwaitingPayment);
      return;
  }
}

void TCashierSale::SetSaleState(TSaleState state) {
  const TSaleState previous = m_state;
  m_state = state;
  switch (state) {
    case TSaleState::Idle:
      // Idle keeps the rows of the finished sale, but clears the order number and all payment
      // typing.
      m_status = m_rows.empty() ? "空闲" : "结账成功";
      CloseChoiceList();
      m_orderNumber.clear();
      m_currentRow = -1;
      m_paidHighlighted = false;
      m_newAmount = true;
      m_paid.clear();
      m_paymentTyped = false;
      return;
    case TSaleState::AwaitingPayment:
      m_status = "等待结账";
      CloseChoiceList();
      // The order number is built once per sale and kept across trips back to AddingGoods: shift 7
      // and counter 12 give "07012" followed by the local stamp.
      if (m_orderNumber.empty())
        m_orderNumber = twoDigits(m_seller.shiftId, 100, "%02d") + twoDigits(m_seller.counterId, 1000, "%03d") +
                        (m_hooks.localStamp ? m_hooks.localStamp() : std::string());
      m_paidHighlighted = true;
      return;
    case TSaleState::AddingGoods:
      m_status = "添加商品";
      m_choiceShown = true;
      m_paidHighlighted = false;
      // Rows are cleared only when the sale starts from Idle; returning from payment or a count
      // change keeps them.
      if (previous == TSaleState::Idle) {
        // A new sale begins; the figures of the finished one go with its rows.
        m_rows.clear();
        m_currentRow = -1;
        RecalcTotals();
      }
      return;
    case TSaleState::ChangingCount:
      m_status = "修改数量";
      // The count change binds to the current row and starts its timer; m_noCountDigit makes the
      // first digit replace the count.
      m_countSinceMs = now();
      m_noCountDigit = true;
      m_countRow = m_currentRow;
      m_waitCount = true;
      return;
  }
  // Reached only for a state value outside the enum's named values.
  m_status = "未知状态";
}

int TCashierSale::SearchGoods() {
  const int found = TGoodsSearch::Search(m_goods, m_typed, m_choices);
  m_currentChoice = m_choices.empty() ? -1 : 0;
  return found;
}

void TCashierSale::CloseChoiceList() {
  m_choices.clear();
  m_currentChoice = -1;
  m_choiceShown = false;
  m_typed.clear();
}

void TCashierSale::AddChosenGoods() {
  // Without a valid highlighted choice nothing is added.
  if (m_currentChoice < 0 || m_currentChoice >= static_cast<int>(m_choices.size())) return;
  const TChoiceRow& chosen = m_choices[static_cast<std::size_t>(m_currentChoice)];
  // Goods already in the sale gain one on their count, and the current row stays where it was; new
  // goods get a row with count 1 and become current.
  auto same = std::find_if(m_rows.begin(), m_rows.end(), [&](const TSaleRow& r) { return r.goodsId == chosen.goodsId; });
  if (same != m_rows.end()) {
    same->count += 1;
    same->subtotal = same->count * same->price;
  } else {
    m_rows.push_back({chosen.name, chosen.goodsId, 1, chosen.price, chosen.price, chosen.barcode, chosen.letter,
                      chosen.classe});
    m_currentRow = static_cast<int>(m_rows.size()) - 1;
  }
  RecalcTotals();
}

void TCashierSale::RecalcTotals() {
  m_due = 0.0;
  for (const TSaleRow& row : m_rows) m_due += row.subtotal;
  m_dueText = Money(m_due);
  // Paid follows the due amount until the user types an amount, and is 0.00 when the due amount is
  // negative. Change is taken from the rounded texts: due 12.50 and paid 20.00 give 7.50.
  if (!m_paymentTyped) m_paidText = m_due >= 0 ? m_dueText : std::string("0.00");
  m_changeText = Money(valueOf(m_paidText) - valueOf(m_dueText));
}

void TCashierSale::afterCountChange(TSaleRow& row) {
  row.subtotal = row.count * row.price;
  RecalcTotals();
}

void TCashierSale::TypeCountDigit(char digit) {
  m_countSinceMs = now();
  if (m_countRow < 0 || m_countRow >= static_cast<int>(m_rows.size())) return;
  TSaleRow& row = m_rows[static_cast<std::size_t>(m_countRow)];
  // The first digit replaces the count and later digits append: a count of 3, then 1 gives 1, then
  // 2 gives 12. At most 8 characters are kept.
  std::string count = m_noCountDigit ? std::string(1, digit) : std::to_string(row.count) + digit;
  m_noCountDigit = false;
  if (count.size() > kMaxCountChars) count.resize(kMaxCountChars);
  row.count = std::atoi(count.c_str());
  afterCountChange(row);
}

bool TCashierSale::TickWaitCount() {
  // The timer stops as soon as the sale has left ChangingCount.
  if (m_state != TSaleState::ChangingCount) return m_waitCount = false;
  const std::int64_t waited = now() - m_countSinceMs;
  // Goes back to adding goods after 2000 ms without a first digit, or 500 ms after the last digit.
  if ((m_noCountDigit && waited > kCountFirstDigitMs) || (!m_noCountDigit && waited > kCountNextDigitMs)) {
    m_waitCount = false;
    SetSaleState(TSaleState::AddingGoods);
  }
  return m_waitCount;
}

void TCashierSale::NegateCurrentCount() {
  if (m_currentRow < 0 || m_currentRow >= static_cast<int>(m_rows.size())) return;
  TSaleRow& row = m_rows[static_cast<std::size_t>(m_currentRow)];
  // A negative count makes the row a return, and its subtotal lowers the due amount.
  row.count = -row.count;
  afterCountChange(row);
}

void TCashierSale::DeleteCurrentRow() {
  if (m_currentRow < 0 || m_currentRow >= static_cast<int>(m_rows.size())) return;
  m_rows.erase(m_rows.begin() + m_currentRow);
  // Deleting the last row moves the current row to the new last row, or to -1 when no row is left.
  m_currentRow = std::min(m_currentRow, static_cast<int>(m_rows.size()) - 1);
  RecalcTotals();
}

void TCashierSale::moveChoice(int step) {
  if (m_choices.empty()) return;
  m_currentChoice = std::clamp(m_currentChoice + step, 0, static_cast<int>(m_choices.size()) - 1);
}

void TCashierSale::moveRow(int step) {
  if (m_rows.empty()) return;
  // From -1 both steps clamp: Up and Down each land on row 0.
  m_currentRow = std::clamp(m_currentRow + step, 0, static_cast<int>(m_rows.size()) - 1);
}

void TCashierSale::TypePaymentKey(int key) {
  m_paymentTyped = true;
  m_lastPaymentMs = now();
  const bool decimal = key == kPadDecimal || key == kPeriod;
  // The first key after a pause, or in a new sale, starts a new amount: a digit begins it, a
  // decimal key gives "0.", and Backspace leaves it empty.
  if (m_newAmount) {
    m_newAmount = false;
    m_paid.clear();
    m_waitInMoney = true;
    if (decimal)
      m_paid = "0.";
    else if (IsDigitKey(key))
      m_paid = std::string(1, DigitOf(key));
  } else if (key == kBackspace) {
    if (!m_paid.empty()) m_paid.pop_back();
  } else {
    const std::size_t point = m_paid.find('.');
    if (IsDigitKey(key)) {
      // At most two decimals: a digit typed after "12.34" is ignored.
      if (point != std::string::npos && m_paid.size() - point - 1 >= 2) return;
      m_paid += DigitOf(key);
    } else if (decimal) {
      if (point != std::string::npos) return;
      m_paid += '.';
    }
  }
  // The amount stays within kMaxPaid: typing "1000" drops the last character and leaves "100".
  if (!m_paid.empty() && valueOf(m_paid) > kMaxPaid) m_paid.pop_back();
  // Paid shows the typed amount formatted as money: "12." shows as 12.00.
  m_paidText = Money(valueOf(m_paid));
  RecalcTotals();
}

bool TCashierSale::TickWaitInMoney() {
  // After a pause longer than kPaymentPauseMs, the next payment key starts a new amount.
  if (now() - m_lastPaymentMs > kPaymentPauseMs) {
    m_newAmount = true;
    m_waitInMoney = false;
  }
  return m_waitInMoney;
}

std::string TCashierSale::SaleJson() const {
  platform::JsonArrayWriter lines;
  int number = 0;
  for (const TSaleRow& row : m_rows) {
    platform::JsonObjectWriter line;
    // ListId counts from 1. Money fields are added raw, so they are written as unquoted numbers
    // from Money.
    line.add("ListId", ++number)
        .add("GoodsId", row.goodsId)
        .addRaw("Price", Money(row.price))
        .add("Count", row.count)
        .addRaw("Sum", Money(row.subtotal))
        .add("GoodsName", row.name)
        .add("GoodsCode", row.barcode)
        .add("GoodsPY", row.letter)
        .add("GoodsType", row.classe);
    lines.addRaw(line.str());
  }
  platform::JsonObjectWriter sale;
  // Sum, in and Out use the same texts the screen shows.
  sale.add("CounterId", m_seller.counterId)
      .add("ID", m_orderNumber)
      .addRaw("Sum", m_dueText)
      .addRaw("in", m_paidText)
      .addRaw("Out", m_changeText)
      .add("UserId", m_seller.userName)
      .add("UserName", m_seller.userNickname)
      .addRaw("ListInfo", lines.str());
  return sale.str();
}

bool TCashierSale::Checkout() {
  std::string problems;
  // Every row is checked before anything is sent, so one message lists every problem.
  for (const TSaleRow& row : m_rows) {
    const TGoodsRow* goods = m_goods.FindById(row.goodsId);
    if (!goods)
      problems += "商品[" + row.name + "]在库存列表里未查到数据\r\n";
    else if (goods->goods_number < row.count)
      problems += "商品[" + row.name + "]销售数量[" + std::to_string(row.count) + "]大于库存数量[" +
                  std::to_string(goods->goods_number) + "]\r\n";
  }
  if (!problems.empty()) {
    if (m_hooks.showError) m_hooks.showError(problems);
    return false;
  }
  // A missing sendSale hook counts as a failed send.
  if (!m_hooks.sendSale || !m_hooks.sendSale(SaleJson())) {
    if (m_hooks.showError) m_hooks.showError("提交信息失败，请重试或与软件供应商联系！");
    return false;
  }
  // Stock is lowered only after a good send, and each row changes only the first table row with
  // its goods id; returns raise the stock.
  for (const TSaleRow& row : m_rows)
    for (TGoodsRow& goods : m_goods.Rows())
      if (goods.goods_id == row.goodsId) {
        goods.goods_number -= row.count;
        break;
      }
  return true;
}

// Leaves the state, the order number and the payment typing as they are.
void TCashierSale::ClearSale() {
  m_rows.clear();
  m_currentRow = -1;
  m_dueText = m_paidText = m_changeText = "0.00";
  m_due = 0.0;
}

void TCashierSale::ResetBeforeLogin() {
  m_mode = TCashierMode::Inactive;
  ClearSale();
}

void TCashierSale::StartAfterLogin() {
  m_mode = TCashierMode::Sales;
  if (m_hooks.enterSales) m_hooks.enterSales();
  // The state is set to Idle before the call below, so the Idle branch runs on the cleared rows
  // and shows the idle status.
  m_state = TSaleState::Idle;
  ClearSale();
  m_orderNumber.clear();
  SetSaleState(TSaleState::Idle);
}

}  // namespace quorvan::console
