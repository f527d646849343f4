#pragma once

#include "console/cashier/THandOver.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvan::console {

// The shift hand-over window TFrm_Post ("交接班"): every show loads the shift from the core, the
// operator counts the stock and the money, "交班" sends the hand-over; a successful one asks the
// console for the next operator's log-in. A top-level window of its own; main thread. It reaches
// the console only through its function members.
class TFrm_Post : public QWidget {
 public:
  // List columns: the caption "无" and the sub-items after it.
  enum Column : int {
    kNone, kOrder, kName, kStock, kSold, kActual, kAmount, kPrice, kStamp, kGoodsId, kColumnCount
  };
  static constexpr int kGetInfoMs = 100;
  static constexpr int kDragBand = 30;  // a press this close to the top moves the window

  explicit TFrm_Post(QWidget* parent = nullptr);
  ~TFrm_Post() override;

  // The console's side.
  std::function<bool(TGoodsTable& goods, double& upMoney)> RefreshGoods;  // THttp.RefreshGoods
  std::function<bool(std::string& reply)> GetSell;                        // THttp.GetSell of this shift
  std::function<TWorkGroupInfo()> Shift;                                  // the log-in's shift record
  // THttp.GetApplicationData with the operator's credentials, address and cafe name added.
  std::function<bool(const THandOverValues& values, std::string& printUrl, int& printType)> PostHandOver;
  std::function<bool(const QString& address)> OpenUrl;  // only http and https reach the browser
  std::function<void()> HandedOver;                     // the console's Timer_WaitLogin
  std::function<void(const std::string& source, const std::string& text)> Log;
  // Message boxes; tests record them. error: the error icon, else the information icon.
  std::function<void(const QString& text, const QString& caption, bool error)> ShowBox;
  std::function<std::int64_t()> NowMs;  // a monotonic clock in milliseconds
  QWidget* CentreOn = nullptr;

  void LoadHandOver();
  void But_PostClick();
  void ResetHandOver();
  // A key released in the list, as a Windows virtual-key code.
  void ListKeyUp(int key);
  void SortByColumn(int column);

  THandOver& Model() { return m_model; }
  QTreeWidget* List() const { return m_list; }
  QLineEdit* MoneyEdit(THandOver::Money field) const { return m_edits[field]; }
  QLineEdit* Remark() const { return m_remark; }
  QComboBox* NextShifts() const { return m_next; }
  bool Loaded() const { return m_loaded; }
  bool Loading() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  void box(const std::string& text, const char* caption, bool error);
  void log(const std::string& text);
  std::int64_t now() const;
  void renderRow(QTreeWidgetItem* item);
  void renderMoney();
  void moneyEdited(THandOver::Money field);
  int modelRow(QTreeWidgetItem* item) const;
  void focusList();
  bool editKeyUp(QObject* watched, int key);

  THandOver m_model;
  bool m_loaded = false;
  bool m_quiet = false;  // values set by the window, not typed
  bool m_ascending = false;
  QTimer m_getInfo;

  QLabel* m_wait = nullptr;
  QTreeWidget* m_list = nullptr;
  QLabel* m_id = nullptr;
  QLabel* m_user = nullptr;
  QLabel* m_beginTime = nullptr;
  QLabel* m_nowClasses = nullptr;
  QComboBox* m_next = nullptr;
  QLabel* m_bar = nullptr;
  QLabel* m_upRemain = nullptr;
  QLabel* m_income = nullptr;
  QLabel* m_surplus = nullptr;
  QLabel* m_downRemain = nullptr;
  QLabel* m_error = nullptr;
  QLabel* m_sum = nullptr;
  QLineEdit* m_edits[THandOver::kMoneyCount] = {};
  QLineEdit* m_remark = nullptr;
  QPushButton* m_post = nullptr;
  QPushButton* m_exit = nullptr;
};

}  // namespace quorvan::console
