/*
 * Lists memory modules from SPD images first, and from SMBIOS memory-device structures only when
 * no image decodes. Each image is padded to 256 bytes and decoded by its memory-type byte into
 * type, part number, serial, size, speed and a JEDEC code; the profile names the code. Both paths
 * append to the same parallel vectors, one index per module, and add sizes into total.
 */
#include "Hardware/MemoryModuleList.h"

#include "Hardware/RigscopeLog.h"
#include "Hardware/SmbiosTable.h"
#include "Hardware/TextHelpers.h"

#include <cstdio>

namespace quorvan::hardware {

namespace {

constexpr std::size_t kSpdBytes = 256;
constexpr std::size_t kJedecLookupBytes = 4096;

std::string Characters(const std::string& spd, std::size_t first, std::size_t last) {
  std::string text;
  // Stops at the first zero byte, so padded text ends early.
  for (std::size_t i = first; i <= last && spd[i] != '\0'; ++i) text.push_back(spd[i]);
  return text;
}

std::string Hex(const std::string& spd, std::size_t first, std::size_t last) {
  std::string text;
  char digits[4];
  for (std::size_t i = first; i <= last; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(spd[i]));
    text += digits;
  }
  return text;
}

std::int32_t Density(std::uint8_t code, const int (&table)[8]) {
  // Only a code with exactly one set bit picks a table entry; any other value gives size 0.
  for (int bit = 0; bit < 8; ++bit)
    if (code == (1 << bit)) return table[bit];
  return 0;
}

}  // namespace

SpdReader::SpdReader(SpdSource& source, const HardwareProfile& profile) {
  for (const std::string& image : source.ReadImages()) {
    SpdModule module;
    if (DecodeSpd(image, profile, module)) m_modules.push_back(std::move(module));
  }
}

bool SpdReader::DecodeSpd(const std::string& image, const HardwareProfile& profile, SpdModule& module) {
  std::string spd = image.substr(0, kSpdBytes);
  // Padding with zeros makes every offset up to 255 readable for short images.
  spd.resize(kSpdBytes, '\0');
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(spd[i]); };
  module = SpdModule{};
  std::string jedec;
  std::uint8_t memoryType = byte(2);
  switch (memoryType) {
    case 4:
    case 7:
    case 8: {
      module.type = memoryType == 4 ? "SDR" : memoryType == 7 ? "DDR" : "DDR2";
      module.partNumber = Characters(spd, 73, 90);
      module.serialNumber = Hex(spd, 95, 98);
      // Bytes are collected until a 00 or FF byte; for example, 12 34 FF gives 1234.
      for (std::size_t i = 64; i <= 71 && byte(i) != 0x00 && byte(i) != 0xFF; ++i) jedec += Hex(spd, i, i);
      static const int kSdr[8] = {4, 8, 16, 32, 64, 128, 256, 512};
      static const int kDdr[8] = {1024, 2048, 4096, 32, 64, 128, 256, 512};
      static const int kDdr2[8] = {1024, 2048, 4096, 8192, 16384, 128, 256, 512};
      std::int32_t ranks = byte(5) & 7;
      if (memoryType == 4) module.sizeMb = Density(byte(31), kSdr) * ranks;
      if (memoryType == 7) module.sizeMb = Density(byte(31), kDdr) * ranks;
      // For DDR2 the rank field is counted plus one: density byte 0x40 picks 256, and rank field 1
      // gives 2 × 256 = 512 MB.
      if (memoryType == 8) module.sizeMb = Density(byte(31), kDdr2) * (ranks + 1);
      module.speedMhz = memoryType == 4 ? 133 : memoryType == 7 ? 400 : 800;
      break;
    }
    case 11: {
      module.type = "DDR3";
      module.partNumber = Characters(spd, 128, 145);
      module.serialNumber = Hex(spd, 122, 125);
      // The low seven bits of byte 117 count continuation codes, each written as 7F before byte
      // 118. A count of 2 gives 7F7F followed by that byte.
      for (int i = 0; i < (byte(117) & 0x7F); ++i) jedec += "7F";
      jedec += Hex(spd, 118, 118);
      std::uint64_t ranks = ((byte(7) >> 3) & 7) + 1;
      std::uint64_t busWidth = 1ull << ((byte(8) & 7) + 3);
      std::uint64_t deviceWidth = 1ull << ((byte(7) & 7) + 2);
      std::uint64_t chipMb = (1ull << ((byte(4) & 0x0F) + 28)) >> 23;
      // For example, byte 4 = 0x03 gives 256 MB chips, byte 7 = 0x09 gives 2 ranks of x8 devices,
      // and byte 8 = 0x03 gives a 64-bit bus, so 2 × 8 × 256 = 4096 MB. Larger sums are clamped to
      // the int32 maximum.
      std::uint64_t size = ranks * (busWidth / deviceWidth) * chipMb;
      module.sizeMb = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(size);
      module.speedMhz = 1333;
      break;
    }
    default:
      // A type the decoder does not know is not counted, so the SMBIOS modules answer.
      return false;
  }
  module.manufacturer = profile.Lookup("JEDECID", jedec, kJedecLookupBytes);
  // An unnamed code is reported as the hexadecimal code itself.
  if (module.manufacturer.empty()) module.manufacturer = jedec;
  RigscopeLog::Write("SDP:size=%d(MB) type=%s part number=%s serial number=%s manufacturer=%s ", module.sizeMb,
                     module.type.c_str(), module.partNumber.c_str(), module.serialNumber.c_str(),
                     module.manufacturer.c_str());
  return true;
}

MemoryModuleList::MemoryModuleList(SpdSource& spd, const HardwareProfile& profile, WmiQuery& wmi) {
  {
    SpdReader reader(spd, profile);
    RigscopeLog::Write("SPD get mem no:%d", static_cast<int>(reader.Modules().size()));
    for (const SpdModule& module : reader.Modules()) {
      ++count;
      // SPD carries no slot name, so the locator stays empty to keep the vectors aligned.
      locators.emplace_back();
      manufacturers.push_back(module.manufacturer);
      sizes.push_back(module.sizeMb);
      serialNumbers.push_back(module.serialNumber);
      partNumbers.push_back(module.partNumber);
      speeds.push_back(module.speedMhz);
      types.push_back(module.type);
      total += module.sizeMb;
    }
  }
  // Any decoded SPD module leaves SMBIOS unused; the two sources are never mixed.
  if (count != 0) return;
  RigscopeLog::Write("Memory:BIOS.");
  std::vector<MEMORY_DEVICE_TYPE_17> devices;
  SmbiosTable::Instance().ReadMemoryDevices(wmi, devices);
  for (const MEMORY_DEVICE_TYPE_17& device : devices) {
    // Empty slots report size 0 and are left out of both count and total.
    if (device.size == 0) continue;
    std::string locator = WideToAnsi(device.deviceLocator);
    std::string bank = WideToAnsi(device.bankLocator);
    std::string manufacturer = WideToAnsi(device.manufacturer);
    std::string serial = WideToAnsi(device.serialNumber);
    std::string part = WideToAnsi(device.partNumber);
    RigscopeLog::Write("BIOS:device_locator=%s bank=%s,manufactuer=%s serial_number=%s part_number=%s", locator.c_str(),
                       bank.c_str(), manufacturer.c_str(), serial.c_str(), part.c_str());
    ++count;
    locators.push_back(locator);
    manufacturers.push_back(manufacturer);
    sizes.push_back(device.size);
    serialNumbers.push_back(serial);
    partNumbers.push_back(part);
    speeds.push_back(device.speed);
    types.push_back(WideToAnsi(SmbiosTable::MemoryTypeName(device.memoryType)));
    total += device.size;
  }
}

}  // namespace quorvan::hardware
