#pragma once

#include <QObject>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace quorvan::seat {

// Takes the hardware report of the hardware-reporting host program on the client's local socket
// (platform::HardwareReportSocket): one GBK text per connection, ended by a zero byte or by the
// end of the connection. A connection of another user, a text that is too long, no GBK or no
// JSON object is dropped with a reason; nothing else happens.
//
// Main thread.
class THardwareReceiver : public QObject {
  Q_OBJECT
 public:
  // More than any report the datagram can carry; a longer stream is no report.
  static constexpr std::size_t kMaxReportBytes = 16 * 1024;
  // A connection that has not finished its report by then is dropped.
  static constexpr int kReadMs = 2000;

  explicit THardwareReceiver(QObject* parent = nullptr);
  ~THardwareReceiver() override;

  // Listens at the socket of the client in seatFolder; false with why when it cannot.
  bool Listen(const std::filesystem::path& seatFolder, std::string& why);
  std::filesystem::path Path() const { return m_path; }

  // A report as UTF-8 JSON text.
  std::function<void(const std::string& text)> OnReport;
  // A connection or text dropped, and why.
  std::function<void(const std::string& why)> OnRejected;

 private:
  void accept();
  void finish(QLocalSocket* socket);
  void reject(QLocalSocket* socket, const std::string& why);

  QLocalServer* m_server = nullptr;
  std::filesystem::path m_path;
};

}  // namespace quorvan::seat
