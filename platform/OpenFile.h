#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvan::platform {

// A file opened for reading, with its descriptor owned: closed by the destructor unless
// Release() hands it on. Opened once, so what is checked (kind, size, real path) is what is read.
// Move-only; not shared between threads.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens path (links followed) for reading; false when it cannot be opened.
  bool Open(const std::filesystem::path& path);
  bool IsOpen() const { return m_fd >= 0; }
  bool IsRegular() const { return m_regular; }
  std::uint64_t Size() const { return m_size; }
  // The path the kernel resolved for the open file (every link followed); empty when unknown.
  std::filesystem::path RealPath() const;
  // Hands the descriptor on (the caller closes it); -1 when none is open.
  int Release();
  void Close();

 private:
  int m_fd = -1;
  bool m_regular = false;
  std::uint64_t m_size = 0;
};

// The real path of a folder (every link followed), found through an opened descriptor; empty
// when it cannot be opened.
std::filesystem::path RealFolderPath(const std::filesystem::path& folder);

// What changes when a folder's entries change: the folder itself and its modification and
// status-change times (nanoseconds since the epoch, as the file system keeps them).
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FolderStamp&) const = default;
};

// Reads the stamp of folder (links followed); stat(2). False when it is no folder.
bool ReadFolderStamp(const std::filesystem::path& folder, FolderStamp& stamp);

// One name of a folder ("." and ".." left out) and its place: a read from that place
// (ReadFolderAt) begins with it while the folder is unchanged. Returns false to stop reading.
using FolderEntryVisit = std::function<bool(std::string_view name, std::int64_t place)>;
// Reads folder's names in the file system's order; false when it cannot be opened or read.
bool ReadFolder(const std::filesystem::path& folder, const FolderEntryVisit& visit);
// Reads the few names that one read of kFolderReadAtBytes from place gives (getdents64): the
// file system finds the place directly (ext4, xfs and btrfs by the name's hash or number; a
// network share may read up to it). False when the folder cannot be opened or read.
constexpr std::size_t kFolderReadAtBytes = 2048;
bool ReadFolderAt(const std::filesystem::path& folder, std::int64_t place, const FolderEntryVisit& visit);

}  // namespace quorvan::platform
