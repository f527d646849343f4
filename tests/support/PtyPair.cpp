/*
 * Runs socat to join two pseudo-terminals, reachable through symbolic links in the given folder,
 * and keeps a non-blocking descriptor on the far end for send. stop closes that descriptor before
 * ending socat, and calling it again does nothing.
 */
#include "support/PtyPair.h"

#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorvan::test {

namespace {
constexpr int kWriteWaitMs = 10;
}  // namespace

PtyPair::PtyPair(std::filesystem::path folder, const std::string& name)
    : m_device(folder / name), m_far(folder / (name + "-far")) {}

PtyPair::~PtyPair() { stop(); }

bool PtyPair::start() {
  m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_socat.start("socat", {QString::fromStdString("pty,raw,echo=0,link=" + m_device.string()),
                          QString::fromStdString("pty,raw,echo=0,link=" + m_far.string())});
  if (!m_socat.waitForStarted(kChildWaitMs)) return false;
  // socat having started does not mean the links exist yet; both must appear before the far end
  // can be opened.
  if (!waitFor([&] { return std::filesystem::exists(m_device) && std::filesystem::exists(m_far); }, kChildWaitMs))
    return false;
  // O_NONBLOCK lets send see a full buffer as EAGAIN instead of blocking; O_NOCTTY keeps the pty
  // from becoming this process's controlling terminal.
  m_farFd = ::open(m_far.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  return m_farFd >= 0;
}

void PtyPair::stop() {
  if (m_farFd >= 0) ::close(m_farFd);
  m_farFd = -1;
  if (m_socat.state() != QProcess::NotRunning) {
    m_socat.terminate();
    if (!m_socat.waitForFinished(kChildWaitMs)) {
      m_socat.kill();
      m_socat.waitForFinished(kChildWaitMs);
    }
  }
}

bool PtyPair::send(const std::string& bytes) {
  if (m_farFd < 0) return false;
  QDeadlineTimer deadline(kChildWaitMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_farFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The pty's buffer is full: the reader may be this very thread's event loop.
      if (deadline.hasExpired()) return false;
      // Each retry serves events for at most kWriteWaitMs, all within one kChildWaitMs deadline
      // for the whole send.
      QCoreApplication::processEvents(QEventLoop::AllEvents, kWriteWaitMs);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quorvan::test
