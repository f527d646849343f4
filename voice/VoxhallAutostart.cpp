/*
 * Reads, writes and removes a per-user desktop autostart entry and builds the command it runs;
 * each call works the folder out again from the environment, so nothing is kept between calls.
 */
#include "voice/VoxhallAutostart.h"

#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quorvan::voice {

std::filesystem::path VoxhallAutostart::Folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset; with no HOME either, /tmp is the base.
  if (config && *config) return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "autostart";
}

std::string VoxhallAutostart::ReadCommand(const std::string& name) {
  std::ifstream in(Folder() / (name + ".desktop"));
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a CR lets entries saved with CRLF still match; a missing file reads no lines and
    // gives empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  return {};
}

bool VoxhallAutostart::WriteCommand(const std::string& name, const std::string& command) {
  std::error_code ec;
  std::filesystem::create_directories(Folder(), ec);
  std::ofstream out(Folder() / (name + ".desktop"), std::ios::trunc);
  out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << command
      << "\nX-GNOME-Autostart-enabled=true\n";
  out.close();
  // Close flushes first, so the result also covers write errors; a failed directory creation shows
  // up here as a failed open.
  return static_cast<bool>(out);
}

bool VoxhallAutostart::Remove(const std::string& name) {
  std::error_code ec;
  return std::filesystem::remove(Folder() / (name + ".desktop"), ec);
}

std::string VoxhallAutostart::CommandFor(int argc, char** argv, const std::filesystem::path& programFolder) {
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  const std::string command = quoted(platform::ExecutablePath().string());
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--home") return command + " --home " + quoted(programFolder.string());
  return command;
}

}  // namespace quorvan::voice
