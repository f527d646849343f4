/*
 * Checks how MemoryModuleList gathers memory modules: SPD images are decoded first, and SMBIOS
 * type 17 records from the DMI table are read when SPD yields no module. Maker codes become names
 * through the profile's [JEDECID] section, and unknown codes stay as hex text. The same list feeds
 * GetMemoryInfo, which refuses a buffer too small for every module, and Win32System::MemoryDevice,
 * which joins one summary per module. The image builders set only the bytes each expected value
 * depends on.
 */
#include "Hardware/MemoryModuleList.h"
#include "Hardware/Rigscope.h"
#include "Hardware/TextHelpers.h"
#include "Hardware/Win32System.h"
#include "HardwareFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvan::hardware {
namespace {

using test::ScopedSources;
using test::SmbiosStructure;
using test::SpdImage;

// Byte 2 = 8 decodes as DDR2; serial bytes 95-98 read as "1234ABCD", and the part number sits at
// offset 73.
std::string Ddr2Image() {
  // Byte 31 = 2 (2 GB per rank), byte 5 = 1 (two ranks): 4096 MB. Maker bytes 7F 98 -> 7F98.
  return SpdImage({{2, 8}, {5, 1}, {31, 2}, {64, 0x7F}, {65, 0x98}, {95, 0x12}, {96, 0x34}, {97, 0xAB}, {98, 0xCD}}, 73,
                  "KVR800D2N6/4G");
}

// Byte 2 = 11 decodes as DDR3, and serial bytes 122-125 give "010000FF". A bank byte of 0x80
// yields just the code ("CE"), while a bank byte of 0x04 puts four 7F bytes before it
// ("7F7F7F7F0B").
std::string Ddr3Image(std::uint8_t makerBank, std::uint8_t makerCode) {
  // 4 Gb chips, two ranks of x8, 64-bit bus: 2 x 8 x 512 = 8192 MB.
  return SpdImage({{2, 11}, {4, 0x04}, {7, 0x09}, {8, 0x03}, {117, makerBank}, {118, makerCode}, {122, 1}, {125, 0xFF}},
                  128, "M378B1G73DB0-CK0");
}

// Builds an SMBIOS type 17 record; area index = record offset - 4, because the area starts after
// the 4-byte header.
std::string MemoryDevice(std::uint16_t sizeMb) {
  std::vector<std::uint8_t> area(24, 0);
  // Size in MB at offsets 12-13, low byte first; 0 marks an empty slot, which the list skips.
  area[12 - 4] = static_cast<std::uint8_t>(sizeMb & 0xFF);
  area[13 - 4] = static_cast<std::uint8_t>(sizeMb >> 8);
  // String indexes: locator 1 picks "DIMM0", and offset 23 = 2 picks the second string as the
  // manufacturer.
  area[16 - 4] = 1;
  // Memory type 24 reads as DDR3 in the fallback test.
  area[18 - 4] = 24;
  area[21 - 4] = 0x35;
  area[22 - 4] = 0x05;  // 1333 MHz
  area[23 - 4] = 2;
  return SmbiosStructure(17, 0x40, area, {"DIMM0", "Hynix"});
}

TEST(MemoryModuleListTest, SpdImagesGiveSizesTypesSpeedsAndMakers) {
  ScopedSources scope;
  // Names the DDR2 code 7F98 and the DDR3 code CE; 7F7F7F7F0B has no entry and stays as hex text.
  scope.writeProfile("[JEDECID]\n7F98=Kingston\nCE=Samsung\n");
  scope.sources().spd = std::make_shared<FixtureSpdSource>(
      std::vector<std::string>{Ddr2Image(), Ddr2Image(), Ddr3Image(0x80, 0xCE), Ddr3Image(0x04, 0x0B)});
  // A DMI table is present too, but with SPD answering it must stay unread, which the log check
  // below confirms.
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI", MemoryDevice(1024) + SmbiosStructure(127, 1, {}, {}));
  // Reinstalls after replacing the SPD source, so the exports see the four images.
  scope.install();

  WmiQuery wmi(scope.files());
  // The profile and WmiQuery are built from the same fixture set, so the list sees the same
  // profile and file tree as the exports.
  MemoryModuleList list(*scope.sources().spd, HardwareProfile(scope.sources().hostFolder), wmi);
  ASSERT_EQ(list.count, 4);
  // Total is the sum of the module sizes: 4096 + 4096 + 8192 + 8192 = 24576 MB.
  EXPECT_EQ(list.total, 4096 + 4096 + 8192 + 8192);
  EXPECT_EQ(list.sizes, (std::vector<std::int32_t>{4096, 4096, 8192, 8192}));
  EXPECT_EQ(list.types, (std::vector<std::string>{"DDR2", "DDR2", "DDR3", "DDR3"}));
  EXPECT_EQ(list.speeds, (std::vector<std::int32_t>{800, 800, 1333, 1333}));
  EXPECT_EQ(list.manufacturers, (std::vector<std::string>{"Kingston", "Kingston", "Samsung", "7F7F7F7F0B"}));
  EXPECT_EQ(list.locators[0], "") << "SPD modules have no slot name";
  EXPECT_EQ(list.serialNumbers[0], "1234ABCD");
  EXPECT_EQ(list.serialNumbers[2], "010000FF");
  EXPECT_EQ(list.partNumbers[0], "KVR800D2N6/4G");
  EXPECT_EQ(list.partNumbers[2], "M378B1G73DB0-CK0");
  EXPECT_EQ(scope.logText().find("Memory:BIOS."), std::string::npos) << "SMBIOS is not read when SPD answers";

  tagMemoryInfo modules[4];
  std::memset(modules, 0x5A, sizeof modules);
  // A capacity equal to the module count succeeds.
  ASSERT_EQ(GetMemoryInfo(modules, 4), 0);
  EXPECT_STREQ(modules[3].manufacturer, "7F7F7F7F0B");
  EXPECT_EQ(modules[2].sizeMb, 8192);
  EXPECT_EQ(modules[2].speedMhz, 1333);
  EXPECT_STREQ(modules[2].memoryType, "DDR3");

  // Capacity one short: -2 and the caller's buffer as it was.
  tagMemoryInfo few[3];
  std::memset(few, 0x5A, sizeof few);
  // -2 and no partial copy: every byte of few keeps its fill.
  EXPECT_EQ(GetMemoryInfo(few, 3), -2);
  for (std::size_t i = 0; i < sizeof few; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(few)[i], 0x5A) << i;

  // Each module gives maker, type, size in GB (4096 MB gives 4GB) and speed, separated by two
  // spaces, and modules are joined with " / ".
  EXPECT_EQ(Win32System(scope.sources()).MemoryDevice(),
            "Kingston  DDR2  4GB  800MHz / Kingston  DDR2  4GB  800MHz / Samsung  DDR3  8GB  1333MHz / "
            "7F7F7F7F0B  DDR3  8GB  1333MHz");
}

// DecodeSpd on single images: the type byte picks the decoding, ranks and the density byte give
// the size, and the maker bytes give a hex text or nothing.
TEST(MemoryModuleListTest, SdrAndDdrDensitiesAndMakerCut) {
  ScopedSources scope;
  struct Case {
    std::string image;
    const char* type;
    std::int32_t size;
    std::int32_t speed;
    const char* maker;
  };
  // Worked sizes: density 64 with 2 ranks gives 512 MB, density 3 (two bits set) gives 0, and a
  // leading FF maker byte gives an empty maker.
  const Case cases[] = {
      {SpdImage({{2, 4}, {5, 2}, {31, 64}, {64, 0x7F}, {65, 0x7F}, {66, 0x7F}, {67, 0x0B}}), "SDR", 512, 133, "7F7F7F0B"},
      {SpdImage({{2, 4}, {5, 1}, {31, 3}, {64, 0xFF}, {65, 0x2C}}), "SDR", 0, 133, ""},
      {SpdImage({{2, 7}, {5, 2}, {31, 1}, {64, 0x2C}}), "DDR", 2048, 400, "2C"},
      {SpdImage({{2, 8}, {5, 0}, {31, 128}, {64, 0xAD}}), "DDR2", 512, 800, "AD"},
  };
  HardwareProfile profile(scope.sources().hostFolder);
  for (const Case& c : cases) {
    SpdModule module;
    ASSERT_TRUE(SpdReader::DecodeSpd(c.image, profile, module)) << c.type;
    EXPECT_EQ(module.type, c.type);
    EXPECT_EQ(module.sizeMb, c.size) << c.type;
    EXPECT_EQ(module.speedMhz, c.speed);
    EXPECT_EQ(module.manufacturer, c.maker) << c.type;
  }
  SpdModule module;
  EXPECT_FALSE(SpdReader::DecodeSpd(SpdImage({{2, 12}}), profile, module)) << "DDR4 is unknown to the decoder";
  EXPECT_TRUE(SpdReader::DecodeSpd(std::string(3, '\x08'), profile, module)) << "a short image reads as zero";
}

// An SPD image of a type the decoder does not know sends the list to SMBIOS; empty slots are
// skipped.
TEST(MemoryModuleListTest, UnknownSpdTypeFallsBackToSmbios) {
  ScopedSources scope;
  scope.sources().spd = std::make_shared<FixtureSpdSource>(std::vector<std::string>{SpdImage({{2, 12}})});
  // Three records: an empty slot, one of 4096 MB and one whose size field holds 0x8000.
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI",
                        MemoryDevice(0) + MemoryDevice(4096) + MemoryDevice(0x8000) + SmbiosStructure(127, 1, {}, {}));
  scope.install();
  WmiQuery wmi(scope.files());
  MemoryModuleList list(*scope.sources().spd, HardwareProfile(scope.sources().hostFolder), wmi);
  ASSERT_EQ(list.count, 2) << "the empty slot is left out";
  EXPECT_EQ(list.locators[0], "DIMM0");
  EXPECT_EQ(list.manufacturers[0], "Hynix");
  // 0x8000 is listed as 32768 MB, taken as it stands.
  EXPECT_EQ(list.sizes, (std::vector<std::int32_t>{4096, 0x8000}));
  EXPECT_EQ(list.types[0], "DDR3");
  EXPECT_EQ(list.speeds[0], 1333);
  std::string log = scope.logText();
  EXPECT_NE(log.find("SPD get mem no:0"), std::string::npos);
  EXPECT_NE(log.find("Memory:BIOS."), std::string::npos);
  // Keys are spelled as the code writes them; bank, serial and part number are empty because the
  // record has only two strings.
  EXPECT_NE(log.find("BIOS:device_locator=DIMM0 bank=,manufactuer=Hynix serial_number= part_number="), std::string::npos);

  // A second set installed while scope still lives is the one in force; its SPD source is empty
  // and it has no DMI table.
  ScopedSources nothing;
  nothing.files().AddFile("/etc/os-release", "NAME=x\n");
  nothing.install();
  // Nothing to list gives "NULL" instead of an empty summary.
  EXPECT_EQ(Win32System(nothing.sources()).MemoryDevice(), "NULL");
  tagMemoryInfo untouched;
  EXPECT_EQ(GetMemoryInfo(&untouched, 0), 0) << "no modules fit any capacity";
}

}  // namespace
}  // namespace quorvan::hardware
