#pragma once

#include <filesystem>
#include <string>

namespace quorvan::voice {

// The log-on start of the voice program: an XDG autostart entry
// ($XDG_CONFIG_HOME or ~/.config)/autostart/<name>.desktop whose Exec line is the command.
class VoxhallAutostart {
 public:
  static constexpr const char* kEntryName = "QuorvanVoiceClient";
  // The entry of the earlier installations, removed at start.
  static constexpr const char* kOldEntryName = "网吧Velquist语音台";

  static std::filesystem::path Folder();
  // The Exec command of the entry; empty when there is none.
  static std::string ReadCommand(const std::string& name);
  static bool WriteCommand(const std::string& name, const std::string& command);
  static bool Remove(const std::string& name);
  // The entry's command for this start: the program file, and "--home DIR" when given.
  static std::string CommandFor(int argc, char** argv, const std::filesystem::path& programFolder);
};

}  // namespace quorvan::voice
