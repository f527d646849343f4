/*
 * Reads the raw headers of a RAR 4, RAR 5 or zip archive to recover each entry's name, whether its
 * host wrote Unix modes and, for RAR, the CRC32 its data must have. Read looks for a RAR signature
 * in the file's first megabyte and takes whichever kind appears first. It then walks that format's
 * block chain from just past the signature, recording in whole whether the end block was reached.
 * A file starting with "PK" instead has its central directory found through the end record at the
 * file's tail. RAR entries stay in block order for lookup by index, zip entries are looked up by
 * name, and Crc32 is a chainable checksum that callers feed block by block.
 */
#include "updater/TArchiveHeaders.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace quorvan::updater {

namespace fs = std::filesystem;

namespace {

// Signatures are looked for only in this leading window, so a stub of up to 1 << 20 = 1048576
// bytes before the archive is passed over.
constexpr std::size_t kSignatureSearchBytes = 1 << 20;  // self-extracting stubs come first
constexpr char kRar4Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr char kRar5Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// RAR 4 blocks.
constexpr int kRar4BaseBytes = 7;
// readRar4 reads this many bytes plus 8 more per block, which is enough to reach the high
// pack-size word at offset 32 when the large-file flag is set.
constexpr int kRar4FileFixedBytes = 32;  // through the attributes
constexpr std::uint8_t kRar4FileBlock = 0x74;
constexpr std::uint8_t kRar4EndBlock = 0x7B;
// When set, a 4-byte data size follows the 7 base bytes at offset 7 and is added to the block's
// length.
constexpr std::uint16_t kRar4LongBlock = 0x8000;
constexpr std::uint16_t kRar4LargeFile = 0x0100;
// An entry is a directory only when all three bits are set, and such an entry gets hasCrc false.
constexpr std::uint16_t kRar4DirectoryMask = 0x00E0;
// Hosts whose attributes are a Unix mode: Unix, Mac OS, BeOS.
constexpr std::uint8_t kRar4HostUnix = 3;
constexpr std::uint8_t kRar4HostBeOs = 5;

// RAR 5 blocks.
constexpr std::uint64_t kRar5FileBlock = 2;
constexpr std::uint64_t kRar5EndBlock = 5;
constexpr std::uint64_t kRar5HasExtra = 0x1;
constexpr std::uint64_t kRar5HasData = 0x2;
constexpr std::uint64_t kRar5FileHasTime = 0x2;
constexpr std::uint64_t kRar5FileHasCrc = 0x4;
constexpr std::uint64_t kRar5HostUnix = 1;
constexpr std::uint64_t kRar5MaxHeaderBytes = 2 * 1024 * 1024;

// Zip records.
constexpr std::uint32_t kZipEndSignature = 0x06054b50;
constexpr std::uint32_t kZipCentralSignature = 0x02014b50;
constexpr int kZipEndBytes = 22;
constexpr int kZipCentralBytes = 46;
// The end record may be followed by a comment of up to 0xFFFF bytes, so its signature lies within
// the last 22 + 65535 bytes.
constexpr std::size_t kZipEndSearchBytes = kZipEndBytes + 0xFFFF;
constexpr std::uint8_t kZipHostUnix = 3;
constexpr std::uint8_t kZipHostMac = 19;

// Builds the value from the last byte down, so {0x34, 0x12} with bytes 2 gives 0x1234; bytes must
// not exceed 8.
std::uint64_t littleEndian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The stream state is cleared first because an earlier read may have hit end of file, and a stream
// in a fail state ignores seekg; success means exactly size bytes came back.
bool readAt(std::ifstream& in, std::uint64_t at, void* buffer, std::size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount()) == size;
}

// A RAR 5 variable-length number from a buffer; false when it runs past its end.
bool vint(const std::string& b, std::size_t& at, std::uint64_t& value) {
  constexpr int kMaxVintBytes = 10;
  value = 0;
  // Each byte carries 7 bits, lowest group first, and a set high bit means another byte follows:
  // 0x85 0x01 gives 5 + (1 << 7) = 133. At most ten bytes are taken (70 bits cover 64), and at
  // moves past every byte consumed.
  for (int i = 0; i < kMaxVintBytes && at < b.size(); ++i) {
    const auto c = static_cast<unsigned char>(b[at++]);
    value |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// Each RAR 4 block opens with CRC(2), type(1), flags(2) and header size(2). The result is true
// only on reaching the end block; it is false when a block runs past fileSize, is malformed, a
// read fails, or the file runs out first.
bool readRar4(std::ifstream& in, std::uint64_t at, std::uint64_t fileSize, std::vector<TArchiveHeaders::Entry>& out) {
  while (at + kRar4BaseBytes <= fileSize) {
    std::array<unsigned char, kRar4FileFixedBytes + 8> h{};
    // Near the end of the file fewer than 40 bytes are read, and the zero-filled rest of h stands
    // in for the missing bytes.
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(h.size(), fileSize - at));
    if (!readAt(in, at, h.data(), got)) return false;
    const std::uint8_t type = h[2];
    const auto flags = static_cast<std::uint16_t>(littleEndian(&h[3], 2));
    const std::uint64_t headSize = littleEndian(&h[5], 2);
    // A header size below 7 would let at stand still, so the walk stops as malformed.
    if (headSize < kRar4BaseBytes || at + headSize > fileSize) return false;
    if (type == kRar4EndBlock) return true;
    std::uint64_t total = headSize;
    // The block's length is its header plus its data, so headSize 45 with a data size of 1000
    // moves at forward 1045.
    if ((flags & kRar4LongBlock) != 0) {
      if (headSize < kRar4BaseBytes + 4) return false;
      total += littleEndian(&h[7], 4);
    }
    if (type == kRar4FileBlock) {
      const bool large = (flags & kRar4LargeFile) != 0;
      // Two extra 4-byte high words come before the name, which moves it 8 bytes further; the
      // first of them, the pack size's high half, extends the block length.
      if (large) {
        if (headSize < kRar4FileFixedBytes + 4) return false;
        total += littleEndian(&h[kRar4FileFixedBytes], 4) << 32;
      }
      // A header too short for its fields still counts as an entry, one we know nothing of.
      TArchiveHeaders::Entry e;
      const std::uint64_t nameAt = kRar4FileFixedBytes + (large ? 8 : 0);
      const std::uint64_t nameSize = littleEndian(&h[26], 2);
      // The name lies beyond the fixed buffer, so it is read from the file on its own, and
      // anything after its first NUL is dropped.
      if (headSize >= kRar4FileFixedBytes && nameAt + nameSize <= headSize) {
        std::string name(static_cast<std::size_t>(nameSize), '\0');
        if (!readAt(in, at + nameAt, name.data(), name.size())) return false;
        e.name = slashed(name.substr(0, name.find('\0')));
        // The host byte sits at offset 15, and values 3 through 5 count as Unix modes.
        e.unixMode = h[15] >= kRar4HostUnix && h[15] <= kRar4HostBeOs;
        e.hasCrc = (flags & kRar4DirectoryMask) != kRar4DirectoryMask;
        e.crc = static_cast<std::uint32_t>(littleEndian(&h[16], 4));
      }
      out.push_back(std::move(e));
    }
    at += total;
  }
  // The file ran out before any end block appeared.
  return false;
}

// A RAR 5 file header's own fields from p on; what cannot be read stays unknown.
TArchiveHeaders::Entry rar5File(const std::string& h, std::size_t p) {
  TArchiveHeaders::Entry e;
  std::uint64_t fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, nameSize = 0;
  // After the file flags, unpacked size and attributes come an optional 4-byte time, an optional
  // 4-byte CRC, then compression, host, name length and name. Any shortfall returns the defaults:
  // unixMode true and hasCrc false.
  if (!vint(h, p, fileFlags) || !vint(h, p, unpacked) || !vint(h, p, attributes)) return e;
  if ((fileFlags & kRar5FileHasTime) != 0) p += 4;
  std::uint32_t crc = 0;
  const bool hasCrc = (fileFlags & kRar5FileHasCrc) != 0;
  if (hasCrc) {
    if (p + 4 > h.size()) return e;
    crc = static_cast<std::uint32_t>(littleEndian(reinterpret_cast<const unsigned char*>(&h[p]), 4));
    p += 4;
  }
  if (!vint(h, p, compression) || !vint(h, p, host) || !vint(h, p, nameSize) || p + nameSize > h.size()) return e;
  e.name = slashed(h.substr(p, static_cast<std::size_t>(nameSize)));
  e.unixMode = host == kRar5HostUnix;
  e.hasCrc = hasCrc;
  e.crc = crc;
  return e;
}

// Each RAR 5 block is a 4-byte CRC, then the header size as a vint, then that many header bytes,
// then as much data as the header's data field states.
bool readRar5(std::ifstream& in, std::uint64_t at, std::uint64_t fileSize, std::vector<TArchiveHeaders::Entry>& out) {
  constexpr int kCrcBytes = 4;
  while (at + kCrcBytes < fileSize) {
    std::string sizeBytes(10, '\0');
    // Up to 10 bytes after the CRC are taken for the size vint, and fewer near the end of the
    // file.
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeBytes.size(), fileSize - at - kCrcBytes));
    sizeBytes.resize(got);
    if (!readAt(in, at + kCrcBytes, sizeBytes.data(), got)) return false;
    std::size_t sizeLength = 0;
    std::uint64_t headSize = 0;
    // A zero size or one over 2 MiB ends the walk, which bounds the string allocated below.
    if (!vint(sizeBytes, sizeLength, headSize) || headSize == 0 || headSize > kRar5MaxHeaderBytes) return false;
    const std::uint64_t headerAt = at + kCrcBytes + sizeLength;
    if (headerAt + headSize > fileSize) return false;
    std::string h(static_cast<std::size_t>(headSize), '\0');
    if (!readAt(in, headerAt, h.data(), h.size())) return false;
    std::size_t p = 0;
    std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!vint(h, p, type) || !vint(h, p, flags)) return false;
    if ((flags & kRar5HasExtra) != 0 && !vint(h, p, extra)) return false;
    if ((flags & kRar5HasData) != 0 && !vint(h, p, data)) return false;
    if (type == kRar5EndBlock) return true;
    if (type == kRar5FileBlock) out.push_back(rar5File(h, p));
    const std::uint64_t next = headerAt + headSize + data;
    // A data size large enough to wrap the 64-bit sum shows up as next falling below headerAt.
    if (next < headerAt) return false;
    at = next;
  }
  return false;
}

// Finds the end record by scanning backward from the last place it fits, so the signature nearest
// the tail wins. It then reads count records from the directory that ends where that record
// begins.
bool readZip(std::ifstream& in, std::uint64_t fileSize, std::vector<TArchiveHeaders::Entry>& out) {
  const std::uint64_t tail = std::min<std::uint64_t>(fileSize, kZipEndSearchBytes);
  std::string end(static_cast<std::size_t>(tail), '\0');
  if (tail < kZipEndBytes || !readAt(in, fileSize - tail, end.data(), end.size())) return false;
  std::size_t found = std::string::npos;
  // i starts one past tail - 22, and the post-decrement test makes tail - 22 the first offset
  // tried and 0 the last.
  for (std::size_t i = end.size() - kZipEndBytes + 1; i-- > 0;) {
    if (littleEndian(reinterpret_cast<const unsigned char*>(&end[i]), 4) == kZipEndSignature) {
      found = i;
      break;
    }
  }
  if (found == std::string::npos) return false;
  const auto* e = reinterpret_cast<const unsigned char*>(&end[found]);
  const std::uint64_t endAt = fileSize - tail + found;
  // Offset 10 holds the total entry count and offset 12 the directory's size in bytes.
  const std::uint64_t count = littleEndian(e + 10, 2);
  const std::uint64_t size = littleEndian(e + 12, 4);
  // The directory lies just before its end record (also behind a self-extracting stub).
  if (size > endAt) return false;
  std::string dir(static_cast<std::size_t>(size), '\0');
  if (!readAt(in, endAt - size, dir.data(), dir.size())) return false;
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (p + kZipCentralBytes > dir.size()) return false;
    const auto* c = reinterpret_cast<const unsigned char*>(&dir[p]);
    if (littleEndian(c, 4) != kZipCentralSignature) return false;
    const std::size_t nameSize = littleEndian(c + 28, 2);
    // A record's length is 46 fixed bytes plus its name, extra field and comment.
    const std::size_t record = kZipCentralBytes + nameSize + littleEndian(c + 30, 2) + littleEndian(c + 32, 2);
    if (p + record > dir.size()) return false;
    TArchiveHeaders::Entry entry;
    entry.name = slashed(dir.substr(p + kZipCentralBytes, nameSize));
    // c[5] is the high byte of the "version made by" field, which names the host.
    entry.unixMode = c[5] == kZipHostUnix || c[5] == kZipHostMac;
    out.push_back(std::move(entry));
    p += record;
  }
  return true;
}

}  // namespace

// readable is false only when the size or the stream cannot be had, and an unrecognised file
// returns Kind::Other with whole still true.
TArchiveHeaders TArchiveHeaders::Read(const fs::path& archive) {
  TArchiveHeaders result;
  std::error_code ec;
  const std::uint64_t fileSize = fs::file_size(archive, ec);
  std::ifstream in(archive, std::ios::binary);
  if (!in || ec) {
    result.readable = false;
    return result;
  }
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kSignatureSearchBytes)), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string_view rar5(kRar5Signature, sizeof kRar5Signature);
  const std::string_view rar4(kRar4Signature, sizeof kRar4Signature);
  // The first signature is the archive's own: a stored entry may carry the other kind's further on.
  const auto at5 = head.find(rar5);
  const auto at4 = head.find(rar4);
  if (at5 != std::string::npos && (at4 == std::string::npos || at5 < at4)) {
    result.kind = Kind::Rar;
    // The walk starts right after the 8 signature bytes.
    result.whole = readRar5(in, at5 + rar5.size(), fileSize, result.entries);
  } else if (at4 != std::string::npos) {
    result.kind = Kind::Rar;
    // The signature is itself a block of seven bytes.
    result.whole = readRar4(in, at4 + rar4.size(), fileSize, result.entries);
  } else if (head.compare(0, 2, "PK") == 0) {
    std::vector<Entry> entries;
    if (!readZip(in, fileSize, entries)) return result;
    result.kind = Kind::Zip;
    result.entries = std::move(entries);
  }
  return result;
}

const TArchiveHeaders::Entry* TArchiveHeaders::rarEntry(std::size_t index) const {
  return kind == Kind::Rar && index < entries.size() ? &entries[index] : nullptr;
}

// A linear scan in which both sides have backslashes turned to slashes; among duplicate names the
// first one wins.
const TArchiveHeaders::Entry* TArchiveHeaders::zipEntry(const std::string& name) const {
  if (kind != Kind::Zip) return nullptr;
  const std::string wanted = slashed(name);
  for (const auto& e : entries) {
    if (e.name == wanted) return &e;
  }
  return nullptr;
}

// The reflected CRC-32 with polynomial 0xEDB88320. Inverting before and after makes calls chain:
// Crc32(Crc32(0, a, n), b, m) is the CRC of a followed by b, and a fresh checksum starts from 0.
std::uint32_t TArchiveHeaders::Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace quorvan::updater
