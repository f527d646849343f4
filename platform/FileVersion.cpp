#include "platform/FileVersion.h"

#include <cctype>
#include <fstream>
#include <string_view>
#include <vector>

#ifndef QUORVAN_FILE_VERSION
#define QUORVAN_FILE_VERSION "0.0.0.0"
#endif

namespace quorvan::platform {

namespace {

constexpr std::string_view kMarkerPrefix = "QuorvanVersion=";
constexpr std::size_t kReadChunkBytes = 1 << 20;
constexpr std::size_t kMaxVersionChars = 4 * 5 + 3;

// Kept in the binary even though only OwnFileVersion() reads it.
[[gnu::used]] const char kVersionMarker[] = "QuorvanVersion=" QUORVAN_FILE_VERSION;
// Read through a volatile pointer: the compiler would otherwise fold the text into the code, and a
// program file whose marker differs from the build's would report one version and run as another.
const char* const volatile kVersionMarkerAddress = kVersionMarker;

// The four-part version at the start of text ("2.0.0.0" followed by anything but a digit or
// a dot); empty when it is not one. The search text itself is also in the binary, followed by
// its terminator, so a prefix without a version is skipped rather than taken.
std::string versionAt(std::string_view text) {
  std::size_t end = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (end >= text.size() || text[end] != '.') return {};
      ++end;
    }
    std::size_t digits = 0;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && digits < 5) {
      ++end;
      ++digits;
    }
    if (digits == 0) return {};
  }
  if (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) return {};
  return std::string(text.substr(0, end));
}

}  // namespace

std::string OwnFileVersion() {
  const char* marker = kVersionMarkerAddress;
  return versionAt(std::string_view(marker + kMarkerPrefix.size()));
}

std::string GetFileVersion(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // Chunks overlap by the marker's length so a marker across a chunk border is still found.
  const std::size_t overlap = kMarkerPrefix.size() + kMaxVersionChars + 1;
  std::string window;
  std::vector<char> chunk(kReadChunkBytes);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    window.append(chunk.data(), got);
    for (std::size_t pos = window.find(kMarkerPrefix); pos != std::string::npos;
         pos = window.find(kMarkerPrefix, pos + 1)) {
      const std::string_view rest = std::string_view(window).substr(pos + kMarkerPrefix.size());
      // A marker at the very end of the window may go on in the next chunk.
      if (rest.size() < kMaxVersionChars + 1 && in) break;
      std::string version = versionAt(rest);
      if (!version.empty()) return version;
    }
    if (window.size() > overlap) window.erase(0, window.size() - overlap);
  }
  return {};
}

}  // namespace quorvan::platform
