#include "platform/DaemonSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvan::platform {

namespace {

// The pipe's write end is all the signal handler touches; -1 while no instance is installed.
std::atomic<int> g_writeFd{-1};
// Set by the handler; lock-free, so the handler may store it.
std::atomic<bool> g_received{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int g_readFd = -1;
struct sigaction g_oldTerm;
struct sigaction g_oldInt;

extern "C" void onStopSignal(int signalNumber) {
  const int savedErrno = errno;
  g_received.store(true);
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe means a stop is already pending; losing this byte changes nothing.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

DaemonSignals::DaemonSignals(QObject* parent) : QObject(parent) {}

DaemonSignals::~DaemonSignals() { uninstall(); }

bool DaemonSignals::install(std::string* error) {
  if (m_installed || g_writeFd.load() >= 0) {
    if (error) *error = "stop signals are handled by another instance";
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = errnoText("pipe2");
    return false;
  }
  g_readFd = fds[0];
  g_writeFd.store(fds[1]);
  g_received.store(false);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  const bool termSet = ::sigaction(SIGTERM, &action, &g_oldTerm) == 0;
  if (!termSet || ::sigaction(SIGINT, &action, &g_oldInt) != 0) {
    if (error) *error = errnoText("sigaction");
    if (termSet) ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::close(g_writeFd.exchange(-1));
    ::close(g_readFd);
    g_readFd = -1;
    return false;
  }
  m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { readPipe(); });
  // Once the program's loop has ended its stop is under way: a later signal is only recorded
  // (Received), never handed to the objects the program is destroying.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QSocketNotifier* notifier = m_notifier;
    connect(app, &QCoreApplication::aboutToQuit, notifier, [notifier] { notifier->setEnabled(false); });
  }
  m_installed = true;
  return true;
}

bool DaemonSignals::Received() { return g_received.load(); }

void DaemonSignals::readPipe() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = ::read(g_readFd, bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) emit stopRequested(bytes[i]);
  }
}

void DaemonSignals::uninstall() {
  if (!m_installed) return;
  m_installed = false;
  if (!m_holdUntilExit) {
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGINT, &g_oldInt, nullptr);
  }
  delete m_notifier;
  m_notifier = nullptr;
  ::close(g_writeFd.exchange(-1));
  ::close(g_readFd);
  g_readFd = -1;
}

}  // namespace quorvan::platform
