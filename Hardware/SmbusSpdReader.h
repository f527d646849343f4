#pragma once

#include "Hardware/SpdSource.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

// Byte, word and dword port reads and writes (the port I/O library's GetPortVal/SetPortVal) and
// the 1 ms pause between status polls. Tests back it with a simulated chipset; on a real machine
// nothing drives the chipset's ports (SPD comes from the kernel's drivers instead).
class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual std::uint32_t ReadPort(std::uint16_t port, int size) = 0;
  virtual void WritePort(std::uint16_t port, std::uint32_t value, int size) = 0;
  virtual void SleepOneMs() = 0;
};

// Finds the chipset's SMBus host controller (Intel, ATI/AMD, NVIDIA, VIA) through PCI
// configuration space and reads the SPD EEPROMs at slots 0xA0, 0xA2, 0xA4, 0xA6 byte by byte.
class SmbusSpdReader : public SpdSource {
 public:
  explicit SmbusSpdReader(PortIo& io) : m_io(io) {}

  // Detects, finds the base, reads the four slots; the images read, in slot order.
  std::vector<std::string> ReadImages() override;

  std::uint32_t ReadPciConfig(int bus, int device, int function, int reg);
  void WritePciConfigByte(int device, int reg, std::uint8_t value);  // bus 0, function 0
  std::uint16_t FindSmbusController(std::uint16_t vendor);
  // 0 image read, 1 empty slot, 2 controller error, -1 unknown chip code.
  int ReadSpd(std::uint8_t slot, std::array<std::uint8_t, 256>& image);

  std::uint32_t ChipCode() const { return m_chipCode; }
  std::uint16_t Base() const { return m_base; }
  bool Supported() const { return m_supported; }

  static void LogHexBytes(const std::array<std::uint8_t, 256>& bytes);

 private:
  void Detect();
  void FindBase();
  void IntelEnable(int function3Reg);
  std::uint8_t Status(std::uint16_t port);

  PortIo& m_io;
  std::uint32_t m_chipCode = 0;
  std::uint16_t m_base = 0;
  bool m_supported = false;
  std::uint8_t m_lastStatus = 0;
};

}  // namespace quorvan::hardware
