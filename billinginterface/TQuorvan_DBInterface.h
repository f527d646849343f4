#pragma once

#include "billinginterface/TFrm_PubwinDb.h"

#include <QObject>

#include <memory>

namespace quorvan::billing {

// The service object: on Linux a daemon whose start and stop controls are the program's start
// and the stop signals. Start creates the window, which starts everything; stop frees it.
class TQuorvan_DBInterface : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kServiceName = "Quorvan_DBInterface";
  static constexpr const char* kDisplayName = "Service_BillingDb";
  static constexpr const char* kTitle = "计费接口服务";

  explicit TQuorvan_DBInterface(TFrm_PubwinDb::Options options, QObject* parent = nullptr);
  ~TQuorvan_DBInterface() override;

  // False when the start-up failed (the listener cannot be bound); the window is freed again.
  bool ServiceStart();
  // Frees the window, then reports stopped(). Safe to call twice.
  void ServiceStop();
  // The stop at the machine's shutdown: the window logs the end of the session, then the stop.
  void ServiceShutdown();

  TFrm_PubwinDb* window() const { return m_window.get(); }

 signals:
  void stopped();

 private:
  TFrm_PubwinDb::Options m_options;
  std::unique_ptr<TFrm_PubwinDb> m_window;
  bool m_stopping = false;  // ServiceStop is running
};

}  // namespace quorvan::billing
