#pragma once

#include <cstdint>
#include <string>

namespace quorvan::hardware {

// The Windows version numbers as the version query gave them (all zero when it failed).
struct WindowsVersion {
  std::uint32_t platformId = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::wstring servicePack;
};

// The operating system's name by the version numbers, when no caption is known.
std::string WindowsVersionName(const WindowsVersion& version);

}  // namespace quorvan::hardware
