/*
 * Builds raw SMBIOS tables from fixture structures and places them as /sys/firmware/dmi/tables/DMI
 * in the fake file tree of a ScopedSources. After installing the sources, the tests check what the
 * library's readers, Win32System and the log make of those tables. Each change to the file is
 * followed by another install before the readers run. The last test checks that installing another
 * source set resets what the LibraryState singleton kept.
 */
#include "Hardware/Rigscope.h"
#include "Hardware/LibraryState.h"
#include "Hardware/SmbiosTable.h"
#include "Hardware/TextHelpers.h"
#include "Hardware/Win32System.h"
#include "HardwareFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvan::hardware {
namespace {

using test::ScopedSources;
using test::SmbiosStructure;

// Builds the formatted area after the 4-byte header, taking offsets counted from the structure
// start: length 24 gives 20 bytes and offset 4 lands at index 0. Offsets must lie in 4..length-1,
// and unset bytes stay 0.
std::vector<std::uint8_t> Formatted(std::size_t length, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  std::vector<std::uint8_t> area(length - 4, 0);
  for (const auto& [offset, value] : bytes) area[offset - 4] = value;
  return area;
}

std::string BiosStructure() {
  // String numbers 1, 2 and 3 sit at offsets 4, 5 and 8. Offset 9 is the ROM size byte, 10 the
  // first characterization byte, and 18 and 19 the extension bytes that ReadBiosInfo returns.
  return SmbiosStructure(0, 0, Formatted(24, {{4, 1}, {5, 2}, {8, 3}, {9, 0x3F}, {10, 0x80}, {18, 0x11}, {19, 0x22}}),
                         {"American Megatrends Inc.", "0801", "08/08/2012"});
}

std::string BoardStructure() {
  // Board strings 1 to 4 are referenced from offsets 4 to 7, in the order maker, product, version,
  // serial.
  return SmbiosStructure(2, 2, Formatted(15, {{4, 1}, {5, 2}, {6, 3}, {7, 4}}),
                         {"ASUSTeK COMPUTER INC.", "P8H61-M LX", "Rev X.0x", "MB-1234567890"});
}

std::string MemoryStructure(std::uint16_t handle, std::uint16_t sizeMb, std::uint8_t type, std::uint16_t speed,
                            const std::vector<std::string>& strings) {
  // Size (12-13) and speed (21-22) are split low byte first. The string numbers at 23, 24 and 26
  // are set only when that many strings exist, so a device given two strings gets 0 there and
  // reads back empty.
  return SmbiosStructure(17, handle,
                         Formatted(28, {{12, static_cast<std::uint8_t>(sizeMb & 0xFF)},
                                        {13, static_cast<std::uint8_t>(sizeMb >> 8)},
                                        {16, 1},
                                        {17, 2},
                                        {18, type},
                                        {21, static_cast<std::uint8_t>(speed & 0xFF)},
                                        {22, static_cast<std::uint8_t>(speed >> 8)},
                                        {23, static_cast<std::uint8_t>(strings.size() >= 3 ? 3 : 0)},
                                        {24, static_cast<std::uint8_t>(strings.size() >= 4 ? 4 : 0)},
                                        {26, static_cast<std::uint8_t>(strings.size() >= 5 ? 5 : 0)}}),
                         strings);
}

// An OEM type placed first makes every reader skip a structure it does not know; type 127 closes
// the table.
std::string OemStructure() { return SmbiosStructure(0xDD, 0x50, Formatted(12, {{4, 1}}), {"OEM vendor data"}); }
std::string EndStructure() { return SmbiosStructure(127, 0xFFFF, {}, {}); }

TEST(SmbiosTableTest, BiosBoardAndMemoryEachWithTheirOwnStrings) {
  ScopedSources scope;
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI",
                        OemStructure() + BiosStructure() + BoardStructure() +
                            MemoryStructure(0x11, 4096, 24, 1333, {"DIMM_A1", "BANK 0", "Kingston", "0A1B2C3D", "KHX1600C9D3/4G"}) +
                            MemoryStructure(0x12, 2048, 19, 800, {"DIMM_B1", "BANK 1"}) + EndStructure());
  scope.install();

  tagBiosInfo bios;
  ASSERT_EQ(GetBiosInfo(&bios), 0);
  EXPECT_STREQ(bios.vendor, "American Megatrends Inc.");
  EXPECT_STREQ(bios.version, "0801");
  EXPECT_STREQ(bios.releaseDate, "08/08/2012");

  tagMotherboardInfo board;
  ASSERT_EQ(GetMotherboardInfo(&board), 0);
  EXPECT_STREQ(board.manufacturer, "ASUSTeK COMPUTER INC.");
  EXPECT_STREQ(board.product, "P8H61-M LX");
  EXPECT_STREQ(board.serialNumber, "MB-1234567890");
  EXPECT_STREQ(board.version, "Rev X.0x");

  WmiQuery wmi(scope.files());
  std::vector<MEMORY_DEVICE_TYPE_17> devices;
  ASSERT_TRUE(SmbiosTable::Instance().ReadMemoryDevices(wmi, devices));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].deviceLocator, L"DIMM_A1");
  EXPECT_EQ(devices[0].manufacturer, L"Kingston");
  EXPECT_EQ(devices[0].partNumber, L"KHX1600C9D3/4G");
  EXPECT_EQ(devices[0].size, 4096);
  EXPECT_EQ(devices[0].speed, 1333);
  EXPECT_EQ(devices[1].deviceLocator, L"DIMM_B1");
  EXPECT_EQ(devices[1].manufacturer, L"") << "string number 0 is no string";
  EXPECT_EQ(devices[1].partNumber, L"");

  BIOS_INFO_TYPE_0 record;
  ASSERT_TRUE(SmbiosTable::Instance().ReadBiosInfo(wmi, record));
  EXPECT_EQ(record.romSize, 0x3F);
  EXPECT_EQ(record.characterizations, 0x80u);
  EXPECT_EQ(record.extension[0], 0x11);
  EXPECT_EQ(record.extension[1], 0x22);

  Win32System system(scope.sources());
  // Motherboard joins maker and product with one space; Bios joins vendor, version and date the
  // same way.
  EXPECT_EQ(system.Motherboard(), "ASUSTeK COMPUTER INC. P8H61-M LX");
  EXPECT_EQ(system.Bios(), "American Megatrends Inc. 0801 08/08/2012");
  // The log shows the ROM size byte 0x3F in decimal as 63.
  EXPECT_NE(scope.logText().find("制造商=American Megatrends Inc. 发布日期=08/08/2012 版本=0801 ROM大小=63"),
            std::string::npos);
}

TEST(SmbiosTableTest, MissingBoardEmptyStringsAndShortBios) {
  ScopedSources scope;
  // Length 8 reaches only offsets 4 to 7, and its string numbers 1 and 2 refer to an empty string
  // set.
  std::string emptyBoard = SmbiosStructure(2, 2, Formatted(8, {{4, 1}, {5, 2}}), {});
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI", OemStructure() + BiosStructure() + EndStructure());
  scope.install();
  tagMotherboardInfo board;
  // Filling with 'X' shows that the fields are written even when the table has no board structure.
  std::memset(&board, 'X', sizeof board);
  ASSERT_EQ(GetMotherboardInfo(&board), 0) << "no type 2 still answers";
  EXPECT_STREQ(board.manufacturer, "");
  EXPECT_STREQ(board.version, "");
  EXPECT_EQ(Win32System(scope.sources()).Motherboard(), "NULL");

  // A board whose string set is empty, with a maker but no product.
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI", emptyBoard + EndStructure());
  scope.install();
  ASSERT_EQ(GetMotherboardInfo(&board), 0);
  EXPECT_STREQ(board.manufacturer, "");
  tagBiosInfo bios;
  EXPECT_EQ(GetBiosInfo(&bios), -1) << "no BIOS structure";

  scope.files().AddFile("/sys/firmware/dmi/tables/DMI",
                        SmbiosStructure(2, 2, Formatted(8, {{4, 1}}), {"Maker"}) + EndStructure());
  scope.install();
  EXPECT_EQ(Win32System(scope.sources()).Motherboard(), "Maker") << "no trailing blank without a product";

  // A BIOS structure shorter than 18 bytes is refused.
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI",
                        SmbiosStructure(0, 0, Formatted(12, {{4, 1}}), {"V"}) + EndStructure());  // 15 bytes
  scope.install();
  EXPECT_EQ(GetBiosInfo(&bios), -1);

  // No table at all.
  ScopedSources none;
  // This source set has no DMI file, so the table cannot be read and the failure is logged.
  none.files().AddFile("/etc/os-release", "NAME=x\n");
  none.install();
  EXPECT_EQ(GetBiosInfo(&bios), -1);
  EXPECT_NE(none.logText().find("SMBIOS原始数据取得失败"), std::string::npos);
}

TEST(SmbiosTableTest, TableOfExactly64000BytesIsWalkedWithoutOverrun) {
  ScopedSources scope;
  std::string table = OemStructure() + BiosStructure();
  // Fill up with OEM structures, then one memory device whose strings end on the last byte.
  std::string memory = MemoryStructure(0x11, 8192, 24, 1600, {"DIMM_LAST", "BANK", "Samsung"});
  const std::size_t kOemBytes = 200;
  // Each filler is 4 header bytes, 100 formatted bytes, a 94-character string with its NUL and the
  // closing NUL, 200 bytes in all. Fillers are added while one more still leaves room for the
  // memory structure.
  while (table.size() + kOemBytes + memory.size() <= SmbiosTable::kCacheBytes) {
    std::string filler = SmbiosStructure(0xC8, 0x60, Formatted(4 + 100, {}), {std::string(kOemBytes - 104 - 2, 'f')});
    ASSERT_EQ(filler.size(), kOemBytes);
    table += filler;
  }
  // pad is the remainder below 200 bytes, moved into the locator string so the memory structure
  // ends exactly at kCacheBytes. No end structure follows, so the walk must stop at the cache end.
  std::size_t pad = SmbiosTable::kCacheBytes - table.size() - memory.size();
  // The last structure's first string takes the remaining bytes.
  memory = MemoryStructure(0x11, 8192, 24, 1600, {"DIMM_LAST" + std::string(pad, 'x'), "BANK", "Samsung"});
  table += memory;
  ASSERT_EQ(table.size(), SmbiosTable::kCacheBytes);
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI", table);
  scope.install();

  WmiQuery wmi(scope.files());
  std::vector<MEMORY_DEVICE_TYPE_17> devices;
  ASSERT_TRUE(SmbiosTable::Instance().ReadMemoryDevices(wmi, devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].size, 8192);
  EXPECT_EQ(devices[0].manufacturer, L"Samsung");
  // Only the first nine characters are compared because the padding follows them.
  EXPECT_EQ(devices[0].deviceLocator.substr(0, 9), L"DIMM_LAST");
  tagBiosInfo bios;
  EXPECT_EQ(GetBiosInfo(&bios), 0);

  // A longer table keeps its first 64,000 bytes: a structure beyond them is not found.
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI", table + memory);
  scope.install();
  devices.clear();
  ASSERT_TRUE(SmbiosTable::Instance().ReadMemoryDevices(wmi, devices));
  EXPECT_EQ(devices.size(), 1u);
  std::uint8_t buffer[64];
  std::uint32_t capacity = sizeof buffer;
  // Each type 0xC8 filler is 200 bytes, more than the 64-byte buffer, so the search fails and
  // capacity comes back 0.
  EXPECT_FALSE(SmbiosTable::Instance().FindSMBiosStructure(0xC8, buffer, capacity, true)) << "larger than the capacity";
  EXPECT_EQ(capacity, 0u);
}

TEST(SmbiosTableTest, MemoryTypeNames) {
  const std::pair<int, const wchar_t*> rows[] = {{1, L"other"},  {2, L"unknown"}, {3, L"dram"},   {15, L"sdram"},
                                                 {18, L"ddr"},   {19, L"ddr2"},   {20, L"ddr2 fb-dimm"},
                                                 {21, L"unknown"}, {22, L"unknown"}, {23, L"unknown"},
                                                 {24, L"DDR3"},  {26, L"unknown"}};
  // Codes 21 to 23 and 26 fall back to the same "unknown" as code 2, and 24 is the only upper-case
  // name in the list.
  for (const auto& [code, name] : rows)
    EXPECT_EQ(SmbiosTable::MemoryTypeName(static_cast<std::uint8_t>(code)), name) << code;
}

}  // namespace
}  // namespace quorvan::hardware

namespace quorvan::hardware {
namespace {

// One reset forgets all the library kept: the table, the disks, the WMI and port-I/O flags.
TEST(LibraryStateTest, ResetStartsFromAKnownState) {
  test::ScopedSources scope;
  scope.files().AddFile("/sys/firmware/dmi/tables/DMI", BoardStructure() + EndStructure());
  scope.install();
  LibraryState& state = LibraryState::Instance();
  // Port I/O, the WMI flag and a loaded table give the reset something to clear.
  ASSERT_TRUE(StartPortIo(scope.sources()));
  WmiQuery wmi(*scope.sources().files);
  ASSERT_TRUE(state.Smbios().LoadSMBiosTable(wmi));
  EXPECT_TRUE(state.wmiConnected);
  std::uint8_t buffer[512];
  std::uint32_t capacity = sizeof buffer;
  ASSERT_TRUE(state.Smbios().FindSMBiosStructure(2, buffer, capacity, true));

  ScopedSources other;
  // Installing a second source set is the reset under test.
  other.install();
  EXPECT_FALSE(state.wmiConnected);
  EXPECT_FALSE(PortIoRunning());
  EXPECT_TRUE(state.Disks().Blocks().empty());
  capacity = sizeof buffer;
  EXPECT_FALSE(state.Smbios().FindSMBiosStructure(2, buffer, capacity, true)) << "the old table is gone";
  // CurrentSources is the state's own set, now holding the second file tree.
  EXPECT_EQ(&CurrentSources(), &state.Sources());
  EXPECT_EQ(CurrentSources().files, other.sources().files);
}

}  // namespace
}  // namespace quorvan::hardware
