/*
 * Counts the room request bodies take, in memory and in files, and makes and clears the upload
 * folder's files. Memory is a lock-free counter, while file bytes and the folder share the mutex,
 * since the file check also asks the disk about that folder. Every Take of a size must later be
 * matched by a Give of the same size. Files are named with the process id and a running number, so
 * two cores sharing a folder cannot pick the same name.
 */
#include "coreservice/http/THttpBodyStore.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace quorvan::core {

namespace fs = std::filesystem;

THttpBodyStore::THttpBodyStore() {
  std::error_code ec;
  // Without a temp directory, ec is set and the folder stays empty rather than throwing, until
  // SetFolder names one.
  m_folder = fs::temp_directory_path(ec);
}

void THttpBodyStore::SetFolder(fs::path folder) {
  std::lock_guard lock(m_lock);
  m_folder = std::move(folder);
}

fs::path THttpBodyStore::Folder() const {
  std::lock_guard lock(m_lock);
  return m_folder;
}

int THttpBodyStore::RemoveLeftovers() {
  const fs::path folder = Folder();
  const std::string prefix = kFilePrefix;
  const std::string suffix = kFileSuffix;
  int removed = 0;
  std::error_code ec;
  // With the ec overload an unreadable or missing folder ends the loop at once, and 0 is returned.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // A name must be strictly longer than prefix and suffix together, so ".http-body-.part" with
    // nothing between them is kept.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::error_code removeEc;
    // A file that cannot be removed is skipped and not counted.
    if (fs::remove(entry.path(), removeEc)) ++removed;
  }
  return removed;
}

bool THttpBodyStore::TakeMemory(std::size_t bytes) {
  std::size_t now = m_memory.load();
  do {
    // On failure compare_exchange_weak reloads now, so the bound is checked again against the
    // current total: with 16 MiB allowed and 15.9 MiB taken, a 200 KiB request is refused.
    if (now + bytes > kMemoryBytes) return false;
  } while (!m_memory.compare_exchange_weak(now, now + bytes));
  return true;
}

void THttpBodyStore::GiveMemory(std::size_t bytes) { m_memory -= bytes; }

bool THttpBodyStore::TakeFileBytes(std::uint64_t bytes) {
  std::lock_guard lock(m_lock);
  if (m_fileBytes + bytes > kFileBytes) return false;
  struct statvfs disk {};
  // If statvfs fails, only the kFileBytes bound applies.
  if (::statvfs(m_folder.c_str(), &disk) == 0) {
    // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes gives
    // 4096000 bytes.
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    // What the files under way may still write counts as written already.
    if (free < kDiskReserveBytes + m_fileBytes + bytes) return false;
  }
  m_fileBytes += bytes;
  return true;
}

void THttpBodyStore::GiveFileBytes(std::uint64_t bytes) {
  std::lock_guard lock(m_lock);
  m_fileBytes -= bytes;
}

int THttpBodyStore::CreateFile(fs::path& path) {
  const fs::path folder = Folder();
  std::error_code ec;
  // A failure here is not reported; open then fails and returns -1.
  fs::create_directories(folder, ec);
  // The third file of process 1200 is ".http-body-1200-3.part"; O_EXCL makes open fail instead of
  // reusing a file that already has that name.
  const std::string name = std::string(kFilePrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(++m_fileNumber) + kFileSuffix;
  path = folder / name;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

}  // namespace quorvan::core
