/*
 * WmiQuery answers WMI class queries from a FixtureFileTree laid out like a Linux system: DMI id
 * files, PCI devices named through pci.ids, block devices, and CPU cache and frequency files.
 * AddMachine fills one such tree. The tests query text and number maps from it, then build
 * Win32System over the same sources and check the strings it composes. The second test checks
 * ASCII filtering and trimming. It also checks that an empty tree answers no query, leaves the
 * caller's map as it was, and sends Win32System to its fallback texts.
 */
#include "Hardware/TextHelpers.h"
#include "Hardware/Win32System.h"
#include "Hardware/WmiQuery.h"
#include "HardwareFixtures.h"

#include <gtest/gtest.h>

namespace quorvan::hardware {
namespace {

using test::ScopedSources;

// A fake machine: DMI ids, a display function with its DRM connector, two disks, caches.
void AddMachine(FixtureFileTree& files) {
  // These placeholder texts lead Model() to report Generic.
  files.AddFile("/sys/class/dmi/id/sys_vendor", "To Be Filled By O.E.M.\n");
  files.AddFile("/sys/class/dmi/id/product_name", "To Be Filled By O.E.M.\n");
  files.AddFile("/sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
  // The blanks around the name are trimmed to give Product.
  files.AddFile("/sys/class/dmi/id/board_name", "  P8H61-M LX  \n");
  files.AddFile("/sys/class/dmi/id/board_version", "Rev X.0x\n");
  files.AddFile("/sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
  files.AddFile("/sys/class/dmi/id/bios_version", "0801\n");
  // ReleaseDate rewrites this month/day/year text as year, month and day digits, followed by a
  // zero time and +000.
  files.AddFile("/sys/class/dmi/id/bios_date", "08/08/2012\n");
  // The file has vendor lines, tab-indented device lines and doubly indented subsystem lines. The
  // video Name is the bracketed part of the device line, and AdapterCompatibility is the vendor
  // line's text.
  files.AddFile("/usr/share/hwdata/pci.ids",
                "# comment\n10de  NVIDIA Corporation\n\t1c03  GP106 [GeForce GTX 1060 6GB]\n\t\t1043 85ac  sub\n"
                "10ec  Realtek Semiconductor Co., Ltd.\n\t8168  RTL8111/8168 PCI Express Gigabit Ethernet controller\n");
  const std::string gpu = "/sys/bus/pci/devices/0000:01:00.0";
  // Class 0x030000 is the PCI display controller class.
  files.AddFile(gpu + "/class", "0x030000\n");
  files.AddFile(gpu + "/vendor", "0x10de\n");
  files.AddFile(gpu + "/device", "0x1c03\n");
  // BAR 1: 8 GB prefetchable memory, more than WMI's 32-bit AdapterRAM holds.
  files.AddFile(gpu + "/resource",
                "0x00000000f6000000 0x00000000f6ffffff 0x0000000000040200\n"
                "0x0000000e00000000 0x0000000fffffffff 0x000000000014220c\n");
  files.AddFile(gpu + "/drm/card0/card0-HDMI-A-1/status", "connected\n");
  // The connector reports connected, and its first mode, 1920x1080, becomes the current
  // resolution.
  files.AddFile(gpu + "/drm/card0/card0-HDMI-A-1/modes", "1920x1080\n1280x720\n");
  const std::string nic = "/sys/bus/pci/devices/0000:02:00.0";
  files.AddFile(nic + "/class", "0x020000\n");
  files.AddFile(nic + "/vendor", "0x10ec\n");
  files.AddFile(nic + "/device", "0x8168\n");
  files.AddFile("/sys/block/loop0/size", "100\n");
  files.AddLink("/sys/block/sda/device", "../../../0:0:0:0");
  files.AddFile("/sys/block/sda/device/model", "ST1000DM003-1CH1\n");
  // Sizes are in 512-byte sectors: 234441648 sectors give 120034123776 bytes.
  files.AddFile("/sys/block/sda/size", "1953525168\n");
  files.AddLink("/sys/block/sdb/device", "../../../1:0:0:0");
  files.AddFile("/sys/block/sdb/device/model", "KINGSTON SV300S3\n");
  files.AddFile("/sys/block/sdb/size", "234441648\n");
  const std::string cache = "/sys/devices/system/cpu/cpu0/cache/";
  const char* rows[][4] = {{"index0", "1", "Data", "32K"},
                           {"index1", "1", "Instruction", "32K"},
                           {"index2", "2", "Unified", "256K"},
                           {"index3", "3", "Unified", "6144K"}};
  // WMI cache levels 3, 4 and 5 are answered from these sysfs levels 1, 2 and 3. The K suffix
  // leaves the value in KB, so 6144K gives 6144.
  for (auto& row : rows) {
    files.AddFile(cache + row[0] + "/level", std::string(row[1]) + "\n");
    files.AddFile(cache + row[0] + "/type", std::string(row[2]) + "\n");
    files.AddFile(cache + row[0] + "/size", std::string(row[3]) + "\n");
  }
  // The frequency is in kHz: 3100000 gives MaxClockSpeed 3100 and ProcessorFrequency 3100000000.
  files.AddFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3100000\n");
  files.AddFile("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
}

TEST(WmiQueryTest, AnswersTheClassesTheLibraryAsks) {
  ScopedSources scope;
  AddMachine(scope.files());
  WmiQuery wmi(scope.files());

  WmiQuery::TextMap board;
  // The class name keeps its trailing blank, and LastQuery shows the full statement built from it.
  ASSERT_TRUE(wmi.QueryWmiText("Win32_BaseBoard ", board));
  EXPECT_EQ(wmi.LastQuery(), "SELECT * FROM Win32_BaseBoard ");
  EXPECT_EQ(board["Manufacturer"], "ASUSTeK COMPUTER INC.");
  EXPECT_EQ(board["Product"], "P8H61-M LX");

  WmiQuery::TextMap bios;
  ASSERT_TRUE(wmi.QueryWmiText("Win32_BIOS", bios));
  EXPECT_EQ(bios["ReleaseDate"], "20120808000000.000000+000");
  EXPECT_EQ(bios["SMBIOSBIOSVersion"], "0801");

  WmiQuery::TextMap disks;
  ASSERT_TRUE(wmi.QueryWmiText("Win32_DiskDrive", disks));
  // Both disks answer, and the later instance overwrites the earlier one's keys in the single map.
  EXPECT_EQ(disks["Caption"], "KINGSTON SV300S3") << "the last instance wins";
  EXPECT_EQ(disks["Size"], "120034123776");

  WmiQuery::TextMap video;
  WmiQuery::NumberMap videoNumbers;
  ASSERT_TRUE(wmi.QueryWmiText("Win32_VideoController", video));
  ASSERT_TRUE(wmi.QueryWmiClassNumbers("Win32_VideoController", videoNumbers));
  EXPECT_EQ(video["Name"], "GeForce GTX 1060 6GB");
  EXPECT_EQ(video["AdapterCompatibility"], "NVIDIA Corporation");
  // The 0x200000000 bytes of BAR 1 come back as all 32 bits set, which is -1 once sign-extended.
  // Graphics reads the value unsigned: 4294967295 / 1048576 gives 4095 MB.
  EXPECT_EQ(videoNumbers["AdapterRAM"], -1) << "32 bits, sign-extended";
  EXPECT_EQ(videoNumbers["CurrentHorizontalResolution"], 1920);
  EXPECT_EQ(videoNumbers["CurrentVerticalResolution"], 1080);

  WmiQuery::NumberMap processor;
  ASSERT_TRUE(wmi.QueryWmiClassNumbers("Win32_Processor", processor));
  EXPECT_EQ(processor["MaxClockSpeed"], 3100);

  struct CacheCase {
    const char* wql;
    std::int64_t kb;
  };
  // Both level-1 rows are 32K, so the two CacheType queries answer the same 32.
  const CacheCase caches[] = {
      {"SELECT InstalledSize FROM Win32_CacheMemory WHERE CacheType = 3 AND Level = 3", 32},
      {"SELECT InstalledSize FROM Win32_CacheMemory WHERE CacheType = 4 AND Level = 3", 32},
      {"SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 4", 256},
      {"SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 5", 6144},
  };
  for (const CacheCase& c : caches) {
    WmiQuery::NumberMap numbers;
    ASSERT_TRUE(wmi.QueryWmiNumbers(c.wql, numbers)) << c.wql;
    EXPECT_EQ(numbers.size(), 1u) << c.wql;
    EXPECT_EQ(numbers["InstalledSize"], c.kb) << c.wql;
  }
  WmiQuery::NumberMap none;
  // A query that matches no instance still succeeds and adds nothing to the map.
  EXPECT_TRUE(wmi.QueryWmiNumbers("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 6", none));
  EXPECT_TRUE(none.empty()) << "no instance: true and an empty map";

  WmiQuery::TextMap untouched{{"keep", "me"}};
  // An unknown class, or a statement that is not a SELECT, fails and leaves the map's contents in
  // place.
  EXPECT_FALSE(wmi.QueryWmiText("Win32_NoSuchClass", untouched));
  EXPECT_FALSE(wmi.QueryWmiNumbers("DROP TABLE x", none));
  EXPECT_EQ(untouched.size(), 1u);

  // The system object's texts over these answers.
  Win32System system(scope.sources());
  EXPECT_EQ(system.Model(), "Generic");
  // With no SMBIOS table in this tree, the manufacturer and product are joined with no separator.
  EXPECT_EQ(system.Motherboard(), "ASUSTeK COMPUTER INC.P8H61-M LX") << "no SMBIOS: WMI's two texts run together";
  // Vendor, release date and version are joined by single blanks.
  EXPECT_EQ(system.Bios(), "American Megatrends Inc. 20120808000000.000000+000 0801");
  EXPECT_EQ(system.Graphics(), "GeForce GTX 1060 6GB  ( 4095 MB ) ") << "AdapterRAM read as unsigned";
  EXPECT_EQ(system.ProcessorFrequency(), 3100000000LL);
  EXPECT_EQ(system.L2Cache(), 256 * 1024);
  EXPECT_EQ(scope.logText().find("CIMV主板信息 制造商:ASUSTeK COMPUTER INC. 产品名称:P8H61-M LX") !=
                std::string::npos,
            true);
}

TEST(WmiQueryTest, TextsAreAsciiAndTrimmedAndWithoutWmiNothingAnswers) {
  ScopedSources scope;
  // Non-ASCII characters are dropped and the blanks left around them trimmed.
  scope.files().AddFile("/sys/class/dmi/id/board_vendor", "  华硕 ASUS  \n");
  // A value of only blanks trims to nothing, so the key is left out rather than set empty.
  scope.files().AddFile("/sys/class/dmi/id/board_name", "   \n");
  WmiQuery wmi(scope.files());
  WmiQuery::TextMap board;
  ASSERT_TRUE(wmi.QueryWmiText("Win32_BaseBoard ", board));
  EXPECT_EQ(board["Manufacturer"], "ASUS");
  EXPECT_EQ(board.count("Product"), 0u) << "an attribute of blanks only is no value here";
  // Every character from U+0080 up is dropped, U+0080 itself included.
  EXPECT_EQ(WmiQuery::AsciiText(L"a\u4e2db\u0080c"), "abc");
  EXPECT_EQ(WmiQuery::WmiNumberText(-42), "-42");

  ScopedSources nothing;
  WmiQuery none(nothing.files());
  WmiQuery::TextMap map{{"keep", "me"}};
  EXPECT_FALSE(none.QueryWmiText("Win32_OperatingSystem", map));
  EXPECT_EQ(map.size(), 1u);
  std::uint32_t length = 7;
  std::vector<std::uint8_t> table;
  // The empty tree holds no SMBIOS table, so the raw-table call fails.
  EXPECT_FALSE(none.GetRawSMBiosTable(length, table));
  Win32System system(nothing.sources());
  // With no WMI answers, Win32System falls back to Unknown for the model and NULL for the other
  // texts.
  EXPECT_EQ(system.Model(), "Unknown");
  EXPECT_EQ(system.Motherboard(), "NULL");
  EXPECT_EQ(system.Bios(), "NULL");
  EXPECT_EQ(system.Graphics(), "NULL");
}

}  // namespace
}  // namespace quorvan::hardware
