/*
 * Drives SmbusSpdReader against a SimulatedChipset, which holds PCI configuration dwords by bus,
 * device, function and register, a host of one vendor type at a port base, and an SPD image per
 * slot address. Each test sets registers and slots, builds a reader over the chipset and calls
 * ReadImages. It then checks the images in slot order, the chip code and base the reader settled
 * on, registers the reader wrote back, and log lines captured by ScopedSources. MemoryModuleList
 * is built over a reader to check that its images become modules, and that an empty result falls
 * back to an SMBIOS table in the fixture files.
 */
#include "Hardware/MemoryModuleList.h"
#include "Hardware/SmbusSpdReader.h"
#include "Hardware/TextHelpers.h"
#include "HardwareFixtures.h"
#include "SimulatedChipset.h"

#include <gtest/gtest.h>

namespace quorvan::hardware {
namespace {

using test::ScopedSources;
using test::SimulatedChipset;
using test::SpdImage;

// Builds a 128-byte SPD image with fixed bytes and a model text. The serial argument lands in byte
// 125, which later comes out as the module serial, so Ddr3(0xA6) reads back as 000000A6 and each
// slot's image differs from its neighbours.
std::string Ddr3(std::uint8_t serial) {
  return SpdImage({{2, 11}, {4, 0x03}, {7, 0x01}, {8, 0x03}, {117, 0x80}, {118, 0xCE}, {125, serial}}, 128, "M378B5773");
}

// An Intel ICH with the SMBus enabled: 0:2.0 high identifier byte 0x2A, base register 0xFFF1.
SimulatedChipset IntelChipset() {
  SimulatedChipset chipset;
  // The reader masks the second byte of this identifier dword: the expected log shows 0x2A408086
  // as 2A008086.
  chipset.SetConfig(0, 2, 0, 0, 0x2A408086);
  // The enable check looks at the low four bits of this register. 0x10 gives 0, which is logged as
  // 00000000 and enabled, so no enable write happens here.
  chipset.SetConfig(0, 31, 0, 0x40, 0x00000010);
  // Bit 0 is set as in a PCI I/O base register, and the remaining 0xFFF0 is taken as base 0x0400.
  chipset.SetConfig(0, 31, 3, 0x20, 0x0000FFF1);
  // The simulated host answers at 0x0400, so slot reads only succeed if the reader derived that
  // base.
  chipset.SetHost(SimulatedChipset::Host::Intel, 0x0400);
  return chipset;
}

TEST(SmbusSpdReaderTest, IntelFourSlotsInOrder) {
  ScopedSources scope;
  SimulatedChipset chipset = IntelChipset();
  // Slots 0xA0 to 0xA6 go in steps of two, and each image carries its own slot address as serial,
  // so a reordering would show in the image comparison.
  for (std::uint8_t slot : {0xA0, 0xA2, 0xA4, 0xA6}) chipset.SetSlot(slot, Ddr3(slot));
  SmbusSpdReader reader(chipset);
  std::vector<std::string> images = reader.ReadImages();
  EXPECT_EQ(reader.ChipCode(), 4u);
  EXPECT_EQ(reader.Base(), 0x0400) << "a base register of 0xFFF0 means 0x0400";
  ASSERT_EQ(images.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(images[i], Ddr3(static_cast<std::uint8_t>(0xA0 + 2 * i)));
  // Four slots of 256 bytes each give at least 1024 pauses.
  EXPECT_GE(chipset.sleeps, 4 * 256) << "one pause per byte at least";
  std::string log = scope.logText();
  // The reader logs the masked identifier, the enable bits, the chip code and the base in turn.
  for (const char* line : {"INTEL CHECK:dwChipType=2A008086 dwChipGroup=00008086", "SMBUS是否开启=00000000 开启",
                           "CHIP TYPE:0x04", "SUMBUS入口地址:0x0400"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Through the memory list: four modules, SMBIOS not read.
  MemoryModuleList list(reader, HardwareProfile(scope.sources().hostFolder), *std::make_unique<WmiQuery>(scope.files()));
  // With SPD images present, the list takes its four modules from them.
  EXPECT_EQ(list.count, 4);
  EXPECT_EQ(list.sizes[0], 2048);
  EXPECT_EQ(list.serialNumbers[3], "000000A6");
}

TEST(SmbusSpdReaderTest, EmptyStuckAndNeverDoneSlotsLetTheNextSlotBeRead) {
  ScopedSources scope;
  SimulatedChipset chipset = IntelChipset();
  chipset.SetSlot(0xA0, Ddr3(1));
  chipset.SetSlot(0xA4, Ddr3(3));
  chipset.SetSlot(0xA6, Ddr3(4));
  // Slot 0xA2 is never set, so it is logged as having no memory. 0xA4 holds an image but its
  // transfer never reports done, so it is logged as a read error and skipped, while 0xA6 is still
  // read.
  chipset.NeverDone(0xA4);
  SmbusSpdReader reader(chipset);
  std::vector<std::string> images = reader.ReadImages();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0], Ddr3(1));
  EXPECT_EQ(images[1], Ddr3(4));
  std::string log = scope.logText();
  EXPECT_NE(log.find("插槽0xA2未安装内存"), std::string::npos);
  EXPECT_NE(log.find("读取Intel ICH78910 SMBUS 出错!"), std::string::npos);

  // A host busy through one slot's 32,768 resets: that slot fails, the next is read.
  SimulatedChipset busy = IntelChipset();
  busy.SetSlot(0xA0, Ddr3(1));
  busy.SetSlot(0xA2, Ddr3(2));
  // The host stays busy through all 32,768 resets spent on slot 0xA0, which then fails with the
  // reset error. By slot 0xA2 the host is free, so only the second image comes back.
  busy.StayBusyFor(32768);
  SmbusSpdReader busyReader(busy);
  images = busyReader.ReadImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0], Ddr3(2));
  EXPECT_NE(scope.logText().find("复位Intel ICH78910 SMBUS 出错!"), std::string::npos);
}

TEST(SmbusSpdReaderTest, EachVendorsHost) {
  struct Case {
    const char* name;
    SimulatedChipset::Host host;
    std::uint32_t code;
    std::uint16_t base;
    void (*configure)(SimulatedChipset&);
  };
  // Each case sets the identifying dword and the base register where that vendor's check looks.
  // The base register has bit 0 set, and the expected base is that value with the bit cleared,
  // e.g. 0x0B21 gives 0x0B20.
  const Case cases[] = {
      {"ATI 400/600", SimulatedChipset::Host::Ati, 17, 0x0B00,
       [](SimulatedChipset& c) {
         c.SetConfig(0, 20, 0, 0, 0x43721002);
         c.SetConfig(0, 20, 0, 0x90, 0x0B01);
       }},
      {"ATI 700/800", SimulatedChipset::Host::Ati, 19, 0x0B20,
       [](SimulatedChipset& c) {
         c.SetConfig(0, 20, 0, 0, 0x43851002);
         c.SetConfig(0, 20, 0, 0x90, 0x0B21);
       }},
      {"NVIDIA", SimulatedChipset::Host::Nvidia, 33, 0x1C00,
       [](SimulatedChipset& c) {
         c.SetConfig(0, 1, 1, 0, 0x008410DE);
         c.SetConfig(0, 1, 1, 0x50, 0);
         c.SetConfig(0, 1, 1, 0x54, 0x1C01);
       }},
      {"VIA", SimulatedChipset::Host::Via, 49, 0x0500,
       [](SimulatedChipset& c) {
         c.SetConfig(0, 17, 0, 0, 0x30741106);
         c.SetConfig(0, 17, 0, 0xD0, 0x00010501);  // D0: base 0x0501, D2: disabled (1)
       }},
  };
  for (const Case& c : cases) {
    ScopedSources scope;
    SimulatedChipset chipset;
    c.configure(chipset);
    // SetHost takes the expected base, so the slot reads arrive only if the reader derived it.
    chipset.SetHost(c.host, c.base);
    chipset.SetSlot(0xA0, Ddr3(1));
    chipset.SetSlot(0xA6, Ddr3(4));
    SmbusSpdReader reader(chipset);
    std::vector<std::string> images = reader.ReadImages();
    EXPECT_EQ(reader.ChipCode(), c.code) << c.name;
    EXPECT_EQ(reader.Base(), c.base) << c.name;
    ASSERT_EQ(images.size(), 2u) << c.name;
    EXPECT_EQ(images[1], Ddr3(4)) << c.name;
    // 0xA2 is left empty in every case, so each vendor path must log the missing slot and still go
    // on to read 0xA6.
    EXPECT_NE(scope.logText().find("插槽0xA2未安装内存"), std::string::npos) << c.name;
    if (c.host == SimulatedChipset::Host::Via) {
      // The enable byte sits in bits 16 and up of the D0 dword. It starts at 1 and must read 0
      // after the reader turns the controller on.
      EXPECT_EQ(chipset.Config(0, 17, 0, 0xD0) >> 16, 0u) << "the enable byte was cleared";
      EXPECT_NE(scope.logText().find("SMBUS未开启,开启SMBUS Controller...."), std::string::npos);
    }
  }
}

TEST(SmbusSpdReaderTest, IntelEnableStepAndThePciScan) {
  ScopedSources scope;
  SimulatedChipset disabled = IntelChipset();
  // With the low bit set, the log reads 00000001 and not enabled. The reader then clears the low
  // four bits and keeps 0x123456 above them.
  disabled.SetConfig(0, 31, 0, 0x40, 0x12345601);
  // A zero low word gives no base, so the reader writes 0x0C00 there and keeps 0xABCD in the high
  // word.
  disabled.SetConfig(0, 31, 3, 0x20, 0xABCD0000);
  disabled.SetHost(SimulatedChipset::Host::Intel, 0x0C00);
  disabled.SetSlot(0xA0, Ddr3(1));
  SmbusSpdReader reader(disabled);
  EXPECT_EQ(reader.ReadImages().size(), 1u);
  EXPECT_EQ(disabled.Config(0, 31, 0, 0x40), 0x12345600u) << "low four bits cleared, the rest kept";
  EXPECT_EQ(disabled.Config(0, 31, 3, 0x20), 0xABCD0C00u);
  EXPECT_EQ(reader.Base(), 0x0C00);
  EXPECT_NE(scope.logText().find("SMBUS是否开启=00000001 未开启"), std::string::npos);
  EXPECT_NE(scope.logText().find("启动SMBUS"), std::string::npos);

  // No check matches; the scan finds an Intel SMBus controller (and skips a device that repeats
  // its identifier on every function).
  ScopedSources scanScope;
  SimulatedChipset scanned;
  // Device 5 returns the same identifier and class on all eight functions. Its class dword
  // 0x02000000 is logged shifted right by eight, as PCI_CLASS_CODE=0x00020000, and must appear
  // only once.
  for (int function = 0; function < 8; ++function) {
    scanned.SetConfig(0, 5, function, 0, 0x12341AF4);
    scanned.SetConfig(0, 5, function, 8, 0x02000000);
  }
  // The class dword 0x0C050005 shifted right by eight is 0x0C0500, and 0x0C05 is the PCI SMBus
  // class. The base register 0xF001 gives base 0xF000, the one SetHost uses.
  scanned.SetConfig(0, 31, 4, 0, 0x1C228086);
  scanned.SetConfig(0, 31, 4, 8, 0x0C050005);
  scanned.SetConfig(0, 31, 4, 0x20, 0xF001);
  scanned.SetHost(SimulatedChipset::Host::Intel, 0xF000);
  scanned.SetSlot(0xA2, Ddr3(2));
  SmbusSpdReader scanReader(scanned);
  std::vector<std::string> images = scanReader.ReadImages();
  // A controller found by the scan reports chip code 2.
  EXPECT_EQ(scanReader.ChipCode(), 2u);
  EXPECT_EQ(scanReader.Base(), 0xF000);
  ASSERT_EQ(images.size(), 1u);
  std::string log = scanScope.logText();
  EXPECT_NE(log.find("未获得芯片类型,转入PCI扫描程序"), std::string::npos);
  EXPECT_NE(log.find("取得 SMBUS Bus 在位置: PCI I/O Bus:0x00 Device:0x1F Function:0x04 SMBUS_BASE_ADDRESS=0xF000"),
            std::string::npos);
  std::size_t classLines = 0;
  for (std::size_t at = log.find("PCI_CLASS_CODE=0x00020000"); at != std::string::npos;
       at = log.find("PCI_CLASS_CODE=0x00020000", at + 1))
    ++classLines;
  EXPECT_EQ(classLines, 1u) << "functions 1-7 repeating function 0's identifier are skipped";

  // Nothing of the four vendors: not supported, no image.
  ScopedSources noneScope;
  // A chipset with nothing set matches none of the vendor checks and the scan finds nothing, so no
  // image is read and the log reports the chipset as unsupported.
  SimulatedChipset none;
  SmbusSpdReader noneReader(none);
  EXPECT_TRUE(noneReader.ReadImages().empty());
  EXPECT_NE(noneScope.logText().find("不支持当前芯片组的SPD取得"), std::string::npos);
  std::vector<std::uint8_t> device(24, 0);
  device[8] = 0x00, device[9] = 0x08, device[14] = 19;  // 2048 MB of DDR2
  // A type 17 memory device structure built from the bytes above, closed by a type 127
  // end-of-table structure.
  noneScope.files().AddFile("/sys/firmware/dmi/tables/DMI", test::SmbiosStructure(17, 1, device, {}) +
                                                               test::SmbiosStructure(127, 2, {}, {}));
  noneScope.install();
  WmiQuery wmi(noneScope.files());
  // With no SPD image, the list takes its modules from this SMBIOS table instead.
  MemoryModuleList list(noneReader, HardwareProfile(noneScope.sources().hostFolder), wmi);
  ASSERT_EQ(list.count, 1) << "no usable SMBus: the SMBIOS modules";
  EXPECT_EQ(list.types[0], "ddr2");
}

}  // namespace
}  // namespace quorvan::hardware
