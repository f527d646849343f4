/*
 * Starts an updater in one of two ways, and reads and writes the request and status files that go
 * with it. LaunchUpdater either spawns the updater detached, or, under a unit, writes the six
 * arguments as a request beside it. AskInstalledUpdater writes the same lines plus an id into the
 * update folder at mode 0644. ParseUpdaterRequest reads such text back and undoes the escapes.
 * WriteUpdaterStatus and ReadUpdaterStatus exchange the outcome under that id. Both writers fill a
 * temporary file first and rename it into place, so a reader sees either the old file or the whole
 * new one.
 */
#include "platform/UpdaterLaunch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Processes.h"

namespace quorvan::platform {

namespace {

// The order matches the positions of the updater's arguments: args[0] becomes QUORVAN_UPDATE_MODE,
// and so on.
constexpr const char* kRequestKeys[] = {"QUORVAN_UPDATE_MODE",    "QUORVAN_UPDATE_URL",     "QUORVAN_UPDATE_ARCHIVE",
                                        "QUORVAN_UPDATE_WAIT",    "QUORVAN_UPDATE_RESTART", "QUORVAN_UPDATE_BUFFER"};

// The request, whole (a temporary file renamed into place); readable by anyone where the
// installed update step, which holds no privilege over the desktop's files, reads it.
bool writeRequest(const std::filesystem::path& folder, const std::string& text, bool readableByAll,
                  std::string* error) {
  const std::filesystem::path request = folder / kUpdaterRequestFileName;
  // The temporary file sits in the same folder so that the rename stays on one filesystem and
  // replaces the request whole.
  const std::filesystem::path temp = folder / (std::string(kUpdaterRequestFileName) + ".tmp");
  {
    std::ofstream out(temp, std::ios::trunc | std::ios::binary);
    out << text;
    out.flush();
    std::error_code ec;
    // Without readableByAll the file keeps the mode it was created with under the umask.
    if (out && readableByAll)
      std::filesystem::permissions(temp, std::filesystem::perms(0644), std::filesystem::perm_options::replace, ec);
    if (!out || ec) {
      if (error) *error = "cannot write " + temp.string();
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  // An existing request is replaced.
  std::filesystem::rename(temp, request, ec);
  if (ec) {
    if (error) *error = "cannot write " + request.string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

// KEY="value" and a line end; false when the value holds a control character.
bool appendRequestLine(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += "=\"";
  for (const char c : value) {
    // A newline in a value would start a forged KEY= line, so any control character fails the
    // whole request.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
    // Inside double quotes the environment file reader takes these after a backslash.
    if (c == '"' || c == '\\' || c == '`' || c == '$') text += '\\';
    text += c;
  }
  text += "\"\n";
  return true;
}

// One line of a text file, without control characters (a status line stays one line).
std::string oneLine(const std::string& text) {
  std::string line;
  // For example, "bad\nthing" becomes "bad thing".
  for (const char c : text) line += static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c;
  return line;
}

}  // namespace

bool UpdaterRunsFromUnit() {
  const char* value = std::getenv(kUpdateByUnitEnv);
  // Only exactly "1" counts; "true" or "yes" do not.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool UpdaterRequestText(const std::vector<std::string>& args, std::string& text) {
  if (args.size() != std::size(kRequestKeys)) return false;
  text.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!appendRequestLine(text, kRequestKeys[i], args[i])) return false;
  }
  return true;
}

bool LaunchUpdater(const std::filesystem::path& updater, const std::vector<std::string>& args, std::string* error) {
  if (UpdaterRunsFromUnit()) {
    // The unit starts the service again with the unit's own arguments: the six are enough.
    const std::vector<std::string> six(args.begin(), args.begin() + std::min<std::size_t>(args.size(), std::size(kRequestKeys)));
    std::string text;
    if (!UpdaterRequestText(six, text)) {
      if (error) *error = "the updater's arguments cannot go into its request";
      return false;
    }
    return writeRequest(updater.parent_path(), text, false, error);
  }
  SpawnOptions options;
  options.workingDirectory = updater.parent_path();
  options.quiet = true;
  // A result above 0 counts as started.
  return SpawnDetached(updater, args, options, error) > 0;
}

void RemoveUpdaterRequest(const std::filesystem::path& updateFolder) {
  std::error_code ec;
  std::filesystem::remove(updateFolder / kUpdaterRequestFileName, ec);
}

bool UpdaterAsksInstalledStep(const std::filesystem::path& ownProgram, const std::filesystem::path& updateFolder) {
  // A program file that is there and not ours to write (one the updater could not replace).
  if (::access(ownProgram.c_str(), W_OK) != 0 && errno != ENOENT) return true;
  struct stat st {};
  if (::stat(updateFolder.c_str(), &st) != 0) return false;
  // A group of our own (a user's private group under a umask of 002) shares nothing.
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

bool AskInstalledUpdater(const std::filesystem::path& updateFolder, const std::vector<std::string>& args,
                         const std::string& id, std::string* error) {
  std::string text;
  // The id becomes a seventh line after the six.
  if (!UpdaterRequestText(args, text) || !appendRequestLine(text, kUpdaterRequestIdKey, id)) {
    if (error) *error = "the updater's arguments cannot go into its request";
    return false;
  }
  return writeRequest(updateFolder, text, true, error);
}

std::vector<std::pair<std::string, std::string>> ParseUpdaterRequest(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = line.find('=');
    // A line needs a non-empty key, a quote right after '=' and a quote as its last character. The
    // shortest such line is KEY="".
    if (eq == std::string::npos || eq == 0 || eq + 1 >= line.size() || line[eq + 1] != '"' || line.back() != '"') continue;
    const std::string key = line.substr(0, eq);
    // Keys may hold only capital letters and underscores.
    if (key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) continue;
    std::string value;
    bool ok = line.size() >= eq + 3;
    // The loop stops before the closing quote. An unescaped quote inside the value drops the line,
    // and so does a backslash right before the closing quote. KEY="a\"b" yields a"b.
    for (std::size_t i = eq + 2; ok && i + 1 < line.size(); ++i) {
      char c = line[i];
      if (c == '"') ok = false;
      else if (c == '\\') {
        if (i + 2 >= line.size()) ok = false;
        else c = line[++i];
      }
      value += c;
    }
    if (ok) entries.emplace_back(key, value);
  }
  return entries;
}

bool WriteUpdaterStatus(const std::filesystem::path& file, const UpdaterStatus& status) {
  const std::string text = "Id=" + oneLine(status.id) + "\nResult=" + (status.installed ? "installed" : "failed") +
                           "\nDetail=" + oneLine(status.detail) + "\n";
  std::filesystem::path temp = file;
  temp += ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::trunc | std::ios::binary);
    out << text;
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // Read by the desktop's users, whatever the umask.
  std::filesystem::permissions(temp, std::filesystem::perms(0644), std::filesystem::perm_options::replace, ec);
  std::filesystem::rename(temp, file, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

bool ReadUpdaterStatus(const std::filesystem::path& file, UpdaterStatus& status) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  UpdaterStatus read;
  bool hasResult = false;
  std::string line;
  // At most 8 lines are read; a later duplicate key overwrites an earlier one.
  for (int n = 0; n < 8 && std::getline(in, line); ++n) {
    if (line.rfind("Id=", 0) == 0) read.id = line.substr(3);
    else if (line.rfind("Result=", 0) == 0) {
      hasResult = true;
      // Any Result value other than "installed" reads as a failure.
      read.installed = line.substr(7) == "installed";
    } else if (line.rfind("Detail=", 0) == 0) read.detail = line.substr(7);
  }
  // status is left untouched unless an id and a Result line were both read.
  if (read.id.empty() || !hasResult) return false;
  status = read;
  return true;
}

}  // namespace quorvan::platform
