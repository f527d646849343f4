/*
 * Runs the voice broadcast room: a list of broadcast subjects with a background choice and a play
 * button per row, a custom message box, a call-staff-to-PC form and a free-seats form. Core
 * packets feed rows in through AddBroadcastRow, keyed by subject, and play clicks leave as packets
 * through SendPacket. Custom messages and calls go through THttp, and their answer codes choose
 * the message shown. Two single-shot timers lock play and custom sending for a while after each
 * use. The custom message history lives in a GBK text file, which is read when the program folder
 * is set and rewritten after each accepted message.
 */
#include "console/voice/TBroadcastPage.h"

#include "common/ui/Captions.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/THttp.h"
#include "console/TUserHintWindow.h"
#include "console/voice/TBroadcastDelegate.h"
#include "platform/TextCodec.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fstream>
#include <sstream>

namespace quorvan::console {

namespace {

constexpr int kNoVoiceProgram = -4;  // ConsoleCallHelp: the voice program is not linked
constexpr int kFreeSeatsKind = 4;

QString noneIfEmpty(const std::string& text) {
  // An empty text and the literal "null" both show as "无".
  return text.empty() || text == "null" ? QString::fromUtf8("无") : QString::fromStdString(text);
}

}  // namespace

TBroadcastPage::TBroadcastPage(QWidget* page) : QObject(page) {
  // The default message is a modal box over the page with the hint caption. It can be replaced,
  // like the other function members.
  ShowMessage = [page](const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, QString::fromUtf8(ui::caption::kHint), text, QMessageBox::Ok, page);
    box.exec();
  };
  build(page);
  m_playLock.setSingleShot(true);
  m_playLock.setInterval(kPlayLockMs);
  // Clearing the property alone would not change the picture. The viewport is repainted so the
  // delegate draws the play button green again.
  connect(&m_playLock, &QTimer::timeout, this, [this] {
    m_list->setProperty("playLock", false);
    m_list->viewport()->update();
  });
  m_customLock.setSingleShot(true);
  m_customLock.setInterval(kCustomLockMs);
  connect(&m_customLock, &QTimer::timeout, this, [this] { m_sendCustom->setEnabled(true); });
}

void TBroadcastPage::build(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  m_list = new QTreeWidget(page);
  m_list->setObjectName("Lv_HandCallInfo");
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setColumnCount(kColumnCount);
  m_list->setHeaderLabels({QString::fromUtf8("播音主题"), QString::fromUtf8("背景音乐"), QString::fromUtf8("语音类型"),
                           QString::fromUtf8("播放"), "voice", "background"});
  for (int c : {kSubject, kBackground, kVoiceType}) m_list->setColumnWidth(c, 200);
  m_list->setColumnWidth(kPlay, 50);
  m_list->setColumnHidden(kVoiceItem, true);
  m_list->setColumnHidden(kBackgroundItem, true);
  m_list->header()->setStretchLastSection(false);
  m_list->setItemDelegate(new TBroadcastDelegate(m_list));
  m_list->setMouseTracking(true);
  m_list->viewport()->installEventFilter(this);
  SetGradientHeader(m_list);
  layout->addWidget(m_list, 1);

  // The background combo is a child of the viewport, so the viewport coordinates from CellRect
  // place it exactly over the clicked cell. It stays hidden between uses.
  m_bgSelect = new QComboBox(m_list->viewport());
  m_bgSelect->setObjectName("Cb_BgSelect");
  m_bgSelect->hide();
  m_bgSelect->installEventFilter(this);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QString::fromUtf8("自定义信息:"), page), 0, 0);
  m_customCall = new QComboBox(page);
  m_customCall->setObjectName("Cb_CustomCall");
  m_customCall->setEditable(true);
  m_customCall->setInsertPolicy(QComboBox::NoInsert);
  m_customCall->setMinimumWidth(260);
  grid->addWidget(m_customCall, 0, 1, 1, 3);
  grid->addWidget(new QLabel(QString::fromUtf8("背景音乐:"), page), 0, 4);
  m_bgUrl = new QComboBox(page);
  m_bgUrl->setObjectName("Cb_BgUrl");
  grid->addWidget(m_bgUrl, 0, 5);
  m_sendCustom = new QPushButton(QString::fromUtf8("发送自定义呼叫"), page);
  m_sendCustom->setObjectName("But_SendCustomCall");
  grid->addWidget(m_sendCustom, 0, 6);
  // Both background combos start with a "无" entry whose data is empty, which means no background
  // file.
  for (QComboBox* box : {m_bgSelect, m_bgUrl}) box->addItem(QString::fromUtf8("无"), QString());

  grid->addWidget(new QLabel(QString::fromUtf8("请"), page), 1, 0);
  m_callName = new QComboBox(page);
  m_callName->setObjectName("Cb_CallName");
  m_callName->addItems({QString::fromUtf8("服务员"), QString::fromUtf8("网管"), QString::fromUtf8("技术员")});
  // The call target defaults to the second entry. callHelp receives the index plus 1, so the
  // targets are kinds 1 to 3.
  m_callName->setCurrentIndex(1);
  grid->addWidget(m_callName, 1, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("到"), page), 1, 2);
  m_pc = new QLineEdit(page);
  m_pc->setObjectName("Edt_PC");
  grid->addWidget(m_pc, 1, 3);
  grid->addWidget(new QLabel(QString::fromUtf8("号机"), page), 1, 4);
  auto* call = new QPushButton(QString::fromUtf8("呼叫"), page);
  call->setObjectName("But_Call");
  grid->addWidget(call, 1, 6);

  grid->addWidget(new QLabel(QString::fromUtf8("空机:"), page), 2, 0);
  m_freePc = new QLineEdit(page);
  m_freePc->setObjectName("Edt_FreePc");
  grid->addWidget(m_freePc, 2, 1, 1, 3);
  grid->addWidget(new QLabel(QString::fromUtf8("(多台用空格分开)最多5台"), page), 2, 4, 1, 2);
  auto* free = new QPushButton(QString::fromUtf8("播报"), page);
  free->setObjectName("But_FreePc");
  grid->addWidget(free, 2, 6);
  auto* volume = new QPushButton(QString::fromUtf8("音量"), page);
  volume->setObjectName("But_Volume");
  grid->addWidget(volume, 3, 6);
  // The style leaves a caption a few pixels to the button's edge: "发送自定义呼叫" looked cut.
  for (QPushButton* button : {m_sendCustom, call, free, volume})
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 2 * kButtonTextMargin);
  layout->addLayout(grid);
  // These filters drive the select-on-first-click behaviour in eventFilter.
  for (QLineEdit* edit : {m_pc, m_freePc}) edit->installEventFilter(this);

  connect(m_bgSelect, &QComboBox::activated, this, &TBroadcastPage::Cb_BgSelectChange);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { Lv_HandCallInfoDblClick(); });
  connect(m_sendCustom, &QPushButton::clicked, this, &TBroadcastPage::But_SendCustomCallClick);
  connect(call, &QPushButton::clicked, this, &TBroadcastPage::But_CallClick);
  connect(free, &QPushButton::clicked, this, &TBroadcastPage::But_FreePcClick);
  connect(volume, &QPushButton::clicked, this, [this] {
    if (VolumeClicked) VolumeClicked();
  });
}

void TBroadcastPage::SetProgramFolder(const std::filesystem::path& folder) {
  m_programFolder = folder;
  // If the file is missing or cannot be opened, the combo keeps its current items.
  std::ifstream in(CustomCallFile(), std::ios::binary);
  if (!in) return;
  std::ostringstream all;
  all << in.rdbuf();
  // The file is GBK with CRLF line ends. Empty lines, including the one after the last CRLF, are
  // skipped below.
  const QStringList lines = QString::fromStdString(platform::GbkToUtf8(all.str())).split("\r\n");
  m_customCall->clear();
  for (const QString& line : lines) {
    if (!line.isEmpty()) m_customCall->addItem(line);
  }
  // Loading fills the list only. The edit text is left empty instead of showing the first entry.
  m_customCall->setEditText(QString());
}

void TBroadcastPage::saveCustomCalls() const {
  std::string text;
  // Each entry is written with a trailing CRLF, the layout SetProgramFolder reads back, and the
  // file is truncated first.
  for (int i = 0; i < m_customCall->count(); ++i) text += m_customCall->itemText(i).toStdString() + "\r\n";
  std::ofstream out(CustomCallFile(), std::ios::binary | std::ios::trunc);
  out << platform::Utf8ToGbk(text);
}

// Returns the first row whose subject matches, or null.
QTreeWidgetItem* TBroadcastPage::FindRow(const QString& subject) const {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    if (m_list->topLevelItem(i)->text(kSubject) == subject) return m_list->topLevelItem(i);
  }
  return nullptr;
}

void TBroadcastPage::addBackground(QComboBox* box, const QString& name, const QString& item) {
  // Backgrounds are kept unique by name: a known name only gets its item data updated.
  const int at = box->findText(name);
  if (at >= 0) box->setItemData(at, item);
  else box->addItem(name, item);
}

bool TBroadcastPage::AddBroadcastRow(const std::string& packet) {
  common::TBroadcastRowRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  const QString subject = QString::fromStdString(rec.name);
  const QString background = noneIfEmpty(rec.bgMusicName);
  const QString values[kColumnCount] = {subject,
                                        background,
                                        noneIfEmpty(rec.voiceName),
                                        QString(),
                                        QString::fromStdString(rec.voiceFile),
                                        QString::fromStdString(rec.bgMusicId)};
  QTreeWidgetItem* row = FindRow(subject);
  // An unknown subject appends a new row at the end. A known one is updated in place.
  if (!row) row = new QTreeWidgetItem(m_list);
  // The play column is not written; the delegate draws it. Only texts that differ are set.
  for (int c : {kSubject, kBackground, kVoiceType, kVoiceItem, kBackgroundItem}) {
    if (row->text(c) != values[c]) row->setText(c, values[c]);
  }
  // Only real backgrounds are offered in the two combos. Their "无" entry already exists from
  // build.
  if (background != QString::fromUtf8("无")) {
    for (QComboBox* box : {m_bgSelect, m_bgUrl}) addBackground(box, background, values[kBackgroundItem]);
  }
  return true;
}

std::string TBroadcastPage::BroadcastPlayPacket(int volume, const std::string& voiceItem,
                                                const std::string& backgroundItem) {
  common::TBroadcastPlayRec rec;
  // The volume is clamped before narrowing to a byte, so 300 is sent as 100 instead of wrapping to
  // 44.
  rec.volume = static_cast<std::uint8_t>(std::clamp(volume, 0, 100));
  rec.voiceFile = voiceItem;
  rec.backgroundFile = backgroundItem;
  return common::TPacketBuilder::MakeRec(common::MSG_CON_BROADCAST_PLAY, rec);
}

QRect TBroadcastPage::CellRect(const QTreeWidgetItem* row, int column) const {
  const QRect r = m_list->visualItemRect(row);
  // x and width come from the header section of the column, and y and height from the row's rect,
  // all in viewport coordinates.
  return QRect(m_list->header()->sectionViewportPosition(column), r.top(), m_list->header()->sectionSize(column),
               r.height());
}

void TBroadcastPage::play(QTreeWidgetItem* row) {
  if (!row) return;
  if (SendPacket)
    SendPacket(BroadcastPlayPacket(BroadcastVolume ? BroadcastVolume() : 0, row->text(kVoiceItem).toStdString(),
                                   row->text(kBackgroundItem).toStdString()));
  // The lock is set even when no SendPacket is set. The property is what the delegate reads.
  m_list->setProperty("playLock", true);
  m_playLock.start();
  m_list->viewport()->update();
}

void TBroadcastPage::Lv_HandCallInfoMouseDown(const QPoint& at) {
  QTreeWidgetItem* row = m_list->itemAt(at);
  if (!row) return;
  // The column is found from the x position alone; the row is already known from itemAt.
  const int column = m_list->header()->logicalIndexAt(at.x());
  if (column == kBackground) {
    m_list->setCurrentItem(row);
    m_bgSelect->setGeometry(CellRect(row, kBackground));
    m_bgSelect->setCurrentIndex(m_bgSelect->findText(row->text(kBackground)));
    m_bgSelect->show();
    m_bgSelect->raise();
    m_bgSelect->setFocus();
    m_bgSelect->showPopup();
  } else if (column == kPlay && !PlayLocked()) {
    play(row);
  }
}

void TBroadcastPage::Lv_HandCallInfoDblClick() { play(m_list->currentItem()); }

void TBroadcastPage::Cb_BgSelectChange(int index) {
  // The row's background always comes from a chosen entry ("无" gives none).
  if (QTreeWidgetItem* row = m_list->currentItem(); row && index >= 0) {
    row->setText(kBackground, m_bgSelect->itemText(index));
    row->setText(kBackgroundItem, m_bgSelect->itemData(index).toString());
  }
  m_bgSelect->hide();
}

void TBroadcastPage::But_SendCustomCallClick() {
  const QString text = m_customCall->currentText().trimmed();
  if (text.isEmpty()) {
    ShowMessage(QString::fromUtf8("请输入自定义信息！"), QMessageBox::Information);
    m_customCall->setFocus();
    return;
  }
  const std::string background = m_bgUrl->currentData().toString().toStdString();
  const int volume = BroadcastVolume ? BroadcastVolume() : 0;
  // Without THttp the answer is -1, which takes the failure branch. 0 means another console is
  // already sending, and 1 means accepted.
  const int answer = m_http ? m_http->ControlCustomCall("", volume, text.toStdString(), background) : -1;
  if (answer == 0) {
    ShowMessage(QString::fromUtf8("已经有控制台正在发布自定义信息，请稍等片刻再发布！"), QMessageBox::Information);
  } else if (answer == 1) {
    // An accepted new text goes to the top of the history, and the whole history is saved. A
    // repeated text is not added again.
    if (m_customCall->findText(text) < 0) m_customCall->insertItem(0, text);
    saveCustomCalls();
  } else {
    ShowMessage(QString::fromUtf8("发布信息失败，请稍等片刻再发布！"), QMessageBox::Information);
  }
  // The send button is locked for kCustomLockMs whatever the answer was.
  m_sendCustom->setEnabled(false);
  m_customLock.start();
}

void TBroadcastPage::callHelp(const std::string& text, int kind) {
  // Without THttp the answer is 0, which shows the submit-failed message. Only 1 counts as
  // success.
  const int answer = m_http ? m_http->ConsoleCallHelp(text, kind) : 0;
  if (answer == kNoVoiceProgram)
    ShowMessage(QString::fromUtf8("语音台未开启，不能播报信息！"), QMessageBox::Information);
  else if (answer != 1)
    ShowMessage(QString::fromUtf8("提交信息失败，请重试！"), QMessageBox::Critical);
}

void TBroadcastPage::But_CallClick() {
  if (m_callName->currentIndex() < 0) {
    ShowMessage(QString::fromUtf8("请选择呼叫的对象!"), QMessageBox::Information);
    m_callName->setFocus();
    return;
  }
  const QString pc = m_pc->text().trimmed();
  if (pc.isEmpty()) {
    ShowMessage(QString::fromUtf8("请填写呼叫的计算机!"), QMessageBox::Information);
    m_pc->setFocus();
    return;
  }
  callHelp(pc.toStdString(), m_callName->currentIndex() + 1);
}

void TBroadcastPage::But_FreePcClick() {
  const QString seats = m_freePc->text().trimmed();
  if (seats.isEmpty()) {
    ShowMessage(QString::fromUtf8("请填写空机信息!"), QMessageBox::Information);
    m_freePc->setFocus();
    return;
  }
  callHelp(seats.toStdString(), kFreeSeatsKind);
}

bool TBroadcastPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      const bool overPlay = m_list->itemAt(at) && m_list->header()->logicalIndexAt(at.x()) == kPlay;
      m_list->viewport()->setCursor(overPlay ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (event->type() == QEvent::MouseButtonPress) {
      Lv_HandCallInfoMouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
  } else if (watched == m_bgSelect && event->type() == QEvent::FocusOut) {
    // The combo is hidden when it loses the focus, except while its popup list is showing, so the
    // list stays open for the choice.
    if (!m_bgSelect->view()->isVisible()) m_bgSelect->hide();
  } else if (watched == m_pc || watched == m_freePc) {
    // The first press after the field got the focus selects its text; later presses place the caret.
    auto* edit = static_cast<QLineEdit*>(watched);
    // Focus arms the field, and losing the focus disarms it. The select happens on the release,
    // after the press has placed the caret, so it is not undone.
    if (event->type() == QEvent::FocusIn) m_firstClickSelects = edit;
    else if (event->type() == QEvent::FocusOut) m_firstClickSelects = nullptr;
    else if (event->type() == QEvent::MouseButtonRelease && m_firstClickSelects == edit) {
      m_firstClickSelects = nullptr;
      edit->selectAll();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvan::console
