#pragma once

#include "Hardware/SmbusSpdReader.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace quorvan::hardware::test {

// A chipset as the SMBus reader sees it through its ports: PCI configuration space behind
// 0xCF8/0xCFC and one SMBus host of a vendor's kind at its base, with SPD images in the slots.
// Slots can be made to never complete; the host can stay busy for a number of resets.
class SimulatedChipset : public PortIo {
 public:
  enum class Host { Intel, Ati, Nvidia, Via };

  void SetConfig(int bus, int device, int function, int reg, std::uint32_t dword);
  std::uint32_t Config(int bus, int device, int function, int reg) const;
  void SetHost(Host host, std::uint16_t base) {
    m_host = host;
    m_base = base;
  }
  void SetSlot(std::uint8_t slot, std::string image) { m_images[slot] = std::move(image); }
  void NeverDone(std::uint8_t slot) { m_neverDone[slot] = true; }
  void StayBusyFor(int resets) { m_busyResets = resets; }

  std::uint32_t ReadPort(std::uint16_t port, int size) override;
  void WritePort(std::uint16_t port, std::uint32_t value, int size) override;
  void SleepOneMs() override { ++sleeps; }

  int sleeps = 0;

 private:
  std::uint16_t StatusPort() const { return m_host == Host::Nvidia ? m_base + 1 : m_base; }
  void Start();

  std::map<std::uint32_t, std::uint32_t> m_config;  // aligned configuration address -> dword
  std::uint32_t m_address = 0;
  Host m_host = Host::Intel;
  std::uint16_t m_base = 0;
  std::map<std::uint8_t, std::string> m_images;
  std::map<std::uint8_t, bool> m_neverDone;
  int m_busyResets = 0;
  std::uint8_t m_status = 0;
  std::uint8_t m_slot = 0;
  std::uint8_t m_command = 0;
  std::uint8_t m_data = 0;
};

}  // namespace quorvan::hardware::test
