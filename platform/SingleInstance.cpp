/*
 * Keeps one instance per name by an exclusive flock on <name>.lock in the runtime folder, and
 * hands messages to it over a local socket <name>.sock in the same folder. tryAcquire takes the
 * lock first. Only then does it clear any leftover socket and listen, so the listening process is
 * always the lock holder. serveConnection answers each client with one line from OnMessage.
 * sendToRunning is the client side: it connects, writes one line and blocks until a line comes
 * back. The destructor removes the socket file and closes the lock descriptor, which releases the
 * flock.
 */
#include "platform/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quorvan::platform {

namespace {
// How long a connected client has to send its line before its socket is aborted.
constexpr int kServeReadMs = 2000;
}

SingleInstance::SingleInstance(std::string name, std::filesystem::path runtimeFolder, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_folder(runtimeFolder.empty() ? DefaultRuntimeFolder() : runtimeFolder) {}

SingleInstance::~SingleInstance() {
  // m_server exists only in the process that got the lock, so a second start never deletes the
  // running instance's socket file.
  if (m_server) {
    m_server->close();
    std::error_code ec;
    std::filesystem::remove(m_folder / (m_name + ".sock"), ec);
  }
  if (m_lockFd >= 0) ::close(m_lockFd);
}

std::filesystem::path SingleInstance::DefaultRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  // For uid 1000 this gives /tmp/quorvan-1000.
  return std::filesystem::path("/tmp") / ("quorvan-" + std::to_string(::getuid()));
}

bool SingleInstance::tryAcquire() {
  std::error_code ec;
  // Errors are ignored here; a folder that could not be made shows up as the open failure below.
  std::filesystem::create_directories(m_folder, ec);
  const std::string lockPath = (m_folder / (m_name + ".lock")).string();
  // O_CLOEXEC keeps the lock's descriptor out of programs this process later execs.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_lastError = "cannot open " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  // LOCK_NB fails at once instead of waiting; the lock lasts while m_lockFd stays open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    m_lastError = "another instance holds " + lockPath;
    ::close(fd);
    return false;
  }
  m_lockFd = fd;
  // A socket left by a crashed instance is stale: the lock is ours now.
  const QString socketPath = QString::fromStdString((m_folder / (m_name + ".sock")).string());
  // This runs only after the lock is taken, so no live holder can be listening on that path.
  QLocalServer::removeServer(socketPath);
  m_server = new QLocalServer(this);
  // Only processes of the same user may connect.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(socketPath)) {
    m_lastError = "cannot listen on " + socketPath.toStdString() + ": " + m_server->errorString().toStdString();
    // The lock still makes this the only instance; it only cannot be reached.
    return true;
  }
  // This is connected only after listen succeeds; without it no message is ever served.
  connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serveConnection);
  return true;
}

void SingleInstance::serveConnection() {
  // One newConnection signal can stand for several clients, so every pending one is taken.
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A partial line waits for the next readyRead; only the first full line is answered.
      if (!socket->canReadLine()) return;
      const QString message = QString::fromUtf8(socket->readLine()).trimmed();
      const QString answer = OnMessage ? OnMessage(message) : QString("0");
      socket->write(answer.toUtf8() + "\n");
      socket->flush();
      // Disconnecting fires disconnected, which deletes the socket through deleteLater.
      socket->disconnectFromServer();
    });
    // Whoever connects and says nothing is dropped.
    QTimer::singleShot(kServeReadMs, socket, [socket] { socket->abort(); });
  }
}

// Each wait gets timeoutMs anew, so the whole call can last longer than timeoutMs.
bool SingleInstance::sendToRunning(const QString& message, int timeoutMs, QString* answer) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString((m_folder / (m_name + ".sock")).string()));
  if (!socket.waitForConnected(timeoutMs)) {
    m_lastError = "no running instance answers: " + socket.errorString().toStdString();
    return false;
  }
  socket.write(message.toUtf8() + "\n");
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The answer may arrive in pieces; this loops until a whole line is buffered.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) {
      m_lastError = "the running instance did not answer";
      return false;
    }
  }
  if (answer) *answer = QString::fromUtf8(socket.readLine()).trimmed();
  return true;
}

}  // namespace quorvan::platform
