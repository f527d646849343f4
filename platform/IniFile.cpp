#include "platform/IniFile.h"

#include "platform/NewFile.h"
#include "platform/SettingsReports.h"
#include "platform/TextCodec.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::platform {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

// Guards the read-modify-write of every ini file of the process; taken by each IniFile call,
// which holds no other lock.
std::mutex& fileLock() {
  static std::mutex lock;
  return lock;
}

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    if (ca >= 0x80 || cb >= 0x80) return false;
    if (std::tolower(ca) != std::tolower(cb)) return false;
  }
  return true;
}

// A value in one pair of matching quotes is read without them, as profile files do.
std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

struct IniFile::Line {
  enum class Kind { Other, Section, Key };
  std::string raw;  // the bytes on disk (GBK), without the line end
  Kind kind = Kind::Other;
  std::string name;   // section or key name, UTF-8, trimmed
  std::string value;  // key value, UTF-8, trimmed
};

struct IniFile::Document {
  std::vector<Line> lines;
  bool readable = true;  // false when the file exists but could not be read

  // Index of the key line that a read sees: the first one in any section of that name.
  std::ptrdiff_t findKey(const std::string& section, const std::string& key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      if (line.kind == Line::Kind::Section) inSection = sameName(line.name, section);
      else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }

  std::ptrdiff_t findSection(const std::string& section) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == Line::Kind::Section && sameName(lines[i].name, section)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
};

IniFile::IniFile(std::filesystem::path file) : m_file(std::move(file)) {}

IniFile::Document IniFile::load() const {
  Document doc;
  const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      doc.readable = false;
      qWarning("IniFile: cannot read %s: %s", m_file.c_str(), errnoText(errno).c_str());
    }
    return doc;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      doc.readable = false;
      qWarning("IniFile: cannot read %s: %s", m_file.c_str(), errnoText(errno).c_str());
      ::close(fd);
      return doc;
    }
  }
  ::close(fd);

  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string raw = bytes.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    doc.lines.push_back(parseLine(std::move(raw)));
    start = end + 1;
  }
  return doc;
}

IniFile::Line IniFile::parseLine(std::string raw) {
  Line line;
  // Parsed after decoding: a GBK trail byte can look like '[', ']' or '\'.
  const std::string text = trim(GbkToUtf8(raw));
  line.raw = std::move(raw);
  if (text.empty() || text.front() == ';') return line;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return line;  // unreadable: skipped, kept as it is
    line.kind = Line::Kind::Section;
    line.name = trim(std::string_view(text).substr(1, close - 1));
    return line;
  }
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return line;
  std::string key = trim(std::string_view(text).substr(0, eq));
  if (key.empty()) return line;
  line.kind = Line::Kind::Key;
  line.name = std::move(key);
  line.value = unquote(trim(std::string_view(text).substr(eq + 1)));
  return line;
}

namespace {

// A value that is not of its key's type falls back to the default; the administrator who typed
// "4730O" for a port must learn why the program listens elsewhere. The lines go to stderr (the
// journal under systemd) and to the program's log, which a desktop program started from the
// autostart has as its only output anyone reads; a line read before the log is open waits for it.
void reportUnreadable(const std::filesystem::path& file, const std::string& section, const std::string& key,
                      const std::string& text, const char* expected, const std::string& used) {
  const std::string line = file.filename().string() + ": [" + section + "] " + key + " = \"" + text + "\" is not " +
                           expected + "; " + used + " is used";
  qWarning("%s", line.c_str());
  SettingsReports::Report(line);
}

// A name that would change the file's structure cannot be stored.
bool validName(const std::string& name, char forbidden) {
  return !name.empty() && name.find_first_of(std::string("\r\n") + forbidden) == std::string::npos;
}

std::string oneLine(std::string value) {
  // A line break inside a value would start a new line (or key) in the file.
  std::replace(value.begin(), value.end(), '\r', ' ');
  std::replace(value.begin(), value.end(), '\n', ' ');
  return value;
}

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

bool IniFile::save(const Document& doc) const {
  std::error_code ec;
  std::filesystem::path target = m_file;
  // Writing through a link updates the file it points to instead of replacing the link.
  if (std::filesystem::is_symlink(target, ec)) {
    const std::filesystem::path resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;
  }

  std::string bytes;
  for (const Line& line : doc.lines) {
    bytes += line.raw;
    bytes += kLineEnd;
  }

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  const bool isPrivate = m_private.load();

  const std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                              std::to_string(g_tempCounter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, isPrivate ? kPrivateMode : kNewFileMode);
  if (fd < 0) {
    int error = errno;
    // An installed program's folder takes no new file; the file itself was made writable.
    std::string why;
    if (exists && FolderRefusesNewFile(error)) {
      if (WriteInPlace(target, bytes, isPrivate, &why)) return true;
    } else {
      why = errnoText(error);
    }
    qWarning("IniFile: cannot write %s: %s", target.c_str(), why.c_str());
    return false;
  }
  bool ok = true;
  if (isPrivate) {
    ok = ::fchmod(fd, kPrivateMode) == 0;
  } else if (exists) {
    // Keep the owner and mode of the file being replaced; failing to is not worth a lost write.
    [[maybe_unused]] const int chownResult = ::fchown(fd, existing.st_uid, existing.st_gid);
    ::fchmod(fd, existing.st_mode & 07777);
  }
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else ok = false;
  }
  if (ok) ok = ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    qWarning("IniFile: cannot write %s: %s", target.c_str(), errnoText(error ? error : errno).c_str());
    ::unlink(temp.c_str());
  }
  return ok;
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
  std::lock_guard<std::mutex> guard(fileLock());
  const Document doc = load();
  const std::ptrdiff_t at = doc.findKey(trim(section), trim(key));
  return at < 0 ? def : doc.lines[static_cast<std::size_t>(at)].value;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
  const std::string text = readString(section, key, std::string());
  if (text.empty()) return def;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (*begin == '+') ++begin;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) {
    reportUnreadable(m_file, section, key, text, "a whole number", std::to_string(def));
    return def;
  }
  return value;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
  const std::string text = readString(section, key, std::string());
  if (text == "1" || sameName(text, "true")) return true;
  if (text == "0" || sameName(text, "false")) return false;
  if (!text.empty()) reportUnreadable(m_file, section, key, text, "1 or 0", def ? "1" : "0");
  return def;
}

bool IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
  return writeStrings(section, {{key, value}});
}

bool IniFile::writeStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string sectionName = trim(section);
  bool valid = validName(sectionName, ']');
  for (const auto& [key, value] : values) valid = valid && validName(trim(key), '=');
  if (!valid) {
    qWarning("IniFile: refused a key that cannot be stored in %s", m_file.c_str());
    return false;
  }

  std::lock_guard<std::mutex> guard(fileLock());
  Document doc = load();
  if (!doc.readable) return false;  // rewriting would lose what could not be read

  for (const auto& [key, value] : values) {
    const std::string keyName = trim(key);
    const std::string text = oneLine(value);
    const std::ptrdiff_t at = doc.findKey(sectionName, keyName);
    if (at >= 0) {
      Line& line = doc.lines[static_cast<std::size_t>(at)];
      // The key keeps the spelling it has in the file.
      line.raw = Utf8ToGbk(line.name + "=" + text);
      line.value = text;
      continue;
    }

    Line line;
    line.kind = Line::Kind::Key;
    line.name = keyName;
    line.value = text;
    line.raw = Utf8ToGbk(keyName + "=" + text);

    const std::ptrdiff_t header = doc.findSection(sectionName);
    if (header < 0) {
      Line head;
      head.kind = Line::Kind::Section;
      head.name = sectionName;
      head.raw = Utf8ToGbk("[" + sectionName + "]");
      doc.lines.push_back(std::move(head));
      doc.lines.push_back(std::move(line));
      continue;
    }
    // After the section's last non-blank line, so that a blank line before the next section stays.
    std::size_t insertAt = static_cast<std::size_t>(header) + 1;
    for (std::size_t i = insertAt; i < doc.lines.size() && doc.lines[i].kind != Line::Kind::Section; ++i) {
      if (!trim(doc.lines[i].raw).empty()) insertAt = i + 1;
    }
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
  }
  return save(doc);
}

bool IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  return writeString(section, key, value ? "1" : "0");
}

bool IniFile::keyExists(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> guard(fileLock());
  return load().findKey(trim(section), trim(key)) >= 0;
}

bool IniFile::sectionExists(const std::string& section) const {
  std::lock_guard<std::mutex> guard(fileLock());
  return load().findSection(trim(section)) >= 0;
}

std::vector<std::string> IniFile::sectionNames() const {
  std::lock_guard<std::mutex> guard(fileLock());
  const Document doc = load();
  std::vector<std::string> names;
  for (const Line& line : doc.lines) {
    if (line.kind != Line::Kind::Section) continue;
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, line.name); });
    if (!seen) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> IniFile::keyNames(const std::string& section) const {
  std::lock_guard<std::mutex> guard(fileLock());
  const Document doc = load();
  const std::string sectionName = trim(section);
  std::vector<std::string> names;
  bool inSection = false;
  for (const Line& line : doc.lines) {
    if (line.kind == Line::Kind::Section) {
      inSection = sameName(line.name, sectionName);
    } else if (inSection && line.kind == Line::Kind::Key) {
      const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, line.name); });
      if (!seen) names.push_back(line.name);
    }
  }
  return names;
}

bool IniFile::eraseKey(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> guard(fileLock());
  Document doc = load();
  if (!doc.readable) return false;
  const std::string sectionName = trim(section);
  const std::string keyName = trim(key);
  bool inSection = false;
  const auto before = doc.lines.size();
  std::erase_if(doc.lines, [&](const Line& line) {
    if (line.kind == Line::Kind::Section) inSection = sameName(line.name, sectionName);
    return inSection && line.kind == Line::Kind::Key && sameName(line.name, keyName);
  });
  return doc.lines.size() == before || save(doc);
}

bool IniFile::eraseSection(const std::string& section) {
  std::lock_guard<std::mutex> guard(fileLock());
  Document doc = load();
  if (!doc.readable) return false;
  const std::string sectionName = trim(section);
  bool inSection = false;
  const auto before = doc.lines.size();
  std::erase_if(doc.lines, [&](const Line& line) {
    if (line.kind == Line::Kind::Section) inSection = sameName(line.name, sectionName);
    return inSection;
  });
  return doc.lines.size() == before || save(doc);
}

void IniFile::setPrivate(bool isPrivate) {
  m_private = isPrivate;
  if (!isPrivate) return;
  std::lock_guard<std::mutex> guard(fileLock());
  // A file that already holds a password is narrowed at once, not only at its next write.
  if (::chmod(m_file.c_str(), kPrivateMode) != 0 && errno != ENOENT) {
    qWarning("IniFile: cannot restrict %s: %s", m_file.c_str(), errnoText(errno).c_str());
  }
}

}  // namespace quorvan::platform
