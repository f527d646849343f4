#pragma once

#include <QProcess>

#include <filesystem>
#include <string>

namespace quorvan::test {

// Two linked pseudo-terminals made by socat: the program under test opens devicePath() as its
// serial port, the test writes what the device sends to the other end. Stopped (the device
// disappears) by stop() or the destructor.
class PtyPair {
 public:
  explicit PtyPair(std::filesystem::path folder, const std::string& name = "scanner");
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // False when socat did not make both ends in time.
  bool start();
  void stop();
  // The end the program opens, and the end the test writes to.
  const std::filesystem::path& devicePath() const { return m_device; }
  // Writes the bytes to the far end (one write when they fit the pty's buffer, else serving the
  // event loop between writes); false on failure.
  bool send(const std::string& bytes);

 private:
  std::filesystem::path m_device;
  std::filesystem::path m_far;
  QProcess m_socat;
  int m_farFd = -1;
};

}  // namespace quorvan::test
