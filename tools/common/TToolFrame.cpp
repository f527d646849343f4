#include "tools/common/TToolFrame.h"

#include "common/CurlTransfer.h"
#include "common/ui/PlainMessageBox.h"
#include "common/ui/TGroupPNGButton.h"
#include "common/ui/TStarPasswordStyle.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "platform/TrayHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <system_error>
#include <vector>

namespace quorvan::tools {

namespace {

// Tray pictures: a green dot while running, a grey one when stopped.
QIcon dotIcon(const QColor& color) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(color);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 12, 12);
  return QIcon(picture);
}

QPixmap tabPicture(const QColor& color) {
  QPixmap picture(24, 24);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setBrush(color);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(2, 2, 20, 20, 4, 4);
  return picture;
}

ui::TGroupPNGButton* tabButton(QWidget* parent, const QString& name, const QString& caption) {
  auto* button = new ui::TGroupPNGButton(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->SetImageNormal(tabPicture(QColor(0x99, 0x99, 0x99)));
  button->SetImageDown(tabPicture(QColor(0x2a, 0x7a, 0xd0)));
  button->SetImageOver(tabPicture(QColor(0x66, 0x99, 0xcc)));
  button->SetGroupIndex(1);
  return button;
}

}  // namespace

TToolFrame::TToolFrame(const TToolFrameSettings& settings, std::filesystem::path folder, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_folder(std::move(folder)) {
  setWindowTitle(settings.title);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(12);
  setFont(font);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);

  auto* tabs = new QHBoxLayout;
  m_butConfig = tabButton(this, QStringLiteral("But_Config"), QStringLiteral("配置"));
  m_butLog = tabButton(this, QStringLiteral("But_Log"), QStringLiteral("日志"));
  tabs->addWidget(m_butConfig);
  tabs->addWidget(m_butLog);
  tabs->addStretch();
  m_lblVersion = new QLabel(QStringLiteral("版本号："), this);
  m_lblVersion->setObjectName(QStringLiteral("Lbl_Version"));
  tabs->addWidget(m_lblVersion);
  outer->addLayout(tabs);

  m_serviceArea = new QWidget(this);
  m_serviceArea->setObjectName(QStringLiteral("ServiceArea"));
  outer->addWidget(m_serviceArea);

  m_settingsPage = new QWidget(this);
  m_settingsPage->setObjectName(QStringLiteral("SettingsPage"));
  outer->addWidget(m_settingsPage);

  m_gbLog = new QGroupBox(QStringLiteral("日志信息"), this);
  m_gbLog->setObjectName(QStringLiteral("Gb_Log"));
  auto* logLayout = new QVBoxLayout(m_gbLog);
  m_lvList = new QTreeWidget(m_gbLog);
  m_lvList->setObjectName(QStringLiteral("Lv_List"));
  m_lvList->setHeaderLabels({QStringLiteral("日志名称")});
  m_lvList->setRootIsDecorated(false);
  m_lvList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_lvList->setMinimumHeight(180);
  logLayout->addWidget(m_lvList);
  auto* logButtons = new QHBoxLayout;
  auto* butRefresh = new QPushButton(QStringLiteral("刷新"), m_gbLog);
  butRefresh->setObjectName(QStringLiteral("But_Refresh"));
  auto* butOpen = new QPushButton(QStringLiteral("打开"), m_gbLog);
  butOpen->setObjectName(QStringLiteral("But_Open"));
  auto* butDel = new QPushButton(QStringLiteral("删除"), m_gbLog);
  butDel->setObjectName(QStringLiteral("But_Del"));
  logButtons->addWidget(butRefresh);
  logButtons->addWidget(butOpen);
  logButtons->addWidget(butDel);
  logLayout->addLayout(logButtons);
  outer->addWidget(m_gbLog);
  outer->addStretch();

  connect(butRefresh, &QPushButton::clicked, this, [this] { ShowLogPage(); });
  connect(butOpen, &QPushButton::clicked, this, [this] { openSelectedLog(); });
  connect(butDel, &QPushButton::clicked, this, [this] { deleteSelectedLog(); });
  connect(m_lvList, &QTreeWidget::itemDoubleClicked, this, [this] { openSelectedLog(); });
  connect(m_butConfig, &QAbstractButton::clicked, this, [this] {
    if (m_page != 2) ShowSettingsPage();
  });
  connect(m_butLog, &QAbstractButton::clicked, this, [this] {
    if (m_page != 1) ShowLogPage();
  });

  // Tray: restore on a click, "显示" and "退出" in its menu.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    m_tray = new QSystemTrayIcon(dotIcon(QColor(0x2e, 0xa0, 0x43)), this);
    m_tray->setToolTip(settings.title);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("显示"), this, [this] { Activate(); });
    menu->addSeparator();
    m_exitAction = menu->addAction(QStringLiteral("退出"), this, [this] { Exit(); });
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) Activate();
    });
    m_tray->show();
  }

  const std::string version = platform::GetFileVersion(m_folder / settings.serviceProgram.toStdString());
  if (!version.empty()) m_lblVersion->setText(QStringLiteral("版本号：") + QString::fromStdString(version));

  m_edtPwd = new QLineEdit(this);
  m_edtPwd->setObjectName(QStringLiteral("Edt_Pwd"));
  ui::TStarPasswordStyle::Apply(m_edtPwd);
  m_edtPwd->hide();  // placed by the tool's settings page
  connect(m_edtPwd, &QLineEdit::textEdited, this, [this] {
    m_settingsModified = true;
    m_passwordTyped = true;
  });

  m_framePoll = new QTimer(this);
  m_framePoll->setInterval(kFramePollMs);
  connect(m_framePoll, &QTimer::timeout, this, [this] { centreOnceFramed(); });
  m_readMore = new QTimer(this);
  m_readMore->setSingleShot(true);
  m_readMore->setInterval(0);
  connect(m_readMore, &QTimer::timeout, this, [this] { readDatagrams(); });

  ShowSettingsPage();
}

TToolFrame::~TToolFrame() = default;

bool TToolFrame::CutJsonObject(QByteArray& buffer, QByteArray& text) {
  const qsizetype open = buffer.indexOf('{');
  if (open < 0) return false;
  const qsizetype close = buffer.indexOf('}', open);
  if (close < 0) return false;
  text = buffer.mid(open, close - open + 1);
  // Taken off the front in place: a datagram of thousands of objects is cut in one pass.
  buffer.remove(0, close + 1);
  return true;
}

bool TToolFrame::ReadyToStartService(const std::function<bool()>& check, const std::function<bool()>& save) {
  if (!check()) return false;
  if (!SettingsModified()) return true;
  if (!AskQuestion(QStringLiteral("配置信息已修改，是否保存？"))) return false;
  return save();
}

bool TToolFrame::AskQuestion(const QString& text) {
  m_lastMessage = text;
  if (!m_keepRunning) return false;
  if (m_unattended) return m_autoAnswer == 1;
  return ui::ShowPlainMessage(this, QMessageBox::NoIcon, m_settings.title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void TToolFrame::ShowToolMessage(const QString& text) {
  m_lastMessage = text;
  if (m_unattended || !m_keepRunning) return;
  // Also where no one sees the screen (a service's journal, a launcher that waits for the tool).
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(text));
  // Web replies and drivers' errors among the texts: shown as text.
  ui::ShowPlainMessage(this, QMessageBox::NoIcon, m_settings.title, text);
}

void TToolFrame::ShowSettingsPage() {
  m_page = 2;
  m_gbLog->hide();
  m_settingsPage->show();
  m_butConfig->SetDown(true);
  setClientHeight(m_settings.clientHeight);
}

void TToolFrame::ShowLogPage() {
  m_page = 1;
  m_settingsPage->hide();
  m_gbLog->show();
  m_butLog->SetDown(true);
  setClientHeight(m_settings.clientHeight);
  ListLogFiles(m_folder / "Log");
  m_lvList->sortItems(0, Qt::DescendingOrder);
  if (m_lvList->topLevelItemCount() > 0) m_lvList->setCurrentItem(m_lvList->topLevelItem(0));
}

void TToolFrame::setClientHeight(int pageHeight) {
  int height = pageHeight;
  // The window fits the screen it opens on: on a short screen the page is shortened instead of
  // running past the bottom (the frame's title bar counts once the window manager added it).
  if (const QScreen* shown = screen()) {
    const int frameExtra = std::max(0, frameGeometry().height() - geometry().height());
    height = std::max(1, std::min(height, shown->availableGeometry().height() - frameExtra));
  }
  setFixedSize(m_settings.clientWidth, height);
  keepOnScreen();
}

void TToolFrame::keepOnScreen() {
  const QScreen* shown = screen();
  if (shown == nullptr || !isVisible()) return;
  const QRect area = shown->availableGeometry();
  const QRect frame = frameGeometry();
  QPoint shift;
  if (frame.right() > area.right()) shift.rx() = area.right() - frame.right();
  if (frame.bottom() > area.bottom()) shift.ry() = area.bottom() - frame.bottom();
  if (frame.left() + shift.x() < area.left()) shift.rx() = area.left() - frame.left();
  if (frame.top() + shift.y() < area.top()) shift.ry() = area.top() - frame.top();
  if (!shift.isNull()) move(pos() + shift);
}

void TToolFrame::centreOnScreen(const QMargins& frame) {
  const QScreen* shown = screen();
  QWindow* window = windowHandle();
  if (shown == nullptr || window == nullptr) return;
  const QSize outer = size().grownBy(frame);
  const QRect area = shown->availableGeometry();
  window->setFramePosition(
      QPoint(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2));
}

void TToolFrame::centreOnceFramed() {
  const QWindow* window = windowHandle();
  if (!isVisible() || window == nullptr || m_frameWait.elapsed() > kFrameWaitMs) {
    m_framePoll->stop();
    return;
  }
  // The window's own frame margins (QWidget's copy is only renewed by a move or a resize). While
  // the window manager is still framing the window they can be nonsense (a negative side): only
  // a frame read the same on two polls in a row counts.
  const QMargins frame = window->frameMargins();
  const bool sane = !frame.isNull() && frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
  const bool steady = sane && frame == m_lastFrame;
  m_lastFrame = frame;
  if (!steady) return;
  m_framePoll->stop();
  centreOnScreen(frame);
}

void TToolFrame::ListLogFiles(const std::filesystem::path& folder) {
  m_lvList->clear();
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const QString name = QString::fromStdString(it->path().filename().string());
    if (!name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) continue;
    m_lvList->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
  }
}

void TToolFrame::openSelectedLog() {
  QTreeWidgetItem* item = m_lvList->currentItem();
  if (item == nullptr) return;
  const std::filesystem::path file = m_folder / "Log" / item->text(0).toStdString();
  OpenUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

QString TToolFrame::WebSite() const {
  const platform::IniFile ini(m_folder / "VexoServer.Ini");
  const QUrl lookup(QString::fromStdString(ini.readString("Settings", "GetBaseUrl_Addr", "")));
  const QString scheme = lookup.scheme().toLower();
  if (!lookup.isValid() || lookup.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return QString::fromLatin1(kMakerSite);
  }
  QString site = scheme + QStringLiteral("://") + lookup.host();
  if (lookup.port() > 0) site += QLatin1Char(':') + QString::number(lookup.port());
  return site + QLatin1Char('/');
}

void TToolFrame::OpenWebPage(const QString& path) {
  const QUrl url(WebSite() + path);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
  OpenUrl(url);
}

void TToolFrame::OpenUrl(const QUrl& url) {
  if (UrlOpener) {
    UrlOpener(url);
    return;
  }
  QDesktopServices::openUrl(url);
}

void TToolFrame::RunResponsive(const std::function<void()>& work, const char* what) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done.store(true);
  });
  while (!done.load()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  if (common::TransferStopped())
    std::fprintf(stderr, "%s: %s abandoned at the stop\n", qPrintable(QCoreApplication::applicationName()), what);
}

void TToolFrame::SetExitEnabled(bool enabled) {
  if (m_exitAction != nullptr) m_exitAction->setEnabled(enabled);
}

void TToolFrame::SetTypedPassword(const QString& text) {
  m_edtPwd->setText(text);
  m_passwordTyped = true;
  m_settingsModified = true;
}

void TToolFrame::deleteSelectedLog() {
  QTreeWidgetItem* item = m_lvList->currentItem();
  if (item == nullptr) return;
  std::error_code error;
  if (std::filesystem::remove(m_folder / "Log" / item->text(0).toStdString(), error)) delete item;
}

void TToolFrame::SetStoredPassword(const QString& text) {
  QSignalBlocker blocker(m_edtPwd);
  m_storedPassword = text;
  m_passwordTyped = false;
  m_edtPwd->setText(text.isEmpty() ? QString() : QStringLiteral("00000"));
}

QString TToolFrame::GetEffectivePassword() const {
  return m_passwordTyped ? m_edtPwd->text().trimmed() : m_storedPassword;
}

void TToolFrame::WatchEdit(QLineEdit* edit) {
  connect(edit, &QLineEdit::textChanged, this, [this] { m_settingsModified = true; });
}

bool TToolFrame::OpenStatusListener(int port) {
  delete m_listener;
  m_unhandled.clear();
  m_listener = new QUdpSocket(this);
  if (!m_listener->bind(QHostAddress::LocalHost, static_cast<quint16>(port))) {
    delete m_listener;
    m_listener = nullptr;
    ShowToolMessage(QStringLiteral("UDPServer监听端口[") + QString::number(port) + QStringLiteral("]失败!"));
    return false;
  }
  connect(m_listener, &QUdpSocket::readyRead, this, [this] { readDatagrams(); });
  return true;
}

int TToolFrame::StatusPort() const {
  return m_listener == nullptr ? 0 : m_listener->localPort();
}

void TToolFrame::readDatagrams() {
  // The window's repaints, its buttons and the stop signal all come through the event loop: a
  // stream of datagrams gets a bounded share of each turn, and the rest waits for the next, in
  // its order (also the rest of a datagram of many objects).
  int work = 0;
  QByteArray text;
  while (m_keepRunning && work < kStatusWorkPerTurn) {
    if (CutJsonObject(m_unhandled, text)) {
      ++work;
      if (!handleStatusText(text)) return;
      continue;
    }
    // No whole object is left of this datagram: an object never spans two.
    m_unhandled.clear();
    if (m_listener == nullptr || !m_listener->hasPendingDatagrams()) return;
    ++work;
    m_unhandled.resize(static_cast<qsizetype>(std::max<qint64>(m_listener->pendingDatagramSize(), 0)));
    const qint64 size = m_listener->readDatagram(m_unhandled.data(), m_unhandled.size());
    if (size < 0) {
      m_unhandled.clear();
      return;
    }
    m_unhandled.truncate(size);
  }
  if (m_keepRunning) m_readMore->start();
}

bool TToolFrame::handleStatusText(const QByteArray& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text);
  if (!document.isObject()) return true;
  const QJsonObject object = document.object();
  if (object.value(QStringLiteral("status")).toInt() == 2) {
    Exit();
    return false;
  }
  HandleStatus(object);
  return true;
}

void TToolFrame::HandleDatagram(QByteArray data) {
  QByteArray text;
  while (CutJsonObject(data, text)) {
    if (!handleStatusText(text)) return;
  }
}

void TToolFrame::Exit() {
  m_keepRunning = false;
  if (m_tray != nullptr) m_tray->hide();
  close();
  emit Exited();
}

void TToolFrame::SetTrayState(bool running, const QString& hint) {
  if (m_tray == nullptr) return;
  m_tray->setIcon(dotIcon(running ? QColor(0x2e, 0xa0, 0x43) : QColor(0x99, 0x99, 0x99)));
  m_tray->setToolTip(hint);
}

void TToolFrame::Activate() {
  showNormal();
  raise();
  activateWindow();
}

void TToolFrame::showEvent(QShowEvent* event) {
  // The sizes are known only once the window is polished with its fonts.
  QWidget::showEvent(event);
  setClientHeight(m_settings.clientHeight);
  // The window opens in the middle of its screen, not where the window manager would put it; a
  // window brought back from the tray keeps its place. The frame the window manager adds after
  // the window is mapped moves it off the middle by its own size, so it is centred again once
  // that frame is known (no event tells of it).
  if (!m_opened) {
    m_opened = true;
    centreOnScreen(QMargins());
    m_frameWait.start();
    m_framePoll->start();
  }
  // The window manager places the window (and adds its frame) after it is shown: look again then.
  QTimer::singleShot(kPlacedDelayMs, this, [this] { setClientHeight(m_settings.clientHeight); });
}

void TToolFrame::closeEvent(QCloseEvent* event) {
  if (!m_keepRunning) {
    event->accept();
    return;
  }
  const bool trayHost = TrayHostCheck ? TrayHostCheck() : platform::HasTrayHost();
  if (trayHost) {
    hide();
    event->ignore();
    return;
  }
  // Without a tray the hidden window could never come back: closing ends the tool, after the
  // question for changed settings. A save that fails its checks keeps the window open.
  if (m_settingsModified && AskQuestion(QStringLiteral("配置信息已修改，是否保存？")) && !SaveSettings()) {
    event->ignore();
    return;
  }
  m_keepRunning = false;
  if (m_tray != nullptr) m_tray->hide();
  event->accept();
  emit Exited();
}

QGroupBox* TToolFrame::makeServiceGroup(QGridLayout*& grid) {
  auto* group = new QGroupBox(QStringLiteral("服务操作"), m_serviceArea);
  group->setObjectName(QStringLiteral("Gb_Service"));
  auto* box = new QVBoxLayout(group);
  box->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
  box->setSpacing(kRowSpacing);
  grid = new QGridLayout;
  grid->setVerticalSpacing(kRowSpacing);
  box->addLayout(grid);
  auto* areaLayout = new QVBoxLayout(m_serviceArea);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  areaLayout->addWidget(group);
  return group;
}

QLabel* TToolFrame::addStateRow(QGridLayout* grid, int row, const QString& caption, const char* name) {
  QWidget* group = grid->parentWidget();
  grid->addWidget(new QLabel(caption, group), row, 0);
  auto* label = new QLabel(group);
  label->setObjectName(QString::fromLatin1(name));
  // States and the service's texts from the web (the cafe's name and account) show as received.
  label->setTextFormat(Qt::PlainText);
  grid->addWidget(label, row, 1);
  return label;
}

}  // namespace quorvan::tools
