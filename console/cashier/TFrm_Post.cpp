/*
 * Runs the cashier's shift hand-over window on top of a THandOver model. The window builds its
 * widgets once, and on its first show it displays a wait label while a single-shot timer runs the
 * load. The load pulls goods, sales and the shift record through the function members, fills the
 * model and mirrors it into the list and the labels. Key releases from the list, the money edits,
 * the remark and the shift combo come through one event filter as virtual-key codes, which either
 * count stock or move focus. m_quiet keeps the window's own text changes from being read back as
 * typing. Posting checks the model, sends its values and closes the window, and closing clears
 * everything so the next show loads again.
 */
#include "console/cashier/TFrm_Post.h"

#include "common/ui/Captions.h"
#include "common/ui/PlainMessageBox.h"
#include "common/ui/TWindowDrag.h"
#include "console/TConsoleHelpers.h"
#include "console/TUserHintWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan::console {

namespace {

// These are Windows virtual-key codes, and they must match the codes THandOver::CountKey tests for
// erasing and for digits.
constexpr int kBackspace = 8;
constexpr int kDelete = 46;
constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kUp = 38;
constexpr int kDown = 40;
// The hidden "无" column is given no width; it only carries each item's model index.
constexpr int kNoneWidth = 0;
constexpr int kNameWidth = 160;
constexpr int kNumberWidth = 80;

// fromStdString reads the bytes as UTF-8, so web-service text in any script shows unchanged.
QString u(const std::string& text) { return QString::fromStdString(text); }

// Maps a Qt key to the virtual-key code the model uses. Top-row digits keep Qt's codes 48..57,
// which equal the character codes. Keypad digits become 96..105, so keypad 7 gives 96 + 7 = 103.
// Any unmapped key gives 0, which CountKey rejects and the focus chain ignores.
int virtualKeyOf(const QKeyEvent* key) {
  const int k = key->key();
  const bool pad = key->modifiers().testFlag(Qt::KeypadModifier);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return pad ? 96 + (k - Qt::Key_0) : k;
  switch (k) {
    case Qt::Key_Backspace: return kBackspace;
    case Qt::Key_Delete: return kDelete;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kEnter;
    case Qt::Key_Escape: return kEsc;
    case Qt::Key_Up: return kUp;
    case Qt::Key_Down: return kDown;
    default: return 0;
  }
}

QLabel* valueLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // The shift's, operator's and counter's names come from the web service: shown as received.
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(90);
  return label;
}

}  // namespace

// The ShowBox and NowMs set here are defaults only, because every function member can be replaced
// after construction. The load timer is wired before the widgets exist, but it is only started
// from showEvent.
TFrm_Post::TFrm_Post(QWidget* parent) : QWidget(parent, Qt::Window) {
  // A left press on the window's own surface near its top moves it as a caption drag would.
  (new ui::TWindowDrag(this))->AddArea(this, QRect(0, 0, QWIDGETSIZE_MAX, kDragBand), true);
  setObjectName("TFrm_Post");
  setWindowTitle(QString::fromUtf8(ui::caption::kHandOver));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(245, 245, 245));
  setPalette(pal);
  ShowBox = [this](const QString& text, const QString& caption, bool error) {
    ui::ShowPlainMessage(this, error ? QMessageBox::Critical : QMessageBox::Information, caption, text);
  };
  // The clock is static, so every window shares one time base, and it starts on the first call.
  NowMs = [] {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    // Never 0, which stands for "no digit typed".
    return clock.elapsed() + 1;
  };
  // Running the load from a timer lets showEvent return first, so the wait label is painted before
  // the fetch callbacks run. When the timer fires, the list replaces the wait label.
  m_getInfo.setSingleShot(true);
  m_getInfo.setInterval(kGetInfoMs);
  connect(&m_getInfo, &QTimer::timeout, this, [this] {
    LoadHandOver();
    m_list->show();
    m_wait->hide();
  });
  buildWindow();
}

// Stops a load still pending so it cannot fire once the window is gone.
TFrm_Post::~TFrm_Post() { m_getInfo.stop(); }

// Builds four rows: the shift header, the list with the wait label in the same place, the money
// grid, and the remark with the two buttons. The list, the money edits, the remark and the combo
// get this window as their event filter, which is how their key releases reach the focus chain.
void TFrm_Post::buildWindow() {
  auto* column = new QVBoxLayout(this);
  auto* head = new QGridLayout;
  const auto caption = [this, head](const char* text, int row, int col) {
    head->addWidget(new QLabel(QString::fromUtf8(text), this), row, col, Qt::AlignRight);
  };
  caption("单号：", 0, 0);
  head->addWidget(m_id = valueLabel(this, "Lbl_Id"), 0, 1);
  caption("收银员：", 0, 2);
  head->addWidget(m_user = valueLabel(this, "Lbl_User"), 0, 3);
  caption("开始时间：", 0, 4);
  head->addWidget(m_beginTime = valueLabel(this, "Lbl_BeginTime"), 0, 5);
  caption("当前班次：", 1, 0);
  head->addWidget(m_nowClasses = valueLabel(this, "Lbl_NowClasses"), 1, 1);
  caption("下一班次：", 1, 2);
  m_next = new QComboBox(this);
  m_next->setObjectName("Cb_NextClasses");
  head->addWidget(m_next, 1, 3);
  caption("柜台：", 1, 4);
  head->addWidget(m_bar = valueLabel(this, "Lbl_Bar"), 1, 5);
  column->addLayout(head);

  // Each item keeps its model row index in kNone's UserRole, so sorting the items never loses the
  // link to the model. The stamp and goods id columns stay hidden.
  m_list = new QTreeWidget(this);
  m_list->setObjectName("Lv_List");
  m_list->setColumnCount(kColumnCount);
  m_list->setHeaderLabels({QString::fromUtf8("无"), QString::fromUtf8("排序"), QString::fromUtf8("名称"),
                           QString::fromUtf8("库存数量"), QString::fromUtf8("销售数量"), QString::fromUtf8("实际数量"),
                           QString::fromUtf8("销售金额"), QString::fromUtf8("单价"), "stamp", "goods_id"});
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setColumnWidth(kNone, kNoneWidth);
  m_list->setColumnHidden(kNone, true);
  m_list->setColumnWidth(kName, kNameWidth);
  for (int c = kStock; c <= kPrice; ++c) m_list->setColumnWidth(c, kNumberWidth);
  m_list->setColumnHidden(kStamp, true);
  m_list->setColumnHidden(kGoodsId, true);
  m_list->header()->setSectionsClickable(true);
  // Every header click re-sorts the list, and the sort direction flips each time.
  connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
  SetGradientHeader(m_list);
  m_list->installEventFilter(this);
  // The list and the wait label share the same stretch, and only one of them is visible at a time.
  m_wait = new QLabel(QString::fromUtf8("正在获取销售信息,请稍候..."), this);
  m_wait->setObjectName("Pnl_Wait");
  m_wait->setAlignment(Qt::AlignCenter);
  m_wait->setStyleSheet("background: rgb(255,255,225); border: 1px solid gray; font-size: 16px;");
  m_wait->hide();
  column->addWidget(m_list, 1);
  column->addWidget(m_wait, 1);

  auto* money = new QGridLayout;
  // Each entry holds the address of the member pointer, so the loop below can create a label and
  // store it in the matching member.
  struct Figure {
    const char* caption;
    QLabel** label;
    const char* name;
    int row, col;
  };
  const Figure figures[] = {{"上班存留", &m_upRemain, "Lbl_UpRemain", 0, 0}, {"本班收入", &m_income, "Lbl_Income", 0, 2},
                            {"本班结余", &m_surplus, "Lbl_Surplus", 0, 4},   {"存留款", &m_downRemain, "Lbl_DownRemain", 1, 2},
                            {"错帐", &m_error, "Lbl_Error", 1, 6}};
  for (const Figure& f : figures) {
    money->addWidget(new QLabel(QString::fromUtf8(f.caption), this), f.row, f.col, Qt::AlignRight);
    *f.label = valueLabel(this, f.name);
    (*f.label)->setStyleSheet("color: rgb(0,0,160); font-weight: bold;");
    money->addWidget(*f.label, f.row, f.col + 1);
  }
  struct Edit {
    const char* caption;
    THandOver::Money field;
    const char* name;
    int row, col;
  };
  // m_edits is indexed by THandOver::Money, so every model field finds its own edit.
  const Edit edits[] = {{"上缴款", THandOver::kHandIn, "Edt_HandIn", 1, 0},
                        {"实际金额", THandOver::kReality, "Edt_Reality", 1, 4},
                        {"上网收入", THandOver::kNetPlay, "Edt_NetPlay", 2, 0},
                        {"点卡收入", THandOver::kCard, "Edt_Card", 2, 2},
                        {"其他收入", THandOver::kOther, "Edt_Other", 2, 4}};
  for (const Edit& e : edits) {
    money->addWidget(new QLabel(QString::fromUtf8(e.caption), this), e.row, e.col, Qt::AlignRight);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(e.name);
    edit->setMaxLength(static_cast<int>(THandOver::kMaxMoneyChars));
    edit->installEventFilter(this);
    // The field is copied for the lambda because e is only a loop reference.
    const THandOver::Money field = e.field;
    // textChanged also fires for setText calls made by the window, and moneyEdited drops those
    // while m_quiet is set.
    connect(edit, &QLineEdit::textChanged, this, [this, field] { moneyEdited(field); });
    m_edits[e.field] = edit;
    money->addWidget(edit, e.row, e.col + 1);
  }
  // The total count label and its caption are hidden, but renderMoney still keeps m_sum up to
  // date.
  money->addWidget(new QLabel(QString::fromUtf8("总数量："), this), 0, 6, Qt::AlignRight);
  money->addWidget(m_sum = valueLabel(this, "Lbl_Sum"), 0, 7);
  money->itemAtPosition(0, 6)->widget()->hide();
  m_sum->hide();
  column->addLayout(money);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QString::fromUtf8("备注："), this));
  m_remark = new QLineEdit(this);
  m_remark->setObjectName("Edt_Remark");
  m_remark->installEventFilter(this);
  bottom->addWidget(m_remark, 1);
  m_post = new QPushButton(QString::fromUtf8("交班"), this);
  m_post->setObjectName("But_Post");
  m_exit = new QPushButton(QString::fromUtf8("退出"), this);
  m_exit->setObjectName("But_Exit");
  bottom->addWidget(m_post);
  bottom->addWidget(m_exit);
  column->addLayout(bottom);
  m_next->installEventFilter(this);
  connect(m_post, &QPushButton::clicked, this, [this] { But_PostClick(); });
  // Exit goes through close(), so closeEvent clears the window just as Esc does.
  connect(m_exit, &QPushButton::clicked, this, &QWidget::close);
  resize(820, 600);
}

// Does nothing when no ShowBox is set.
void TFrm_Post::box(const std::string& text, const char* caption, bool error) {
  if (ShowBox) ShowBox(u(text), QString::fromUtf8(caption), error);
}

void TFrm_Post::log(const std::string& text) {
  if (Log) Log("TFrm_Post", text);
}

// The fallback is 1 rather than 0, because a zero stamp means that no digit has been typed.
std::int64_t TFrm_Post::now() const { return NowMs ? NowMs() : 1; }

// True only between a show and the load timer firing.
bool TFrm_Post::Loading() const { return m_getInfo.isActive(); }

// m_loaded makes later show events, such as restoring from minimized, skip the reload; closeEvent
// clears it. The window centres on CentreOn: with CentreOn centred at (500,400) and its own rect
// centre at (410,300), it moves to (90,100).
void TFrm_Post::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_loaded) return;
  m_loaded = true;
  if (CentreOn) move(CentreOn->geometry().center() - rect().center());
  m_list->hide();
  m_wait->show();
  m_getInfo.start();
}

// Stops a load not yet run, then clears the fields and the model, and lets the next show load
// afresh.
void TFrm_Post::closeEvent(QCloseEvent* event) {
  m_getInfo.stop();
  m_loaded = false;
  ResetHandOver();
  QWidget::closeEvent(event);
}

// m_quiet is held for the whole load, so filling the money edits does not call EditMoney. Goods
// are fetched before sales, and a failure at either step shows an error and closes the window,
// which resets it. An unset callback counts as a failure.
void TFrm_Post::LoadHandOver() {
  m_quiet = true;
  m_list->clear();
  TGoodsTable goods;
  double upMoney = 0;
  if (!RefreshGoods || !RefreshGoods(goods, upMoney)) {
    m_quiet = false;
    box("获取商品信息失败，请检查网络或与产品供应商联系！", ui::caption::kFailed, true);
    close();
    return;
  }
  std::string sold;
  if (!GetSell || !GetSell(sold)) {
    m_quiet = false;
    box("统计销售商品信息失败，请产品供应商联系！", ui::caption::kFailed, true);
    close();
    return;
  }
  // Without a Shift callback, an empty shift record is used, which gives no shift labels and no
  // next shifts.
  const TWorkGroupInfo shift = Shift ? Shift() : TWorkGroupInfo{};
  m_model.Load(goods, upMoney, sold, shift, now());
  for (std::size_t i = 0; i < m_model.Rows().size(); ++i) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setData(kNone, Qt::UserRole, static_cast<int>(i));
    renderRow(item);
  }
  m_id->setText(u(shift.bill_code));
  m_user->setText(u(shift.bill_usernickname));
  m_beginTime->setText(u(shift.bill_begindate));
  m_nowClasses->setText(u(shift.relief_name));
  m_bar->setText(u(shift.market_name));
  m_next->clear();
  // Each combo item stores the shift id as its data, next to the name.
  for (const TNextShift& next : m_model.NextShifts()) m_next->addItem(u(next.name), next.id);
  // The model's -1 (no shifts) leaves the combo unselected, and CheckPost then reports
  // NoNextShift.
  m_next->setCurrentIndex(m_model.PreselectedShift());
  for (int f = 0; f < THandOver::kMoneyCount; ++f) m_edits[f]->setText(u(m_model.MoneyText(THandOver::Money(f))));
  renderMoney();
  m_quiet = false;
}

void TFrm_Post::renderRow(QTreeWidgetItem* item) {
  const int index = modelRow(item);
  if (index < 0) return;
  const THandOverRow& row = m_model.Rows()[index];
  item->setText(kOrder, QString::number(row.order));
  item->setText(kName, u(row.name));
  item->setText(kStock, QString::number(row.stock));
  item->setText(kSold, QString::number(row.sold));
  item->setText(kActual, u(row.actual));
  item->setText(kAmount, u(THandOver::Text(row.amount)));
  item->setText(kPrice, u(THandOver::Text(row.price)));
  item->setText(kStamp, QString::number(row.lastDigitMs));
  item->setText(kGoodsId, QString::number(row.goodsId));
}

// Saves and restores m_quiet, so it works both inside a quiet load and after typing. The reality
// edit is written only when its text differs from the model's, and the write happens while m_quiet
// is set. This means it does not mark reality as edited and does not move the cursor needlessly.
void TFrm_Post::renderMoney() {
  const bool wasQuiet = m_quiet;
  m_quiet = true;
  m_upRemain->setText(u(THandOver::Text(m_model.UpMoney())));
  m_income->setText(u(THandOver::Text(m_model.Income())));
  m_surplus->setText(u(THandOver::Text(m_model.Surplus())));
  m_downRemain->setText(u(THandOver::Text(m_model.DownRemain())));
  m_error->setText(u(THandOver::Text(m_model.Error())));
  m_sum->setText(QString::number(m_model.CountSum()));
  QLineEdit* reality = m_edits[THandOver::kReality];
  if (reality->text() != u(m_model.MoneyText(THandOver::kReality)))
    reality->setText(u(m_model.MoneyText(THandOver::kReality)));
  m_quiet = wasQuiet;
}

// The model normalises the typed text and returns what the edit should show. For example, "12.345"
// becomes "12.35" and "12a" falls back to the last valid text, and the edit is rewritten quietly
// to match. The cursor then goes to the end so typing continues there.
void TFrm_Post::moneyEdited(THandOver::Money field) {
  if (m_quiet) return;
  QLineEdit* edit = m_edits[field];
  const QString normal = u(m_model.EditMoney(field, edit->text().toStdString()));
  m_quiet = true;
  if (edit->text() != normal) edit->setText(normal);
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
  m_quiet = false;
  renderMoney();
}

// Returns -1 for a null item, an item without a stored index, or an index outside the model's
// rows, for example after a reset.
int TFrm_Post::modelRow(QTreeWidgetItem* item) const {
  if (!item) return -1;
  bool ok = false;
  const int index = item->data(kNone, Qt::UserRole).toInt(&ok);
  return ok && index >= 0 && index < static_cast<int>(m_model.Rows().size()) ? index : -1;
}

// Selects the first row when none is current, so counting keys have a row to act on.
void TFrm_Post::focusList() {
  m_list->setFocus();
  if (!m_list->currentItem() && m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
}

// Enter moves to the next row. On the last row, or with no rows, it jumps to the hand-in edit:
// with 3 rows and row 2 current, 2 + 1 is not below 3, so focus goes to hand-in. With no current
// item, Enter selects row 0. Any other key goes to CountKey, and the row and money are redrawn
// only when the model accepts the key.
void TFrm_Post::ListKeyUp(int key) {
  QTreeWidgetItem* item = m_list->currentItem();
  if (key == kEnter) {
    const int at = item ? m_list->indexOfTopLevelItem(item) : -1;
    if (at + 1 < m_list->topLevelItemCount()) m_list->setCurrentItem(m_list->topLevelItem(at + 1));
    else m_edits[THandOver::kHandIn]->setFocus();
    return;
  }
  if (key == kEsc) {
    close();
    return;
  }
  if (!item || !m_model.CountKey(modelRow(item), key, now())) return;
  renderRow(item);
  renderMoney();
}

// Esc closes from any filtered widget. Focus runs hand-in, reality, net play, card, other, remark,
// with Enter or Down going forward and Up going back. Up from hand-in returns to the list, and
// Enter in the remark posts. In the combo only Enter is taken, to jump to the list. Forward and
// back keys are consumed even where there is no next widget.
bool TFrm_Post::editKeyUp(QObject* watched, int key) {
  using M = THandOver;
  if (key == kEsc) {
    close();
    return true;
  }
  const bool forward = key == kEnter || key == kDown;
  const bool back = key == kUp;
  QWidget* next = nullptr;
  if (watched == m_next) {
    if (key == kEnter) focusList();
    return key == kEnter;
  }
  if (watched == m_edits[M::kHandIn]) {
    if (forward) next = m_edits[M::kReality];
    else if (back) focusList();
  } else if (watched == m_edits[M::kReality]) {
    next = forward ? m_edits[M::kNetPlay] : back ? m_edits[M::kHandIn] : nullptr;
  } else if (watched == m_edits[M::kNetPlay]) {
    next = forward ? m_edits[M::kCard] : back ? m_edits[M::kReality] : nullptr;
  } else if (watched == m_edits[M::kCard]) {
    next = forward ? m_edits[M::kOther] : back ? m_edits[M::kNetPlay] : nullptr;
  } else if (watched == m_edits[M::kOther]) {
    next = forward ? m_remark : back ? m_edits[M::kCard] : nullptr;
  } else if (watched == m_remark) {
    if (key == kEnter) But_PostClick();
    else if (back) next = m_edits[M::kOther];
  } else {
    return false;
  }
  if (next) next->setFocus();
  return forward || back;
}

// Only key releases are handled. Auto-repeats pass through, so a held key never counts more than
// once. Every release in the list is consumed.
bool TFrm_Post::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyRelease) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->isAutoRepeat()) return false;
  const int vk = virtualKeyOf(key);
  if (watched == m_list) {
    ListKeyUp(vk);
    return true;
  }
  return editKeyUp(watched, vk) || QWidget::eventFilter(watched, event);
}

// Takes all items out, stable-sorts them and puts them back, so the model indexes stay with their
// items. kNone keeps the current order and kName compares as text, while every other column
// compares as numbers. The direction flag flips after every call, including a kNone call.
void TFrm_Post::SortByColumn(int column) {
  QList<QTreeWidgetItem*> items;
  while (m_list->topLevelItemCount() > 0) items.append(m_list->takeTopLevelItem(0));
  const bool numeric = column != kNone && column != kName;
  const bool ascending = m_ascending;
  std::stable_sort(items.begin(), items.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    if (column == kNone) return false;
    return console::SortByColumn(a, b, column, numeric, ascending) < 0;
  });
  m_list->addTopLevelItems(items);
  m_ascending = !m_ascending;
}

// The values are copied from the model before close(), because closeEvent resets the model. The
// print URL opens only when the reply's print type is kPrintInBrowser and OpenUrl is set.
// HandedOver runs last, after the window has closed.
void TFrm_Post::But_PostClick() {
  std::string message;
  const THandOver::Check check = m_model.CheckPost(m_next->currentIndex(), message);
  if (check != THandOver::Check::Ok) {
    box(message, ui::caption::kHint, false);
    if (check == THandOver::Check::NoNextShift) m_next->setFocus();
    return;
  }
  const THandOverValues values = m_model.Values(m_next->currentIndex(), m_remark->text().toStdString());
  std::string printUrl;
  int printType = 0;
  // A missing PostHandOver counts as a refusal, and the window stays open so the operator can
  // retry.
  if (!PostHandOver || !PostHandOver(values, printUrl, printType)) {
    log("the hand-over of shift " + values.billCode + " was refused or not answered");
    box("交班失败，请重试！", ui::caption::kHint, true);
    return;
  }
  log("shift " + values.billCode + " handed over to shift " + std::to_string(values.nextRelief) + ", print type " +
      std::to_string(printType));
  box("交班成功！", ui::caption::kHint, false);
  close();
  if (printType == THandOver::kPrintInBrowser && OpenUrl) OpenUrl(u(printUrl));
  if (HandedOver) HandedOver();
}

// Clearing the edits under m_quiet keeps their empty text from being written into the model, and
// the model is then reset anyway.
void TFrm_Post::ResetHandOver() {
  m_quiet = true;
  for (QLabel* label : {m_id, m_user, m_beginTime, m_nowClasses, m_bar, m_upRemain, m_income, m_surplus, m_downRemain,
                        m_error, m_sum})
    label->clear();
  for (QLineEdit* edit : m_edits) edit->clear();
  m_remark->clear();
  m_next->clear();
  m_list->clear();
  m_model.Reset();
  m_quiet = false;
}

}  // namespace quorvan::console
