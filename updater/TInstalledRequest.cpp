/*
 * Takes a request file left by a desktop program and vets its id, address and archive name as
 * narrow tokens before the updater uses any of them. Take reads and unlinks the file and keeps the
 * first value of each key. Check then tests the address with IsPlainUrl and the archive name
 * against a short character set. allOf is the one character test behind every check.
 */
#include "updater/TInstalledRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/UPublic.h"
#include "platform/UpdaterLaunch.h"

namespace quorvan::updater {

namespace {

constexpr std::size_t kMaxUrlLength = 1024;
constexpr std::size_t kMaxIdLength = 64;

// True when every character is a letter or digit (when alnum is set) or one of allowed. A NUL byte
// is refused explicitly, because strchr would otherwise match it against the terminator of
// allowed.
bool allOf(const std::string& text, const char* allowed, bool alnum) {
  for (const char c : text) {
    if (alnum && std::isalnum(static_cast<unsigned char>(c))) continue;
    if (c == '\0' || std::strchr(allowed, c) == nullptr) return false;
  }
  return true;
}

bool readRequestFile(const std::filesystem::path& file, std::string& text, std::string& why) {
  // O_NOFOLLOW makes the open fail on a final symbolic link, and O_NONBLOCK keeps the open of a
  // pipe from waiting for a writer. The fstat below then refuses anything that is not a regular
  // file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) why = file.string() + " is no regular file";
  char buffer[1024];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + file.string() + ": " + std::strerror(errno);
      ok = false;
    } else if (text.size() + static_cast<std::size_t>(n) > platform::kUpdaterRequestMaxBytes) {
      why = file.string() + " is larger than " + std::to_string(platform::kUpdaterRequestMaxBytes) + " bytes";
      ok = false;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool TInstalledRequest::Take(const std::filesystem::path& file, TInstalledRequest& request, std::string& why) {
  std::string text;
  const bool read = readRequestFile(file, text, why);
  // Removing never follows a link; a request that stayed would start the update again.
  const bool existed = ::unlink(file.c_str()) == 0;
  // If the read failed and the unlink failed too, there was no file at all, so the open error
  // gives way to a plainer message. A file that existed but could not be read keeps the read's
  // reason.
  if (!read) {
    if (!existed) why = "no request in " + file.string();
    return false;
  }
  // Cleared first so that a missing key leaves its field empty. seen tracks id, url and archive,
  // in that order.
  request = {};
  bool seen[3] = {false, false, false};
  for (const auto& [key, value] : platform::ParseUpdaterRequest(text)) {
    // The first of each key counts.
    if (key == platform::kUpdaterRequestIdKey && !seen[0]) request.id = value, seen[0] = true;
    else if (key == platform::kUpdaterRequestUrlKey && !seen[1]) request.url = value, seen[1] = true;
    else if (key == platform::kUpdaterRequestArchiveKey && !seen[2]) request.archive = value, seen[2] = true;
  }
  if (!IsRequestId(request.id)) {
    why = "the request names no usable id";
    return false;
  }
  return true;
}

bool TInstalledRequest::Check(std::string& why) const {
  if (!IsPlainUrl(url)) {
    why = "refused update address \"" + url.substr(0, 200) + "\"";
    return false;
  }
  if (archive.size() > 255 || !common::IsPlainName(archive) || !allOf(archive, "-._+~()[] ", true)) {
    why = "refused archive name \"" + archive.substr(0, 200) + "\"";
    return false;
  }
  return true;
}

bool TInstalledRequest::IsPlainUrl(const std::string& url) {
  if (url.size() > kMaxUrlLength) return false;
  std::string rest;
  if (url.rfind("http://", 0) == 0) rest = url.substr(7);
  else if (url.rfind("https://", 0) == 0) rest = url.substr(8);
  else return false;
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string authority = rest.substr(0, slash);
  const std::string path = rest.substr(slash);
  // A bracketed IPv6 literal may hold only hex digits, colons and dots. The brackets and their
  // content are then replaced by the letter h, so the host and port checks below pass over it. For
  // example, [::1]:443 becomes h:443, while [] is refused by close == 1.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos || close == 1 ||
        !allOf(authority.substr(1, close - 1), ":.0123456789abcdefABCDEF", false)) {
      return false;
    }
    // The port, if any, follows the brackets.
    authority = "h" + authority.substr(close + 1);
  }
  const std::size_t colon = authority.find(':');
  const std::string host = authority.substr(0, colon);
  if (host.empty() || host.size() > 253 || !allOf(host, "-.", true) || host.front() == '-' || host.front() == '.') return false;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !allOf(port, "0123456789", false) || std::stoi(port) < 1 || std::stoi(port) > 65535)
      return false;
  }
  if (path.back() != '/' || !allOf(path, "-._~%+/", true)) return false;
  // Splits the path at each slash and refuses a step of . or .. anywhere. For /a/b/ the steps are
  // a, b and a final empty one; an empty step between two slashes passes.
  for (std::size_t at = 0; at < path.size();) {
    std::size_t next = path.find('/', at + 1);
    if (next == std::string::npos) next = path.size();
    const std::string step = path.substr(at + 1, next - at - 1);
    if (step == "." || step == "..") return false;
    at = next;
  }
  return true;
}

bool TInstalledRequest::IsRequestId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdLength && allOf(id, "-", true);
}

}  // namespace quorvan::updater
