#include "billinginterface/TQuorvan_DBInterface.h"

namespace quorvan::billing {

TQuorvan_DBInterface::TQuorvan_DBInterface(TFrm_PubwinDb::Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {}

TQuorvan_DBInterface::~TQuorvan_DBInterface() { ServiceStop(); }

bool TQuorvan_DBInterface::ServiceStart() {
  m_window = std::make_unique<TFrm_PubwinDb>(m_options);
  // A started updater takes over: report stopped and end, as the service manager would see it.
  connect(m_window.get(), &TFrm_PubwinDb::selfUpdateStarted, this, [this] { ServiceStop(); }, Qt::QueuedConnection);
  if (!m_window->Create()) {
    m_window->Destroy();
    m_window.reset();
    return false;
  }
  return true;
}

void TQuorvan_DBInterface::ServiceStop() {
  // The stop serves Qt's events while its workers end, so a second stop signal (Ctrl+C reaches
  // the whole process group, and the script that started us sends SIGTERM as well) arrives in
  // the middle of it: it must not free the window that is being stopped.
  if (!m_window || m_stopping) return;
  m_stopping = true;
  m_window->Destroy();
  m_window.reset();
  m_stopping = false;
  emit stopped();
}

void TQuorvan_DBInterface::ServiceShutdown() {
  if (m_window && !m_stopping) m_window->OnWM_QueryEndSession();
  ServiceStop();
}

}  // namespace quorvan::billing
