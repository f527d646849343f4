/*
 * Helpers for self-update tests. They make a smaller copy of a built program and rewrite its
 * version markers. They pack the result as a single RAR entry made on Windows, gather the
 * program's and updater's logs for a failure message, and end the program's processes, first
 * gently and then by force.
 */
#include "support/ProgramUpdate.h"

#include "platform/Processes.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QProcess>

#include <csignal>
#include <system_error>

namespace quorvan::test {

namespace fs = std::filesystem;

bool stripDebugCopy(const std::string& program, const fs::path& out) {
  // QProcess::execute gives strip's exit code, or a negative value when strip cannot start or
  // crashes, so only a clean run counts as success.
  return QProcess::execute("strip", {"--strip-debug", "-o", QString::fromStdString(out.string()),
                                     QString::fromStdString(ChildProgram::BinaryPath(program).string())}) == 0;
}

std::string withVersion(std::string bytes, const std::string& version, const std::string& next) {
  const std::string from = "QuorvanVersion=" + version;
  const std::string to = "QuorvanVersion=" + next;
  // The search resumes past the inserted text. So when next contains version ("1" to "1.1"), the
  // new marker is not matched and replaced again and again.
  for (auto pos = bytes.find(from); pos != std::string::npos; pos = bytes.find(from, pos + to.size()))
    bytes.replace(pos, from.size(), to);
  return bytes;
}

bool packUpdateArchive(const fs::path& archive, const std::string& entry, const std::string& bytes) {
  StoredRarWriter rar(archive);
  rar.setWindowsHost(true);
  rar.addFile(entry, bytes);
  return rar.finish();
}

std::string programAndUpdaterLogs(const fs::path& programFolder) {
  std::string text;
  for (const auto& folder : {programFolder / "Update" / "Log", programFolder / "Log"}) {
    std::error_code ec;
    // The error_code overload makes a missing folder yield no entries instead of throwing.
    for (const auto& e : fs::directory_iterator(folder, ec)) text += platform::GbkToUtf8(readFile(e.path()));
  }
  return text;
}

void endProgram(const fs::path& program, int waitMs) {
  platform::SignalProcessesOfExecutable(program, SIGTERM);
  if (!waitFor([&] { return !platform::IsProcessRunning(program); }, waitMs))
    platform::SignalProcessesOfExecutable(program, SIGKILL);
}

}  // namespace quorvan::test
