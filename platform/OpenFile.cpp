/*
 * Wraps file and folder access in descriptors. OpenFile opens a path once and records its kind and
 * size from fstat on that same descriptor; RealPath then asks /proc which file it is, so checks
 * and reads refer to one file. RealFolderPath resolves folders the same way. ReadFolder and
 * ReadFolderAt list names with getdents64 and hand each name and its resume place to a visitor.
 * ReadFolderStamp turns stat times into nanoseconds so callers can detect changes.
 */
#include "platform/OpenFile.h"

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan::platform {

namespace {

// The kernel's name for what a descriptor refers to, read from /proc; empty when unknown (also
// for a file deleted since it was opened, which the kernel marks " (deleted)").
std::filesystem::path descriptorPath(int fd) {
  if (fd < 0) return {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not add a terminator and truncates silently, so a result that fills the buffer
  // is treated as unknown.
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // Targets not starting with '/' (pipes, sockets, anonymous files) give an empty path.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size() || buffer[0] != '/') return {};
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    return {};
  return path;
}

// Reads the names of the open folder fd from place on, with a buffer of bytes, once or to its end.
bool readFolderFrom(int fd, std::int64_t place, std::size_t bytes, bool once, const FolderEntryVisit& visit) {
  // Place 0 is where a freshly opened folder already is, so no seek is needed.
  if (place != 0 && ::lseek(fd, place, SEEK_SET) != place) return false;
  // getdents64 wants its records aligned as dirent64 is.
  const auto buffer = std::make_unique<dirent64[]>(bytes / sizeof(dirent64) + 1);
  char* const start = reinterpret_cast<char*>(buffer.get());
  while (true) {
    const ssize_t got = ::getdents64(fd, start, bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(start + at);
      const std::string_view name(entry->d_name, std::strlen(entry->d_name));
      // An entry's d_off is the place of the one after it.
      const std::int64_t here = place;
      place = entry->d_off;
      at += entry->d_reclen;
      if (name == "." || name == "..") continue;
      // A false return from the visitor ends the read early, but the read still counts as
      // successful.
      if (!visit(name, here)) return true;
    }
    // ReadFolderAt stops after one buffer, which bounds the work to the few names that fit in it.
    if (once) return true;
  }
}

bool readFolder(const std::filesystem::path& folder, std::int64_t place, std::size_t bytes, bool once,
                const FolderEntryVisit& visit) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = readFolderFrom(fd, place, bytes, once, visit);
  ::close(fd);
  return read;
}

}  // namespace

OpenFile::~OpenFile() { Close(); }

// The source keeps only an invalid descriptor, so its destructor closes nothing.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_regular(other.m_regular), m_size(other.m_size) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_regular = other.m_regular;
    m_size = other.m_size;
  }
  return *this;
}

bool OpenFile::Open(const std::filesystem::path& path) {
  // Any file opened earlier is closed first, so a failed Open leaves the object closed.
  Close();
  // Non-blocking: a FIFO placed in a served folder must not hold the opening thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_regular = S_ISREG(info.st_mode);
  // Kind and size come from the same descriptor that is read later.
  m_size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::filesystem::path OpenFile::RealPath() const { return descriptorPath(m_fd); }

// Clears the cached kind and size too, so the object looks closed afterwards.
int OpenFile::Release() {
  m_regular = false;
  m_size = 0;
  return std::exchange(m_fd, -1);
}

void OpenFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_regular = false;
  m_size = 0;
}

std::filesystem::path RealFolderPath(const std::filesystem::path& folder) {
  // O_PATH opens for resolution only, without needing read permission on the folder.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::filesystem::path real = descriptorPath(fd);
  ::close(fd);
  return real;
}

bool ReadFolderStamp(const std::filesystem::path& folder, FolderStamp& stamp) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  constexpr std::int64_t kNsPerSecond = 1000000000;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  // For example 2 seconds and 5 nanoseconds give 2000000005.
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNsPerSecond + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * kNsPerSecond + info.st_ctim.tv_nsec;
  return true;
}

bool ReadFolder(const std::filesystem::path& folder, const FolderEntryVisit& visit) {
  // One 64 KiB buffer per getdents64 call, repeated until the folder ends.
  constexpr std::size_t kListBytes = 64u * 1024u;
  return readFolder(folder, 0, kListBytes, false, visit);
}

bool ReadFolderAt(const std::filesystem::path& folder, std::int64_t place, const FolderEntryVisit& visit) {
  return readFolder(folder, place, kFolderReadAtBytes, true, visit);
}

}  // namespace quorvan::platform
