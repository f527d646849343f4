#pragma once

#include "coreservice/TFrm_VexoServer.h"

#include <QObject>

#include <memory>
#include <string>

namespace quorvan::core {

// The service object: on Linux a daemon whose start and stop controls are the program's start
// and the stop signals (SIGTERM, SIGINT). Start creates the window, which owns and starts
// everything; stop frees the window, which stops everything in the shutdown order.
// Lives on the main thread for the life of the program.
class TQuorvan_Server : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kServiceName = "Quorvan_Server";
  static constexpr const char* kDisplayName = "QuorvanServer";
  static constexpr const char* kTitle = "网吧Velquist服务";

  explicit TQuorvan_Server(TFrm_VexoServer::Options options, QObject* parent = nullptr);
  ~TQuorvan_Server() override;

  // Start handler: creates the window with no owner; it runs the whole start-up. False when the
  // start-up failed (the storage cannot open): the window is freed again and the service must end
  // with an error.
  bool ServiceStart();
  // Stop handler: frees the window (the whole shutdown), then reports stopped(). Safe to call twice.
  void ServiceStop();

  TFrm_VexoServer* window() const { return m_window.get(); }
  // Why the last ServiceStart failed; empty after a good start.
  const std::string& startError() const { return m_startError; }

 signals:
  // The service has stopped; the program's loop may end.
  void stopped();

 private:
  TFrm_VexoServer::Options m_options;
  std::unique_ptr<TFrm_VexoServer> m_window;
  bool m_stopping = false;  // ServiceStop is running
  std::string m_startError;
};

}  // namespace quorvan::core
