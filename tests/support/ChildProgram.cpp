/*
 * Launches a named program from the build's bin folder, or from $QUORVAN_BIN_DIR when set, as a
 * QProcess. It stops the program by sending a chosen signal and then waits either for Qt to see
 * the exit or for /proc to show the main thread ended. Output is either merged into the process
 * buffer and gathered by output(), or appended to a file. Each start() replaces the previous
 * QProcess. The file also holds writeIni, which writes INI files with CRLF line ends, and
 * waitForTcpListen, which polls until a loopback port accepts connections.
 */
#include "support/ChildProgram.h"

#include "support/RawSocket.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>

namespace quorvan::test {

namespace {

constexpr int kStartTimeoutMs = kChildWaitMs;
constexpr int kReapTimeoutMs = kChildWaitMs;
constexpr int kPollIntervalMs = 20;

}  // namespace

ChildProgram::ChildProgram(std::string programName) : m_programName(std::move(programName)) {}

// A child still running is killed and reaped, so none outlives this object.
ChildProgram::~ChildProgram() {
  if (m_process && m_process->state() != QProcess::NotRunning) {
    m_process->kill();
    m_process->waitForFinished(kReapTimeoutMs);
  }
}

std::filesystem::path ChildProgram::BinaryPath(const std::string& programName) {
  const char* dir = std::getenv("QUORVAN_BIN_DIR");
  // An empty value falls through to the build layout, just like an unset one.
  if (dir && *dir) return std::filesystem::path(dir) / programName;
  // Test binaries live in <build>/tests, programs in <build>/bin.
  return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()).parent_path() / "bin" /
         programName;
}

bool ChildProgram::start(const std::vector<std::string>& args) {
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  // With an output file set, stdout and stderr are appended to that one file, replacing the
  // merged-channel mode set just above.
  if (!m_outputFile.empty()) {
    const QString file = QString::fromStdString(m_outputFile.string());
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(file, QIODevice::Append);
    m_process->setStandardErrorFile(file, QIODevice::Append);
  }
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  m_process->start(QString::fromStdString(BinaryPath(m_programName).string()), list);
  return m_process->waitForStarted(kStartTimeoutMs);
}

std::int64_t ChildProgram::pid() const { return isRunning() ? m_process->processId() : 0; }

bool ChildProgram::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

bool ChildProgram::terminate(int timeoutMs, int signalNumber) {
  if (!isRunning()) return true;
  ::kill(static_cast<pid_t>(m_process->processId()), signalNumber);
  return waitForExit(timeoutMs);
}

bool ChildProgram::terminateUntilItsOwnEnd(int timeoutMs, int signalNumber) {
  if (!isRunning()) return true;
  const std::string stat = "/proc/" + std::to_string(m_process->processId()) + "/stat";
  ::kill(static_cast<pid_t>(m_process->processId()), signalNumber);
  // The main thread's state follows the last ")" of its stat line: Z or X once it has ended.
  const auto ownEnd = [&] {
    std::ifstream in(stat);
    std::string line;
    // An unreadable stat file means the process is gone, so it counts as ended.
    if (!std::getline(in, line)) return true;
    const std::size_t name = line.rfind(')');
    // rfind picks the last ')' because the command name may itself contain ')'. For "42 (a) b) Z
    // 1" the state at name + 2 is 'Z'. A line too short to hold a state also counts as ended.
    return name == std::string::npos || name + 2 >= line.size() || line[name + 2] == 'Z' || line[name + 2] == 'X';
  };
  QElapsedTimer clock;
  clock.start();
  while (!ownEnd()) {
    // On timeout this returns false, and the process may still be running.
    if (clock.elapsed() >= timeoutMs) return false;
    QThread::msleep(kPollIntervalMs);
  }
  return true;
}

bool ChildProgram::waitForExit(int timeoutMs) {
  if (!m_process) return true;
  // A process that never started or has already finished counts as exited.
  if (m_process->state() == QProcess::NotRunning) return true;
  return m_process->waitForFinished(timeoutMs);
}

int ChildProgram::exitCode() const {
  if (!m_process || m_process->state() != QProcess::NotRunning) return -1;
  if (m_process->exitStatus() != QProcess::NormalExit) return -1;
  return m_process->exitCode();
}

bool ChildProgram::exitedNormally() const {
  return m_process && m_process->state() == QProcess::NotRunning && m_process->exitStatus() == QProcess::NormalExit;
}

std::string ChildProgram::output() {
  if (!m_outputFile.empty()) return readFile(m_outputFile);
  // readAll drains Qt's buffer, so m_output accumulates across calls and keeps earlier text.
  if (m_process) m_output += m_process->readAll().toStdString();
  return m_output;
}

void writeIni(const std::filesystem::path& file, const std::vector<IniEntry>& entries) {
  std::vector<std::string> order;
  std::map<std::string, std::string> bodies;
  for (const auto& e : entries) {
    // Sections keep their first-seen order, and later keys for the same section join it. For
    // example, (A,x),(B,y),(A,z) writes [A] with x and z, then [B] with y.
    if (!bodies.count(e.section)) order.push_back(e.section);
    bodies[e.section] += e.key + "=" + e.value + "\r\n";
  }
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps "\r\n" untranslated, and trunc rewrites the whole file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& section : order) out << "[" << section << "]\r\n" << bodies[section];
}

bool waitForTcpListen(std::uint16_t port, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // Connects at least once even when timeoutMs is 0, then retries every 20 ms.
  while (timer.elapsed() <= timeoutMs) {
    if (RawSocket::ConnectTcp(port).valid()) return true;
    QThread::msleep(kPollIntervalMs);
  }
  return false;
}

}  // namespace quorvan::test
