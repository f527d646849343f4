/*
 * Helpers for a program that replaces itself: a four-number version comparison, access to an
 * updater binary linked in as data through weak symbols, writing that binary out beside the
 * program through a temporary file and a rename, and the Update.ini keys that let one start skip
 * its update.
 */
#include "common/UExeUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/FileVersion.h"
#include "platform/IniFile.h"

// Defined by the object that quorvan_carry_updater() links into a carrier program; absent
// (null) everywhere else.
extern "C" {
// Weak references: with no definition linked their addresses are null, which HasCarriedUpdater
// checks before any use.
extern const unsigned char quorvan_carried_updater_begin[] __attribute__((weak));
extern const unsigned char quorvan_carried_updater_end[] __attribute__((weak));
extern const char quorvan_carried_updater_version[] __attribute__((weak));
}

namespace quorvan::common {

namespace {

constexpr const char* kUpdatingToKey = "UpdatingTo";

// Items of a version text: separated by "." or blanks; a double-quoted item is one item.
std::vector<std::string> versionItems(std::string_view text) {
  std::vector<std::string> items;
  std::string current;
  bool inQuotes = false;
  bool any = false;
  for (const char c : text) {
    // A quote toggles the mode and marks the item begun, so a pair of quotes alone yields one
    // empty item.
    if (c == '"') {
      inQuotes = !inQuotes;
      any = true;
      continue;
    }
    if (!inQuotes && (c == '.' || c == ' ' || c == '\t')) {
      // A dot ends an item even when empty; a blank ends only a begun one, so a run of blanks
      // counts once.
      if (any || c == '.') items.push_back(current);
      current.clear();
      any = false;
      continue;
    }
    current += c;
    any = true;
  }
  if (any || (!text.empty() && text.back() == '.')) items.push_back(current);
  return items;
}

bool toNumber(const std::string& item, long long& value) {
  // At most 18 digits keeps value below the long long limit; signs and blanks fail.
  if (item.empty() || item.size() > 18) return false;
  value = 0;
  for (const char c : item) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool writeWhole(const std::filesystem::path& file, const unsigned char* data, std::size_t size) {
  // Written beside the target and renamed over it: a running old updater keeps its own inode.
  const std::filesystem::path part = file.string() + ".part";
  // The mode given here is reduced by the umask, hence the fchmod below sets 0755 exactly.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as failure rather than retried.
    if (n <= 0) {
      ::close(fd);
      ::unlink(part.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename so the name never points at unwritten content; any failure removes
  // the part file.
  const bool ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || std::rename(part.c_str(), file.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string GetFileVersion(const std::filesystem::path& file) { return platform::GetFileVersion(file); }

bool IsNewVersion(std::string_view current, std::string_view candidate) {
  const auto a = versionItems(current);
  const auto b = versionItems(candidate);
  if (a.size() != 4 || b.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    long long x = 0;
    long long y = 0;
    if (!toNumber(a[i], x) || !toNumber(b[i], y)) return false;
    if (y > x) return true;
    if (y < x) return false;
  }
  return false;
}

bool HasCarriedUpdater() {
  const unsigned char* begin = quorvan_carried_updater_begin;
  const unsigned char* end = quorvan_carried_updater_end;
  return begin != nullptr && end != nullptr && end > begin;
}

std::string CarriedUpdaterVersion() {
  if (!HasCarriedUpdater() || quorvan_carried_updater_version == nullptr) return {};
  return quorvan_carried_updater_version;
}

bool ExtractUpdateExe(const std::filesystem::path& programFolder, std::string_view subDir, std::string_view fileName) {
  try {
    if (!HasCarriedUpdater()) return false;
    const std::filesystem::path folder = programFolder / std::string(subDir);
    const std::filesystem::path file = folder / std::string(fileName);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      // Only one level is created; a missing programFolder fails here.
      if (!std::filesystem::create_directory(folder, ec) || ec) return false;
    }
    if (std::filesystem::exists(file, ec)) {
      // Same version and still executable: left alone.
      struct stat st {};
      // Left alone only with an equal version text and the owner-execute bit set; otherwise
      // rewritten.
      if (GetFileVersion(file) == CarriedUpdaterVersion() && ::stat(file.c_str(), &st) == 0 &&
          (st.st_mode & S_IXUSR) != 0) {
        return true;
      }
    }
    return writeWhole(file, quorvan_carried_updater_begin,
                      static_cast<std::size_t>(quorvan_carried_updater_end - quorvan_carried_updater_begin));
  } catch (...) {
    return false;
  }
}

bool TakeUpdateFlag(const std::filesystem::path& programFolder) {
  platform::IniFile ini(programFolder / kUpdateFolderName / kUpdateIniFileName);
  // A false read is written back as true at once, so only the start that reads it skips.
  const bool isUpdate = ini.readBool("Update", "IsUpdate", true);
  if (!isUpdate) ini.writeBool("Update", "IsUpdate", true);
  return isUpdate;
}

bool WriteUpdateFailed(const std::filesystem::path& updateFolder) {
  platform::IniFile ini(updateFolder / kUpdateIniFileName);
  return ini.writeBool("Update", "IsUpdate", false);
}

bool RecordUpdatingTo(const std::filesystem::path& programFolder, std::string_view version) {
  platform::IniFile ini(programFolder / kUpdateFolderName / kUpdateIniFileName);
  return ini.writeString("Update", kUpdatingToKey, std::string(version));
}

std::string TakeUpdateNotTaken(const std::filesystem::path& programFolder, std::string_view ownVersion) {
  platform::IniFile ini(programFolder / kUpdateFolderName / kUpdateIniFileName);
  if (!ini.keyExists("Update", kUpdatingToKey)) return {};
  const std::string version = ini.readString("Update", kUpdatingToKey, "");
  ini.eraseKey("Update", kUpdatingToKey);
  return IsNewVersion(ownVersion, version) ? version : std::string();
}

}  // namespace quorvan::common
