#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::common {

// One key of a settings file that its program (or the tool that edits the same file) reads.
// initial is the text written for it when the program creates the file; a key whose absence
// means something of its own (a scanner port that is not set up, a built-in credential) has
// writtenAtCreation false: it is known, but left out of a new file.
struct SettingsKey {
  std::string section;
  std::string key;
  std::string initial;
  bool writtenAtCreation = true;
};

// A program's settings file as the program knows it. At start the program calls Prepare once:
// a missing file is written with every key and its initial text (never over an existing file,
// which stays byte for byte as it is), and every key or section of an existing file that no
// part of the program reads is named, with the known name it is close to. The lines that
// Prepare returns are for the program's log. Plain value; no state beyond the table.
class SettingsFile {
 public:
  enum class Level { Info, Warning, Error };
  struct Note {
    Level level = Level::Info;
    std::string text;
    // The level as TLog numbers it: 0 log, 1 error, 2 warning.
    int logLevel() const { return level == Level::Info ? 0 : level == Level::Error ? 1 : 2; }
  };

  // Names closer than this (edits, case aside) are offered as the one meant.
  static constexpr int kMaxSuggestDistance = 2;

  SettingsFile(std::filesystem::path file, std::string program, std::vector<SettingsKey> keys);

  // The file holds a stored password: a new file is made with mode 0600.
  void setHoldsPassword(bool holdsPassword) { m_holdsPassword = holdsPassword; }

  const std::filesystem::path& path() const { return m_file; }
  const std::vector<SettingsKey>& keys() const { return m_keys; }

  // Update/Update.ini, shared by every program that updates itself and its updater: checked like
  // a settings file, never created (a missing one means the defaults).
  static SettingsFile UpdateIni(const std::filesystem::path& programFolder);
  // What a program runs once at start: Prepare of its own file, then the check of its Update.ini.
  static std::vector<Note> PrepareAtStart(const SettingsFile& settings, const std::filesystem::path& programFolder);

  // Creates the file when missing, otherwise checks it; the lines to log once.
  std::vector<Note> Prepare() const;
  // One line for each key or section of the file that the program does not read.
  std::vector<Note> UnknownEntries() const;

  // Edits (insert, delete, replace, swap of two neighbours) between two names, ASCII case aside.
  static int EditDistance(std::string_view a, std::string_view b);
  // The known name nearest to name within kMaxSuggestDistance (the first of equals); empty if none.
  static std::string ClosestName(std::string_view name, const std::vector<std::string>& known);

 private:
  std::string newFileText() const;
  std::vector<std::string> sections() const;
  std::vector<std::string> keysOf(const std::string& section) const;
  std::string unknownKeyText(const std::string& section, const std::string& key) const;

  std::filesystem::path m_file;
  std::string m_program;
  std::vector<SettingsKey> m_keys;
  bool m_holdsPassword = false;
};

}  // namespace quorvan::common
