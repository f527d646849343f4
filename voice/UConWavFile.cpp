/*
 * Concatenates canonical PCM wave files from one folder. Each part is read whole and checked for a
 * 44-byte header, and its sound bytes are appended after the header of the first accepted part.
 * The two size fields are then rewritten for the joined length, and the result is written to
 * output.
 */
#include "voice/UConWavFile.h"

#include "voice/VoicePaths.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quorvan::voice {
namespace {

constexpr std::size_t kHeaderSize = 44;

// Little-endian: the bytes 0x10, 0, 0, 0 read as 16.
std::int32_t readInt32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

void writeInt32(std::string& bytes, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

bool JoinWaveFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
                   const std::filesystem::path& output) {
  std::string joined;
  for (const auto& name : names) {
    std::filesystem::path part;
    // A name that would lead out of the folder is treated as missing.
    if (!ResolveUnder(folder, name, part)) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(part, ec)) continue;
    std::ifstream in(part, std::ios::binary);
    // A part that exists but cannot be opened or read fails the whole join, unlike a missing one.
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    if (bytes.size() < kHeaderSize || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) continue;
    const std::int32_t dataSize = readInt32(bytes, 40);
    if (dataSize <= 0) continue;
    if (bytes.size() - kHeaderSize < static_cast<std::size_t>(dataSize)) return false;
    // Later parts supply only their sound bytes; nothing else in their headers is read.
    if (joined.empty()) joined.assign(bytes, 0, kHeaderSize);
    joined.append(bytes, kHeaderSize, static_cast<std::size_t>(dataSize));
  }
  if (joined.size() <= kHeaderSize) return false;
  // For example, two parts of 100 and 50 sound bytes make 194 bytes, with a data size of 150 and a
  // RIFF size of 186.
  writeInt32(joined, 40, static_cast<std::uint32_t>(joined.size() - kHeaderSize));
  writeInt32(joined, 4, static_cast<std::uint32_t>(joined.size() - 8));
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(joined.data(), static_cast<std::streamsize>(joined.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace quorvan::voice
