/*
 * Builds the sales history window: filter fields, a time span that defaults to today's whole day,
 * and a result list. When the query button is clicked, Filter() collects the fields,
 * TSalesQuery::QueryJson turns them into the request, and SelectSell sends it and fills the reply.
 * TSalesQuery::ReadReply then yields the rows and totals, which are listed with a blank row and a
 * totals row beneath. Failures go to ShowFailure and Log, and CentreOn, when set, places the
 * window over that widget each time it is shown.
 */
#include "console/cashier/TFrm_PosSelect.h"

#include "common/ui/Captions.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvan::console {

namespace {

// One count drives the header, the column widths and the seven texts set on each result row.
constexpr int kColumnCount = 7;
// Column widths that fit the smallest window.
constexpr int kColumnWidths[] = {165, 80, 140, 140, 60, 70, 80};

QString u(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TFrm_PosSelect::TFrm_PosSelect(const std::vector<std::string>& goodsClasses, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setObjectName("TFrm_PosSelect");
  setWindowTitle(QString::fromUtf8("销售历史信息"));
  setMinimumSize(kMinWidth, kMinHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(245, 245, 245));
  setPalette(pal);
  // The default failure box is a critical message box; it can be replaced.
  ShowFailure = [this](const QString& text, const QString& caption) {
    QMessageBox::critical(this, caption, text);
  };

  auto* column = new QVBoxLayout(this);
  auto* filters = new QGridLayout;
  const auto edit = [this, filters](const char* caption, const char* name, int row, int col) {
    filters->addWidget(new QLabel(QString::fromUtf8(caption), this), row, col, Qt::AlignRight);
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    filters->addWidget(e, row, col + 1);
    return e;
  };
  m_user = edit("操作人：", "Edt_UserName", 0, 0);
  m_name = edit("商品名称：", "Edt_GoodsName", 0, 2);
  m_code = edit("条形码：", "Edt_GoodsCode", 0, 4);
  m_py = edit("拼音码：", "Edt_GoodsPY", 1, 0);
  filters->addWidget(new QLabel(QString::fromUtf8("商品类型："), this), 1, 2, Qt::AlignRight);
  m_type = new QComboBox(this);
  m_type->setObjectName("Cb_GoodsType");
  for (const std::string& c : goodsClasses) m_type->addItem(u(c));
  // With no goods classes, nothing is selected, so Filter() sends an empty goods type.
  m_type->setCurrentIndex(goodsClasses.empty() ? -1 : 0);
  filters->addWidget(m_type, 1, 3);

  auto* span = new QHBoxLayout;
  span->addWidget(new QLabel(QString::fromUtf8("时间段："), this));
  const QDate today = QDate::currentDate();
  m_beginDate = new QDateEdit(today, this);
  m_beginDate->setObjectName("Dtp_BeginDate");
  m_beginDate->setDisplayFormat("yyyy-MM-dd");
  m_beginTime = new QTimeEdit(QTime(0, 0, 0), this);
  m_beginTime->setObjectName("Dtp_BeginTime");
  m_beginTime->setDisplayFormat("HH:mm:ss");
  m_endDate = new QDateEdit(today, this);
  m_endDate->setObjectName("Dtp_EndDate");
  m_endDate->setDisplayFormat("yyyy-MM-dd");
  // The default span runs from 00:00:00 to 23:59:59 of the current date.
  m_endTime = new QTimeEdit(QTime(23, 59, 59), this);
  m_endTime->setObjectName("Dtp_EndTime");
  m_endTime->setDisplayFormat("HH:mm:ss");
  span->addWidget(m_beginDate);
  span->addWidget(m_beginTime);
  span->addWidget(new QLabel(QString::fromUtf8("到"), this));
  span->addWidget(m_endDate);
  span->addWidget(m_endTime);
  auto* select = new QPushButton(QString::fromUtf8("查询"), this);
  select->setObjectName("But_Select");
  span->addStretch();
  span->addWidget(select);
  connect(select, &QPushButton::clicked, this, [this] { But_SelectClick(); });
  column->addLayout(filters);
  column->addLayout(span);

  m_list = new QTreeWidget(this);
  m_list->setObjectName("Lv_SelectSell");
  m_list->setColumnCount(kColumnCount);
  m_list->setHeaderLabels({QString::fromUtf8("单号"), QString::fromUtf8("操作人"), QString::fromUtf8("销售时间"),
                           QString::fromUtf8("商品名称"), QString::fromUtf8("数量"), QString::fromUtf8("售价"),
                           QString::fromUtf8("小计")});
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int c = 0; c < kColumnCount; ++c) m_list->setColumnWidth(c, kColumnWidths[c]);
  column->addWidget(m_list, 1);
  resize(kMinWidth, kMinHeight);
}

void TFrm_PosSelect::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Aligns the two centres: for a 780×580 window, rect().center() is (389,289), so a CentreOn
  // centre of (500,400) moves the window to (111,111).
  if (CentreOn) move(CentreOn->geometry().center() - rect().center());
}

// The counter id is 0 when CounterId is unset; each text field is passed as typed, empty ones
// included.
TSalesFilter TFrm_PosSelect::Filter() const {
  TSalesFilter f;
  f.counterId = CounterId ? CounterId() : 0;
  f.user = m_user->text().toStdString();
  f.goodsName = m_name->text().toStdString();
  f.goodsCode = m_code->text().toStdString();
  f.goodsPY = m_py->text().toStdString();
  f.goodsType = m_type->currentText().toStdString();
  f.begin = QDateTime(m_beginDate->date(), m_beginTime->time());
  f.end = QDateTime(m_endDate->date(), m_endTime->time());
  return f;
}

void TFrm_PosSelect::But_SelectClick() {
  const std::string json = TSalesQuery::QueryJson(Filter());
  std::string reply;
  // A missing or failed SelectSell shows the failure and leaves the previous results in the list.
  if (!SelectSell || !SelectSell(json, reply)) {
    if (ShowFailure)
      ShowFailure(QString::fromUtf8("查询信息失败，请重试或与软件供应商联系！"), QString::fromUtf8(ui::caption::kFailed));
    return;
  }
  m_list->clear();
  std::vector<TSalesRow> rows;
  long long countTotal = 0;
  double sumTotal = 0;
  // A reply that cannot be read is only logged; whatever rows came out of it are still listed.
  if (!TSalesQuery::ReadReply(reply, rows, countTotal, sumTotal) && Log)
    Log("TFrm_PosSelect.But_SelectClick", "the sales reply is no JSON object");
  for (const TSalesRow& r : rows) {
    auto* item = new QTreeWidgetItem(m_list);
    const std::string texts[kColumnCount] = {r.id, r.userName, r.sellTime, r.goodsName, r.count, r.price, r.sum};
    for (int c = 0; c < kColumnCount; ++c) item->setText(c, u(texts[c]));
  }
  // The separator row and the totals row are added only when there is at least one row.
  if (rows.empty()) return;
  new QTreeWidgetItem(m_list);
  auto* totals = new QTreeWidgetItem(m_list);
  totals->setText(3, QString::fromUtf8("数量合计："));
  totals->setText(4, QString::number(countTotal));
  totals->setText(5, QString::fromUtf8("金额合计："));
  char sum[64];
  // The sum is shown with two decimals, so 12.5 becomes "12.50".
  std::snprintf(sum, sizeof sum, "%.2f", sumTotal);
  totals->setText(6, QString::fromLatin1(sum));
}

}  // namespace quorvan::console
