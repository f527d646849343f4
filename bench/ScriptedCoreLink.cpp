/*
 * Opens a loopback listener on a port the kernel picks and hands the console that port through its
 * settings file. Accept and Shutdown act on that one listening socket, and SendAll loops until
 * every byte is on a connected socket. If any setup step fails, no listener is kept and the port
 * stays zero.
 */
#include "ScriptedCoreLink.h"

#include "platform/IniFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvan::bench {

ScriptedCoreLink::ScriptedCoreLink() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The zeroed sin_port asks bind for any free port, and getsockname then reads back which one was
  // chosen.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Any failing step closes the descriptor, so m_listenFd stays -1 and listening() reports false.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return;
  }
  m_listenFd = fd;
  m_port = ntohs(addr.sin_port);
}

ScriptedCoreLink::~ScriptedCoreLink() {
  if (m_listenFd >= 0) ::close(m_listenFd);
}

console::TConsoleOptions ScriptedCoreLink::PrepareConsole(const std::filesystem::path& folder, int httpPort) const {
  platform::IniFile ini(folder / "Console.Ini");
  ini.writeString("Settings", "ServerIp", "127.0.0.1");
  ini.writeInteger("Settings", "ServerPort", m_port);
  ini.writeInteger("Settings", "HttpServerPort", httpPort);
  console::TConsoleOptions options;
  options.programFolder = folder;
  options.hotKey = false;
  return options;
}

int ScriptedCoreLink::Accept() const { return ::accept(m_listenFd, nullptr, nullptr); }

void ScriptedCoreLink::Shutdown() const { ::shutdown(m_listenFd, SHUT_RDWR); }

bool ScriptedCoreLink::SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE; a
    // zero or negative count ends the loop with false.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quorvan::bench
