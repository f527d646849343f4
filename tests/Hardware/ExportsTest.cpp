/*
 * Drives the exported entry points (GetHardwareInfo, GetSysInfo, GetSensorsInfo, the sensor thread
 * flag, GetGraphicsInfo, GetCameraInfo and GetProcessorInfo) against fixture back ends that a
 * ScopedSources installs for each test. Output records are first flooded with a marker byte, so a
 * test can tell which bytes a call wrote and which it left alone. Substitution rules come from a
 * profile written into the temporary host folder. The progress log written there is read back to
 * check which steps ran and in what order. Each test builds its ScopedSources before any call,
 * because the exports take only the output record and read the installed sources.
 */
#include "Hardware/Rigscope.h"
#include "Hardware/TextHelpers.h"
#include "HardwareFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace quorvan::hardware {
namespace {

using test::CpuidTable;
using test::ScopedSources;

// Marker byte written over every output record before a call, so bytes the call did not write can
// be recognised afterwards.
constexpr unsigned char kUntouched = 0x5A;

// Heap-allocated record with every byte set to kUntouched; after a call, the bytes the export
// skipped still read as the marker.
std::unique_ptr<tagHardwareInfo> FilledHardwareInfo() {
  auto info = std::make_unique<tagHardwareInfo>();
  std::memset(info.get(), kUntouched, sizeof *info);
  return info;
}

// A fixture machine with an operating system, a processor and a BIOS.
void AddMachine(ScopedSources& scope) {
  // The processor comes from the CPUID table the ScopedSources constructor already set, and no SPD
  // image or DMI table is added, so the memory and motherboard categories have nothing to read in
  // these tests.
  scope.files().AddFile("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  scope.files().AddFile("/sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
  scope.files().AddFile("/sys/class/dmi/id/bios_version", "0801\n");
  scope.files().AddFile("/sys/class/dmi/id/bios_date", "08/08/2012\n");
  // Reinstalls the set so the exports see the fixture files, as the header asks after fixture
  // changes.
  scope.install();
}

// The profile rewrites only the substituted half of each category, while the read half keeps the
// raw text.
TEST(ExportsTest, HardwareInfoSubstitutesTheSecondHalves) {
  ScopedSources scope;
  AddMachine(scope);
  // The two processor rules chain: the first rewrites the brand's prefix, and the second rule's
  // key matches that rewritten text, so rules apply in profile order to the running result.
  scope.writeProfile(
      "[cpu]\nIntel(R) Core(TM)=酷睿\n酷睿 i5=酷睿i5\n"
      "[BIOS]\nAmerican Megatrends Inc.=AMI\n"
      // Never applied: the operating system has no section.
      "[OS]\nDebian=Windows\n");
  auto info = FilledHardwareInfo();
  ASSERT_EQ(GetHardwareInfo(info.get()), 0);
  // The read half is the brand exactly as the fixture CPUID table gives it.
  EXPECT_STREQ(info->processor.read, "Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz");
  // Worked through: rule one replaces the prefix, giving "酷睿 i5-2400 …", and rule two then turns
  // "酷睿 i5" into "酷睿i5", dropping the space.
  EXPECT_EQ(Utf8FromGbk(info->processor.substituted), "酷睿i5-2400 CPU @ 3.10GHz");
  // The caption is PRETTY_NAME followed by the platform text; Utf8FromGbk is needed because the
  // halves hold GBK bytes.
  EXPECT_EQ(Utf8FromGbk(info->os.read), "Debian GNU/Linux 12 (bookworm) ( 32位  / )");
  EXPECT_STREQ(info->os.substituted, info->os.read);
  // The BIOS text joins the substituted vendor, a timestamp rebuilt from bios_date, and the
  // version, separated by single spaces.
  EXPECT_STREQ(info->bios.substituted, "AMI 20120808000000.000000+000 0801");
  // A category with nothing to read holds "NULL" in both halves.
  EXPECT_STREQ(info->memory.read, "NULL");
  EXPECT_STREQ(info->memory.substituted, "NULL");
  // With no monitor reader answering, the display falls back to a fixed default text.
  EXPECT_EQ(Utf8FromGbk(info->display.read), "默认显示器");
  // Success leaves the error text empty instead of holding marker bytes.
  EXPECT_STREQ(info->error, "");
  const std::string log = scope.logText();
  std::size_t at = 0;
  for (const char* line : {"初始化系统", "操作系统信息取得中......", "CPU信息取得中......", "主板信息取得中......",
                           "BIOS信息取得中......", "内存信息取得中......", "磁盘信息取得中......", "显卡信息取得中......",
                           "显示器信息取得中......", "网卡信息取得中......", "摄像头取得中......"}) {
    // Each search starts at the previous match, so the steps must appear in this order in the log;
    // a missing step fails with its text in the message.
    std::size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    at = next;
  }
}

// Without Rigscope.sys every substituted half equals its read half; a profile that grows the
// processor text gets only that half cut, on a GBK character boundary.
TEST(ExportsTest, WithoutAProfileBothHalvesAreEqualAndLongTextsAreCut) {
  ScopedSources scope;
  AddMachine(scope);
  auto info = FilledHardwareInfo();
  ASSERT_EQ(GetHardwareInfo(info.get()), 0);
  // Walks ten categories as an array starting at os, which relies on them lying one after another
  // in tagHardwareInfo.
  const tagHardwareCategory* categories = &info->os;
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(categories[i].read, categories[i].substituted) << i;

  // A profile that makes the processor text longer than its half: cut to 1,023 bytes and a zero,
  // on a character boundary, and the next half untouched by it.
  std::string longValue;
  for (int i = 0; i < 300; ++i) longValue += "酷";  // 600 bytes in GBK
  std::string profile = "[CPU]\n";
  // Each key becomes 129 characters (387 UTF-8 bytes, 258 GBK bytes), so any four replacements
  // already exceed the 1,024-byte half.
  for (const char* key : {"Intel", "Core", "CPU", "i5", "2400", "GHz"}) profile += std::string(key) + "=" + longValue.substr(0, 3 * 129) + "\n";
  scope.writeProfile(profile);
  // A fresh marker-filled record, so bytes left by the first call cannot pass for output.
  info = FilledHardwareInfo();
  ASSERT_EQ(GetHardwareInfo(info.get()), 0);
  // strnlen is bounded by the half's size, so a missing terminator shows as a length equal to the
  // size instead of a read past the half.
  std::size_t length = strnlen(info->processor.substituted, sizeof info->processor.substituted);
  EXPECT_LT(length, sizeof info->processor.substituted);
  // The cut may stop a few bytes short of 1,023 so that no double-byte character is split.
  EXPECT_GE(length, 1020u);
  // Passes when GbkFitLength, asked to fit the text into its own length, keeps all of it, meaning
  // no lead byte is left without its trail byte.
  EXPECT_EQ(GbkFitLength(std::string(info->processor.substituted, length), length), length) << "no half character";
  // Another category still reads "NULL": the long processor text did not spill into it.
  EXPECT_STREQ(info->motherboard.read, "NULL");
}

// With nothing readable, GetHardwareInfo returns -1 and writes only the error text and its
// terminator.
TEST(ExportsTest, NoUsableBackEndWritesOnlyTheErrorText) {
  ScopedSources scope;  // an empty fixture tree: nothing can be read
  auto info = FilledHardwareInfo();
  EXPECT_EQ(GetHardwareInfo(info.get()), -1);
  EXPECT_EQ(Utf8FromGbk(info->error), "错误:初始化WINIO错误.");
  const auto* bytes = reinterpret_cast<const unsigned char*>(info.get());
  // Every byte before error is still the marker.
  for (std::size_t i = 0; i < offsetof(tagHardwareInfo, error); ++i) ASSERT_EQ(bytes[i], kUntouched) << i;
  std::size_t errorLength = std::strlen(info->error);
  // Bytes after the error text's terminator are untouched too, so exactly strlen + 1 bytes were
  // written at error.
  for (std::size_t i = offsetof(tagHardwareInfo, error) + errorLength + 1; i < sizeof *info; ++i)
    ASSERT_EQ(bytes[i], kUntouched) << i;
  EXPECT_NE(scope.logText().find("初始化WINIO错误"), std::string::npos);

  // GetSysInfo still answers, with "NULL" where nothing could be read.
  auto sys = std::make_unique<tagSysInfo>();
  std::memset(sys.get(), kUntouched, sizeof *sys);
  // GetSysInfo still returns 1: the caption falls back to the version table's unknown text, and
  // the processor comes from the fixture CPUID table as vendor;brand.
  EXPECT_EQ(GetSysInfo(sys.get()), 1);
  EXPECT_EQ(Utf8FromGbk(sys->os), "unknown Windows version ( 32位  / )");
  EXPECT_STREQ(sys->processor, "GenuineIntel;Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz");
  EXPECT_STREQ(sys->motherboard, "NULL");
  EXPECT_STREQ(sys->memory, "NULL");
  // Unlike GetHardwareInfo's untouched bytes, every reserved byte is zeroed.
  for (std::size_t i = 0; i < sizeof sys->reserved; ++i) ASSERT_EQ(sys->reserved[i], 0);
  std::string log = scope.logText();
  // Progress lines spelled as the code writes them; the first one is followed by a blank line.
  for (const char* line : {"os finised...\n\n", "cpu finised...", "motherboard finised...", "camera finised..."})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// GetSensorsInfo writes its named fields and leaves unused alone. Setting a non-zero sensor flag
// blocks the setter until another caller clears the flag.
TEST(ExportsTest, ListsSensorsAndTheSensorFlag) {
  ScopedSources scope;
  AddMachine(scope);
  tagSensorsInfo sensors;
  std::memset(&sensors, kUntouched, sizeof sensors);
  EXPECT_EQ(GetSensorsInfo(&sensors), 0);
  EXPECT_EQ(sensors.field0, 0);
  EXPECT_EQ(sensors.field4, 0);
  EXPECT_EQ(sensors.field1036, 45);
  EXPECT_EQ(sensors.field1040, 0);
  // Bytes in unused keep the marker: the call does not touch them.
  for (unsigned char byte : sensors.unused) ASSERT_EQ(byte, kUntouched);

  EXPECT_EQ(GetThreadSensorsStatus(), 0);
  // Clearing a flag that is already clear returns 1 without waiting.
  EXPECT_EQ(SetThreadSensorsStatus(0), 1);
  std::atomic<bool> returned{false};
  // Setting 7 stores the value (see the get below) and then waits, logging the waiting line, until
  // another thread clears it.
  std::thread waiter([&] {
    SetThreadSensorsStatus(7);
    returned = true;
  });
  // Cleared only once the waiter has logged that it waits: cleared before its first look, it
  // would rightly return without waiting.
  const std::string waiting = "DLL:等待读取温度线程终止.";
  // Polling stops at a 20-second deadline, so a waiter that never logs fails the checks below
  // instead of stalling the loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scope.logText().find(waiting) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(scope.logText().find(waiting), std::string::npos);
  // While the waiter waits, the stored value already reads 7.
  EXPECT_EQ(GetThreadSensorsStatus(), 7);
  EXPECT_FALSE(returned.load());
  // Clearing releases the waiter; join returns only after its call has returned.
  EXPECT_EQ(SetThreadSensorsStatus(0), 1);
  waiter.join();
  EXPECT_TRUE(returned.load());

  EXPECT_EQ(nRigscope, 0);
  EXPECT_EQ(GetGraphicsInfo(nullptr), 0);
  // No camera, network or monitor readers answer here: empty lists write nothing.
  tagCameraInfo camera;
  std::memset(&camera, kUntouched, sizeof camera);
  // A capacity of 0 writes nothing: vendorId still holds two marker bytes.
  EXPECT_EQ(GetCameraInfo(&camera, 0), 0);
  EXPECT_EQ(camera.vendorId, 0x5A5A);
}

// The record's signature field keeps 33 characters and a terminator, so the fixture's "… Model 42
// Stepping 7" ends as "… Model 42 St".
TEST(ExportsTest, ProcessorRecordFromFixtureKeepsItsSignatureZero) {
  ScopedSources scope;
  AddMachine(scope);
  tagProcessorInfo info;
  std::memset(&info, kUntouched, sizeof info);
  ASSERT_EQ(GetProcessorInfo(&info), 0);
  EXPECT_STREQ(info.vendor, "GenuineIntel");
  EXPECT_STREQ(info.signature, "GenuineIntel Family 6 Model 42 St");
  // One CPUID table in the fixture means one logical processor and one core.
  EXPECT_EQ(info.logicalProcessors, 1);
  EXPECT_EQ(info.processorCores, 1);
  EXPECT_EQ(info.frequencyHz, 0) << "no clock in the fixture";
}

}  // namespace
}  // namespace quorvan::hardware
