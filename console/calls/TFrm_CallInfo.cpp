/*
 * A frameless, always-on-top window that answers one call or goods order through THttp. The
 * constructor builds the transcript, the answer box, the phrase menu and the answer button. The
 * caller fills the public fields, then calls ShowInfo, which places the window and appends any
 * history records not yet shown. SendAnswer posts the typed text and reacts to the core's result
 * code. CloseDialog hides the window and keeps its place. The ShowMessage, Closed and HistoryRead
 * callbacks carry messages and events out of the dialog.
 */
#include "console/calls/TFrm_CallInfo.h"

#include "common/ui/Captions.h"
#include "common/Base64.h"
#include "common/ui/PlainMessageBox.h"
#include "common/ui/PlainTextLines.h"
#include "common/ui/TMenuOnHover.h"
#include "common/ui/TWindowDrag.h"
#include "console/THttp.h"
#include "platform/TextCodec.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

namespace quorvan::console {

namespace {
// Equals both coordinates of the initial m_saved, so a point of two kNotSaved values means no
// place has been saved yet.
constexpr int kNotSaved = -1000;
// Added to each record's epoch seconds before the time is formatted in UTC.
constexpr std::int64_t kLocalShiftSeconds = 28800;
}  // namespace

TFrm_CallInfo::TFrm_CallInfo(int kind, THttp& http, std::string phrasesFile, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_kind(kind),
      m_http(http),
      m_phrasesFile(std::move(phrasesFile)) {
  // Kind 5 takes the goods captions and object names; any other kind takes the call ones.
  const bool goods = kind == 5;
  setObjectName(goods ? "TFrm_GoodsInfo" : "TFrm_CallInfo");
  // Showing the dialog does not take focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(360, 300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* titleBar = new QWidget(this);
  titleBar->setObjectName("Pnl_Title");
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(4, 0, 0, 0);
  m_title = new QLabel(goods ? QString::fromUtf8("商品订单") : QString::fromUtf8("回复信息"), titleBar);
  titleRow->addWidget(m_title, 1);
  setWindowTitle(m_title->text());
  auto* close = new QPushButton(QString::fromUtf8("×"), titleBar);
  close->setObjectName("But_CloseDlg");
  close->setFlat(true);
  connect(close, &QPushButton::clicked, this, &TFrm_CallInfo::CloseDialog);
  titleRow->addWidget(close);
  layout->addWidget(titleBar);
  (new ui::TWindowDrag(this))->AddArea(titleBar);
  m_recv = new QTextEdit(this);
  m_recv->setObjectName("Mem_Recv");
  m_recv->setReadOnly(true);
  layout->addWidget(m_recv, 3);
  m_send = new QPlainTextEdit(this);
  m_send->setObjectName("Mem_Send");
  // The filter catches the answer box's key presses for the send shortcuts.
  m_send->installEventFilter(this);
  layout->addWidget(m_send, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(goods ? QString::fromUtf8("Ctrl+Enter 确定") : QString::fromUtf8("Ctrl+Enter 回复"), this), 1);
  auto* select = new QPushButton(QString::fromUtf8("▼"), this);
  select->setObjectName("But_Select");
  m_phrases = new QMenu(this);
  m_phrases->setObjectName("Pm_Up");
  new ui::TMenuOnHover(select, m_phrases);
  row->addWidget(select);
  m_answer = new QPushButton(goods ? QString::fromUtf8("确定") : QString::fromUtf8("回复"), this);
  m_answer->setObjectName(goods ? "But_Ok" : "But_Recv");
  connect(m_answer, &QPushButton::clicked, this, &TFrm_CallInfo::SendAnswer);
  row->addWidget(m_answer);
  layout->addLayout(row);
  // The core's reply names the console that answered first: shown as text.
  ShowMessage = [this](const QString& text) {
    ui::ShowPlainMessage(this, QMessageBox::Information, QString::fromUtf8(ui::caption::kHint), text);
  };
  // The menu is built once from the file as it stands here; nothing in this class builds it again.
  loadPhrases();
}

void TFrm_CallInfo::loadPhrases() {
  std::ifstream in(std::filesystem::u8path(m_phrasesFile));
  std::string line;
  bool first = true;
  // A missing or unreadable file gives no phrases and leaves only the edit entry.
  while (in && std::getline(in, line)) {
    // Lines that are blank after trimming are skipped; the others keep their spaces and lose only
    // carriage returns, so "Thanks \r" becomes "Thanks ".
    const QString phrase = QString::fromStdString(line).trimmed().isEmpty() ? QString() : QString::fromStdString(line).remove('\r');
    if (phrase.isEmpty()) continue;
    if (first) first = false;
    // Choosing a phrase inserts it at the answer box's cursor.
    m_phrases->addAction(phrase, this, [this, phrase] { m_send->insertPlainText(phrase); });
  }
  // The separator is added only when at least one phrase was added above it.
  if (!first) m_phrases->addSeparator();
  QAction* edit = m_phrases->addAction(QString::fromUtf8("编辑常用短语"));
  QFont font = edit->font();
  font.setBold(true);
  font.setUnderline(true);
  edit->setFont(font);
  connect(edit, &QAction::triggered, this, [this] {
    const auto path = std::filesystem::u8path(m_phrasesFile);
    // An empty file is created first so that the desktop has a file to open.
    if (!std::filesystem::exists(path)) std::ofstream(path).flush();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  });
}

void TFrm_CallInfo::ShowInfo() {
  // Without a screen, a 1024×768 area stands in for the work area.
  const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  // By default the window sits in the bottom-right corner: with a right edge of 1919 and a width
  // of 360, left is 1558.
  int left = work.right() - width() - 1;
  int top = work.bottom() - height();
  // Each saved coordinate is used only while it keeps the window overlapping the work area; a
  // saved x of -400 with a width of 360 falls back to the corner for x alone.
  if (m_saved != QPoint(kNotSaved, kNotSaved)) {
    if (m_saved.x() > -width() && m_saved.x() < work.right()) left = m_saved.x();
    if (m_saved.y() > -height() && m_saved.y() < work.bottom()) top = m_saved.y();
  }
  move(left, top);
  show();
  raise();
  m_inView = true;
  // Only kind 4 changes its title, by whether the call is still unanswered.
  if (m_kind == 4) {
    m_title->setText(unanswered ? QString::fromUtf8("回复信息") : QString::fromUtf8("发送信息"));
    setWindowTitle(m_title->text());
  }
  std::string reply;
  // Blocks until the reply comes; on failure the transcript stays as it was and HistoryRead is not
  // told.
  if (m_http.GetCallInfoByCardId(clientKey, m_kind, reply)) {
    appendHistory(reply);
    if (HistoryRead) HistoryRead(clientKey);
  }
  update();
}

void TFrm_CallInfo::appendHistory(const std::string& reply) {
  // Records are split on ';' and fields on ','. Field 1 is the name, field 2 the Base64 text,
  // field 3 the epoch seconds and field 4 the direction flag, so a record needs at least five
  // fields.
  const QStringList records = QString::fromStdString(reply).split(';');
  for (const QString& record : records) {
    const QStringList f = record.split(',');
    if (f.size() <= 4) continue;
    // Every opening asks for the whole history; what the transcript already shows stays once.
    if (m_shownRecords.contains(record)) continue;
    m_shownRecords.insert(record);
    QTextCharFormat head;
    // A flag of "1" colours the heading blue; any other value colours it dark green.
    head.setForeground(f[4] == "1" ? QColor(Qt::blue) : QColor(Qt::darkGreen));
    const QString clock =
        QDateTime::fromSecsSinceEpoch(f[3].toLongLong() + kLocalShiftSeconds, QTimeZone::utc()).toString("hh:mm:ss");
    ui::AppendPlainLine(m_recv, f[1] + " " + clock, head);
    QTextCharFormat body;
    body.setForeground(QColor(Qt::black));
    std::string bytes = f[2].toStdString();
    std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
    // The history's texts are GBK inside the Base64 (the core's reply was already made UTF-8).
    // A seat's text is shown as typed, never as markup.
    ui::AppendPlainLine(m_recv, QString::fromStdString(platform::GbkToUtf8(common::Base64Decode(bytes))), body);
    // An empty line separates one record from the next.
    ui::AppendPlainLine(m_recv, QString(), body);
  }
  // Scrolls to the end so that the newest records are in view.
  m_recv->verticalScrollBar()->setValue(m_recv->verticalScrollBar()->maximum());
}

void TFrm_CallInfo::SendAnswer() {
  // Text made only of whitespace counts as empty and is not sent.
  const QString text = m_send->toPlainText().trimmed();
  if (text.isEmpty()) {
    ShowMessage(QString::fromUtf8("请输入需要回复的信息！"));
    m_send->setFocus();
    return;
  }
  // A local copy, so responder keeps the value the call page set; case 0 shows whatever name holds
  // after the request.
  std::string name = responder;
  const bool goods = m_kind == 5;
  // Goods orders always send 0 as the first argument; calls send 1 while unanswered and 0 after
  // that.
  const int result = goods ? m_http.ReturnGoodsOrder(0, callId, name, text.toStdString(), seatIp, clientKey)
                           : m_http.ReturnCallInfo(unanswered ? 1 : 0, callId, name, text.toStdString(), seatIp, clientKey);
  // 1 closes the dialog. 0 names who answered first and closes it. 2 keeps it open and, for calls,
  // clears unanswered, so the next send passes 0. Any other value keeps it open for a retry.
  switch (result) {
    case 1:
      CloseDialog();
      break;
    case 0:
      ShowMessage("[" + QString::fromStdString(name) +
                  (goods ? QString::fromUtf8("]已经确认了该信息！") : QString::fromUtf8("]已经回复了该信息！")));
      CloseDialog();
      break;
    case 2:
      ShowMessage(QString::fromUtf8("客户端未收到该信息！"));
      if (!goods) unanswered = false;
      break;
    default:
      ShowMessage(QString::fromUtf8("回复信息失败,请重试！"));
      break;
  }
  // The box is cleared after every send, including a failed one.
  m_send->clear();
}

void TFrm_CallInfo::CloseDialog() {
  // The place is taken only while the window is shown, so ShowInfo brings the window back where
  // the user last saw it.
  if (m_inView) m_saved = pos();
  // Hidden, not parked off screen: window managers clamp positions, which would leave a corner
  // of the closed dialog on top.
  hide();
  m_inView = false;
  // Closed is told on every close, including one started through the window's close event.
  if (Closed) Closed();
}

bool TFrm_CallInfo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_send && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Ctrl with either Enter key, or Alt+S, sends the answer; the event is consumed, so no newline
    // reaches the box.
    if ((enter && key->modifiers() & Qt::ControlModifier) || (key->key() == Qt::Key_S && key->modifiers() & Qt::AltModifier)) {
      SendAnswer();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFrm_CallInfo::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window; the dialog is hidden instead and kept for
  // reuse.
  event->ignore();
  CloseDialog();
}

}  // namespace quorvan::console
