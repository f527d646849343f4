#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::platform {

// An ini file with the semantics of Windows profile files (GetPrivateProfileString and
// WritePrivateProfileString): GBK on disk with CRLF line ends, sections and keys matched
// without case, a missing file, section or key gives the caller's default, every write goes to
// disk at once (written whole to a temporary file and renamed, so a reader never sees half a
// file). Values are UTF-8 in the program. Lines that cannot be read are skipped. Thread-safe.
class IniFile {
 public:
  explicit IniFile(std::filesystem::path file);

  const std::filesystem::path& path() const { return m_file; }

  std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
  // A value that is not a whole number gives def.
  int readInteger(const std::string& section, const std::string& key, int def) const;
  // "1"/"true" (any case) are true, "0"/"false" false, anything else def.
  bool readBool(const std::string& section, const std::string& key, bool def) const;

  // Returns false when the file cannot be written.
  bool writeString(const std::string& section, const std::string& key, const std::string& value);
  bool writeInteger(const std::string& section, const std::string& key, int value);
  // Several keys of one section in one write (one load, one rename): false when none was written.
  bool writeStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);
  // Written as "1" or "0".
  bool writeBool(const std::string& section, const std::string& key, bool value);

  bool keyExists(const std::string& section, const std::string& key) const;
  bool sectionExists(const std::string& section) const;
  std::vector<std::string> sectionNames() const;
  std::vector<std::string> keyNames(const std::string& section) const;
  bool eraseKey(const std::string& section, const std::string& key);
  bool eraseSection(const std::string& section);

  // Files that hold stored passwords are kept readable by their owner only (mode 0600).
  void setPrivate(bool isPrivate);

 private:
  struct Line;
  struct Document;
  Document load() const;
  static Line parseLine(std::string raw);
  bool save(const Document& doc) const;

  std::filesystem::path m_file;
  std::atomic<bool> m_private{false};
  // Every call takes one lock shared by all IniFile objects of the process (fileLock() in the
  // source), so that two objects on the same file never lose each other's writes.
};

}  // namespace quorvan::platform
