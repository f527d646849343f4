/*
 * Shows and drives one platform service from a Qt widget area. The constructor builds a status
 * label, an install button and a start/stop/restart panel. A self-rearming timer then calls Tick,
 * which queries the service state through the ServiceManager and sets the label text and which
 * buttons are shown and enabled. Button clicks only send commands, and their effects appear when
 * later ticks see the new state. A restart is a flag that Tick turns into a stop and then, once
 * the service is stopped, a start; a stop sent here that stays pending too long is ended by
 * killing the service's processes.
 */
#include "tools/common/TServiceController.h"

#include "platform/Processes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>

namespace quorvan::tools {

namespace {
// The interval runs from the end of one Tick to the start of the next, because the timer is
// stopped while each Tick runs.
constexpr int kPollMs = 300;

// Buttons start disabled so nothing is clickable until the first Tick has read the service state.
QPushButton* serviceButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setEnabled(false);
  return button;
}
}  // namespace

TServiceController::TServiceController(TServiceSettings settings, std::filesystem::path folder,
                                       std::unique_ptr<platform::ServiceManager> manager, QWidget* area)
    : QObject(area), m_settings(std::move(settings)), m_folder(std::move(folder)), m_manager(std::move(manager)) {
  m_timer = new QTimer(this);
  m_timer->setObjectName(QStringLiteral("Timer_Status"));
  m_timer->setInterval(kPollMs);
  // Stopping the timer around Tick means a slow state query can never let ticks pile up.
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_timer->stop();
    Tick();
    m_timer->start();
  });

  auto* row = new QHBoxLayout;
  m_lblStatus = new QLabel(area);
  m_lblStatus->setObjectName(QStringLiteral("Lbl_Status"));
  row->addWidget(m_lblStatus);
  // The install button and the service panel both start hidden; Tick shows exactly one of them.
  m_butCreate = serviceButton(area, "But_Create", QStringLiteral("安装接口服务"));
  m_butCreate->hide();
  row->addWidget(m_butCreate);
  m_pnlService = new QWidget(area);
  m_pnlService->setObjectName(QStringLiteral("Pnl_Service"));
  m_pnlService->hide();
  auto* panel = new QHBoxLayout(m_pnlService);
  panel->setContentsMargins(0, 0, 0, 0);
  m_butStart = serviceButton(m_pnlService, "But_Start", QStringLiteral("启动服务"));
  m_butStop = serviceButton(m_pnlService, "But_Stop", QStringLiteral("停止服务"));
  m_butReSet = serviceButton(m_pnlService, "But_ReSet", QStringLiteral("重启服务"));
  panel->addWidget(m_butStart);
  panel->addWidget(m_butStop);
  panel->addWidget(m_butReSet);
  row->addWidget(m_pnlService);
  // The row goes above whatever the area's vertical layout already holds; an area without a layout
  // gets a new vertical one.
  if (auto* box = qobject_cast<QVBoxLayout*>(area->layout())) {
    box->insertLayout(0, row);
  } else {
    auto* layout = new QVBoxLayout(area);
    layout->addLayout(row);
  }

  connect(m_butCreate, &QPushButton::clicked, this, [this] { Install(); });
  connect(m_butStart, &QPushButton::clicked, this, [this] { StartClicked(); });
  connect(m_butStop, &QPushButton::clicked, this, [this] { StopClicked(); });
  connect(m_butReSet, &QPushButton::clicked, this, [this] { RestartClicked(); });
}

// Nothing is polled until this is called; the constructor does not start the timer.
void TServiceController::Start() const { m_timer->start(); }

void TServiceController::Tick() {
  const int state = State();
  // Any value outside the stopped..paused range, such as a failed query, is treated as not
  // installed.
  const bool known = state >= platform::kServiceStopped && state <= platform::kServicePaused;
  m_butCreate->setVisible(!known);
  m_pnlService->setVisible(known);
  if (!known) {
    m_lblStatus->setText(QStringLiteral("未安装"));
    m_butCreate->setEnabled(true);
    if (ClearLinks) ClearLinks(true);
    // A pending restart is dropped when the service disappears, so it cannot fire after a later
    // reinstall.
    m_restartRequested = false;
    return;
  }
  m_butStart->setEnabled(state == platform::kServiceStopped);
  m_butStop->setEnabled(state == platform::kServiceRunning);
  m_butReSet->setEnabled(state == platform::kServiceRunning);
  // This is the first half of a restart: it sends the stop and records its time so a hung stop can
  // be killed. The Stopped case below then sends the start.
  const auto stopForRestart = [this] {
    if (m_restartRequested && m_manager->StopWinService(m_settings.serviceName)) {
      m_stopRequestedAt = QDateTime::currentDateTimeUtc();
      m_butStart->setEnabled(false);
    }
  };
  switch (state) {
    case platform::kServiceStopped:
      m_lblStatus->setText(QStringLiteral("停止"));
      if (ClearLinks) ClearLinks(false);
      // Clearing the time ends the kill watch, so a later stop-pending state that this tool did
      // not request is never killed.
      m_stopRequestedAt = QDateTime();
      if (m_restartRequested) {
        m_restartRequested = false;
        if (m_manager->StartWinService(m_settings.serviceName)) m_butStart->setEnabled(false);
      }
      if (TrayChanged) TrayChanged(false, m_settings.trayHintStopped);
      m_serviceRunning = false;
      break;
    case platform::kServiceStartPending:
      m_lblStatus->setText(QStringLiteral("启动中..."));
      break;
    case platform::kServiceStopPending:
      m_lblStatus->setText(QStringLiteral("停止中..."));
      // Only a stop this tool sent is ever ended by force.
      if (m_stopRequestedAt.isValid() && m_stopRequestedAt.msecsTo(QDateTime::currentDateTimeUtc()) >= kKillAfterMs) {
        // Resetting the time spaces kills by kKillAfterMs. For example, a stop sent at 0 s that is
        // still pending at a tick near 5.1 s is killed then, and killed again no earlier than
        // about 10.1 s.
        m_stopRequestedAt = QDateTime::currentDateTimeUtc();
        killHungService();
      }
      break;
    case platform::kServiceRunning:
      m_lblStatus->setText(QStringLiteral("运行"));
      stopForRestart();
      if (TrayChanged) TrayChanged(true, m_settings.trayHintRunning);
      m_serviceRunning = true;
      break;
    case platform::kServiceContinuePending:
      m_lblStatus->setText(QStringLiteral("暂停启动中..."));
      break;
    case platform::kServicePausePending:
      m_lblStatus->setText(QStringLiteral("暂停中..."));
      break;
    // Given the range check above, only the paused state reaches this case; a restart from paused
    // also stops the service first.
    default:
      m_lblStatus->setText(QStringLiteral("暂停"));
      stopForRestart();
      break;
  }
  // While a restart is in progress no manual command is offered, overriding the state-based
  // enabling above.
  if (m_restartRequested) {
    m_butStart->setEnabled(false);
    m_butStop->setEnabled(false);
    m_butReSet->setEnabled(false);
  }
}

void TServiceController::killHungService() {
  // Only processes whose executable is the registered program itself, never one of the same
  // name elsewhere.
  std::string program = m_manager->GetWinServicePath(m_settings.serviceName);
  // With no registered path, the program in this tool's own folder is targeted instead.
  if (program.empty()) program = (m_folder / m_settings.programFile).string();
  platform::SignalProcessesOfExecutable(program, SIGKILL);
}

void TServiceController::Install() {
  // On success the button stays disabled; Tick hides it once the service reports a known state.
  if (m_manager->CreateWinService(m_settings.serviceName, m_settings.displayName, m_folder / m_settings.programFile)) {
    m_butCreate->setEnabled(false);
  }
}

void TServiceController::StartClicked() {
  // A hook that returns false cancels the start; with no hook set, the start goes ahead.
  if (PrepareStart && !PrepareStart()) return;
  if (m_manager->StartWinService(m_settings.serviceName)) m_butStart->setEnabled(false);
}

void TServiceController::StopClicked() {
  if (m_manager->StopWinService(m_settings.serviceName)) {
    m_stopRequestedAt = QDateTime::currentDateTimeUtc();
    m_butStop->setEnabled(false);
  }
}

void TServiceController::RestartClicked() {
  if (PrepareStart && !PrepareStart()) return;
  // Nothing is sent here; the next Tick performs the stop and then the start.
  m_restartRequested = true;
  m_butStart->setEnabled(false);
  m_butStop->setEnabled(false);
  m_butReSet->setEnabled(false);
}

std::filesystem::path TServiceController::RegisteredFolder() {
  const std::string registered = m_manager->GetWinServicePath(m_settings.serviceName);
  if (registered.empty()) return {};
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(registered).parent_path();
  // weakly_canonical resolves the existing part of the path; on error the unresolved parent folder
  // is returned instead.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  return error ? folder : resolved;
}

QString TServiceController::PathMismatch() {
  const std::string registered = m_manager->GetWinServicePath(m_settings.serviceName);
  if (registered.empty()) return {};
  std::error_code error;
  const auto canonical = [&error](const std::filesystem::path& path) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return QString::fromStdString((error ? path : resolved).string());
  };
  // Both folders go through the same resolution, so links or relative segments do not cause a
  // false mismatch.
  const QString registeredFolder = canonical(std::filesystem::path(registered).parent_path());
  const QString ownFolder = canonical(m_folder);
  // Linux paths are case-sensitive: the folders are compared as they are.
  if (registeredFolder == ownFolder) return {};
  return QStringLiteral("服务程序的路径位于：") + registeredFolder + QStringLiteral("/\r\n") +
         QStringLiteral("请在服务程序所在的目录运行本程序！");
}

}  // namespace quorvan::tools
