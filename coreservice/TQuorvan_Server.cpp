#include "coreservice/TQuorvan_Server.h"

#include <QTimer>

namespace quorvan::core {

TQuorvan_Server::TQuorvan_Server(TFrm_VexoServer::Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  // A stop asked for from inside (the self-update) runs the same path as a stop signal, after
  // the handler that asked for it has returned.
  m_options.stopService = [this] { QTimer::singleShot(0, this, [this] { ServiceStop(); }); };
}

TQuorvan_Server::~TQuorvan_Server() {
  if (!m_window) return;
  m_window->Destroy();
  m_window.reset();
}

bool TQuorvan_Server::ServiceStart() {
  if (m_window) return true;
  m_window = std::make_unique<TFrm_VexoServer>(m_options);
  m_startError.clear();
  if (m_window->Create()) return true;
  m_startError = m_window->startError();
  m_window->Destroy();
  m_window.reset();
  return false;
}

void TQuorvan_Server::ServiceStop() {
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

}  // namespace quorvan::core
