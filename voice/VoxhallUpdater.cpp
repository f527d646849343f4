/*
 * Supplies the log-on start command and the window's hook for starting the updater process.
 */
#include "voice/VoxhallUpdater.h"

#include "platform/ProgramFolder.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorvan::voice {
namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string AutostartCommand(int argc, char** argv, const std::filesystem::path& programFolder) {
  std::string command = quoted(platform::ExecutablePath().string());
  for (int i = 1; i < argc; ++i) {
    // Same rule as VoxhallAutostart::CommandFor: the given folder, quoted, stands in place of
    // whatever followed --home.
    if (std::string(argv[i]) == "--home") return command + " --home " + quoted(programFolder.string());
  }
  return command;
}

void WireUpdater(TFrm_Voxhall::Options& options) {
  // Started with an argument list, never through a shell.
  options.startUpdater = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    // Detached and run from its own folder, so it outlives this process; true when the start
    // succeeded.
    return QProcess::startDetached(QString::fromStdString(program.string()), list,
                                   QString::fromStdString(program.parent_path().string()));
  };
}

// Leaves the options as they are.
void WireDownloads(TFrm_Voxhall::Options& /*options*/) {}

}  // namespace quorvan::voice
