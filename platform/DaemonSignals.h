#pragma once

#include <QObject>

#include <string>

class QSocketNotifier;

namespace quorvan::platform {

// Stands in for the service manager's stop and shutdown controls: SIGTERM and SIGINT become a
// queued stopRequested() on the Qt main thread (a self-pipe read through a QSocketNotifier),
// so the stop runs the program's normal shutdown outside the signal handler.
// One instance per process, created and used on the main thread; the destructor puts back the
// handlers that were there before, unless HoldUntilExit was called.
class DaemonSignals : public QObject {
  Q_OBJECT
 public:
  explicit DaemonSignals(QObject* parent = nullptr);
  ~DaemonSignals() override;
  DaemonSignals(const DaemonSignals&) = delete;
  DaemonSignals& operator=(const DaemonSignals&) = delete;

  // Installs the handlers. Returns false, with the reason in error, when the pipe or a handler
  // cannot be set up, or when another instance is installed already.
  bool install(std::string* error = nullptr);

  // For a program's own handlers: they stay after this object is gone, only recording a signal,
  // so that a second stop signal while the program ends (after its loop, in its last
  // destructors) cannot end it by the signal's default action instead of its exit code. A
  // program started from here gets the default actions back at its exec.
  void HoldUntilExit() { m_holdUntilExit = true; }

  // Whether a stop signal arrived since the handlers were installed. The handler sets it, so a
  // thread that blocks (a request on the main thread, whose loop cannot take the queued
  // stopRequested() meanwhile) sees it at once; it stays set for the rest of the run.
  static bool Received();

 signals:
  // A stop signal arrived (its number); emitted once per signal received.
  void stopRequested(int signalNumber);

 private:
  void readPipe();
  void uninstall();

  QSocketNotifier* m_notifier = nullptr;
  bool m_installed = false;
  bool m_holdUntilExit = false;
};

}  // namespace quorvan::platform
