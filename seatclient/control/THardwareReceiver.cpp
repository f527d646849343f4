/*
 * Listens on a local socket kept per folder and collects one report per connection. Each
 * connection's bytes and its finished flag are held as dynamic properties on the socket itself. A
 * connection ends in finish, on a zero byte or a disconnect, or in reject, on a foreign user, an
 * over-long text or the kReadMs time-out. The kDone property lets only the first of these act.
 * finish then checks GBK and JSON before handing UTF-8 text to OnReport.
 */
#include "seatclient/control/THardwareReceiver.h"

#include "platform/HardwareReportSocket.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

namespace quorvan::seat {

namespace {
constexpr const char* kBuffer = "report";
constexpr const char* kDone = "done";
}  // namespace

THardwareReceiver::THardwareReceiver(QObject* parent) : QObject(parent) {}

THardwareReceiver::~THardwareReceiver() {
  // The socket file is removed only when this receiver was listening on it.
  if (m_server && m_server->isListening()) {
    m_server->close();
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
  }
}

bool THardwareReceiver::Listen(const std::filesystem::path& seatFolder, std::string& why) {
  m_path = platform::HardwareReportSocket::PathFor(seatFolder);
  std::error_code ec;
  std::filesystem::create_directories(m_path.parent_path(), ec);
  const QString path = QString::fromStdString(m_path.string());
  // One client per folder (the single-instance lock): a socket left here is stale.
  QLocalServer::removeServer(path);
  m_server = new QLocalServer(this);
  // UserAccessOption limits the socket file to this user; accept still checks each peer's user.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(path)) {
    why = "cannot listen on " + m_path.string() + ": " + m_server->errorString().toStdString();
    return false;
  }
  connect(m_server, &QLocalServer::newConnection, this, &THardwareReceiver::accept);
  return true;
}

void THardwareReceiver::accept() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    // Every socket, accepted or rejected, deletes itself once it disconnects.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!platform::HardwareReportSocket::PeerIsOwnUser(static_cast<int>(socket->socketDescriptor()))) {
      reject(socket, "a process of another user connected to the hardware socket: dropped");
      continue;
    }
    socket->setProperty(kBuffer, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Bytes that arrive after the report ended or was dropped are read and discarded.
      if (socket->property(kDone).toBool()) {
        socket->readAll();
        return;
      }
      QByteArray data = socket->property(kBuffer).toByteArray() + socket->readAll();
      // Everything from the first zero byte on is cut off, and the limit applies to what remains.
      // For example, 20,000 bytes with a zero at offset 100 keep 100 bytes and pass.
      const qsizetype end = data.indexOf('\0');
      if (end >= 0) data.truncate(end);
      if (static_cast<std::size_t>(data.size()) > kMaxReportBytes) {
        reject(socket, "hardware text longer than " + std::to_string(kMaxReportBytes) + " bytes: dropped");
        return;
      }
      socket->setProperty(kBuffer, data);
      if (end >= 0) finish(socket);
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      // A disconnect before any zero byte takes the bytes received so far as the report.
      if (!socket->property(kDone).toBool()) finish(socket);
    });
    // The time-out is parented to the socket, so it is dropped if the socket is deleted first.
    QTimer::singleShot(kReadMs, socket, [this, socket] {
      if (!socket->property(kDone).toBool()) reject(socket, "hardware text not finished in time: dropped");
    });
  }
}

void THardwareReceiver::finish(QLocalSocket* socket) {
  socket->setProperty(kDone, true);
  const QByteArray data = socket->property(kBuffer).toByteArray();
  // The disconnect this causes reaches the disconnected handler, which sees kDone and does not
  // finish a second time.
  socket->disconnectFromServer();
  const std::string gbk(data.constData(), static_cast<std::size_t>(data.size()));
  // An empty text, such as a zero byte sent first, is dropped before any decoding.
  if (gbk.empty()) {
    if (OnRejected) OnRejected("empty hardware text: dropped");
    return;
  }
  if (!platform::IsValidGbk(gbk)) {
    if (OnRejected) OnRejected("hardware text that is no GBK: dropped");
    return;
  }
  const std::string text = platform::GbkToUtf8(gbk);
  Json::Value value;
  if (!platform::JsonRead(text, value) || !value.isObject()) {
    if (OnRejected) OnRejected("hardware text that is no JSON object: dropped");
    return;
  }
  if (OnReport) OnReport(text);
}

void THardwareReceiver::reject(QLocalSocket* socket, const std::string& why) {
  socket->setProperty(kDone, true);
  // kDone is set before the abort, so the disconnected handler does not finish the dropped
  // connection.
  socket->abort();
  if (OnRejected) OnRejected(why);
}

}  // namespace quorvan::seat
