#pragma once

#include "console/TFrm_Console.h"

#include <filesystem>
#include <string>

namespace quorvan::bench {

// The core's end of the console's link in a bench: a listener on 127.0.0.1 at a free port that
// the console dials, and the console's settings pointing at it. The bench's scripted core
// accepts the one connection and writes packets on it.
class ScriptedCoreLink {
 public:
  // The HTTP interface's port when the bench serves none: nothing listens there.
  static constexpr int kNoHttpPort = 1;

  ScriptedCoreLink();
  ~ScriptedCoreLink();
  ScriptedCoreLink(const ScriptedCoreLink&) = delete;
  ScriptedCoreLink& operator=(const ScriptedCoreLink&) = delete;

  bool listening() const { return m_listenFd >= 0; }
  int port() const { return m_port; }

  // Writes Console.Ini into the folder (the core at this link, the HTTP interface at httpPort)
  // and returns the options of a console run from that folder without the global hot key.
  console::TConsoleOptions PrepareConsole(const std::filesystem::path& folder, int httpPort = kNoHttpPort) const;

  // Waits for the console to connect; the caller owns the returned socket (-1 on failure).
  int Accept() const;
  // Ends a pending Accept() from another thread.
  void Shutdown() const;

  // Writes the bytes whole on the socket; false once the console has gone.
  static bool SendAll(int fd, const std::string& bytes);

 private:
  int m_listenFd = -1;
  int m_port = 0;
};

}  // namespace quorvan::bench
