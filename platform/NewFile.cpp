/*
 * Writes files three ways. CreateNewFile writes a private temporary file and hard-links it into
 * place, so an existing name is never overwritten. ReplaceFile writes a ".part" sibling and
 * renames it over the target, and falls back to WriteInPlace when the folder refuses new files.
 * WriteInPlace and FillEmptyFile reopen an existing regular file, truncate it and rewrite it. Each
 * path reports errors as strerror text.
 */
#include "platform/NewFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::platform {

namespace {

// Applied with fchmod as well as at open, so the result is exactly 0600 whatever the umask.
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

// Makes temporary names distinct between threads of one process; the pid in the name separates
// processes.
std::atomic<unsigned> g_counter{0};

NewFileResult failed(std::string* error, int code) {
  if (error) *error = std::strerror(code);
  return NewFileResult::Failed;
}

// Retries on EINTR and short writes, then fsyncs; returns 0 or the errno of the first failure.
int writeAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) return errno;
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Opens an existing regular file for writing, never through a link and never blocking on a
// pipe; -1 with errno set otherwise.
int openExisting(const std::filesystem::path& file, struct stat& st) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // A descriptor that is not a regular file, such as a FIFO or a device, is closed and reported as
  // EINVAL through errno.
  const int code = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (code != 0) {
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

// Our own file holding a password is made owner-only; one that belongs to another user (root,
// for an installed program) keeps the mode the installer gave it.
int finishInPlace(int fd, const struct stat& st, bool ownerOnly, const std::string& bytes) {
  if (ownerOnly && st.st_uid == ::geteuid() && ::fchmod(fd, kOwnerOnlyMode) != 0) return errno;
  if (::ftruncate(fd, 0) != 0) return errno;
  return writeAll(fd, bytes);
}

}  // namespace

NewFileResult CreateNewFile(const std::filesystem::path& file, const std::string& bytes, bool ownerOnly,
                            std::string* error) {
  struct stat existing {};
  if (::lstat(file.c_str(), &existing) == 0) return NewFileResult::Exists;
  // For example "/d/a.json" in process 1234 with counter 0 becomes "/d/.a.json.new1234-0", a
  // hidden name in the same folder so link() stays on one file system.
  const std::filesystem::path temp = file.parent_path() / ("." + file.filename().string() + ".new" +
                                                           std::to_string(::getpid()) + "-" +
                                                           std::to_string(g_counter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? kOwnerOnlyMode : kNewFileMode);
  if (fd < 0) return failed(error, errno);
  int code = 0;
  // The umask can narrow the open mode: with umask 0277, 0600 would become 0400, so fchmod
  // restores 0600.
  if (ownerOnly && ::fchmod(fd, kOwnerOnlyMode) != 0) code = errno;
  if (code == 0) code = writeAll(fd, bytes);
  // A close error is reported only when nothing earlier failed, so the first cause is kept.
  if (::close(fd) != 0 && code == 0) code = errno;
  // A hard link fails when the name exists: a file made since the check above stays as it is.
  NewFileResult result = NewFileResult::Created;
  if (code != 0) {
    result = failed(error, code);
  } else if (::link(temp.c_str(), file.c_str()) != 0) {
    code = errno;
    // EEXIST means another file took the name after the lstat, which callers see as Exists, not
    // Failed; in every case the temporary name is then unlinked, leaving at most the linked file.
    result = code == EEXIST ? NewFileResult::Exists : failed(error, code);
  }
  ::unlink(temp.c_str());
  return result;
}

bool ReplaceFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::path temp = file;
  // For example "/d/config.json" is written as "/d/config.json.part" first.
  temp += ".part";
  bool written = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // Only a refused folder (EACCES or EPERM) falls back; other open failures, such as a full
    // disk, end in false below.
    if (!out && FolderRefusesNewFile(errno)) return WriteInPlace(file, bytes, false);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      written = static_cast<bool>(out.flush());
    }
  }
  std::error_code ec;
  // rename replaces the target in one step, so readers never see a partly written file.
  if (written) std::filesystem::rename(temp, file, ec);
  if (written && !ec) return true;
  std::filesystem::remove(temp, ec);
  return false;
}

bool FolderRefusesNewFile(int error) { return error == EACCES || error == EPERM; }

bool WriteInPlace(const std::filesystem::path& file, const std::string& bytes, bool ownerOnly, std::string* error) {
  struct stat st {};
  const int fd = openExisting(file, st);
  int code = fd < 0 ? errno : finishInPlace(fd, st, ownerOnly, bytes);
  // The descriptor is closed even after a failure; a close error counts only when everything
  // before succeeded.
  if (fd >= 0 && ::close(fd) != 0 && code == 0) code = errno;
  if (code != 0 && error) *error = std::strerror(code);
  return code == 0;
}

NewFileResult FillEmptyFile(const std::filesystem::path& file, const std::string& bytes, bool ownerOnly,
                            std::string* error) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return failed(error, errno);
  // lstat does not follow links, so a symbolic link counts as not regular and is reported as
  // Exists, left untouched.
  if (!S_ISREG(st.st_mode) || st.st_size != 0) return NewFileResult::Exists;
  return WriteInPlace(file, bytes, ownerOnly, error) ? NewFileResult::Created : NewFileResult::Failed;
}

}  // namespace quorvan::platform
