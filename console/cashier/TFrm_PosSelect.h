#pragma once

#include "console/cashier/TSalesQuery.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;
class QTreeWidget;

namespace quorvan::console {

// The sales history window TFrm_PosSelect ("销售历史信息"): the filters, "查询" and the list of
// the counter's past sales with a totals row. A top-level window of its own, created once with
// the goods classes known then; main thread.
class TFrm_PosSelect : public QWidget {
 public:
  static constexpr int kMinWidth = 780;
  static constexpr int kMinHeight = 580;

  explicit TFrm_PosSelect(const std::vector<std::string>& goodsClasses, QWidget* parent = nullptr);

  std::function<int()> CounterId;                                       // market_id of the log-in
  std::function<bool(const std::string& json, std::string& reply)> SelectSell;  // THttp.SelectSell
  std::function<void(const QString& text, const QString& caption)> ShowFailure;
  std::function<void(const std::string& source, const std::string& text)> Log;
  QWidget* CentreOn = nullptr;

  void But_SelectClick();
  TSalesFilter Filter() const;

  QTreeWidget* List() const { return m_list; }
  QLineEdit* UserName() const { return m_user; }
  QLineEdit* GoodsName() const { return m_name; }
  QLineEdit* GoodsCode() const { return m_code; }
  QLineEdit* GoodsPY() const { return m_py; }
  QComboBox* GoodsType() const { return m_type; }
  QDateEdit* BeginDate() const { return m_beginDate; }
  QTimeEdit* BeginTime() const { return m_beginTime; }
  QDateEdit* EndDate() const { return m_endDate; }
  QTimeEdit* EndTime() const { return m_endTime; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* m_user = nullptr;
  QLineEdit* m_name = nullptr;
  QLineEdit* m_code = nullptr;
  QLineEdit* m_py = nullptr;
  QComboBox* m_type = nullptr;
  QDateEdit* m_beginDate = nullptr;
  QTimeEdit* m_beginTime = nullptr;
  QDateEdit* m_endDate = nullptr;
  QTimeEdit* m_endTime = nullptr;
  QTreeWidget* m_list = nullptr;
};

}  // namespace quorvan::console
