#pragma once

#include "support/WaitFor.h"

#include <QProcess>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::test {

// One of our own programs run as a child process, as an integration test sees it: started from
// the build's bin folder ($QUORVAN_BIN_DIR, else <build>/bin beside the tests folder), stopped with SIGTERM like the service manager would,
// killed and reaped by the destructor if a test leaves it running.
class ChildProgram {
 public:
  explicit ChildProgram(std::string programName);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // $QUORVAN_BIN_DIR/<programName>, else <build>/bin/<programName>.
  static std::filesystem::path BinaryPath(const std::string& programName);

  // Starts the program with the arguments; false when it cannot be started.
  bool start(const std::vector<std::string>& args);
  bool isRunning() const;
  // The process id while it runs, else 0 (for signals sent as a terminal or a script would).
  std::int64_t pid() const;

  // Sends the stop signal (SIGTERM unless given) and waits for the exit. False when it is still
  // running after timeoutMs.
  bool terminate(int timeoutMs = kChildWaitMs, int signalNumber = SIGTERM);
  // Sends the stop signal and waits until the program's main thread has ended (it called exit).
  // What follows is the kernel's release of the program's memory: for a program with a browser
  // engine on a busy machine that took seconds after its own end (one thread in exit_mmap), which
  // terminate() would count. Reap it afterwards with waitForExit(). False when it runs on.
  bool terminateUntilItsOwnEnd(int timeoutMs, int signalNumber = SIGTERM);
  bool waitForExit(int timeoutMs);
  // Exit code after a normal exit; -1 while running or after a crash or a kill.
  int exitCode() const;
  bool exitedNormally() const;
  // Everything the program wrote to stdout and stderr so far.
  std::string output();
  // Before start: stdout and stderr go to this file rather than a pipe, so that a program that
  // writes much (a flood's log lines copied to stderr) is never held by a test that does not read
  // it, as systemd's journal reads at once. output() then reads the file.
  void setOutputFile(const std::filesystem::path& file) { m_outputFile = file; }

 private:
  std::string m_programName;
  std::unique_ptr<QProcess> m_process;
  std::string m_output;
  std::filesystem::path m_outputFile;
};

// One ini value for a test's settings file.
struct IniEntry {
  std::string section;
  std::string key;
  std::string value;
};

// Writes a whole ini file (CR LF lines, sections in order of first appearance). Values are
// written as given: ASCII, or GBK bytes for Chinese text.
void writeIni(const std::filesystem::path& file, const std::vector<IniEntry>& entries);

// True once a TCP connection to 127.0.0.1:port succeeds, polling until timeoutMs.
bool waitForTcpListen(std::uint16_t port, int timeoutMs = kChildWaitMs);

}  // namespace quorvan::test
