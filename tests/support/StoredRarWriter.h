#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvan::test {

// Writes RAR 4 archives with stored (uncompressed) entries, enough for update fixtures: files
// (from memory or streamed from disk), folders and symbolic links, Unix host, names as given
// (UTF-8, "/" separated; any text, so tests can write hostile names). Debian has no RAR writer.
// With setWindowsHost(true), entries that follow carry DOS attributes as an archive made on
// Windows does: files unpack with mode 0644, without execute bits.
class StoredRarWriter {
 public:
  explicit StoredRarWriter(const std::filesystem::path& file);
  ~StoredRarWriter();

  void addFile(const std::string& name, const std::string& data, std::uint32_t mode = 0644);
  // Streamed in blocks: the archive's size is no concern.
  void addFileFrom(const std::string& name, const std::filesystem::path& source, std::uint32_t mode = 0644);
  void addDirectory(const std::string& name);
  void setWindowsHost(bool windows) { m_windows = windows; }
  // Bytes written so far: where a test cuts the archive between two entries.
  std::uint64_t position();
  void addSymlink(const std::string& name, const std::string& target);
  // Writes the end block and closes; false when anything could not be written.
  bool finish();

  static std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

 private:
  void header(const std::string& name, std::uint64_t size, std::uint32_t crc, std::uint32_t attributes, bool directory);

  std::ofstream m_out;
  bool m_finished = false;
  bool m_windows = false;
};

}  // namespace quorvan::test
