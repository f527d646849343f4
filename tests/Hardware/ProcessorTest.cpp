/*
 * Tests processor identity, cache sizes, topology counting, system naming and BaseSystem defaults,
 * partly on fixture CPUID tables and partly on the machine running the tests. Fixture topologies
 * give one CPUID table per logical processor. CpuTopology must count nothing when it cannot reach
 * every processor or the leaves lack a thread level, and it must leave the affinity as it found
 * it. Tests that read /proc/cpuinfo, sysfs or the cpuid instruction directly skip themselves where
 * those are missing or the thread is restricted.
 */
#include "Hardware/BaseSystem.h"
#include "Hardware/CPU/intel/cpu_topo/CpuTopology.h"
#include "Hardware/OperatingSystemName.h"
#include "Hardware/ProcessorIdentity.h"
#include "Hardware/Rigscope.h"
#include "Hardware/TextHelpers.h"
#include "Hardware/Win32System.h"
#include "HardwareFixtures.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace quorvan::hardware {
namespace {

using test::CpuidTable;
using test::ScopedSources;

// Parses the first processor's block: reading stops at the first empty line, keys lose the spaces
// and tabs before the colon, and values start two characters after it ("" when the line ends
// there).
std::map<std::string, std::string> FirstCpuinfoBlock() {
  std::map<std::string, std::string> values;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    values[key] = value;
  }
  return values;
}

// Collapses runs of whitespace to one space and drops leading and trailing space, so padding in
// the brand does not decide a comparison.
std::string Squeezed(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The brand as the instruction gives it, read here without the library.
std::string DirectCpuidBrand() {
  // Leaves 0x80000002 to 0x80000004 give 16 brand bytes each, EAX to EDX; the 49th byte of text
  // stays zero and terminates the 48.
  unsigned regs[12] = {};
  for (unsigned i = 0; i < 3; ++i)
    __cpuid(0x80000002u + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
  char text[49] = {};
  std::memcpy(text, regs, 48);
  return text;
}

cpu_set_t ThreadMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, the set stays empty.
  pthread_getaffinity_np(pthread_self(), sizeof set, &set);
  return set;
}

TEST(ProcessorTest, GetProcessorInfoOnThisMachineAgreesWithProcCpuinfo) {
  auto cpuinfo = FirstCpuinfoBlock();
  // Machines whose cpuinfo has no vendor_id are skipped.
  if (!cpuinfo.count("vendor_id")) GTEST_SKIP() << "no x86 /proc/cpuinfo";
  ScopedSources scope;
  // Replaces the fixture back ends with this machine's and keeps the temporary host folder.
  scope.useThisMachine();
  cpu_set_t before = ThreadMask();
  tagProcessorInfo info;
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(GetProcessorInfo(&info), 0);
  cpu_set_t after = ThreadMask();
  EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the calling thread's affinity is restored";

  EXPECT_STREQ(info.vendor, cpuinfo["vendor_id"].c_str());
  // The kernel names the processor from the brand it read at boot; a virtual machine restored on
  // another host may since answer the instruction with another brand. The instruction is the source.
  std::string liveBrand = DirectCpuidBrand();
  // When the kernel's name and the live brand agree after squeezing, the result must match both;
  // otherwise the live brand is expected.
  if (Squeezed(liveBrand) == Squeezed(cpuinfo["model name"])) {
    EXPECT_EQ(Squeezed(info.brand), Squeezed(cpuinfo["model name"]));
  } else {
    std::printf("note: /proc/cpuinfo names \"%s\", the cpuid instruction \"%s\"\n", cpuinfo["model name"].c_str(),
                liveBrand.c_str());
    EXPECT_EQ(Squeezed(info.brand), Squeezed(liveBrand));
  }
  std::string expected = cpuinfo["vendor_id"] + " Family " + cpuinfo["cpu family"] + " Model " + cpuinfo["model"] +
                         " Stepping " + cpuinfo["stepping"];
  // The record keeps the first 33 characters, so a signature like the fixture's ends at "… Model
  // 42 St".
  EXPECT_EQ(std::string(info.signature), expected.substr(0, 33));
  EXPECT_EQ(info.signature[33], '\0');

  // ProcessorId carries the signature uncut.
  EXPECT_EQ(Win32System(scope.sources()).ProcessorId(), expected) << "the whole signature";

  // Logical processors are compared only when the thread may run on every online processor and the
  // count fits kMaxProcessors; outside those cases the counter refuses.
  bool mayRunEverywhere = CPU_COUNT(&before) == sysconf(_SC_NPROCESSORS_ONLN);
  if (mayRunEverywhere && sysconf(_SC_NPROCESSORS_ONLN) <= CpuTopology::kMaxProcessors) {
    EXPECT_EQ(info.logicalProcessors, sysconf(_SC_NPROCESSORS_ONLN));
  }
  EXPECT_GE(info.processorCores, 1);
}

// Pinned to one processor, CpuTopology cannot reach the others, so both counts are 0, and the
// one-processor mask must survive the attempt.
TEST(ProcessorTest, RestrictedThreadCountsNothingAndKeepsItsAffinity) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two processors";
  cpu_set_t original = ThreadMask();
  cpu_set_t one;
  CPU_ZERO(&one);
  // Picks the lowest-numbered processor in the original mask.
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &original)) {
      CPU_SET(i, &one);
      break;
    }
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  LinuxCpuSource cpu;
  CpuTopology topology(cpu);
  EXPECT_EQ(topology.LogicalProcessors(), 0);
  EXPECT_EQ(topology.ProcessorCores(), 0);
  cpu_set_t after = ThreadMask();
  EXPECT_TRUE(CPU_EQUAL(&one, &after));
  // Restores the original mask so later tests in the process run unrestricted.
  pthread_setaffinity_np(pthread_self(), sizeof original, &original);
}

TEST(ProcessorTest, SignatureDecodingAndBrand) {
  struct Case {
    std::uint32_t eax;
    const char* signature;
  };
  const Case cases[] = {
      {0x000206A7, "GenuineIntel Family 6 Model 42 Stepping 7"},   // family 6 takes the extended model
      {0x00100F22, "GenuineIntel Family 16 Model 2 Stepping 2"},   // family 15 + extended family 1
      {0x00010F43, "GenuineIntel Family 15 Model 20 Stepping 3"},  // family 15, extended model 1
      {0x00010543, "GenuineIntel Family 5 Model 4 Stepping 3"},    // family 5 keeps its base model
  };
  // Worked through for 0x000206A7: stepping is bits 0-3 = 7, base model bits 4-7 = 0xA, family
  // bits 8-11 = 6, and extended model bits 16-19 = 2, so the model is 0x2A = 42.
  for (const Case& c : cases) {
    FixtureCpuSource cpu({CpuidTable("GenuineIntel", c.eax, "")});
    // Each WmiQuery reads a fresh fixture tree with no files.
    test::ScopedSources scope;
    WmiQuery wmi(scope.files());
    EXPECT_EQ(ProcessorIdentity(cpu, wmi).Signature(), c.signature);
  }

  FixtureCpuSource padded({CpuidTable("AuthenticAMD", 0x00100F42, "   AMD Phenom(tm) II X4 955 Processor  ")});
  test::ScopedSources scope;
  WmiQuery wmi(scope.files());
  ProcessorIdentity identity(padded, wmi);
  // Leading spaces are dropped from the brand and trailing ones kept.
  EXPECT_EQ(identity.Brand(), "AMD Phenom(tm) II X4 955 Processor  ");
  EXPECT_EQ(identity.Vendor(), "AuthenticAMD");

  // The largest extended leaf 0x80000003: no brand.
  auto table = CpuidTable("AuthenticAMD", 0x00100F42, "AMD");
  table[{0x80000000u, 0}] = CpuidRegs{0x80000003u, 0, 0, 0};
  FixtureCpuSource noBrand({table});
  EXPECT_EQ(ProcessorIdentity(noBrand, wmi).Brand(), "");
  EXPECT_EQ(ProcessorIdentity(noBrand, wmi).L3Cache(), 0) << "no WMI cache row and no leaf 0x80000006";

  // With no brand, the name comes from the signature's family and model; a recognised brand is
  // shortened (here "(tm)" and " Processor" go); any other brand is returned as given.
  EXPECT_EQ(ProcessorIdentity::ProcessorModel("", "GenuineIntel Family 6 Model 8 Stepping 10"), "Pentium III");
  EXPECT_EQ(ProcessorIdentity::ProcessorModel("AMD Phenom(tm) II X4 955 Processor",
                                              "AuthenticAMD Family 16 Model 4 Stepping 2"),
            "AMD Phenom II X4 955");
  EXPECT_EQ(ProcessorIdentity::ProcessorModel("Some CPU", "GenuineIntel Family 6 Model 8 Stepping 10"), "Some CPU");
}

TEST(ProcessorTest, CacheSizesFallBackToCpuid) {
  // Raising the highest extended leaf to 0x80000008 makes leaves 0x80000005 and 0x80000006
  // reachable.
  auto table = CpuidTable("AuthenticAMD", 0x00100F42, "AMD");
  table[{0x80000000u, 0}] = CpuidRegs{0x80000008u, 0, 0, 0};
  table[{0x80000005u, 0}] = CpuidRegs{0, 0, 64u << 24, 32u << 24};  // L1 data 64 KB, instruction 32 KB
  table[{0x80000006u, 0}] = CpuidRegs{0, 0, 512u << 16, 12u << 18};  // L2 512 KB, L3 12 x 512 KB
  FixtureCpuSource cpu({table});
  ScopedSources scope;
  scope.files().AddFile("/etc/os-release", "NAME=x\n");
  WmiQuery wmi(scope.files());
  // With no cache rows in the file tree, every size comes from the extended leaves, converted to
  // bytes.
  ProcessorIdentity identity(cpu, wmi);
  EXPECT_EQ(identity.L1InstructionCache(), 32 * 1024);
  EXPECT_EQ(identity.L1DataCache(), 64 * 1024);
  EXPECT_EQ(identity.L2Cache(), 512 * 1024);
  EXPECT_EQ(identity.L3Cache(), 12 * 524288);

  // WMI rows come first.
  scope.files().AddFile("/sys/devices/system/cpu/cpu0/cache/index3/level", "3\n");
  scope.files().AddFile("/sys/devices/system/cpu/cpu0/cache/index3/type", "Unified\n");
  scope.files().AddFile("/sys/devices/system/cpu/cpu0/cache/index3/size", "8M\n");
  EXPECT_EQ(identity.L3Cache(), 8 * 1024 * 1024);
}

// Topology fixtures: one CPUID table per logical processor, differing in the APIC identifier.
struct TopologyCase {
  // One fixture machine and its expected counts; apic needs one entry per processor.
  const char* name;
  int processors;
  bool leafB;
  std::uint32_t leaf1Logical;   // leaf 1 EBX bits 16-23
  std::uint32_t leaf4Cores;     // cores per package (0: no leaf 4)
  std::vector<std::uint32_t> apic;
  bool hyperThreading;
  std::int64_t logical, cores, packages;
};

// Each table holds the APIC identifier in leaf 1 EBX bits 24-31, the logical count in bits 16-23
// and the hyperThreading flag in EDX bit 28. The highest standard leaf is 0xB, 4 or 1, depending
// on which leaves the case has.
std::vector<FixtureCpuSource::Table> TopologyTables(const TopologyCase& c) {
  std::vector<FixtureCpuSource::Table> tables;
  for (int i = 0; i < c.processors; ++i) {
    auto t = CpuidTable("GenuineIntel", 0x000206A7, "");
    std::uint32_t maxLeaf = c.leafB ? 0xB : c.leaf4Cores ? 4 : 1;
    t[{0, 0}].eax = maxLeaf;
    t[{1, 0}].ebx = (c.apic[i] << 24) | (c.leaf1Logical << 16);
    t[{1, 0}].edx = c.hyperThreading ? (1u << 28) : 0;
    // Leaf 4 EAX bits 26-31 hold cores per package minus one.
    if (c.leaf4Cores) t[{4, 0}] = CpuidRegs{(c.leaf4Cores - 1) << 26, 0, 0, 0};
    if (c.leafB) {
      // ECX bits 8-15 hold the level type (1 thread, 2 core) and EDX the processor's APIC
      // identifier.
      t[{0xB, 0}] = CpuidRegs{1, 2, 0x100, c.apic[i]};  // thread level, shift 1
      t[{0xB, 1}] = CpuidRegs{2, 4, 0x201, c.apic[i]};  // core level, shift 2
    }
    tables.push_back(t);
  }
  return tables;
}

TEST(CpuTopologyTest, CountsProcessorsCoresAndPackages) {
  // Worked through for APIC ids 0, 2, 4, 6 with shifts 1 and 2: cores are id >> 1 = 0, 1, 2, 3
  // (four) and packages id >> 2 = 0, 0, 1, 1 (two). For ids 0-3 the same shifts give two cores and
  // one package, and leaves 1 and 4 (4 logical over 2 cores) give the same split.
  const TopologyCase cases[] = {
      {"single core without hyper-threading", 1, false, 1, 0, {0}, false, 1, 1, 1},
      {"two cores, two threads each (leaf 0xB)", 4, true, 4, 0, {0, 1, 2, 3}, true, 4, 2, 1},
      {"two cores, two threads each (leaves 1 and 4)", 4, false, 4, 2, {0, 1, 2, 3}, true, 4, 2, 1},
      {"two packages of two cores (leaf 0xB)", 4, true, 4, 0, {0, 2, 4, 6}, true, 4, 4, 2},
      // Two single-threaded packages without hyper-threading: package shift 0, one slot, refused.
      {"more packages than the table holds", 2, false, 1, 0, {0, 1}, false, 0, 0, 0},
  };
  for (const TopologyCase& c : cases) {
    FixtureCpuSource cpu(TopologyTables(c));
    std::vector<bool> before;
    // The fixture simulates the thread's affinity, so the restore can be checked without touching
    // the real thread.
    cpu.ThreadAffinity(before);
    CpuTopology topology(cpu);
    EXPECT_EQ(topology.LogicalProcessors(), c.logical) << c.name;
    EXPECT_EQ(topology.ProcessorCores(), c.cores) << c.name;
    EXPECT_EQ(topology.PhysicalProcessors(), c.packages) << c.name;
    std::vector<bool> after;
    cpu.ThreadAffinity(after);
    EXPECT_EQ(after, before) << c.name << ": affinity restored";
  }
}

// Eight cores without hyper-threading siblings on a processor without leaf 0xB whose leaf 4 is
// empty (another maker's): the APIC split sees one core of eight threads; the system knows eight.
TEST(CpuTopologyTest, WithoutLeafBTheCoresAreTheSystems) {
  TopologyCase c{"", 8, false, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}, true, 8, 8, 1};
  FixtureCpuSource cpu(TopologyTables(c));
  std::vector<SystemPlace> places;
  for (int i = 0; i < 8; ++i) places.push_back(SystemPlace{std::to_string(i), "0-7"});
  // The first string of each SystemPlace groups processors into cores: eight distinct values give
  // eight cores.
  cpu.SetSystemTopology(places);
  CpuTopology topology(cpu);
  EXPECT_EQ(topology.LogicalProcessors(), 8);
  EXPECT_EQ(topology.ProcessorCores(), 8);
  EXPECT_EQ(topology.PhysicalProcessors(), 1);

  // Two threads per core as the system groups them; and a restricted process still counts nothing.
  places.clear();
  // Pairs "0-1", "2-3" and so on give four cores.
  for (int i = 0; i < 8; ++i) places.push_back(SystemPlace{std::to_string(i / 2 * 2) + "-" + std::to_string(i / 2 * 2 + 1), "0-7"});
  cpu.SetSystemTopology(places);
  // The same topology object answers differently after SetSystemTopology, so counts are taken on
  // each call.
  EXPECT_EQ(topology.ProcessorCores(), 4);
  std::vector<bool> mask(8, true);
  mask[7] = false;
  // Excluding processor 7 from the process gives 0 instead of a partial count.
  cpu.SetProcessMask(mask);
  EXPECT_EQ(topology.ProcessorCores(), 0);
}

// The cores of this machine as its kernel groups them.
TEST(ProcessorTest, CoreCountOnThisMachineIsTheSystems) {
  // Counts distinct package/die/core triples from sysfs.
  cpu_set_t mine = ThreadMask();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Skipped when the thread cannot run everywhere or the machine exceeds kMaxProcessors, the cases
  // where the counter returns 0.
  if (CPU_COUNT(&mine) != online || online > CpuTopology::kMaxProcessors) GTEST_SKIP() << "restricted or too many processors";
  std::set<std::string> cores;
  for (long i = 0; i < online; ++i) {
    const std::string folder = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
    std::ifstream package(folder + "physical_package_id");
    std::ifstream core(folder + "core_id");
    std::ifstream die(folder + "die_id");
    std::string p, c, d;
    if (!(package >> p) || !(core >> c)) GTEST_SKIP() << "no topology in sysfs";
    // die_id is optional: a failed read leaves d empty and the triple still works as a key.
    die >> d;
    cores.insert(p + "/" + d + "/" + c);
  }
  ScopedSources scope;
  scope.useThisMachine();
  tagProcessorInfo info;
  ASSERT_EQ(GetProcessorInfo(&info), 0);
  EXPECT_EQ(info.processorCores, static_cast<std::int64_t>(cores.size()));
  EXPECT_EQ(info.logicalProcessors, online);
}

// Each way of failing to reach every processor, and a leaf 0xB without a thread level, yields 0.
TEST(CpuTopologyTest, AffinityErrorsCountNothing) {
  TopologyCase c{"", 2, true, 2, 0, {0, 1}, true, 0, 0, 0};
  {
    FixtureCpuSource cpu(TopologyTables(c));
    // With processor 1 outside the process mask, the counter gives up before binding to any
    // processor.
    cpu.SetProcessMask({true, false});  // the process may run on processor 0 only
    EXPECT_EQ(CpuTopology(cpu).LogicalProcessors(), 0);
    EXPECT_TRUE(cpu.Bindings().empty());
  }
  {
    FixtureCpuSource cpu(TopologyTables(c));
    // A failed bind makes the count 0.
    cpu.FailBinding(true);
    EXPECT_EQ(CpuTopology(cpu).ProcessorCores(), 0);
  }
  {
    FixtureCpuSource cpu(TopologyTables(c));
    cpu.SetProcessorCount(33);
    EXPECT_EQ(CpuTopology(cpu).LogicalProcessors(), 0);
  }
  {
    auto tables = TopologyTables(c);
    // Subleaf 0 now describes a core level (type 2 in ECX bits 8-15), so no thread level is left.
    for (auto& t : tables) t.erase({0xB, 0}), t.erase({0xB, 1}), t[{0xB, 0}] = CpuidRegs{2, 4, 0x201, 0};
    FixtureCpuSource cpu(tables);  // leaf 0xB without a thread level
    EXPECT_EQ(CpuTopology(cpu).LogicalProcessors(), 0);
  }
}

// WindowsVersionName maps each listed version record to a fixed name; records outside the table,
// such as 6.1, give the unknown text.
TEST(OperatingSystemTest, WindowsNamingTable) {
  struct Case {
    WindowsVersion v;
    const char* name;
  };
  const Case cases[] = {
      {{1, 4, 0, 950, {}}, "Windows 95"},          {{1, 4, 0, 1000, {}}, "Windows 95 SP1"},
      {{1, 4, 0, 1111, {}}, "Windows 95 OSR2"},    {{1, 4, 0, 900, {}}, "unknown Windows version"},
      {{1, 4, 10, 1998, {}}, "Windows 98"},        {{1, 4, 10, 2000, {}}, "Windows 98 SP1"},
      {{1, 4, 10, 2222, {}}, "Windows 98 SE"},     {{1, 4, 10, 1500, {}}, "unknown Windows version"},
      {{1, 4, 90, 3000, {}}, "Windows ME"},        {{2, 3, 51, 0, {}}, "Windows NT 3.51"},
      {{2, 4, 0, 0, {}}, "Windows NT 4"},          {{2, 5, 0, 0, {}}, "Windows 2000"},
      {{2, 5, 1, 2600, {}}, "Windows XP"},         {{2, 5, 2, 0, {}}, "Windows Server 2003"},
      {{2, 6, 0, 0, {}}, "Windows Vista"},         {{2, 6, 1, 7601, {}}, "unknown Windows version"},
      {{3, 7, 0, 0, {}}, "Windows CE"},            {{0, 0, 0, 0, {}}, "unknown Windows version"},
      {{1, 4, 10, 0x10000 + 2222, {}}, "Windows 98 SE"},  // only the low 16 bits of the build count
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsVersionName(c.v), c.name);
}

// The caption is PRETTY_NAME with the platform text appended; without os-release it falls back to
// the version table, which here gives the unknown text.
TEST(OperatingSystemTest, CaptionFromOsReleaseOrTheVersionTable) {
  ScopedSources scope;
  scope.files().AddFile("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  Win32System system(scope.sources());
  EXPECT_EQ(Utf8FromGbk(system.OperatingSystem()), "Debian GNU/Linux 12 (bookworm) ( 32位  / )");

  ScopedSources empty;
  empty.files().AddFile("/proc/cpuinfo", "");
  EXPECT_EQ(Utf8FromGbk(Win32System(empty.sources()).OperatingSystem()), "unknown Windows version ( 32位  / )");

  // This machine: its PRETTY_NAME.
  std::ifstream in("/etc/os-release");
  std::string line, pretty;
  while (std::getline(in, line))
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = line.substr(12);
  // Strips the surrounding quotes, since the caption is expected without them.
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  if (pretty.empty()) GTEST_SKIP() << "no PRETTY_NAME here";
  // GetOSInfo fills a caller buffer of kOsInfoBufferBytes.
  char text[kOsInfoBufferBytes];
  // Switches to this machine's back ends only after the fixture checks above.
  scope.useThisMachine();
  ASSERT_EQ(GetOSInfo(text), 0);
  EXPECT_EQ(Utf8FromGbk(text), pretty + " ( 32位  / )");
}

// A BaseSystem answers "NULL" for text and -1 for numbers, except the fixed platform and display
// texts and the compiler name.
TEST(BaseSystemTest, DefaultsAnswerNullAndMinusOne) {
  BaseSystem base;
  for (const std::string& text : {base.OperatingSystem(), base.Model(), base.Motherboard(), base.Bios(), base.SystemLoad(),
                                  base.Processor(), base.Vendor(), base.ProcessorId(), base.ProcessorFeatures(),
                                  base.ProcessorModel(), base.MemoryDevice(), base.Disk(), base.Graphics(),
                                  base.Network(), base.Camera()})
    EXPECT_EQ(text, "NULL");
  EXPECT_EQ(Utf8FromGbk(base.Platform()), " 32位 ");
  EXPECT_EQ(Utf8FromGbk(base.Display()), "默认显示器");
  EXPECT_NE(base.Compiler(), "NULL");
  for (std::int64_t n : {base.LogicalProcessors(), base.ProcessorCores(), base.PhysicalProcessors(),
                         base.ProcessorFrequency(), base.L1InstructionCache(), base.L1DataCache(), base.L2Cache(),
                         base.L3Cache(), base.BusFrequency(), base.Simd()})
    EXPECT_EQ(n, -1);
}

}  // namespace
}  // namespace quorvan::hardware
