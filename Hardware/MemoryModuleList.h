#pragma once

#include "Hardware/HardwareProfile.h"
#include "Hardware/SpdSource.h"
#include "Hardware/WmiQuery.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

// One module decoded from its SPD image.
struct SpdModule {
  std::string type;
  std::string manufacturer;
  std::string partNumber;
  std::string serialNumber;
  std::int32_t sizeMb = 0;
  std::int32_t speedMhz = 0;
};

// Reads the SPD images of the populated slots and decodes them, in slot order.
class SpdReader {
 public:
  SpdReader(SpdSource& source, const HardwareProfile& profile);

  const std::vector<SpdModule>& Modules() const { return m_modules; }

  // Decodes one 256-byte image (a shorter one reads as zero beyond its end). An image of a
  // memory type the decoder does not know is no module. The maker's JEDEC identifier is named
  // through the profile's JEDECID section.
  static bool DecodeSpd(const std::string& image, const HardwareProfile& profile, SpdModule& module);

 private:
  std::vector<SpdModule> m_modules;
};

// The installed memory modules: from SPD when any image decodes, else from the SMBIOS
// memory-device structures (slots whose size is 0 left out). Texts are GBK.
class MemoryModuleList {
 public:
  MemoryModuleList(SpdSource& spd, const HardwareProfile& profile, WmiQuery& wmi);

  std::int32_t count = 0;
  std::int32_t total = 0;
  std::vector<std::string> locators;
  std::vector<std::string> manufacturers;
  std::vector<std::int32_t> sizes;
  std::vector<std::string> serialNumbers;
  std::vector<std::string> partNumbers;
  std::vector<std::int32_t> speeds;
  std::vector<std::string> types;
};

}  // namespace quorvan::hardware
