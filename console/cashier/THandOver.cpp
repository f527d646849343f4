/*
 * Holds the hand-over's figures for the window: stock rows, next shifts, and money amounts kept as
 * normalised text. Load fills everything from the goods table, the sell reply and the shift
 * record. CountKey and EditMoney then change rows or money and call Recalculate to keep income,
 * surplus, remainder and error in step. CheckPost and Values read the final state for posting.
 */
#include "console/cashier/THandOver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvan::console {

namespace {

// These match the virtual-key codes the window sends.
constexpr int kBackspace = 8;
constexpr int kDelete = 46;

// 48..57 are top-row digits and 96..105 are keypad digits, so digitOf(103) gives '7'.
bool isDigitKey(int key) { return (key >= 48 && key <= 57) || (key >= 96 && key <= 105); }
char digitOf(int key) { return static_cast<char>('0' + (key >= 96 ? key - 96 : key - 48)); }

// An empty text gives no parts. Empty parts are kept, so "a;;b" gives "a", "", "b" and "a;" gives
// "a", "".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A whole decimal number of the text, or false.
bool readNumber(const std::string& text, double& value) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && std::isfinite(value);
}

// Unreadable or empty text counts as 0.
double valueOf(const std::string& text) {
  double value = 0;
  return readNumber(text, value) ? value : 0.0;
}

// Rounds the binary value to two places, halves away from zero.
double cents(double amount) { return std::round(amount * 100.0) / 100.0; }

// "0099" -> "99", "" -> "0".
std::string withoutLeadingZeros(const std::string& digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// Adds one to a string of decimal digits.
std::string incremented(std::string digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

}  // namespace

// Amounts such as -0.001 print as "-0.00", which is shown as "0.00".
std::string THandOver::Text(double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", cents(amount));
  const std::string text = buf;
  return text == "-0.00" ? std::string("0.00") : text;
}

// "007.5" gives "7.5", ".5" gives "0.5", and "5." keeps its point as "5.". A lone "." and a sign
// on its own are refused. "-0.00" loses its sign, since no digit is nonzero.
bool THandOver::NormalMoney(const std::string& text, std::string& normal) {
  // Plain decimal notation only: a sign, digits, one point, digits. Rounding works on the digits,
  // so "999.995" is 1000.00 as the operator reads it, not the binary value's 999.99.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string whole, fraction;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      (point ? fraction : whole) += c;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (whole.empty() && fraction.empty()) return false;
  if (fraction.size() >= 2) {
    std::string digits = whole + fraction.substr(0, 2);
    if (fraction.size() > 2 && fraction[2] >= '5') digits = incremented(digits);
    whole = digits.substr(0, digits.size() - 2);
    fraction = digits.substr(digits.size() - 2);
  }
  whole = withoutLeadingZeros(whole);
  normal = whole;
  if (point) normal += "." + fraction;
  if (negative && normal.find_first_not_of("0.") != std::string::npos) normal = "-" + normal;
  return true;
}

// The sell reply is "goods|calls". Goods entries are "id,count,amount" separated by ';', and call
// entries are "type,count". Every readable goods entry adds to income, even one matching no row.
// Actual starts at stock minus sold. Every row's stamp is nowMs, so a digit typed within
// kJoinDigitsMs of the load is appended to that computed value.
bool THandOver::Load(const TGoodsTable& goods, double upMoney, const std::string& sellReply,
                     const TWorkGroupInfo& shift, std::int64_t nowMs) {
  Reset();
  m_shift = shift;
  for (const TGoodsRow& g : goods.Rows()) {
    THandOverRow row;
    row.goodsId = g.goods_id;
    row.order = g.goods_order;
    row.name = g.goods_name;
    row.stock = g.goods_number;
    row.price = g.goods_rebate;
    m_rows.push_back(std::move(row));
  }

  const std::size_t bar = sellReply.find('|');
  const std::string goodsPart = trim(sellReply.substr(0, bar));
  const std::string callPart = bar == std::string::npos ? std::string() : trim(sellReply.substr(bar + 1));
  double income = 0;
  for (const std::string& entry : split(goodsPart, ';')) {
    const std::vector<std::string> f = split(entry, ',');
    double id = 0, count = 0, amount = 0;
    // An entry that does not read is left out, as one that fails to store.
    if (f.size() < 3 || !readNumber(f[0], id) || !readNumber(f[1], count) || !readNumber(f[2], amount)) continue;
    income += amount;
    for (THandOverRow& row : m_rows) {
      if (row.goodsId != static_cast<int>(id)) continue;
      row.amount = amount;
      row.sold = static_cast<int>(std::lround(count));
    }
  }
  std::string calls;
  for (const std::string& entry : split(callPart, ';')) {
    const std::vector<std::string> f = split(entry, ',');
    double type = 0, count = 0;
    if (f.size() < 2 || !readNumber(f[0], type) || !readNumber(f[1], count)) continue;
    if (!calls.empty()) calls += ';';
    calls += std::to_string(std::lround(type)) + ":" + std::to_string(std::lround(count));
  }
  m_callInfo = calls;

  m_countSum = 0;
  for (THandOverRow& row : m_rows) {
    row.actual = std::to_string(row.stock - row.sold);
    row.lastDigitMs = nowMs;
    m_countSum += row.stock - row.sold;
  }

  // relief_list holds "id,name" entries separated by ';', and surrounding quotes are removed from
  // the name. The shift after the current relief_id is preselected, wrapping to the first: with
  // ids 1,2,3 and current 3, p + 1 = 3 is not below 3, so index 0 is chosen.
  for (const std::string& entry : split(shift.relief_list, ';')) {
    const std::size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    TNextShift next;
    next.id = static_cast<int>(valueOf(entry.substr(0, comma)));
    next.name = trim(entry.substr(comma + 1));
    if (next.name.size() >= 2 && next.name.front() == '"' && next.name.back() == '"')
      next.name = next.name.substr(1, next.name.size() - 2);
    m_nextShifts.push_back(std::move(next));
  }
  m_preselected = m_nextShifts.empty() ? -1 : 0;
  for (std::size_t p = 0; p < m_nextShifts.size(); ++p) {
    if (m_nextShifts[p].id != shift.relief_id) continue;
    m_preselected = p + 1 < m_nextShifts.size() ? static_cast<int>(p + 1) : 0;
    break;
  }

  // Hand-in is still "0" after Reset, so the remainder equals the surplus, and reality starts at
  // that amount with no error.
  m_upMoney = upMoney;
  m_income = cents(income);
  m_surplus = cents(m_upMoney + m_income);
  m_downRemain = m_surplus;
  m_money[kReality] = Text(m_surplus);
  m_error = 0;
  return true;
}

void THandOver::Reset() {
  m_rows.clear();
  m_nextShifts.clear();
  m_preselected = -1;
  m_callInfo.clear();
  m_shift = TWorkGroupInfo{};
  for (std::string& text : m_money) text = "0";
  m_realityEdited = false;
  m_countSum = 0;
  m_upMoney = m_income = m_surplus = m_downRemain = m_error = 0;
}

// With stock 10, actual "7" and price 2.5, sold is 3 and amount is 7.50.
void THandOver::recount(THandOverRow& row) {
  row.sold = row.stock - static_cast<int>(valueOf(row.actual));
  row.amount = cents(row.sold * row.price);
}

// A digit within kJoinDigitsMs of the row's last one is appended, and any other digit replaces the
// count. Leading zeros are stripped before the cut to kMaxCountChars, so "0" followed by 5 gives
// "5" and a zero costs no place. Backspace or Delete sets "0" and clears the stamp, so the next
// digit starts fresh. Other keys change nothing and return false.
bool THandOver::CountKey(int rowIndex, int key, std::int64_t nowMs) {
  if (rowIndex < 0 || rowIndex >= static_cast<int>(m_rows.size())) return false;
  THandOverRow& row = m_rows[rowIndex];
  if (isDigitKey(key)) {
    const char digit = digitOf(key);
    if (row.lastDigitMs != 0 && nowMs - row.lastDigitMs <= kJoinDigitsMs) {
      std::string joined = row.actual + digit;
      joined = withoutLeadingZeros(joined.substr(0, kMaxCountChars + 1));
      row.actual = joined.substr(0, kMaxCountChars);
    } else {
      row.actual = std::string(1, digit);
    }
    row.lastDigitMs = nowMs;
  } else if (key == kBackspace || key == kDelete) {
    row.actual = "0";
    row.lastDigitMs = 0;
  } else {
    return false;
  }
  recount(row);
  Recalculate(true);
  return true;
}

// Only hand-in and reality change the totals, while the other three fields are just stored. Once
// reality is touched it is no longer filled in automatically.
std::string THandOver::EditMoney(Money field, const std::string& text) {
  std::string normal;
  if (text.empty()) m_money[field] = "0";
  else if (NormalMoney(text, normal)) m_money[field] = normal;
  // Anything else keeps the last valid text.
  if (field == kReality) m_realityEdited = true;
  if (field == kHandIn || field == kReality) Recalculate(false);
  return m_money[field];
}

// With up 100, income 50 and hand-in "120", the surplus is 150 and the remainder is 30. Reality
// follows as "30.00" with error 0 until edited, and typing "25" then gives an error of -5.
void THandOver::Recalculate(bool resum) {
  if (resum) {
    double income = 0;
    m_countSum = 0;
    for (const THandOverRow& row : m_rows) {
      income += row.amount;
      m_countSum += static_cast<int>(valueOf(row.actual));
    }
    m_income = cents(income);
  }
  m_surplus = cents(m_upMoney + m_income);
  m_downRemain = cents(m_surplus - valueOf(m_money[kHandIn]));
  if (!m_realityEdited) m_money[kReality] = Text(m_downRemain);
  m_error = cents(valueOf(m_money[kReality]) - m_downRemain);
}

// Checks run in this order: a valid next shift, at least one row, and no negative actual count.
// The message names the first failing row by its order number.
THandOver::Check THandOver::CheckPost(int nextShiftIndex, std::string& message) const {
  if (nextShiftIndex < 0 || nextShiftIndex >= static_cast<int>(m_nextShifts.size())) {
    message = "请选择下一班次！";
    return Check::NoNextShift;
  }
  if (m_rows.empty()) {
    message = "没有商品不可以交班，请与产品供应商联系！";
    return Check::EmptyList;
  }
  for (const THandOverRow& row : m_rows) {
    if (valueOf(row.actual) < 0) {
      message = "商品[" + std::to_string(row.order) + "]实际数量为负数，不可以交班，请检查！";
      return Check::NegativeCount;
    }
  }
  message.clear();
  return Check::Ok;
}

// Produces "id:actual" pairs joined by ';', in row order.
std::string THandOver::GoodsListText() const {
  std::string text;
  for (const THandOverRow& row : m_rows) {
    if (!text.empty()) text += ';';
    text += std::to_string(row.goodsId) + ":" + row.actual;
  }
  return text;
}

// An index outside the next shifts leaves nextRelief at its default.
THandOverValues THandOver::Values(int nextShiftIndex, const std::string& remark) const {
  THandOverValues v;
  v.goodsList = GoodsListText();
  if (nextShiftIndex >= 0 && nextShiftIndex < static_cast<int>(m_nextShifts.size()))
    v.nextRelief = m_nextShifts[nextShiftIndex].id;
  v.memo = trim(remark);
  v.money = m_income;
  v.balanceMoney = m_surplus;
  v.turnMoney = valueOf(m_money[kHandIn]);
  v.remainingMoney = m_downRemain;
  v.realityMoney = valueOf(m_money[kReality]);
  v.errorMoney = m_error;
  v.counterId = m_shift.market_id;
  v.billCode = m_shift.bill_code;
  v.billBeginDate = m_shift.bill_begindate;
  v.otherMoney = valueOf(m_money[kOther]);
  v.swMoney = valueOf(m_money[kNetPlay]);
  v.callInfo = m_callInfo;
  v.cardMoney = valueOf(m_money[kCard]);
  return v;
}

}  // namespace quorvan::console
