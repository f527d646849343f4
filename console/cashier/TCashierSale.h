#pragma once

#include "console/cashier/TGoodsSearch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::console {

class TGoodsTable;

// One row of the current sale.
struct TSaleRow {
  std::string name;
  int goodsId = 0;
  int count = 1;  // negative for a return
  double price = 0.0;
  double subtotal = 0.0;
  std::string barcode;
  std::string letter;
  std::string classe;
};

enum class TCashierMode { Inactive, Sales, PortProbe, BarcodeKeyboard, Refreshing };
enum class TSaleState { Idle, AwaitingPayment, AddingGoods, ChangingCount };

// Who sells and where, as the checkout sends it.
struct TSaleSeller {
  int counterId = 0;  // market_id
  int shiftId = 0;    // relief_id
  std::string userName;
  std::string userNickname;
};

// The cashier's sale without widgets: the modes, the sale states and their key handling on key
// release, the totals and the checkout. Times are milliseconds of a monotonic clock that the
// owner (or a test) supplies; the two wait timers are ticked by the owner every 100 ms while
// their flags say they run.
class TCashierSale {
 public:
  // Windows virtual-key codes of the keys the desk handles.
  enum Key : int {
    kBackspace = 8, kEnter = 13, kEsc = 27, kUp = 38, kDown = 40, kDelete = 46, kPadMultiply = 106,
    kPadMinus = 109, kPadDecimal = 110, kF1 = 112, kF2 = 113, kF3 = 114, kF4 = 115, kF5 = 116, kPeriod = 190
  };
  static constexpr std::size_t kMaxTypedChars = 50;
  static constexpr std::size_t kMaxCountChars = 8;
  static constexpr double kMaxPaid = 999.99;
  static constexpr std::int64_t kEnterAfterDigitMs = 200;
  static constexpr std::int64_t kCountFirstDigitMs = 2000;
  static constexpr std::int64_t kCountNextDigitMs = 500;
  static constexpr std::int64_t kPaymentPauseMs = 1000;

  struct Hooks {
    std::function<std::int64_t()> tickMs;
    std::function<std::string()> localStamp;            // "yymmddhhmmsszzz"
    std::function<bool(const std::string&)> sendSale;   // true when the core answered "1"
    std::function<void(const std::string&)> showError;  // a box with caption "失败"
    std::function<void()> showSalesQuery;               // F5
    std::function<void()> enterPortProbe;               // F2
    std::function<void()> enterBarcodeKeyboard;         // F3 in Sales mode
    std::function<void()> leaveBarcodeKeyboard;         // F3 in keyboard mode
    std::function<void()> refreshStock;                 // F4
    std::function<void()> enterSales;                   // Esc in probe mode
  };

  TCashierSale(TGoodsTable& goods, Hooks hooks);

  void SetSeller(const TSaleSeller& seller) { m_seller = seller; }
  void SetMode(TCashierMode mode) { m_mode = mode; }
  TCashierMode Mode() const { return m_mode; }

  // The whole key-release dispatch: help panel, modes, then the current sale state.
  void KeyUp(int key);
  void HandleSaleKey(int key);

  void SetSaleState(TSaleState state);
  int SearchGoods();
  void AddChosenGoods();
  void CloseChoiceList();
  void RecalcTotals();
  void TypeCountDigit(char digit);
  void NegateCurrentCount();
  void DeleteCurrentRow();
  void TypePaymentKey(int key);
  bool Checkout();
  // Returns false once the timer stopped itself.
  bool TickWaitCount();
  bool TickWaitInMoney();
  // Log-in life: before the log-in window opens, and after a good log-in.
  void ResetBeforeLogin();
  void StartAfterLogin();
  void ClearSale();

  // The text the scanner adds to: appended, cut and searched as a typed letter would be.
  std::string& TypedText() { return m_typed; }

  TSaleState State() const { return m_state; }
  const std::vector<TSaleRow>& Rows() const { return m_rows; }
  int CurrentRow() const { return m_currentRow; }
  const std::vector<TChoiceRow>& Choices() const { return m_choices; }
  int CurrentChoice() const { return m_currentChoice; }
  bool ChoiceShown() const { return m_choiceShown; }
  const std::string& Typed() const { return m_typed; }
  const std::string& Status() const { return m_status; }
  const std::string& OrderNumber() const { return m_orderNumber; }
  const std::string& DueText() const { return m_dueText; }
  const std::string& PaidText() const { return m_paidText; }
  const std::string& ChangeText() const { return m_changeText; }
  bool PaidHighlighted() const { return m_paidHighlighted; }
  bool HelpShown() const { return m_helpShown; }
  bool WaitCountRunning() const { return m_waitCount; }
  bool WaitInMoneyRunning() const { return m_waitInMoney; }
  // The sale text as the checkout sends it.
  std::string SaleJson() const;

  static std::string Money(double amount);
  static bool IsDigitKey(int key) { return (key >= 48 && key <= 57) || (key >= 96 && key <= 105); }
  static char DigitOf(int key) { return static_cast<char>('0' + (key >= 96 ? key - 96 : key - 48)); }

 private:
  std::int64_t now() const { return m_hooks.tickMs ? m_hooks.tickMs() : 0; }
  void typeSearchChar(char c, bool digit);
  void moveChoice(int step);
  void moveRow(int step);
  void afterCountChange(TSaleRow& row);

  TGoodsTable& m_goods;
  Hooks m_hooks;
  TSaleSeller m_seller;
  TCashierMode m_mode = TCashierMode::Inactive;
  TSaleState m_state = TSaleState::Idle;
  bool m_helpShown = false;

  std::vector<TSaleRow> m_rows;
  int m_currentRow = -1;
  std::vector<TChoiceRow> m_choices;
  int m_currentChoice = -1;
  bool m_choiceShown = false;
  std::string m_typed;
  std::string m_status;
  std::string m_orderNumber;

  double m_due = 0.0;
  std::string m_dueText = "0.00";
  std::string m_paidText = "0.00";
  std::string m_changeText = "0.00";
  bool m_paidHighlighted = false;

  std::int64_t m_lastDigitMs = 0;
  std::int64_t m_countSinceMs = 0;
  bool m_noCountDigit = true;
  int m_countRow = -1;
  bool m_waitCount = false;

  std::string m_paid;  // the typed amount
  bool m_paymentTyped = false;
  bool m_newAmount = true;
  std::int64_t m_lastPaymentMs = 0;
  bool m_waitInMoney = false;
};

}  // namespace quorvan::console
