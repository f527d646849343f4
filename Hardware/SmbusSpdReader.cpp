/*
 * Locates the chipset's SMBus host controller through PCI configuration mechanism 1 (address port
 * 0xCF8, data port 0xCFC). It reads each SPD EEPROM as 256 single-byte transactions through
 * PortIo. ReadImages runs the sequence: Detect probes fixed PCI devices to set m_chipCode;
 * FindBase turns that code into an I/O base, enabling the controller or scanning all of PCI when
 * needed; and ReadSpd drives the controller's registers for each slot. The chip code picks a
 * register routine, and the routines differ in status port, status bits and data register.
 */
#include "Hardware/SmbusSpdReader.h"

#include "Hardware/RigscopeLog.h"
#include "Hardware/TextHelpers.h"

#include <cstdio>

namespace quorvan::hardware {

namespace {

constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
constexpr int kResetAttempts = 32768;
constexpr std::uint8_t kSlots[] = {0xA0, 0xA2, 0xA4, 0xA6};

// Bit 31 enables the access, the bus goes in bits 23:16, the device in 15:11 and the function in
// 10:8, and the register is dword-aligned; for example, 0:31.3 register 0x20 gives 0x8000FB20.
std::uint32_t ConfigAddress(int bus, int device, int function, int reg) {
  return 0x80000000u | (static_cast<std::uint32_t>(bus) << 16) | (static_cast<std::uint32_t>(device) << 11) |
         (static_cast<std::uint32_t>(function) << 8) | (static_cast<std::uint32_t>(reg) & 0xFC);
}

enum class Routine { None, IntelIchx, IntelIch78910, Ati400, Ati700, Nvidia, Via };

struct RoutineText {
  const char* reset;
  const char* read;
};

RoutineText Messages(Routine r) {
  switch (r) {
    case Routine::IntelIchx: return {"复位Intel ICHX SMBUS 出错!", "读取Intel ICHX SMBUS 出错!"};
    case Routine::IntelIch78910: return {"复位Intel ICH78910 SMBUS 出错!", "读取Intel ICH78910 SMBUS 出错!"};
    case Routine::Ati400: return {"复位 ATI 400/600 SMBUS 错误!", "读取 ATI ATI 400/600 SMBUS 错误!"};
    case Routine::Ati700: return {"复位 ATI 700/800 SMBUS 错误!", "读取 ATI ATI 700/800 SMBUS 错误!"};
    case Routine::Nvidia: return {"复位 Nvidia SMBUS 错误!", "读取 Nvidia SMBUS 错误!"};
    case Routine::Via: return {"复位 VIA SMBUS 错误!", "读取 VIA SMBUS 错误!"};
    case Routine::None: break;
  }
  return {"", ""};
}

// Groups the codes set by Detect and FindBase into register routines; for example, codes 2 to 5
// share IntelIch78910, and any other code, including 0, gets None.
Routine RoutineFor(std::uint32_t code) {
  if (code == 1) return Routine::IntelIchx;
  if (code >= 2 && code <= 5) return Routine::IntelIch78910;
  if (code == 17 || code == 18) return Routine::Ati400;
  if (code == 19 || code == 20) return Routine::Ati700;
  if (code >= 33 && code <= 35) return Routine::Nvidia;
  if (code == 49) return Routine::Via;
  return Routine::None;
}

// lowBits of 1 picks the first label, which is the same case in which FindBase calls IntelEnable.
const char* EnabledLabel(std::uint32_t lowBits) { return lowBits == 1 ? "未开启" : "开启"; }

}  // namespace

std::uint32_t SmbusSpdReader::ReadPciConfig(int bus, int device, int function, int reg) {
  m_io.WritePort(kConfigAddress, ConfigAddress(bus, device, function, reg), 4);
  // Shifts the dword so the byte at reg lands in the low bits; for example, reg 0xD2 shifts right
  // by 16. Callers mask the width they need.
  return m_io.ReadPort(kConfigData, 4) >> (8 * (reg % 4));
}

void SmbusSpdReader::WritePciConfigByte(int device, int reg, std::uint8_t value) {
  // This is a read-modify-write of the aligned dword, because the data port is written four bytes
  // at a time; for example, reg 0xD2 with value 0 clears bits 23:16 and keeps the rest.
  std::uint32_t dword = ReadPciConfig(0, device, 0, reg & 0xFC);
  int shift = 8 * (reg % 4);
  dword = (dword & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
  m_io.WritePort(kConfigAddress, ConfigAddress(0, device, 0, reg), 4);
  m_io.WritePort(kConfigData, dword, 4);
}

// Scans every bus, device and function for class code 0x0C0500 with a matching vendor ID and
// returns that function's register 0x20 with the low four bits cleared, or 0 when none matches.
std::uint16_t SmbusSpdReader::FindSmbusController(std::uint16_t vendor) {
  std::uint32_t previous = 0;
  for (int bus = 0; bus <= 255; ++bus) {
    for (int device = 0; device <= 31; ++device) {
      for (int function = 0; function <= 7; ++function) {
        // The very last function, 255:31.7, is never read; reaching it ends the scan with 0.
        if (bus == 255 && device == 31 && function == 7) return 0;
        std::uint32_t id = ReadPciConfig(bus, device, function, 0);
        // Empty functions read as 0 or all ones; an ID equal to the last one kept is skipped, so
        // functions that repeat the previous function's ID are passed over.
        if (id == 0 || id == 0xFFFFFFFFu || id == previous) continue;
        // Register 8 holds the revision in its low byte, so shifting right by 8 leaves the 24-bit
        // class code.
        std::uint32_t classCode = ReadPciConfig(bus, device, function, 8) >> 8;
        RigscopeLog::Write("PCI_CLASS_CODE=0x%08X", classCode);
        if (classCode == 0x0C0500) {
          RigscopeLog::Write("PCI ChipGroup:0x%04X", id & 0xFFFF);
          if ((id & 0xFFFF) == vendor) {
            std::uint16_t base = static_cast<std::uint16_t>(ReadPciConfig(bus, device, function, 0x20) & 0xFFF0);
            RigscopeLog::Write(
                Gbk("取得 SMBUS Bus 在位置: PCI I/O Bus:0x%02X Device:0x%02X Function:0x%02X SMBUS_BASE_ADDRESS=0x%04X")
                    .c_str(),
                bus, device, function, base);
            return base;
          }
        }
        previous = id;
      }
    }
  }
  return 0;
}

// Probes 0:2.0, 0:20.0, 0:1.1 and 0:17.0 in turn and stops at the first whose vendor ID matches.
// The exception is the 0x1002/0x1022 probe, which falls through to the next one when it yields
// code 0. m_chipCode stays 0 when nothing matches.
void SmbusSpdReader::Detect() {
  std::uint32_t id = ReadPciConfig(0, 2, 0, 0);
  std::uint32_t vendor = id & 0xFFFF;
  RigscopeLog::Write("INTEL CHECK:dwChipType=%08X dwChipGroup=%08X", id & 0xFF00FFFFu, vendor);
  if (vendor == 0x8086) {
    // The top byte of the ID selects code 1 to 5; for example, ID 0x27DA8086 has top byte 0x27 and
    // gives code 2. An unlisted top byte gives 0, which sends FindBase to the PCI scan.
    std::uint32_t high = id >> 24;
    m_chipCode = (high == 0x24 || high == 0x26) ? 1 : high == 0x27 ? 2 : high == 0x28 ? 3
                 : (high >= 0x29 && high <= 0x39) ? 4 : high == 0x3A ? 5 : 0;
    return;
  }
  id = ReadPciConfig(0, 20, 0, 0);
  vendor = id & 0xFFFF;
  RigscopeLog::Write("ATI CHECK:ChipType=%08X ChipGroup=%08X", id & 0xFF00FFFFu, vendor);
  if (vendor == 0x1002 || vendor == 0x1022) {
    // The whole identifier names the two controllers of the 400/600 routine.
    m_chipCode = id == 0x43721002u ? 17 : id == 0x780B1022u ? 18 : vendor == 0x1002 ? 19 : 0;
    if (m_chipCode) return;
  }
  id = ReadPciConfig(0, 1, 1, 0);
  vendor = id & 0xFFFF;
  RigscopeLog::Write("NVIDIA CHECK:ChipType=%08X ChipGroup=%08X", id & 0xFF00FFFFu, vendor);
  if (vendor == 0x10DE) {
    std::uint32_t device = id >> 16;
    // Device ID 0x0084 gives 33, 0x0052 or 0x00E4 gives 34, and any other device of this vendor
    // gives 35.
    m_chipCode = device == 0x0084 ? 33 : (device == 0x0052 || device == 0x00E4) ? 34 : 35;
    return;
  }
  id = ReadPciConfig(0, 17, 0, 0);
  vendor = id & 0xFFFF;
  RigscopeLog::Write("VIA CHECK:ChipType=%08X ChipGroup=%08X", id & 0xFF00FFFFu, vendor);
  if (vendor == 0x1106) m_chipCode = 49;
}

// Reads the I/O base from the register each chip code keeps it in, with the low four bits masked
// off. Codes without a case go on to a PCI scan per vendor, and the first vendor with a matching
// controller sets both the base and the code.
void SmbusSpdReader::FindBase() {
  switch (m_chipCode) {
    case 1:
      m_base = static_cast<std::uint16_t>(ReadPciConfig(0, 31, 3, 0x20) & 0xFFF0);
      m_supported = true;
      return;
    case 2:
    case 3:
    case 4:
    case 5: {
      std::uint32_t enabled = ReadPciConfig(0, 31, 0, 0x40) & 0x0F;
      RigscopeLog::Write(Gbk("SMBUS是否开启=%08X %s").c_str(), enabled, Gbk(EnabledLabel(enabled)).c_str());
      if (enabled == 1) IntelEnable(0x40);
      std::uint16_t base = static_cast<std::uint16_t>(ReadPciConfig(0, 31, 3, 0x20) & 0xFFF0);
      // A base of 0, or 0xFFF0 (all ones after the mask), falls back to 0x0400.
      m_base = (base == 0 || base == 0xFFF0) ? 0x0400 : base;
      m_supported = true;
      return;
    }
    case 17:
    case 18:
    case 19:
    case 20:
      m_base = static_cast<std::uint16_t>(ReadPciConfig(0, 20, 0, 0x90) & 0xFFF0);
      m_supported = true;
      return;
    case 33:
    case 34:
      m_base = static_cast<std::uint16_t>(ReadPciConfig(0, 1, 1, 0x50) & 0xFFF0);
      // When register 0x50 holds no base, register 0x54 is tried.
      if (m_base == 0) m_base = static_cast<std::uint16_t>(ReadPciConfig(0, 1, 1, 0x54) & 0xFFF0);
      m_supported = true;
      return;
    case 49: {
      std::uint32_t flag = ReadPciConfig(0, 17, 0, 0xD2) & 0xFF;
      RigscopeLog::Write(Gbk("SMBUS是否开启=%08X,SMBUS_IO_BASE寄存器=%08X").c_str(), flag,
                         ReadPciConfig(0, 17, 0, 0xD0) & 0xFFFF);
      if (flag != 0) {
        RigscopeLog::Write("%s", Gbk("SMBUS未开启,开启SMBUS Controller....").c_str());
        // Changes only byte 0xD2 of device 17, function 0, and keeps the other three bytes of that
        // dword.
        WritePciConfigByte(17, 0xD2, 0);
        RigscopeLog::Write(Gbk("再次检测SMBUS是否开启=%08X").c_str(), ReadPciConfig(0, 17, 0, 0xD2) & 0xFF);
      }
      m_base = static_cast<std::uint16_t>(ReadPciConfig(0, 17, 0, 0xD0) & 0xFFF0);
      m_supported = true;
      return;
    }
    default:
      break;
  }
  // Code 35 from Detect has no case above and also reaches the scan, but without this first log
  // line.
  if (m_chipCode == 0) RigscopeLog::Write("%s", Gbk("未获得芯片类型,转入PCI扫描程序").c_str());
  RigscopeLog::Write("%s", Gbk("转入PCI扫描").c_str());
  // Each vendor found gives the code whose routine ReadSpd then uses; each vendor that is not
  // found costs a full scan of every bus.
  const std::pair<std::uint16_t, std::uint32_t> vendors[] = {{0x8086, 2}, {0x1002, 19}, {0x10DE, 35}, {0x1106, 49}};
  for (const auto& [vendor, code] : vendors) {
    std::uint16_t base = FindSmbusController(vendor);
    if (base != 0) {
      m_base = base;
      m_chipCode = code;
      m_supported = true;
      return;
    }
  }
}

void SmbusSpdReader::IntelEnable(int reg) {
  // Only ever run against a simulated chipset: on a real machine SPD comes from the kernel.
  RigscopeLog::Write("%s", Gbk("启动SMBUS").c_str());
  // Clears the low four bits of reg on device 31, function 0, then sets function 3's register 0x20
  // to base 0x0C00, keeping the upper half of that dword.
  std::uint8_t byte = static_cast<std::uint8_t>(ReadPciConfig(0, 31, 0, reg) & 0xFF);
  WritePciConfigByte(31, reg, static_cast<std::uint8_t>(byte & 0xF0));
  std::uint32_t base = ReadPciConfig(0, 31, 3, 0x20);
  m_io.WritePort(kConfigAddress, ConfigAddress(0, 31, 3, 0x20), 4);
  m_io.WritePort(kConfigData, (base & 0xFFFF0000u) | 0x0C00, 4);
  std::uint32_t again = ReadPciConfig(0, 31, 0, reg) & 0x0F;
  RigscopeLog::Write(Gbk("再次检测SMBUS是否开启=%08X %s").c_str(), again, Gbk(EnabledLabel(again)).c_str());
}

std::uint8_t SmbusSpdReader::Status(std::uint16_t port) {
  // Every call reads the port again; m_lastStatus keeps only the most recent value.
  m_lastStatus = static_cast<std::uint8_t>(m_io.ReadPort(port, 1) & 0xFF);
  return m_lastStatus;
}

// For each of the 256 offsets, it writes 0xFF to the status register until the status reads idle,
// then starts a byte read of that offset from the slot. It polls until the status shows an empty
// slot or completion, or the round limit is passed, and then reads the data register.
int SmbusSpdReader::ReadSpd(std::uint8_t slot, std::array<std::uint8_t, 256>& image) {
  Routine routine = RoutineFor(m_chipCode);
  if (routine == Routine::None) return -1;
  RoutineText text = Messages(routine);
  const std::uint16_t b = m_base;
  bool nvidia = routine == Routine::Nvidia;
  bool via = routine == Routine::Via;
  bool intel = routine == Routine::IntelIchx || routine == Routine::IntelIch78910;
  bool ati = routine == Routine::Ati400 || routine == Routine::Ati700;
  // The Ati400 and Ati700 routines allow 32,768 polling rounds; every other routine gives up after
  // 256.
  const int roundLimit = ati ? 32768 : 256;
  // Routine::Nvidia keeps its status register at base+1; the other routines use base.
  const std::uint16_t statusPort = nvidia ? b + 1 : b;

  // Routine::Via counts the reset as done when the low five status bits all read 1; the others
  // count it as done when the bits under 0x9F all read 0.
  auto resetDone = [&](std::uint8_t s) { return via ? ((s & 0x1F) == 0x1F && s != 0) : (s & 0x9F) == 0; };
  // The empty test runs before the done test in each round: the Ati routines read 0x06 as empty
  // and 0x02 as done, Routine::Nvidia reads bit 0x10 as empty and exactly 0x80 as done, and the
  // rest use bits 0x04 and 0x02.
  auto empty = [&](std::uint8_t s) { return ati ? (s & 0x06) == 0x06 : nvidia ? (s & 0x10) != 0 : (s & 0x04) != 0; };
  auto done = [&](std::uint8_t s) { return ati ? (s & 0x06) == 0x02 : nvidia ? s == 0x80 : (s & 0x02) != 0; };

  for (int offset = 0; offset < 256; ++offset) {
    int attempts = 0;
    for (;;) {
      m_io.WritePort(statusPort, 0xFF, 1);
      if (resetDone(Status(statusPort))) break;
      if (++attempts >= kResetAttempts) {
        RigscopeLog::Write("%s", Gbk(text.reset).c_str());
        // A failure at any offset abandons the whole image; ReadImages then adds nothing for this
        // slot.
        return 2;
      }
    }
    if (nvidia) {
      // This routine writes the slave address at base+2 with bit 0 clear and the offset at base+3,
      // and starts the read by writing 0x07 to base+0.
      m_io.WritePort(b + 2, slot, 1);
      m_io.WritePort(b + 3, static_cast<std::uint32_t>(offset), 1);
      m_io.WritePort(b + 0, 0x07, 1);
    } else {
      // The other routines write the slave address with bit 0 set at base+4 and the offset at
      // base+3, and start the read by writing 0x48 to base+2.
      m_io.WritePort(b + 4, slot | 1u, 1);
      m_io.WritePort(b + 3, static_cast<std::uint32_t>(offset), 1);
      m_io.WritePort(b + 2, 0x48, 1);
    }
    // Routine::Via reads the status once right after the start, and the first polling round tests
    // that value instead of reading again.
    std::uint8_t early = via ? Status(statusPort) : 0;
    for (int round = 1;; ++round) {
      // Non-Intel routines check the limit before the empty test, while the Intel ones check it
      // after, so at the limit an Intel routine still reports an empty slot rather than an error.
      if (!intel && round > roundLimit) {
        RigscopeLog::Write("%s", Gbk(text.read).c_str());
        return 2;
      }
      std::uint8_t s = via && round == 1 ? early : Status(statusPort);
      if (empty(s)) {
        if (via) RigscopeLog::Write("FLAG=0x%04x", s);
        RigscopeLog::Write(Gbk("插槽0x%02X未安装内存").c_str(), slot);
        return 1;
      }
      if (intel && round > roundLimit) {
        RigscopeLog::Write("%s", Gbk(text.read).c_str());
        return 2;
      }
      // Each round waits 1 ms and then reads the status again for the done test.
      m_io.SleepOneMs();
      if (done(Status(statusPort))) break;
    }
    // The data byte comes from base+4 on Routine::Nvidia and from base+5 on the others.
    image[static_cast<std::size_t>(offset)] =
        static_cast<std::uint8_t>(m_io.ReadPort(nvidia ? b + 4 : b + 5, 1) & 0xFF);
  }
  LogHexBytes(image);
  return 0;
}

// Writes sixteen bytes per line, each as two hex digits and a space, so 256 bytes make one entry
// of 768 characters plus 16 newlines.
void SmbusSpdReader::LogHexBytes(const std::array<std::uint8_t, 256>& bytes) {
  std::string text;
  char piece[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(piece, sizeof piece, i % 16 == 15 ? "%02x \n" : "%02x ", bytes[i]);
    text += piece;
  }
  RigscopeLog::Write("%s", text.c_str());
}

std::vector<std::string> SmbusSpdReader::ReadImages() {
  // Clears the detection state so each call probes the hardware afresh.
  m_chipCode = 0;
  m_base = 0;
  m_supported = false;
  Detect();
  FindBase();
  RigscopeLog::Write("CHIP TYPE:0x%02X", m_chipCode);
  RigscopeLog::Write(Gbk("SUMBUS入口地址:0x%04X").c_str(), m_base);
  std::vector<std::string> images;
  // Only slots for which ReadSpd returns 0 add an image, so the result holds 0 to 4 entries and
  // loses the slot positions.
  if (m_supported && m_base != 0) {
    for (std::uint8_t slot : kSlots) {
      std::array<std::uint8_t, 256> image{};
      if (ReadSpd(slot, image) == 0) images.emplace_back(reinterpret_cast<const char*>(image.data()), image.size());
    }
  } else if (m_supported) {
    RigscopeLog::Write("%s", Gbk("SMBUS基地址取得错误.").c_str());
  } else {
    RigscopeLog::Write("%s", Gbk("不支持当前芯片组的SPD取得").c_str());
  }
  return images;
}

}  // namespace quorvan::hardware
