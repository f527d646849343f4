/*
 * Runs the cashier desk widget: it draws the state of a TCashierSale object, turns key releases
 * and hint-label clicks into virtual-key codes for that object, and drives the serial barcode
 * scanner through the desk's modes. The sale object reaches the widget only through the Hooks set
 * in the constructor, and the widget reaches the console only through its function members, each
 * of which may be unset. After each key, the widget starts any wait timer the sale reports as
 * running and then calls render(), which rebuilds every panel and list from the sale. Mode changes
 * close and reopen serial ports, and a pending one-second return to sales checks the mode before
 * it acts.
 */
#include "console/cashier/TFrm_Cashier.h"

#include "common/ui/Captions.h"
#include "common/ui/PlainMessageBox.h"
#include "console/TGoodsTable.h"
#include "console/cashier/TScannerPort.h"
#include "platform/IniFile.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSerialPortInfo>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan::console {

namespace {

// The desk's preferred size; resizeEvent shrinks it only down to its layout's minimum size hint.
constexpr int kMainWidth = 780;
constexpr int kMainHeight = 540;
// The choice panel's size; it is drawn above the code input, overlapping it by kSelectOverlap
// pixels.
constexpr int kSelectWidth = 240;
constexpr int kSelectHeight = 180;
constexpr int kSelectOverlap = 2;

QString u(const std::string& text) { return QString::fromStdString(text); }

// Joined with newlines into the m_help label, which render() shows while the sale reports
// HelpShown().
const char* const kHelpLines[] = {
    "按键说明：",
    "",
    "小键盘 +     打开编号输入小窗口",
    "小键盘 *     *表示数量相乘,如输入*2,将当前的商品数量*2",
    "小键盘 -     删除当前商品条目",
    "Delete       撤销当前商品条目的销售数量",
    "Enter        确认销售",
    "ESC          返回上一级窗口",
    "↑↓         上下移动光标",
    "",
    "按任意键退出......",
};

// Puts a caption in row 0 and a large green-on-black "0.00" value label in row 1 of the given grid
// column, and returns the value label for render() to fill.
QLabel* figurePanel(QWidget* parent, const char* name, const char* caption, QGridLayout* grid, int column) {
  auto* title = new QLabel(QString::fromUtf8(caption), parent);
  title->setAlignment(Qt::AlignCenter);
  auto* value = new QLabel("0.00", parent);
  value->setObjectName(name);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setStyleSheet("background: black; color: rgb(0,255,0); font-size: 28px; font-weight: bold; padding: 4px;");
  grid->addWidget(title, 0, column);
  grid->addWidget(value, 1, column);
  return value;
}

// Adds a caption and then a white value label to the row; the value takes the row's stretch
// (factor 1).
QLabel* textPanel(QWidget* parent, const char* name, const char* caption, QHBoxLayout* row) {
  row->addWidget(new QLabel(QString::fromUtf8(caption), parent));
  auto* value = new QLabel(parent);
  value->setObjectName(name);
  // Order numbers, states and typed codes: shown as they are.
  value->setTextFormat(Qt::PlainText);
  value->setFrameShape(QFrame::StyledPanel);
  value->setMinimumWidth(120);
  value->setStyleSheet("background: white; padding: 2px;");
  row->addWidget(value, 1);
  return value;
}

// Milliseconds since the first call: the static timer starts on that call, so the first result is
// about 0 and later results only grow.
std::int64_t monotonicMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

}  // namespace

// Order matters: the sale is created before buildWindow and render, which read it, and the hooks
// call ShowBox and the other members lazily, so those can be assigned after the hooks exist.
TFrm_Cashier::TFrm_Cashier(TGoodsTable& goods, std::filesystem::path iniFile, QWidget* parent)
    : QWidget(parent), m_goods(goods), m_iniFile(std::move(iniFile)), m_scanner(new TScannerPort(this)) {
  setObjectName("TFrm_Cashier");
  setWindowTitle(QString::fromUtf8("收银系统"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(245, 245, 245));
  setPalette(pal);

  TCashierSale::Hooks hooks;
  hooks.tickMs = monotonicMs;
  // Two-digit year down to milliseconds, 15 digits with no separators.
  hooks.localStamp = [] { return QDateTime::currentDateTime().toString("yyMMddHHmmsszzz").toStdString(); };
  // An unset SendSale counts as a failed send.
  hooks.sendSale = [this](const std::string& json) { return SendSale && SendSale(json); };
  // The kFailed caption makes the default ShowBox use the error icon.
  hooks.showError = [this](const std::string& text) {
    if (ShowBox) ShowBox(u(text), QString::fromUtf8(ui::caption::kFailed));
  };
  hooks.showSalesQuery = [this] {
    if (ShowSalesQuery) ShowSalesQuery();
  };
  hooks.enterPortProbe = [this] { EnterPortProbeMode(); };
  hooks.enterBarcodeKeyboard = [this] { EnterBarcodeKeyboardMode(); };
  // The message is shown at once; the switch to sales waits kModePauseMs and is dropped if the
  // mode changed in the meantime.
  hooks.leaveBarcodeKeyboard = [this] {
    showMode(QString::fromUtf8("进入商品销售模式"));
    QTimer::singleShot(kModePauseMs, this, [this] {
      if (m_sale->Mode() == TCashierMode::BarcodeKeyboard) EnterSalesMode();
    });
  };
  hooks.refreshStock = [this] { RefreshStock(); };
  hooks.enterSales = [this] { EnterSalesMode(); };
  m_sale = std::make_unique<TCashierSale>(m_goods, std::move(hooks));

  // Picks the Critical icon only when the caption equals kFailed; any other caption gives a box
  // with no icon.
  ShowBox = [this](const QString& text, const QString& caption) {
    ui::ShowPlainMessage(this, caption == QString::fromUtf8(ui::caption::kFailed) ? QMessageBox::Critical : QMessageBox::NoIcon,
                         caption, text);
  };
  Ask = [this](const QString& text, const QString& caption) {
    return QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  // Each port is listed by its system location, the name later passed to TScannerPort::Open and
  // written as ComPort.
  ListPorts = [] {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) names.push_back(info.systemLocation().toStdString());
    return names;
  };
  m_scanner->CodeScanned = [this](const std::string& code) { HandleScannedCode(code); };
  m_scanner->Log = [this](const std::string& source, const std::string& text) { log(source, text); };

  // Ticks the sale every 100 ms, re-rendering so the countdown shows, and stops once TickWaitCount
  // returns false; startTimers restarts it.
  m_waitCount.setInterval(kWaitTickMs);
  connect(&m_waitCount, &QTimer::timeout, this, [this] {
    if (!m_sale->TickWaitCount()) m_waitCount.stop();
    render();
  });
  // Ticks on the same 100 ms period but does not render; it stops when TickWaitInMoney returns
  // false.
  m_waitInMoney.setInterval(kWaitTickMs);
  connect(&m_waitInMoney, &QTimer::timeout, this, [this] {
    if (!m_sale->TickWaitInMoney()) m_waitInMoney.stop();
  });
  // Single-shot: 100 ms after a probe question is answered, it returns the desk to sales mode.
  m_waitInWork.setInterval(kWaitInWorkMs);
  m_waitInWork.setSingleShot(true);
  connect(&m_waitInWork, &QTimer::timeout, this, [this] { EnterSalesMode(); });

  buildWindow();
  // Installed on the whole application so that key releases reach the desk even when a child
  // widget has focus; eventFilter narrows them to this widget's tree.
  qApp->installEventFilter(this);
  render();
}

// Stops the application-wide filter and closes and schedules deletion of any ports left from a
// port probe.
TFrm_Cashier::~TFrm_Cashier() {
  qApp->removeEventFilter(this);
  FreeProbePorts();
}

void TFrm_Cashier::buildWindow() {
  m_main = new QWidget(this);
  m_main->setObjectName("Pnl_Main");
  m_main->resize(kMainWidth, kMainHeight);
  auto* column = new QVBoxLayout(m_main);

  auto* figures = new QGridLayout;
  m_receivable = figurePanel(m_main, "Pnl_Receivable", "应收", figures, 0);
  m_in = figurePanel(m_main, "Pnl_In", "交款", figures, 1);
  m_out = figurePanel(m_main, "Pnl_Out", "找零", figures, 2);
  column->addLayout(figures);

  auto* infoRow = new QHBoxLayout;
  m_id = textPanel(m_main, "Pnl_Id", "单号", infoRow);
  m_status = textPanel(m_main, "Pnl_Status", "当前状态", infoRow);
  column->addLayout(infoRow);

  m_list = new QTreeWidget(m_main);
  m_list->setObjectName("Lv_List");
  // Nine columns but seven captions: columns 7 and 8 are hidden and hold each row's letter and
  // classe.
  m_list->setColumnCount(9);
  // The list's own header, so that each caption sits over its column.
  QStringList heads;
  for (const char* h : {"序号", "名称", "编号", "数量", "单价", "小计", "条码"}) heads << QString::fromUtf8(h);
  m_list->setHeaderLabels(heads);
  m_list->header()->setSectionsClickable(false);
  m_list->setRootIsDecorated(false);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setColumnHidden(7, true);
  m_list->setColumnHidden(8, true);
  m_list->setColumnWidth(0, 50);
  m_list->setColumnWidth(1, 200);
  column->addWidget(m_list, 1);

  auto* inputRow = new QHBoxLayout;
  m_input = textPanel(m_main, "Pnl_Input", "输入编号", inputRow);
  column->addLayout(inputRow);

  // A child of the page rather than of m_main, so resizeEvent centres it over the whole page.
  m_mode = new QLabel(this);
  m_mode->setObjectName("Pnl_Mode");
  m_mode->setAlignment(Qt::AlignCenter);
  m_mode->setStyleSheet("background: rgb(255,255,225); border: 1px solid gray; font-size: 16px; padding: 12px;");
  m_mode->resize(460, 80);
  m_mode->hide();

  auto* hints = new QHBoxLayout;
  struct Hint {
    const char* text;
    int tag;
  };
  // Each tag is the virtual-key code its label stands for (kF3 is compared below), and eventFilter
  // passes it to KeyUp on a click.
  for (const Hint& h : {Hint{"F1:按键说明", 112}, Hint{"F2:端口检测", 113}, Hint{"F3:商品管理模式", 114},
                        Hint{"F4:更新商品库存", 115}, Hint{"F5:查询历史信息", 116}}) {
    auto* label = new QLabel(QString::fromUtf8("<u>") + QString::fromUtf8(h.text) + "</u>", m_main);
    label->setProperty("Tag", h.tag);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
    if (h.tag == TCashierSale::kF3) {
      label->setObjectName("Lbl_F3");
      m_f3 = label;
    }
    hints->addWidget(label);
  }
  column->addLayout(hints);

  // Placed by hand, not by the column layout: render() moves it over the input row each time.
  m_selectPanel = new QWidget(m_main);
  m_selectPanel->setObjectName("Pnl_Select");
  m_selectPanel->resize(kSelectWidth, kSelectHeight);
  auto* selectLayout = new QVBoxLayout(m_selectPanel);
  selectLayout->setContentsMargins(0, 0, 0, 0);
  m_select = new QTreeWidget(m_selectPanel);
  m_select->setObjectName("Lv_Select");
  m_select->setColumnCount(6);
  m_select->setHeaderHidden(true);
  m_select->setRootIsDecorated(false);
  m_select->setFocusPolicy(Qt::NoFocus);
  m_select->setColumnWidth(0, 150);
  m_select->setColumnWidth(1, 70);
  for (int c = 2; c < 6; ++c) m_select->setColumnHidden(c, true);
  selectLayout->addWidget(m_select);
  m_selectPanel->hide();

  m_help = new QLabel(this);
  m_help->setObjectName("Pnl_Help");
  QStringList lines;
  for (const char* line : kHelpLines) lines << QString::fromUtf8(line);
  m_help->setText(lines.join('\n'));
  m_help->setStyleSheet("background: rgb(255,255,225); border: 1px solid gray; padding: 12px; font-family: monospace;");
  m_help->adjustSize();
  m_help->hide();
}

void TFrm_Cashier::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The desk keeps its size where the page has room for it; where it has not (the console's first
  // size, its bottom bar in two rows) the sale list gives up the height, so that no caption, panel
  // or hint is cut off at the page's edges.
  const QSize least = m_main->minimumSizeHint();
  // For a page of 700×600 with a smaller minimum hint, the desk becomes min(780,700) = 700 wide
  // and min(540,600) = 540 high.
  m_main->resize(std::max(least.width(), std::min(kMainWidth, width())),
                 std::max(least.height(), std::min(kMainHeight, height())));
  // In the 700×600 example, the desk is moved to ((700−700)/2, (600−540)/2) = (0, 30).
  const auto centre = [this](QWidget* w) { w->move((width() - w->width()) / 2, (height() - w->height()) / 2); };
  centre(m_main);
  centre(m_mode);
  centre(m_help);
}

void TFrm_Cashier::log(const std::string& source, const std::string& text) {
  if (Log) Log(source, text);
}

// Digits and letters keep their Qt codes, which equal the Windows codes for '0'–'9' and 'A'–'Z';
// keypad digits become 96 + digit, so keypad 7 gives 103.
int TFrm_Cashier::VirtualKeyOf(int qtKey, bool keypad) {
  using K = TCashierSale;
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return keypad ? 96 + (qtKey - Qt::Key_0) : qtKey;
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;
  switch (qtKey) {
    case Qt::Key_Backspace: return K::kBackspace;
    case Qt::Key_Return:
    case Qt::Key_Enter: return K::kEnter;
    case Qt::Key_Escape: return K::kEsc;
    case Qt::Key_Up: return K::kUp;
    case Qt::Key_Down: return K::kDown;
    case Qt::Key_Delete: return K::kDelete;
    // A star or minus outside the keypad returns 0 and is dropped.
    case Qt::Key_Asterisk: return keypad ? K::kPadMultiply : 0;
    case Qt::Key_Minus: return keypad ? K::kPadMinus : 0;
    // The period gives two different codes, depending on whether it comes from the keypad.
    case Qt::Key_Period: return keypad ? K::kPadDecimal : K::kPeriod;
    case Qt::Key_F1: return K::kF1;
    case Qt::Key_F2: return K::kF2;
    case Qt::Key_F3: return K::kF3;
    case Qt::Key_F4: return K::kF4;
    case Qt::Key_F5: return K::kF5;
    default: return 0;
  }
}

bool TFrm_Cashier::eventFilter(QObject* watched, QEvent* event) {
  // Only labels that carry a Tag and sit directly in m_main, which are the hint labels, are
  // handled here, and their release is consumed.
  if (event->type() == QEvent::MouseButtonRelease && watched->property("Tag").isValid() &&
      watched->parent() == m_main) {
    // A click on a hint label acts like its key, after the click itself is done.
    const int key = watched->property("Tag").toInt();
    // Queued, so KeyUp runs after the click has been fully delivered rather than inside the mouse
    // event.
    QMetaObject::invokeMethod(this, [this, key] { KeyUp(key); }, Qt::QueuedConnection);
    return true;
  }
  if (event->type() != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Key releases outside this widget and its descendants go on unchanged.
  if (!widget || (widget != this && !isAncestorOf(widget))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Held keys act once: repeated releases are consumed without calling KeyUp.
  if (key->isAutoRepeat()) return true;
  const int vk = VirtualKeyOf(key->key(), key->modifiers().testFlag(Qt::KeypadModifier));
  if (vk != 0) KeyUp(vk);
  // Every key release inside the desk is consumed, even when it maps to 0 and does nothing.
  return true;
}

// The sale handles the key first, so startTimers and render see the state the key left behind.
void TFrm_Cashier::KeyUp(int key) {
  m_sale->KeyUp(key);
  startTimers();
  render();
}

// Starts only the timers that are not already active, so a running countdown is not restarted by
// further keys.
void TFrm_Cashier::startTimers() {
  if (m_sale->WaitCountRunning() && !m_waitCount.isActive()) m_waitCount.start();
  if (m_sale->WaitInMoneyRunning() && !m_waitInMoney.isActive()) m_waitInMoney.start();
}

void TFrm_Cashier::render() {
  const TCashierSale& s = *m_sale;
  m_receivable->setText(u(s.DueText()));
  m_in->setText(u(s.PaidText()));
  m_out->setText(u(s.ChangeText()));
  // The whole style sheet is set again each time, so the paid amount turns yellow while
  // PaidHighlighted() holds and back to green after.
  m_in->setStyleSheet(QString("background: black; font-size: 28px; font-weight: bold; padding: 4px; color: %1;")
                          .arg(s.PaidHighlighted() ? "rgb(255,255,0)" : "rgb(0,255,0)"));
  m_id->setText(u(s.OrderNumber()));
  m_status->setText(u(s.Status()));
  m_input->setText(u(s.Typed()));

  // Both lists are cleared and rebuilt on every render; row numbers start at 1.
  m_list->clear();
  int number = 0;
  for (const TSaleRow& row : s.Rows()) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, QString::number(++number));
    item->setText(1, u(row.name));
    item->setText(2, QString::number(row.goodsId));
    item->setText(3, QString::number(row.count));
    item->setText(4, u(TCashierSale::Money(row.price)));
    item->setText(5, u(TCashierSale::Money(row.subtotal)));
    item->setText(6, u(row.barcode));
    item->setText(7, u(row.letter));
    item->setText(8, u(row.classe));
  }
  // A current row of -1 or past the end leaves the list's selection as it was after clear.
  if (s.CurrentRow() >= 0 && s.CurrentRow() < m_list->topLevelItemCount())
    m_list->setCurrentItem(m_list->topLevelItem(s.CurrentRow()));

  m_select->clear();
  for (const TChoiceRow& c : s.Choices()) {
    auto* item = new QTreeWidgetItem(m_select);
    item->setText(0, u(c.name));
    item->setText(1, u(TCashierSale::Money(c.price)));
    item->setText(2, QString::number(c.goodsId));
    item->setText(3, u(c.barcode));
    item->setText(4, u(c.letter));
    item->setText(5, u(c.classe));
  }
  if (s.CurrentChoice() >= 0 && s.CurrentChoice() < m_select->topLevelItemCount())
    m_select->setCurrentItem(m_select->topLevelItem(s.CurrentChoice()));
  // The choice panel's bottom edge is placed 2 pixels below the top of the input row, in m_main's
  // coordinates.
  const QPoint inputTop = m_input->mapTo(m_main, QPoint(0, 0));
  m_selectPanel->move(inputTop.x(), inputTop.y() - m_selectPanel->height() + kSelectOverlap);
  m_selectPanel->setVisible(s.ChoiceShown());
  if (s.ChoiceShown()) m_selectPanel->raise();

  m_help->setVisible(s.HelpShown());
  if (s.HelpShown()) m_help->raise();
}

void TFrm_Cashier::showMode(const QString& text) {
  m_mode->setText(text);
  m_mode->show();
  m_mode->raise();
}

QString TFrm_Cashier::ModeText() const { return m_mode->text(); }
bool TFrm_Cashier::ModeShown() const { return m_mode->isVisible(); }
// Removes the underline tags that the label's text carries.
QString TFrm_Cashier::F3Text() const { return m_f3->text().remove("<u>").remove("</u>"); }
bool TFrm_Cashier::ScannerOpen() const { return m_scanner->IsOpen(); }

void TFrm_Cashier::ResetBeforeLogin() {
  m_sale->ResetBeforeLogin();
  render();
}

// The seller is set before the sale starts, so the start sees it.
void TFrm_Cashier::StartAfterLogin(const TSaleSeller& seller) {
  m_sale->SetSeller(seller);
  m_sale->StartAfterLogin();
  render();
}

void TFrm_Cashier::ShowHandOver() {
  if (ShowHandOverWindow) ShowHandOverWindow();
}

// Only sales mode and barcode keyboard mode use a code from the main scanner; in the other modes
// it is ignored.
void TFrm_Cashier::HandleScannedCode(const std::string& code) {
  // A bare line end carries no code.
  if (code.empty()) return;
  if (m_sale->Mode() == TCashierMode::Sales) {
    m_sale->SetSaleState(TSaleState::AddingGoods);
    m_sale->TypedText() = code;
    // With exactly one match, the goods are added and the sale moves on to payment. Otherwise the
    // code stays typed in the adding state, for the cashier to pick from.
    if (m_sale->SearchGoods() == 1) {
      m_sale->AddChosenGoods();
      m_sale->SetSaleState(TSaleState::AwaitingPayment);
    }
    render();
    if (Activated) Activated();
  } else if (m_sale->Mode() == TCashierMode::BarcodeKeyboard) {
    // Typed as keys into whatever window has the focus, without a line end.
    std::string why;
    // An unset TypeText is logged as "no keyboard"; a failed one is logged with its reason.
    if (!TypeText || !TypeText(code, &why))
      log("TFrm_Cashier.TypeCodeAsKeys", "the scanned code could not be typed: " + (TypeText ? why : "no keyboard"));
  }
}

// Reads the settings from the ini file on every call; when no port is configured, the scanner
// stays closed and no message is shown.
void TFrm_Cashier::OpenScannerPort() {
  const TComSettings settings = TComSettings::Read(m_iniFile);
  if (!settings.configured) return;
  std::string why;
  if (!m_scanner->Open(settings.portName, settings, &why)) {
    log("TFrm_Cashier.OpenScannerPort", "cannot open " + settings.portName + ": " + why);
    // A plain message box: the program's title is its caption.
    if (ShowBox)
      ShowBox(QString::fromUtf8("打开串口") + u(settings.portName) + QString::fromUtf8("失败，请与技术人员联系！"),
              QString::fromUtf8(ui::caption::kConsole));
  }
}

// The handler is cleared before Close so the port does not call back into probing while it is
// freed. deleteLater defers the deletion to the event loop.
void TFrm_Cashier::FreeProbePorts() {
  for (TScannerPort* port : m_probePorts) {
    port->CodeScanned = nullptr;
    port->Close();
    port->deleteLater();
  }
  m_probePorts.clear();
}

// Closing and then reopening the scanner makes any ComPort just written by probeCode take effect,
// because OpenScannerPort reads the ini file again.
void TFrm_Cashier::EnterSalesMode() {
  m_sale->SetMode(TCashierMode::Sales);
  m_f3->setText(QString::fromUtf8("<u>F3:商品销售模式</u>"));
  m_mode->hide();
  FreeProbePorts();
  m_scanner->Close();
  OpenScannerPort();
  render();
}

void TFrm_Cashier::EnterBarcodeKeyboardMode() {
  m_sale->SetMode(TCashierMode::BarcodeKeyboard);
  m_f3->setText(QString::fromUtf8("<u>F3:商品管理模式</u>"));
  showMode(QString::fromUtf8("进入条码管理模式，刷条码时模拟键盘输入..."));
  FreeProbePorts();
  m_scanner->Close();
  OpenScannerPort();
  // Hides the message after kModePauseMs only if the desk is still in this mode, so a later mode's
  // message is kept.
  QTimer::singleShot(kModePauseMs, this, [this] {
    if (m_sale->Mode() == TCashierMode::BarcodeKeyboard) m_mode->hide();
  });
}

void TFrm_Cashier::EnterPortProbeMode() {
  m_sale->SetMode(TCashierMode::PortProbe);
  showMode(QString::fromUtf8("进入端口检测模式，请在POS机上刷一次条码..."));
  FreeProbePorts();
  m_scanner->Close();
  // Cleared so that the new probe can ask its one question.
  m_probeAsked = false;
  std::vector<std::string> names;
  if (ListPorts) names = ListPorts();
  // With no ports, the desk stays in probe mode with this message shown.
  if (names.empty()) {
    showMode(QString::fromUtf8("未检测到串口，可能你的机器上没有串口接口！"));
    return;
  }
  // The same line settings are used to open every probed port; only the port name differs.
  const TComSettings settings = TComSettings::Read(m_iniFile);
  for (const std::string& name : names) {
    auto* port = new TScannerPort(this);
    port->Log = [this](const std::string& source, const std::string& text) { log(source, text); };
    // Asked from an event of its own: while the question is open, the probe may end and free its
    // ports (the pending return to sales), this one and its handler with them.
    port->CodeScanned = [this, name](const std::string&) {
      QMetaObject::invokeMethod(this, [this, name] { probeCode(name); }, Qt::QueuedConnection);
    };
    std::string why;
    // A port in use or gone is skipped without a message.
    if (!port->Open(name, settings, &why)) log("TFrm_Cashier.EnterPortProbeMode", "skipped " + name + ": " + why);
    // Kept even when Open failed, so FreeProbePorts closes and deletes it; ProbePortCount counts
    // these too.
    m_probePorts.push_back(port);
  }
}

// Whether the answer is OK or Cancel, the wait timer then returns the desk to sales, which frees
// all probe ports.
void TFrm_Cashier::probeCode(const std::string& portName) {
  // One question per probe: further codes while it is open change nothing.
  if (m_probeAsked || m_sale->Mode() != TCashierMode::PortProbe) return;
  m_probeAsked = true;
  const QString question = QString::fromUtf8("检测到串口") + u(portName) + QString::fromUtf8("有设备连接,是否设置为本系统使用串口？");
  if (Ask && Ask(question, QString::fromUtf8(ui::caption::kScanPort))) {
    // On OK, the port name is saved as ComPort in the Com section; a failed write is only logged.
    if (!platform::IniFile(m_iniFile).writeString("Com", "ComPort", portName))
      log("TFrm_Cashier.ProbePortRxChar", "cannot write ComPort to " + m_iniFile.string());
  }
  m_waitInWork.start();
}

void TFrm_Cashier::RefreshStock() {
  m_sale->SetMode(TCashierMode::Refreshing);
  showMode(QString::fromUtf8("正在获取商品库信息,请稍候..."));
  FreeProbePorts();
  m_scanner->Close();
  // Lets the mode message paint before the RefreshGoods call blocks this thread.
  QApplication::processEvents();
  const bool ok = RefreshGoods && RefreshGoods();
  showMode(ok ? QString::fromUtf8("获取商品库信息成功！") : QString::fromUtf8("获取商品库信息失败！"));
  // After the result has been shown for kModePauseMs, the desk returns to sales, unless another
  // mode was entered meanwhile.
  QTimer::singleShot(kModePauseMs, this, [this] {
    if (m_sale->Mode() == TCashierMode::Refreshing) EnterSalesMode();
  });
}

}  // namespace quorvan::console
