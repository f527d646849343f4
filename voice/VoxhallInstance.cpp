/*
 * Keeps one voice program per program folder: a lock file held for the object's life picks the
 * winner, which then serves a local socket; a losing start connects and sends "activate", which
 * calls OnActivate in the winner.
 */
#include "voice/VoxhallInstance.h"

#include "common/MD5_ID.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace quorvan::voice {
namespace {

QString runtimeFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir;
}

}  // namespace

VoxhallInstance::VoxhallInstance(const std::filesystem::path& programFolder, QObject* parent) : QObject(parent) {
  std::error_code ec;
  // The canonical form lets two spellings of one folder share a name; on error the path is hashed
  // as given.
  const auto canonical = std::filesystem::weakly_canonical(programFolder, ec);
  m_name = QStringLiteral("mxVoxhall-") +
           QString::fromStdString(common::MD5Bytes((ec ? programFolder : canonical).string()).substr(0, 16));
}

VoxhallInstance::~VoxhallInstance() = default;

bool VoxhallInstance::Acquire() {
  m_lock = std::make_unique<QLockFile>(runtimeFolder() + "/" + m_name + ".lock");
  // Zero means the lock never turns stale by age, so a long-running holder is not taken over.
  m_lock->setStaleLockTime(0);
  if (!m_lock->tryLock(100)) return false;
  // Clears a socket file left by a crashed holder; done only after winning the lock, so a live
  // server is never removed.
  QLocalServer::removeServer(m_name);
  m_server = new QLocalServer(this);
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->readAll().contains("activate") && OnActivate) OnActivate();
        socket->disconnectFromServer();
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  m_server->listen(m_name);
  return true;
}

bool VoxhallInstance::ActivateRunning() const {
  QLocalSocket socket;
  socket.connectToServer(m_name);
  if (!socket.waitForConnected(2000)) return false;
  socket.write("activate\n");
  socket.waitForBytesWritten(2000);
  // Waits for the server to hang up after reading; true rests only on the connection having been
  // made.
  socket.waitForDisconnected(2000);
  return true;
}

}  // namespace quorvan::voice
