/*
 * Plays a chipset behind the PortIo calls. Port 0xCF8 latches a PCI configuration address, and
 * 0xCFC reads or writes the dword stored under it. The SMBus host's status, slot, command and data
 * ports sit at vendor-dependent offsets from m_base. A write of the vendor's start value runs
 * Start, which fills the data port from the slot's SPD image and sets the status.
 */
#include "SimulatedChipset.h"

namespace quorvan::hardware::test {

namespace {
// Bit 31 enables, then come bus, device and function, and the register rounded down to 4: bus 0,
// device 31, function 3, register 0x22 gives 0x8000FB20.
std::uint32_t Address(int bus, int device, int function, int reg) {
  return 0x80000000u | (static_cast<std::uint32_t>(bus) << 16) | (static_cast<std::uint32_t>(device) << 11) |
         (static_cast<std::uint32_t>(function) << 8) | (static_cast<std::uint32_t>(reg) & 0xFC);
}
}  // namespace

void SimulatedChipset::SetConfig(int bus, int device, int function, int reg, std::uint32_t dword) {
  m_config[Address(bus, device, function, reg)] = dword;
}

std::uint32_t SimulatedChipset::Config(int bus, int device, int function, int reg) const {
  auto it = m_config.find(Address(bus, device, function, reg));
  // An unset register reads all ones.
  return it == m_config.end() ? 0xFFFFFFFFu : it->second;
}

std::uint32_t SimulatedChipset::ReadPort(std::uint16_t port, int) {
  if (port == 0xCFC) {
    // The low two bits of the latched address are masked so it matches the aligned keys.
    auto it = m_config.find(m_address & ~3u);
    return it == m_config.end() ? 0xFFFFFFFFu : it->second;
  }
  if (port == StatusPort()) return m_status;
  if (port == (m_host == Host::Nvidia ? m_base + 4 : m_base + 5)) return m_data;
  return 0;
}

void SimulatedChipset::WritePort(std::uint16_t port, std::uint32_t value, int) {
  if (port == 0xCF8) {
    m_address = value;
    return;
  }
  if (port == 0xCFC) {
    m_config[m_address & ~3u] = value;
    return;
  }
  if (port == StatusPort()) {
    // Writing ones clears the status; a busy host stays busy.
    if (m_busyResets > 0) {
      --m_busyResets;
      m_status = m_host == Host::Via ? 0x00 : 0x01;
    } else {
      m_status = m_host == Host::Via ? 0x1F : 0x00;
    }
    return;
  }
  if (m_host == Host::Nvidia) {
    if (port == m_base + 2) m_slot = static_cast<std::uint8_t>(value);
    if (port == m_base + 3) m_command = static_cast<std::uint8_t>(value);
    if (port == m_base + 0 && value == 0x07) Start();
    return;
  }
  if (port == m_base + 4) m_slot = static_cast<std::uint8_t>(value & 0xFE);
  if (port == m_base + 3) m_command = static_cast<std::uint8_t>(value);
  if (port == m_base + 2 && value == 0x48) Start();
}

void SimulatedChipset::Start() {
  auto image = m_images.find(m_slot);
  bool present = image != m_images.end();
  if (present && m_neverDone[m_slot]) {
    m_status = m_host == Host::Nvidia ? 0x00 : 0x01;
    return;
  }
  if (present) {
    // A command offset past the image end reads 0.
    m_data = m_command < image->second.size() ? static_cast<std::uint8_t>(image->second[m_command]) : 0;
    m_status = m_host == Host::Nvidia ? 0x80 : 0x02;
  } else {
    m_status = m_host == Host::Nvidia ? 0x10 : m_host == Host::Ati ? 0x06 : 0x04;
  }
}

}  // namespace quorvan::hardware::test
