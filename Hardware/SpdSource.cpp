/*
 * Lists the kernel's I2C devices, keeps those at addresses 0x50 to 0x57 that are bound to the spd,
 * ee1004 or eeprom driver, and reads up to 256 bytes of each one's eeprom file.
 */
#include "Hardware/SpdSource.h"

#include <cstdio>
#include <map>

namespace quorvan::hardware {

namespace {
constexpr const char* kI2cDevices = "/sys/bus/i2c/devices/";
constexpr std::size_t kSpdBytes = 256;
}  // namespace

std::vector<std::string> LinuxSpdSource::ReadImages() {
  // The key is address then bus, so the output is sorted by address first; for example, 1-0051
  // comes before 0-0052.
  std::map<std::pair<unsigned, unsigned>, std::string> bySlot;
  for (const std::string& name : m_tree.List(kI2cDevices)) {
    unsigned bus = 0, address = 0;
    if (std::sscanf(name.c_str(), "%u-%4x", &bus, &address) != 2 || address < 0x50 || address > 0x57) continue;
    std::string driver = ReadAttribute(m_tree, kI2cDevices + name + "/name");
    if (driver != "spd" && driver != "ee1004" && driver != "eeprom") continue;
    auto image = m_tree.ReadFile(kI2cDevices + name + "/eeprom", kSpdBytes);
    // Images shorter than 128 bytes are dropped; a later device with the same address and bus
    // would overwrite an earlier one.
    if (image && image->size() >= 128) bySlot[{address, bus}] = *image;
  }
  std::vector<std::string> images;
  for (auto& [slot, image] : bySlot) images.push_back(std::move(image));
  return images;
}

}  // namespace quorvan::hardware
