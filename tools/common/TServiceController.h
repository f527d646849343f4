#pragma once

#include "platform/ServiceControl.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace quorvan::tools {

// What differs between the two tools' service controllers.
struct TServiceSettings {
  std::string serviceName;
  std::string displayName;
  std::string programFile;
  QString trayHintStopped;
  QString trayHintRunning;
};

// Watches and drives one service every 300 ms: the state text, the four service buttons, a
// pending restart, and the kill of a stop this tool sent that hangs. Main thread.
class TServiceController : public QObject {
  Q_OBJECT
 public:
  // The buttons and the state label are created inside area.
  TServiceController(TServiceSettings settings, std::filesystem::path folder,
                     std::unique_ptr<platform::ServiceManager> manager, QWidget* area);

  // Wait after an accepted stop before the service's processes are killed.
  static constexpr int kKillAfterMs = 5000;

  void Start() const;
  void Tick();
  void Install();
  void StartClicked();
  void StopClicked();
  void RestartClicked();
  void RequestRestart() { m_restartRequested = true; }
  int State() { return m_manager->QueryWinServiceState(m_settings.serviceName); }
  // The folder message when the registered program lives elsewhere; empty when it is here.
  QString PathMismatch();
  // The folder of the registered program; empty when none is registered.
  std::filesystem::path RegisteredFolder();

  // Checks (and the silent save after a question) before a start or restart; false ends it.
  std::function<bool()> PrepareStart;
  // Empties the tool's link labels; notInstalled picks the smaller set of Tallyset.
  std::function<void(bool notInstalled)> ClearLinks;
  std::function<void(bool running, const QString& hint)> TrayChanged;

  platform::ServiceManager& Manager() { return *m_manager; }
  QLabel* StatusLabel() const { return m_lblStatus; }
  bool RestartRequested() const { return m_restartRequested; }
  // The last poll that saw the service stopped or running saw it running.
  bool ServiceRunning() const { return m_serviceRunning; }

 private:
  void killHungService();

  TServiceSettings m_settings;
  std::filesystem::path m_folder;
  std::unique_ptr<platform::ServiceManager> m_manager;
  QTimer* m_timer;
  QLabel* m_lblStatus;
  QPushButton* m_butCreate;
  QWidget* m_pnlService;
  QPushButton* m_butStart;
  QPushButton* m_butStop;
  QPushButton* m_butReSet;
  bool m_restartRequested = false;
  QDateTime m_stopRequestedAt;
  bool m_serviceRunning = false;
};

}  // namespace quorvan::tools
