/*
 * Checks the hardware readers against built fixtures: EDID blocks for monitors, ATA IDENTIFY
 * blocks for disks, sysfs PCI/USB entries with the pci.ids and usb.ids lists for network adapters
 * and cameras, and SMBIOS tables for a whole machine. Each test fills a ScopedSources with files
 * and sources; after install() the free Get*Info entry points and Win32System read the same
 * fixtures. The list classes are checked directly, then through the C-style record calls. Those
 * calls return -2 and leave a too-small array untouched, which the tests prove by pre-filling the
 * arrays with 0x5A.
 */
#include "Hardware/CameraList.h"
#include "Hardware/DiskList.h"
#include "Hardware/MonitorList.h"
#include "Hardware/NetworkAdapters.h"
#include "Hardware/Rigscope.h"
#include "Hardware/TextHelpers.h"
#include "Hardware/Win32System.h"
#include "HardwareFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace quorvan::hardware {
namespace {

using test::ScopedSources;

// An EDID base block with a valid checksum.
std::string Edid(std::uint8_t h, std::uint8_t v, const char* thirdName, const char* fourthName = nullptr,
                 bool validChecksum = true) {
  // One 128-byte EDID base block; every byte not set below stays zero, so unused descriptors are
  // empty.
  std::string e(128, '\0');
  const unsigned char header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(e.data(), header, 8);
  // Each of the three manufacturer letters becomes five bits (letter minus 0x40): D=4, E=5, L=12
  // give (4<<10)|(5<<5)|12 = 0x10AC. It is stored high byte first and decoded back to "DEL".
  unsigned w = (('D' - 0x40) << 10) | (('E' - 0x40) << 5) | ('L' - 0x40);
  e[8] = static_cast<char>(w >> 8);
  e[9] = static_cast<char>(w & 0xFF);
  // The product code is little-endian, so bytes B1 A0 read as 0xA0B1, which the reader prints as
  // "a0b1".
  e[10] = static_cast<char>(0xB1);
  e[11] = static_cast<char>(0xA0);
  // Serial bytes are printed in this byte order as "01-02-0a-ff".
  e[12] = 0x01, e[13] = 0x02, e[14] = 0x0A, e[15] = static_cast<char>(0xFF);
  // Week 10; byte 17 counts from 1990, so 22 is 2012.
  e[16] = 10;
  e[17] = 22;  // 2012
  // EDID version 1, revision 3, read as "1.3".
  e[18] = 1, e[19] = 3;
  // Bit 7 marks a digital input, which the reader reports as 数字信号.
  e[20] = static_cast<char>(0x80);
  // Image size in centimetres. For 52 x 29 the diagonal is sqrt(2704 + 841) ≈ 59.54 cm, or 23.4
  // inches; for 34 x 27 it is about 43.42 cm, or 17.1 inches.
  e[21] = static_cast<char>(h), e[22] = static_cast<char>(v);
  // Gamma is stored as gamma x 100 - 100, so 120 decodes to "2.20".
  e[23] = 120;
  e[24] = static_cast<char>(0xA0);  // standby and active-off, no suspend
  // A display descriptor with tag 0xFC carries the monitor name; its text starts at offset 5 and
  // holds at most 13 bytes.
  auto descriptor = [&](std::size_t at, const char* name) {
    if (!name) return;
    e[at + 3] = static_cast<char>(0xFC);
    std::memcpy(e.data() + at + 5, name, std::min<std::size_t>(13, std::strlen(name)));
  };
  // Offsets 90 and 108 are the third and fourth of the four 18-byte descriptor slots, which start
  // at 54.
  descriptor(90, thirdName);
  descriptor(108, fourthName);
  unsigned sum = 0;
  // All 128 bytes must sum to 0 mod 256. Byte 127 takes the complement of the first 127; adding 1
  // spoils the block on purpose.
  for (int i = 0; i < 127; ++i) sum += static_cast<unsigned char>(e[i]);
  e[127] = static_cast<char>((256 - sum % 256) % 256 + (validChecksum ? 0 : 1));
  return e;
}

TEST(MonitorListTest, DecodesTheFirstConnectorsEdid) {
  ScopedSources scope;
  // An empty EDID file counts as no monitor, so HDMI-A-1 is the first connector decoded.
  scope.files().AddFile("/sys/class/drm/card0-DP-1/edid", "");  // nothing connected
  scope.files().AddFile("/sys/class/drm/card0-HDMI-A-1/edid", Edid(52, 29, "DELL\n        "));
  scope.files().AddFile("/sys/class/drm/card0-HDMI-A-2/edid", Edid(34, 27, "OTHER"));
  scope.install();
  MonitorList monitors(scope.files());
  // Only one monitor is decoded, so the later HDMI-A-2 block is ignored.
  ASSERT_EQ(monitors.count, 1);
  EXPECT_EQ(monitors.manufacturers[0], "DEL");
  EXPECT_EQ(monitors.productCodes[0], "a0b1");
  EXPECT_EQ(monitors.serialNumbers[0], "01-02-0a-ff");
  EXPECT_EQ(Utf8FromGbk(monitors.dates[0]), "2012年 第10周");
  EXPECT_EQ(monitors.versions[0], "1.3");
  EXPECT_EQ(Utf8FromGbk(monitors.sizes[0]), "23.4英寸 宽屏");
  EXPECT_EQ(monitors.gammas[0], "2.20");
  EXPECT_EQ(Utf8FromGbk(monitors.powerManagement[0]), "Active-Off:支持  Suspend:不支持  Standby:支持");
  EXPECT_EQ(Utf8FromGbk(monitors.signalTypes[0]), "数字信号");
  // The newline in the name text shows as a space, and the name ends with one extra space: "DELL"
  // followed by ten spaces.
  EXPECT_EQ(monitors.names[0], "DELL" + std::string(9, ' ') + " ");
  // Display joins manufacturer and product code, a space, the name, then "  ( size ) ".
  EXPECT_EQ(Utf8FromGbk(Win32System(scope.sources()).Display()), "DELa0b1 DELL" + std::string(10, ' ') + "  ( 23.4英寸 宽屏 ) ");

  tagMonitorInfo info;
  // The 0x5A filler makes any field the call does not write show up as garbage instead of passing
  // as empty.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(GetVGAMonitorInfo(&info), 0);
  EXPECT_STREQ(info.manufacturerId, "DEL");
  EXPECT_STREQ(info.productCode, "a0b1");
  EXPECT_STREQ(info.empty, "");
  EXPECT_STREQ(info.leftZero, "");
  EXPECT_STREQ(info.gamma, "2.20");
  EXPECT_STREQ(info.edidVersion, "1.3");
  EXPECT_EQ(Utf8FromGbk(info.signalType), "数字信号");
}

TEST(MonitorListTest, SizesNamesAndChecksum) {
  struct Case {
    std::uint8_t h, v;
    const char* third;
    const char* fourth;
    const char* size;
    const char* name;
  };
  // A zero size gives "0.0". Names from two descriptors are joined, each followed by one space. In
  // "CD\x01\x90" the control and high bytes show as spaces, giving "CD   ".
  const Case cases[] = {
      {34, 27, "SyncMaster", nullptr, "17.1英寸 ", "SyncMaster "},
      {0, 0, nullptr, nullptr, "0.0英寸 ", ""},
      {52, 29, "AB", "CD\x01\x90", "23.4英寸 宽屏", "AB CD   "},
  };
  for (const Case& c : cases) {
    ScopedSources scope;
    // The VGA connector is read too. MonitorList takes the files directly, so this loop needs no
    // install().
    scope.files().AddFile("/sys/class/drm/card0-VGA-1/edid", Edid(c.h, c.v, c.third, c.fourth));
    MonitorList monitors(scope.files());
    ASSERT_EQ(monitors.count, 1);
    EXPECT_EQ(Utf8FromGbk(monitors.sizes[0]), c.size);
    EXPECT_EQ(monitors.names[0], c.name);
  }
  // A block with a bad checksum is dropped whole: there is no monitor, Display falls back to its
  // default text, and the failure is logged.
  ScopedSources bad;
  bad.files().AddFile("/sys/class/drm/card0-VGA-1/edid", Edid(52, 29, "DELL", nullptr, false));
  MonitorList monitors(bad.files());
  EXPECT_EQ(monitors.count, 0);
  EXPECT_TRUE(monitors.names.empty());
  EXPECT_EQ(Utf8FromGbk(Win32System(bad.sources()).Display()), "默认显示器");
  EXPECT_NE(bad.logText().find("显示器EDID校验失败,显示器获取过程终止."), std::string::npos);
}

// An IDENTIFY block: texts high byte first in each word, little-endian words.
std::string Identify(const std::string& model, const std::string& serial, std::uint16_t word0, std::uint32_t sectors28,
                     std::uint64_t sectors48 = 0) {
  // 512 bytes, or 256 little-endian 16-bit words, as an IDENTIFY reply.
  std::string b(512, '\0');
  auto word = [&](int i, std::uint16_t v) {
    b[2 * i] = static_cast<char>(v & 0xFF);
    b[2 * i + 1] = static_cast<char>(v >> 8);
  };
  // ATA text fields put the first character of each pair in the high byte and are padded with
  // spaces to their length: serial in words 10-19, firmware in 23-26, model in 27-46.
  auto text = [&](int first, int last, std::string t) {
    t.resize(static_cast<std::size_t>(2 * (last - first + 1)), ' ');
    for (int i = first; i <= last; ++i) {
      std::size_t at = static_cast<std::size_t>(2 * (i - first));
      word(i, static_cast<std::uint16_t>((static_cast<unsigned char>(t[at]) << 8) | static_cast<unsigned char>(t[at + 1])));
    }
  };
  // Word 0 decides the media type: 0x0040 reads as Fixed, 0x0080 as Removable and 0 as Unknown.
  word(0, word0);
  text(10, 19, serial);
  text(23, 26, "CC4H");
  text(27, 46, model);
  // Words 60-61 hold the 28-bit sector count, low word first.
  word(60, static_cast<std::uint16_t>(sectors28 & 0xFFFF));
  word(61, static_cast<std::uint16_t>(sectors28 >> 16));
  if (sectors48) {
    // Word 83 bit 10 announces 48-bit addressing. Words 100-103 then carry the 64-bit count,
    // lowest word first, and the reader prefers it: the first disk reports 1953525168 sectors, not
    // 0x0FFFFFFF.
    word(83, 1u << 10);
    for (int i = 0; i < 4; ++i) word(100 + i, static_cast<std::uint16_t>(sectors48 >> (16 * i)));
  }
  return b;
}

TEST(DiskListTest, RecordsFromTheRoutesWithoutDuplicates) {
  ScopedSources scope;
  std::string first = Identify("ST1000DM003-1CH162", "Z1D5K2ZM", 0x0040, 0x0FFFFFFF, 1953525168);
  std::string second = Identify("  KINGSTON SV300S37A120G", "50026B7", 0x0080, 234441648);
  std::string third = Identify("X", "1", 0x0000, 1000);
  // Two routes each return blocks, and "first" comes from both, so three distinct disks remain.
  scope.sources().disks =
      std::make_shared<FixtureDiskSource>(std::vector<std::vector<std::string>>{{first, second}, {first, third}});
  scope.install();

  tagDiskInfo disks[3];
  std::memset(disks, 0x5A, sizeof disks);
  // Three disks do not fit in two slots, so the call returns -2 and the byte-by-byte check proves
  // nothing was written.
  EXPECT_EQ(GetHardDiskInfo(disks, 2), -2);
  for (std::size_t i = 0; i < sizeof disks; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(disks)[i], 0x5A);
  ASSERT_EQ(GetHardDiskInfo(disks, 3), 0);
  EXPECT_STREQ(disks[0].model, "ST1000DM003-1CH162");
  EXPECT_STREQ(disks[0].serialNumber, "Z1D5K2ZM");
  EXPECT_STREQ(disks[0].firmwareRevision, "CC4H");
  // 1953525168 x 512 = 1000204886016 bytes, which Disk() shows as 1000GB.
  EXPECT_EQ(disks[0].capacityBytes, 1953525168ull * 512) << "48-bit addressing takes words 100-103";
  EXPECT_STREQ(disks[0].mediaType, "Fixed");
  EXPECT_STREQ(disks[1].model, "  KINGSTON SV300S37A120G") << "leading blanks stay";
  EXPECT_EQ(disks[1].capacityBytes, 234441648ull * 512);
  EXPECT_STREQ(disks[1].mediaType, "Removable");
  EXPECT_STREQ(disks[2].mediaType, "Unknown");
  EXPECT_EQ(static_cast<DiskList*>(GetDiskInfo())->Blocks().size(), 3u) << "the same block from two routes is one";
  // Disk() lists each disk as its model, a space, its capacity in decimal GB, and a space.
  // 234441648 sectors show as 120GB and 1000 sectors (512000 bytes) as 0GB.
  EXPECT_EQ(Win32System(scope.sources()).Disk(), "ST1000DM003-1CH162 1000GB   KINGSTON SV300S37A120G 120GB X 0GB ");

  // No disk answers: -1, and the text comes from the disk drives' class.
  ScopedSources none;
  // No disk source is set here, so the text comes from /sys/block. There 41943040 sectors x 512 =
  // 21474836480 bytes, shown as 21GB.
  none.files().AddLink("/sys/block/vda/device", "../../virtio1");
  none.files().AddFile("/sys/block/vda/size", "41943040\n");
  none.install();
  tagDiskInfo untouched;
  // -1 means no disk answered, as distinct from -2 for too small an array.
  EXPECT_EQ(GetHardDiskInfo(&untouched, 1), -1);
  EXPECT_EQ(Win32System(none.sources()).Disk(), "vda 21GB");
}

TEST(NetworkAdaptersTest, PciFunctionsNamedByTheirInterfaces) {
  ScopedSources scope;
  auto& files = scope.files();
  // pci.ids lines name a vendor, and tab-indented lines below it name that vendor's devices; these
  // give the descriptions.
  files.AddFile("/usr/share/hwdata/pci.ids", "8086  Intel Corporation\n\t10d3  82574L Gigabit Network Connection\n"
                                             "1af4  Red Hat, Inc.\n\t1041  Virtio 1.0 network device\n");
  files.AddFile("/usr/share/hwdata/usb.ids", "0bda  Realtek Semiconductor Corp.\n\t8176  RTL8188CUS 802.11n WLAN Adapter\n");
  // A dual-port adapter: functions 0 and 1 of one device, the same identifiers.
  for (const char* function : {"0000:03:00.0", "0000:03:00.1"}) {
    std::string base = std::string("/sys/bus/pci/devices/") + function;
    files.AddFile(base + "/vendor", "0x8086\n");
    files.AddFile(base + "/device", "0x10d3\n");
    files.AddFile(base + "/class", "0x020000\n");
  }
  // Class 0x030000 is a display controller, so this function is not taken as a network adapter,
  // while class 0x020000 entries are.
  files.AddFile("/sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
  files.AddFile("/sys/bus/pci/devices/0000:00:02.0/device", "0x0102\n");
  files.AddFile("/sys/bus/pci/devices/0000:00:02.0/class", "0x030000\n");
  files.AddFile("/sys/bus/pci/devices/0000:00:05.0/vendor", "0x1af4\n");
  files.AddFile("/sys/bus/pci/devices/0000:00:05.0/device", "0x1041\n");
  files.AddFile("/sys/bus/pci/devices/0000:00:05.0/class", "0x020000\n");
  // The modalias links an interface to its PCI vendor and device (v00008086, d000010D3), which
  // names the entry enp3s0f0.
  files.AddFile("/sys/class/net/enp3s0f0/device/modalias", "pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00\n");
  files.AddFile("/sys/class/net/enp3s0f1/device/modalias", "pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00\n");
  files.AddFile("/sys/class/net/eth0/device/modalias", "virtio:d00000001v00001AF4\n");
  // eth0's modalias is virtio, but its link path passes through PCI function 0000:00:05.0, so it
  // can be matched to the virtio device.
  files.AddLink("/sys/class/net/eth0", "../../devices/pci0000:00/0000:00:05.0/virtio2/net/eth0");
  files.AddFile("/sys/class/net/wlan0/device/modalias", "usb:v0BDAp8176d0200dc00dsc00dp00icFFiscFFipFFin00\n");
  // Type 772 is the loopback type; lo has no device modalias and yields no entry.
  files.AddFile("/sys/class/net/lo/type", "772\n");
  scope.install();

  std::vector<DeviceEntry> devices = EnumerateDevices(files);
  ASSERT_EQ(devices.size(), 3u) << "the second port of the same pair is left out";
  EXPECT_EQ(devices[0].instanceId, "PCI\\VEN_8086&DEV_10D3");
  EXPECT_EQ(devices[0].friendlyName, "enp3s0f0");
  EXPECT_EQ(devices[1].vendorId, 0x1af4);
  EXPECT_EQ(devices[2].instanceId, "USB\\VID_0BDA&PID_8176");
  EXPECT_EQ(devices[2].description, "RTL8188CUS 802.11n WLAN Adapter");

  struct IdCase {
    const char* id;
    std::uint16_t vendor, device;
  };
  // The vendor and device come from the hex after VEN_/VID_ and DEV_/PID_. An id with neither,
  // like ROOT\NET, sets both to 0, overwriting the starting 1s.
  for (const IdCase& c : {IdCase{"PCI\\VEN_8086&DEV_10D3&SUBSYS_A01F8086&REV_00\\3&11583659", 0x8086, 0x10D3},
                          IdCase{"USB\\VID_0BDA&PID_8176\\00e04c000001", 0x0BDA, 0x8176},
                          IdCase{"ROOT\\NET\\0000", 0, 0}}) {
    std::uint16_t vendor = 1, device = 1;
    ParseInstanceId(c.id, vendor, device);
    EXPECT_EQ(vendor, c.vendor) << c.id;
    EXPECT_EQ(device, c.device) << c.id;
  }

  // The PCI scan runs only with port access. It then returns all three network functions in bus
  // order, 00:05.0 first, keeping both ports of the pair.
  EXPECT_TRUE(ScanPciNetwork(files, false).empty()) << "no port access, no scan";
  std::vector<PciEntry> pci = ScanPciNetwork(files, true);
  ASSERT_EQ(pci.size(), 3u);
  EXPECT_EQ(pci[0].bus, 0);
  EXPECT_EQ(pci[0].device, 5);
  EXPECT_EQ(pci[2].function, 1);

  // GetSysInfo does not start port I/O: no PCI entry, so no adapter.
  auto sys = std::make_unique<tagSysInfo>();
  GetSysInfo(sys.get());
  EXPECT_STREQ(sys->network, "NULL");
  auto hw = std::make_unique<tagHardwareInfo>();
  ASSERT_EQ(GetHardwareInfo(hw.get()), 0);
  // GetHardwareInfo names every PCI scan entry, joined by '/' in scan order, so both ports of the
  // pair appear.
  EXPECT_STREQ(hw->network.read,
               "Virtio 1.0 network device/82574L Gigabit Network Connection/82574L Gigabit Network Connection");
  EXPECT_NE(scope.logText().find("PCI SCAN:VID=8086,DEVID=10d3"), std::string::npos);
  EXPECT_NE(scope.logText().find("HID SCAN:VID=0bda,PID=8176 NAME=RTL8188CUS 802.11n WLAN Adapter FNAME=wlan0"),
            std::string::npos);
  tagNetworkInfo adapters[3];
  std::memset(adapters, 0x5A, sizeof adapters);
  // Outside GetHardwareInfo there is no port access: 0 records, and the array keeps its filler.
  EXPECT_EQ(GetNetworkInfo(adapters, 3), 0) << "outside GetHardwareInfo no port access: no records";
  EXPECT_EQ(adapters[0].vendorId, 0x5A5A);
  // With port access (as inside GetHardwareInfo): three records, or -2 with the array untouched.
  ASSERT_TRUE(StartPortIo(scope.sources()));
  // Inside a port-I/O window three adapters need three slots: two give -2 with the array
  // untouched.
  EXPECT_EQ(GetNetworkInfo(adapters, 2), -2);
  EXPECT_EQ(adapters[0].vendorId, 0x5A5A);
  EXPECT_EQ(GetNetworkInfo(adapters, 3), 0);
  ShutdownPortIo();
  EXPECT_EQ(adapters[0].vendorId, 0x1AF4);
  EXPECT_EQ(adapters[2].deviceId, 0x10D3);
  EXPECT_STREQ(adapters[2].name, "82574L Gigabit Network Connection");
}

TEST(CameraListTest, ProfileNamesPluggedCameras) {
  ScopedSources scope;
  // The profile maps VENDOR-PRODUCT in upper-case hex to a camera name; an empty name means that
  // device is not a camera.
  scope.writeProfile("[CAMERA_VID_PID]\n046D-0825=罗技C270\n0BDA-8176=\n");
  auto usb = [&](const std::string& name, const char* vendor, const char* product) {
    scope.files().AddFile("/sys/bus/usb/devices/" + name + "/idVendor", std::string(vendor) + "\n");
    scope.files().AddFile("/sys/bus/usb/devices/" + name + "/idProduct", std::string(product) + "\n");
  };
  // usb1 (1d6b:0002) is not in the profile. Of the three 046d:0825 entries, one is the interface
  // entry 1-1:1.0 of device 1-1, and the count below shows only two are taken.
  usb("usb1", "1d6b", "0002");
  usb("1-1", "046d", "0825");
  usb("1-1:1.0", "046d", "0825");
  usb("1-2", "0bda", "8176");
  usb("2-1.3", "046d", "0825");
  scope.install();

  CameraList cameras(scope.files(), HardwareProfile(scope.sources().hostFolder));
  ASSERT_EQ(cameras.count, 2) << "two of one model are two cameras; an empty name is no camera";
  EXPECT_EQ(cameras.vendorIds[0], "046D");
  // Camera() joins the names with no separator.
  EXPECT_EQ(Utf8FromGbk(Win32System(scope.sources()).Camera()), "罗技C270罗技C270");

  tagCameraInfo records[2];
  std::memset(records, 0x5A, sizeof records);
  EXPECT_EQ(GetCameraInfo(records, 1), -2);
  EXPECT_EQ(records[0].vendorId, 0x5A5A);
  ASSERT_EQ(GetCameraInfo(records, 2), 0);
  EXPECT_EQ(records[1].vendorId, 0x046D);
  EXPECT_EQ(records[1].productId, 0x0825);
  EXPECT_EQ(Utf8FromGbk(records[1].name), "罗技C270");

  // No profile is written, and the USB ids here are unlisted. A video4linux device still gives the
  // default camera text, while with neither the answer is "NULL".
  ScopedSources capture;
  capture.files().AddFile("/sys/bus/usb/devices/1-1/idVendor", "0c45\n");
  capture.files().AddFile("/sys/bus/usb/devices/1-1/idProduct", "6340\n");
  capture.files().AddLink("/sys/class/video4linux/video0", "../../devices/x/video4linux/video0");
  EXPECT_EQ(Utf8FromGbk(Win32System(capture.sources()).Camera()), "USB默认摄像头");
  ScopedSources nothing;
  nothing.files().AddFile("/etc/os-release", "NAME=x\n");
  EXPECT_EQ(Win32System(nothing.sources()).Camera(), "NULL");
}

TEST(FullMachineTest, HardwareInfoFillsEveryCategory) {
  ScopedSources scope;
  auto& files = scope.files();
  files.AddFile("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  // The byte indices are SMBIOS offsets counted from 4. BIOS vendor, version and date point to
  // strings 1-3, and board maker and product to strings 1-2. For memory, size 0x1000 MB is 4GB,
  // the locator is string 1, type 24 is DDR3, speed 0x0535 is 1333 MHz, and the maker is string 2.
  std::vector<std::uint8_t> bios(20, 0), board(11, 0), memory(24, 0);
  bios[0] = 1, bios[1] = 2, bios[4] = 3;
  board[0] = 1, board[1] = 2;
  memory[8] = 0x00, memory[9] = 0x10, memory[12] = 1, memory[14] = 24, memory[17] = 0x35, memory[18] = 0x05,
  memory[19] = 2;
  // Type 127 ends the structure table.
  files.AddFile("/sys/firmware/dmi/tables/DMI",
                test::SmbiosStructure(0, 0, bios, {"AMI", "0801", "08/08/2012"}) +
                    test::SmbiosStructure(2, 2, board, {"ASUSTeK", "P8H61"}) +
                    test::SmbiosStructure(17, 0x11, memory, {"DIMM0", "Kingston"}) +
                    test::SmbiosStructure(127, 0xFFFF, {}, {}));
  scope.sources().disks = std::make_shared<FixtureDiskSource>(
      std::vector<std::vector<std::string>>{{Identify("ST1000DM003", "Z1D5", 0x0040, 0x0FFFFFFF, 1953525168)}});
  files.AddFile("/usr/share/hwdata/pci.ids",
                "10de  NVIDIA Corporation\n\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                "10ec  Realtek Semiconductor Co., Ltd.\n\t8168  RTL8111/8168 PCI Express Gigabit Ethernet controller\n");
  const std::string gpu = "/sys/bus/pci/devices/0000:01:00.0";
  files.AddFile(gpu + "/class", "0x030000\n");
  files.AddFile(gpu + "/vendor", "0x10de\n");
  files.AddFile(gpu + "/device", "0x1c03\n");
  // 3221225472 bytes of video memory, shown as 3072 MB.
  files.AddFile(gpu + "/mem_info_vram_total", "3221225472\n");
  const std::string nic = "/sys/bus/pci/devices/0000:02:00.0";
  files.AddFile(nic + "/class", "0x020000\n");
  files.AddFile(nic + "/vendor", "0x10ec\n");
  files.AddFile(nic + "/device", "0x8168\n");
  files.AddFile("/sys/class/net/enp2s0/device/modalias", "pci:v000010ECd00008168sv00001043sd00008505bc02sc00i00\n");
  files.AddFile("/sys/class/drm/card0-HDMI-A-1/edid", Edid(52, 29, "DELL U2412M"));
  files.AddFile("/sys/bus/usb/devices/1-4/idVendor", "046d\n");
  files.AddFile("/sys/bus/usb/devices/1-4/idProduct", "0825\n");
  // The [GRAPHICS] and [MEMORY] sections replace words only in the substituted texts; the read
  // texts keep the original words.
  scope.writeProfile("[CAMERA_VID_PID]\n046D-0825=罗技C270\n[GRAPHICS]\nGeForce=精视\n[MEMORY]\nKingston=金士顿\n");
  scope.install();

  auto hw = std::make_unique<tagHardwareInfo>();
  ASSERT_EQ(GetHardwareInfo(hw.get()), 0);
  EXPECT_EQ(Utf8FromGbk(hw->os.read), "Debian GNU/Linux 12 (bookworm) ( 32位  / )");
  EXPECT_STREQ(hw->processor.read, "Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz");
  EXPECT_STREQ(hw->motherboard.read, "ASUSTeK P8H61");
  EXPECT_STREQ(hw->bios.read, "AMI 0801 08/08/2012");
  EXPECT_STREQ(hw->memory.read, "Kingston  DDR3  4GB  1333MHz");
  EXPECT_EQ(Utf8FromGbk(hw->memory.substituted), "金士顿  DDR3  4GB  1333MHz");
  EXPECT_STREQ(hw->disk.read, "ST1000DM003 1000GB ");
  // The bracketed part of the pci.ids device name is taken, followed by the video memory in MB.
  EXPECT_STREQ(hw->graphics.read, "GeForce GTX 1060 6GB  ( 3072 MB ) ");
  EXPECT_EQ(Utf8FromGbk(hw->graphics.substituted), "精视 GTX 1060 6GB  ( 3072 MB ) ");
  EXPECT_EQ(Utf8FromGbk(hw->display.read), "DELa0b1 DELL U2412M   ( 23.4英寸 宽屏 ) ");
  EXPECT_STREQ(hw->network.read, "RTL8111/8168 PCI Express Gigabit Ethernet controller");
  EXPECT_EQ(Utf8FromGbk(hw->camera.read), "罗技C270");
  EXPECT_STREQ(hw->error, "");

  // GetSysInfo does not start port I/O: the network has no PCI entry; the rest is the same.
  auto sys = std::make_unique<tagSysInfo>();
  EXPECT_EQ(GetSysInfo(sys.get()), 1);
  // GetSysInfo prefixes the processor name with its vendor string and ';'.
  EXPECT_STREQ(sys->processor, "GenuineIntel;Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz");
  EXPECT_STREQ(sys->network, "NULL");
  EXPECT_STREQ(sys->disk, hw->disk.read);
  EXPECT_STREQ(sys->display, hw->display.read);
  EXPECT_STREQ(sys->camera, hw->camera.read);
}

}  // namespace
}  // namespace quorvan::hardware
