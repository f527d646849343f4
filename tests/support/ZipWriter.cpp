/*
 * Writes ZIP archives for tests straight to a file: addFile stores data as is, addZeros writes a
 * deflated run of zeros that can be far larger than memory and may claim a different size, and
 * finish appends the central directory and end record. Each add writes a local header through
 * local(), which records its offset, and keeps the Entry so finish can repeat its fields; entries
 * must be added before finish. All sizes and offsets are written as 32-bit fields.
 */
#include "support/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace quorvan::test {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDosDate = (44 << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr std::uint64_t kBlock = 1 << 20;

// Values are written little-endian, low byte first, as ZIP fields are.
void put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Raw deflate of one MiB of zeros ending in a full flush: self-contained and byte-aligned, so
// copies of it follow each other as one valid stream.
std::string flushedZeroBlock() {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, as ZIP entries hold.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string in(kBlock, '\0');
  // An output buffer as large as the input is ample, since a MiB of zeros deflates to a small
  // fraction of that.
  std::string out(kBlock, '\0');
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& file) : m_out(file, std::ios::binary | std::ios::trunc) {}

void ZipWriter::local(Entry& e) {
  // The header's start offset is kept so the central directory can point back to it.
  e.offset = static_cast<std::uint32_t>(m_out.tellp());
  std::string h;
  put32(h, kLocalSignature);
  put16(h, kVersion);
  // The zero fields are the general flags here and the time below, then the extra-field length
  // after the name length.
  put16(h, 0);
  put16(h, e.method);
  put16(h, 0);
  put16(h, kDosDate);
  put32(h, e.crc);
  put32(h, e.packed);
  put32(h, e.size);
  put16(h, static_cast<std::uint32_t>(e.name.size()));
  put16(h, 0);
  h += e.name;
  m_out.write(h.data(), static_cast<std::streamsize>(h.size()));
}

void ZipWriter::addFile(const std::string& name, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  Entry e{name, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), size)), size, size,
          kStored, 0};
  local(e);
  m_out.write(data.data(), static_cast<std::streamsize>(data.size()));
  m_entries.push_back(e);
}

void ZipWriter::addZeros(const std::string& name, std::uint64_t size, std::int64_t declaredSize) {
  static const std::string block = flushedZeroBlock();
  static const std::string zeros(kBlock, '\0');
  static const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(kBlock));
  // Only whole blocks are written: a size of 2.5 MiB gives 2 blocks, and the CRC and packed size
  // are computed for those 2 MiB.
  const std::uint64_t blocks = size / kBlock;
  uLong crc = 0;
  // crc32_combine extends the CRC by one block at a time from the single block's CRC, so no data
  // is scanned for large sizes.
  for (std::uint64_t i = 0; i < blocks; ++i) crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(kBlock));
  const std::string last = "\x03\x00";  // an empty final block
  const std::uint64_t packed = blocks * block.size() + last.size();
  // A negative declaredSize means the header states the real size; any other value is written as
  // the uncompressed size instead.
  const std::uint64_t claimed = declaredSize < 0 ? size : static_cast<std::uint64_t>(declaredSize);
  Entry e{name, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(claimed),
          kDeflated, 0};
  local(e);
  for (std::uint64_t i = 0; i < blocks; ++i) m_out.write(block.data(), static_cast<std::streamsize>(block.size()));
  m_out.write(last.data(), static_cast<std::streamsize>(last.size()));
  m_entries.push_back(e);
}

bool ZipWriter::finish(bool withCentralDirectory) {
  if (withCentralDirectory) {
    // The directory starts where the entries' data ended, and the end record points to that
    // offset.
    const auto start = static_cast<std::uint32_t>(m_out.tellp());
    std::string c;
    for (const auto& e : m_entries) {
      put32(c, kCentralSignature);
      put16(c, kVersion);  // made by: MS-DOS, as archives made on Windows are
      put16(c, kVersion);
      put16(c, 0);
      put16(c, e.method);
      put16(c, 0);
      put16(c, kDosDate);
      put32(c, e.crc);
      put32(c, e.packed);
      put32(c, e.size);
      put16(c, static_cast<std::uint32_t>(e.name.size()));
      put16(c, 0);
      put16(c, 0);
      put16(c, 0);
      put16(c, 0);
      // The zeros are comment length, disk number, internal and external attributes, then the
      // entry's local header offset follows.
      put32(c, 0);
      put32(c, e.offset);
      c += e.name;
    }
    const auto directorySize = static_cast<std::uint32_t>(c.size());
    put32(c, kEndSignature);
    put16(c, 0);
    put16(c, 0);
    // The entry count appears twice, for this disk and in all, since the archive is a single disk.
    put16(c, static_cast<std::uint32_t>(m_entries.size()));
    put16(c, static_cast<std::uint32_t>(m_entries.size()));
    put32(c, directorySize);
    put32(c, start);
    put16(c, 0);
    m_out.write(c.data(), static_cast<std::streamsize>(c.size()));
  }
  // Without a central directory only the local entries remain; the result reports whether any
  // write or the close failed.
  m_out.close();
  return !m_out.fail();
}

}  // namespace quorvan::test
