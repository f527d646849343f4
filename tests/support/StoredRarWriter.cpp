/*
 * Writes a RAR 4 stream by hand. The constructor writes the marker and a main block, each entry is
 * a header block followed by its bytes as they are, and finish writes the end block. Every block
 * starts with the low 16 bits of the CRC-32 of its remaining bytes.
 */
#include "support/StoredRarWriter.h"

#include <array>
#include <vector>

namespace quorvan::test {

namespace {

constexpr std::uint8_t kMarker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kDirectoryFlags = 0x00E0;
constexpr std::uint16_t kLargeFlag = 0x0100;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostWindows = 2;
constexpr std::uint32_t kDosArchive = 0x20;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint8_t kMethodStore = 0x30;
constexpr std::uint32_t kDosTime = (44u << 25) | (1u << 21) | (1u << 16);  // 2024-01-01 00:00

void put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A block: CRC16 (low half of the CRC32 of everything after it), then the rest.
std::string block(const std::string& rest) {
  std::string b;
  put16(b, StoredRarWriter::Crc32(0, rest.data(), rest.size()) & 0xFFFF);
  return b + rest;
}

}  // namespace

// The standard reflected CRC-32 with a table built once. Inverting on entry and exit lets a result
// be passed back in as crc to continue over more data, as addFileFrom does block by block.
std::uint32_t StoredRarWriter::Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

StoredRarWriter::StoredRarWriter(const std::filesystem::path& file) : m_out(file, std::ios::binary | std::ios::trunc) {
  m_out.write(reinterpret_cast<const char*>(kMarker), sizeof kMarker);
  std::string main;
  main += static_cast<char>(0x73);
  put16(main, 0);
  // 13 is the block's whole length: 2 CRC bytes, then 1 + 2 + 2 + 2 + 4.
  put16(main, 13);
  put16(main, 0);
  put32(main, 0);
  const std::string b = block(main);
  m_out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

StoredRarWriter::~StoredRarWriter() {
  if (!m_finished) finish();
}

void StoredRarWriter::header(const std::string& name, std::uint64_t size, std::uint32_t crc,
                             std::uint32_t attributes, bool directory) {
  // Above 4 GiB the low 32 bits go in the usual size fields and the high 32 bits in the extra 8
  // bytes after the attributes.
  const bool large = size > 0xFFFFFFFFull;
  std::uint16_t flags = kLongBlock | (directory ? kDirectoryFlags : 0) | (large ? kLargeFlag : 0);
  std::string h;
  h += static_cast<char>(0x74);
  put16(h, flags);
  // 32 bytes counting the CRC: 2 + 1 + 2 + 2, then 4 + 4 + 1 + 4 + 4 + 1 + 1 + 2 + 4; a 10-byte
  // name gives 42.
  put16(h, static_cast<std::uint32_t>(32 + (large ? 8 : 0) + name.size()));
  put32(h, static_cast<std::uint32_t>(size));
  put32(h, static_cast<std::uint32_t>(size));
  h += static_cast<char>(m_windows ? kHostWindows : kHostUnix);
  put32(h, crc);
  put32(h, kDosTime);
  h += static_cast<char>(20);
  h += static_cast<char>(kMethodStore);
  put16(h, static_cast<std::uint32_t>(name.size()));
  // On a Windows host only the DOS attribute is written, so the Unix mode the caller gave is
  // dropped.
  put32(h, m_windows ? (directory ? kDosDirectory : kDosArchive) : attributes);
  if (large) {
    put32(h, static_cast<std::uint32_t>(size >> 32));
    put32(h, static_cast<std::uint32_t>(size >> 32));
  }
  h += name;
  const std::string b = block(h);
  m_out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

void StoredRarWriter::addFile(const std::string& name, const std::string& data, std::uint32_t mode) {
  // 0100000 marks a regular file in the Unix mode, as 040755 and 0120777 below do a folder and a
  // symbolic link.
  header(name, data.size(), Crc32(0, data.data(), data.size()), 0100000 | mode, false);
  m_out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void StoredRarWriter::addFileFrom(const std::string& name, const std::filesystem::path& source, std::uint32_t mode) {
  std::vector<char> buffer(1 << 20);
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  {
    // The source is read twice: once for the size and CRC, which the header needs before the data,
    // then once to copy it. Memory stays at one 1 MiB buffer.
    std::ifstream in(source, std::ios::binary);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      crc = Crc32(crc, buffer.data(), got);
      size += got;
    }
  }
  header(name, size, crc, 0100000 | mode, false);
  std::ifstream in(source, std::ios::binary);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    m_out.write(buffer.data(), in.gcount());
  }
}

void StoredRarWriter::addDirectory(const std::string& name) { header(name, 0, 0, 040755, true); }

void StoredRarWriter::addSymlink(const std::string& name, const std::string& target) {
  header(name, target.size(), Crc32(0, target.data(), target.size()), 0120777, false);
  m_out.write(target.data(), static_cast<std::streamsize>(target.size()));
}

std::uint64_t StoredRarWriter::position() {
  m_out.flush();
  return static_cast<std::uint64_t>(m_out.tellp());
}

bool StoredRarWriter::finish() {
  // A second call writes nothing and only reports the stream's state.
  if (m_finished) return static_cast<bool>(m_out);
  m_finished = true;
  std::string end;
  end += static_cast<char>(0x7B);
  put16(end, 0x4000);
  put16(end, 7);
  const std::string b = block(end);
  m_out.write(b.data(), static_cast<std::streamsize>(b.size()));
  m_out.close();
  return !m_out.fail();
}

}  // namespace quorvan::test
