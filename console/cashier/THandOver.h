#pragma once

#include "console/THttp.h"
#include "console/TGoodsTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::console {

// One goods of the hand-over list: its stock at the start of the shift, the counted stock and
// what follows from them.
struct THandOverRow {
  int goodsId = 0;
  int order = 0;
  std::string name;
  int stock = 0;          // goods_number
  int sold = 0;           // stock - actual
  std::string actual;     // the counted stock as typed
  double amount = 0.0;    // sold * price
  double price = 0.0;
  std::int64_t lastDigitMs = 0;  // when the last digit was typed into the row; 0 none
};

// A shift the hand-over can pass the counter to.
struct TNextShift {
  int id = 0;
  std::string name;
};

// The shift hand-over without widgets: the loaded shift, the money figures with the
// normalisation of the typed ones, the stock counting keys and the request's values. Times are
// milliseconds of a clock the owner supplies. Main thread.
class THandOver {
 public:
  enum Money : int { kHandIn, kReality, kNetPlay, kCard, kOther, kMoneyCount };
  enum class Check { Ok, NoNextShift, EmptyList, NegativeCount };
  static constexpr std::int64_t kJoinDigitsMs = 500;
  static constexpr std::size_t kMaxCountChars = 8;
  static constexpr std::size_t kMaxMoneyChars = 15;
  static constexpr int kPrintInBrowser = 2;  // the print type whose address goes to the browser

  // Fills the shift from the goods refresh (its own goods table and the money left by the
  // previous shift) and the sales summary "goods|calls" of the core. False when the summary
  // cannot be read at all.
  bool Load(const TGoodsTable& goods, double upMoney, const std::string& sellReply, const TWorkGroupInfo& shift,
            std::int64_t nowMs);
  void Reset();

  // A key released on a row of the list (Windows virtual-key codes); true when it counted.
  bool CountKey(int row, int key, std::int64_t nowMs);
  // The change handler of a money edit: the text it shows afterwards.
  std::string EditMoney(Money field, const std::string& text);
  // "0" / "12" / "12." / "12.3" / "12.35", or false when the text is no number.
  static bool NormalMoney(const std::string& text, std::string& normal);
  void Recalculate(bool resum);

  Check CheckPost(int nextShiftIndex, std::string& message) const;
  std::string GoodsListText() const;
  // Everything of the request but the operator's credentials, address and cafe name.
  THandOverValues Values(int nextShiftIndex, const std::string& remark) const;

  const std::vector<THandOverRow>& Rows() const { return m_rows; }
  const std::vector<TNextShift>& NextShifts() const { return m_nextShifts; }
  int PreselectedShift() const { return m_preselected; }
  const std::string& CallInfo() const { return m_callInfo; }
  const TWorkGroupInfo& Shift() const { return m_shift; }
  const std::string& MoneyText(Money field) const { return m_money[field]; }
  bool RealityEdited() const { return m_realityEdited; }
  int CountSum() const { return m_countSum; }
  double UpMoney() const { return m_upMoney; }
  double Income() const { return m_income; }
  double Surplus() const { return m_surplus; }
  double DownRemain() const { return m_downRemain; }
  double Error() const { return m_error; }
  static std::string Text(double amount);

 private:
  void recount(THandOverRow& row);

  std::vector<THandOverRow> m_rows;
  std::vector<TNextShift> m_nextShifts;
  int m_preselected = -1;
  std::string m_callInfo;
  TWorkGroupInfo m_shift;
  std::string m_money[kMoneyCount] = {"0", "0", "0", "0", "0"};
  bool m_realityEdited = false;
  int m_countSum = 0;
  double m_upMoney = 0;
  double m_income = 0;
  double m_surplus = 0;
  double m_downRemain = 0;
  double m_error = 0;
};

}  // namespace quorvan::console
