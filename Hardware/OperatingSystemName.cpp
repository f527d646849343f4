/*
 * Maps Windows version numbers to a product name: the platform ID picks the 9x, NT or CE branch,
 * major and minor (and for 9x the build) choose the name, and anything unmatched gives a fixed
 * unknown text.
 */
#include "Hardware/OperatingSystemName.h"

namespace quorvan::hardware {

std::string WindowsVersionName(const WindowsVersion& v) {
  // Only the low 16 bits count as the build; e.g. platform 1, version 4.10, build 2222 gives
  // "Windows 98 SE".
  std::uint32_t build = v.build & 0xFFFF;
  if (v.platformId == 1 && v.major == 4) {
    if (v.minor < 10) {
      if (build == 950) return "Windows 95";
      if (build >= 951 && build <= 1080) return "Windows 95 SP1";
      if (build > 1080) return "Windows 95 OSR2";
    } else if (v.minor == 10) {
      if (build == 1998) return "Windows 98";
      if (build >= 1999 && build <= 2182) return "Windows 98 SP1";
      if (build >= 2183) return "Windows 98 SE";
    } else if (v.minor == 90) {
      return "Windows ME";
    }
  } else if (v.platformId == 2) {
    if (v.major == 3 && v.minor == 51) return "Windows NT 3.51";
    if (v.major == 4 && v.minor == 0) return "Windows NT 4";
    if (v.major == 5 && v.minor == 0) return "Windows 2000";
    if (v.major == 5 && v.minor == 1) return "Windows XP";
    if (v.major == 5 && v.minor == 2) return "Windows Server 2003";
    if (v.major == 6 && v.minor == 0) return "Windows Vista";
  } else if (v.platformId == 3) {
    return "Windows CE";
  }
  return "unknown Windows version";
}

}  // namespace quorvan::hardware
