#pragma once

#include "coreservice/http/THttpShares.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace quorvan::core {

// Where request bodies (song uploads) are kept while they arrive, and the bounds across all
// connections: a small body is kept in memory, within kMemoryBytes for all of them together;
// a larger one is written as it arrives to a file of its own in the upload folder, within
// kUploads files at once (kUploadsPerAddress from one address) and kFileBytes together, and
// only while the disk keeps kDiskReserveBytes free. The upload handler renames the file into
// place; every other file is removed when its request ends, and leftovers of a stopped core at
// its next start (RemoveLeftovers).
// Thread-safe: the event threads take and give; the folder is set before Start.
class THttpBodyStore {
 public:
  static constexpr std::size_t kMemoryBodyBytes = 64u * 1024u;
  static constexpr std::size_t kMemoryBytes = 16u * 1024u * 1024u;
  static constexpr std::size_t kUploads = 32;
  static constexpr std::size_t kUploadsPerAddress = 4;
  static constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kDiskReserveBytes = std::uint64_t{256} << 20;
  // Names of the files written here: a dot (hidden, and no song file) and this prefix.
  static constexpr const char* kFilePrefix = ".http-body-";
  static constexpr const char* kFileSuffix = ".part";

  THttpBodyStore();

  void SetFolder(std::filesystem::path folder);
  std::filesystem::path Folder() const;
  // Removes the files a stopped core left behind; returns how many.
  int RemoveLeftovers();

  bool TakeMemory(std::size_t bytes);
  void GiveMemory(std::size_t bytes);

  bool TakeUpload(std::uint32_t address) { return m_uploads.TryTake(address); }
  void GiveUpload(std::uint32_t address) { m_uploads.Give(address); }

  // Room on disk for bytes more of the files (the bound and the disk's free space).
  bool TakeFileBytes(std::uint64_t bytes);
  void GiveFileBytes(std::uint64_t bytes);

  // A new file of this store, opened for writing; -1 (and errno) when it cannot be made.
  int CreateFile(std::filesystem::path& path);

 private:
  mutable std::mutex m_lock;  // guards m_folder and m_fileBytes; set before Start, read by the event threads
  std::filesystem::path m_folder;
  std::uint64_t m_fileBytes = 0;
  std::atomic<std::size_t> m_memory{0};
  std::atomic<std::uint64_t> m_fileNumber{0};
  THttpShares m_uploads{kUploads, kUploadsPerAddress};
};

}  // namespace quorvan::core
