/*
 * Runs the built QuorvanHardInfo host as a child process from a fresh temporary folder that also
 * holds a copy of libRigscope.so. Each run is judged by its exit code, its standard streams and
 * the files it leaves in that folder. Report turns the host's @key=value output lines into a map
 * indexed by probe name. The first test also matches network names looked up from this machine's
 * PCI devices and reads the GBK-encoded log written beside the library.
 */
#include "Hardware/FileTree.h"
#include "Hardware/PciIds.h"
#include "Hardware/TextHelpers.h"
#include "support/ChildProgram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

using quorvan::test::ChildProgram;
using quorvan::test::TempDir;

// The host and the library copied into a folder of their own (with Chinese in its name).
struct HostFolder {
  TempDir temp;
  // Each HostFolder gets its own TempDir, so every run starts from a folder holding only the two
  // copied files.
  std::filesystem::path folder = temp / "网吧 Hardware";

  HostFolder() {
    std::filesystem::create_directories(folder);
    for (const char* name : {"QuorvanHardInfo", "libRigscope.so"})
      std::filesystem::copy_file(ChildProgram::BinaryPath(name), folder / name);
  }
};

// "2012/08/08 15:58:16.042:" at the start of a line.
bool StartsWithStamp(const std::string& line) {
  // Every 'd' position must hold a digit and every other position the same character. The form is
  // 24 characters long, which is why the log check takes the text from index 24.
  const std::string form = "dddd/dd/dd dd:dd:dd.ddd:";
  if (line.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
  }
  return true;
}

// Keeps only lines that begin with '@', keyed by the text between '@' and the first '=' and valued
// by the rest, so '@GetOSInfo=0' gives GetOSInfo -> "0". A later line with the same key replaces
// an earlier one.
std::map<std::string, std::string> Report(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // The empty test comes first so line[0] is only read on a non-empty line; the host's other
    // output lines are skipped.
    if (line.empty() || line[0] != '@') continue;
    std::size_t eq = line.find('=');
    values[line.substr(1, eq - 1)] = line.substr(eq + 1);
  }
  return values;
}

TEST(QuorvanHardInfoTest, LoadsTheLibraryBesideItAndLogsTheLoadNotices) {
  HostFolder host;
  QProcess process;
  process.start(QString::fromStdString((host.folder / "QuorvanHardInfo").string()), {});
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  auto report = Report(process.readAllStandardOutput().toStdString());

  // operator[] inserts an empty value for a key the host never printed, so a missing line fails
  // these comparisons instead of throwing.
  EXPECT_EQ(report["GetProcessorInfo"], "0");
  EXPECT_EQ(report["GetOSInfo"], "0");
  EXPECT_EQ(report["GetSysInfo"], "1");
  EXPECT_EQ(report["GetHardwareInfo"], "0");
  EXPECT_EQ(report["GetSensorsInfo"], "0");
  EXPECT_EQ(report["nRigscope"], "0");
  EXPECT_EQ(report["GetVGAMonitorInfo"], "0");
  EXPECT_EQ(report["GetNetworkInfo"], "0");
  EXPECT_EQ(report["GetCameraInfo"], "0");
  EXPECT_TRUE(report["GetHardDiskInfo"] == "0" || report["GetHardDiskInfo"] == "-1") << report["GetHardDiskInfo"];
  EXPECT_EQ(report["hw.os"], report["hw.os.named"]);
  EXPECT_FALSE(report["cpu.vendor"].empty());

  // This machine's PCI network functions, named from pci.ids, in GetHardwareInfo only (GetSysInfo
  // does not start port I/O).
  quorvan::hardware::LinuxFileTree tree;
  quorvan::hardware::PciIds ids(tree, "pci.ids");
  std::vector<std::string> names;
  for (const std::string& function : tree.List("/sys/bus/pci/devices")) {
    std::string base = "/sys/bus/pci/devices/" + function;
    // Only functions whose class text starts with 0x02, the PCI network controller class, are
    // named.
    if (quorvan::hardware::ReadAttribute(tree, base + "/class").compare(0, 4, "0x02") != 0) continue;
    // vendor and device hold hexadecimal text, parsed in base 16 and narrowed to 16 bits for the
    // lookup.
    unsigned vendor = std::stoul(quorvan::hardware::ReadAttribute(tree, base + "/vendor"), nullptr, 16);
    unsigned device = std::stoul(quorvan::hardware::ReadAttribute(tree, base + "/device"), nullptr, 16);
    names.push_back(ids.DeviceName(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(device)));
  }
  EXPECT_EQ(report["sys.network"], "NULL");
  // The name check runs only when a network function was found, pci.ids loaded and the system
  // lists network interfaces, and it looks for the first name alone.
  if (!names.empty() && ids.Loaded() && !tree.List("/sys/class/net").empty()) {
    EXPECT_NE(report["hw.network"].find(names.front()), std::string::npos) << report["hw.network"];
  }

  std::string log = quorvan::hardware::Utf8FromGbk(quorvan::test::readFile(host.folder / "Rigscope.log"));
  // With no line feed, find gives npos and npos + 1 wraps to 0, so first is empty and the stamp
  // check fails.
  std::string first = log.substr(0, log.find('\n') + 1);
  EXPECT_TRUE(StartsWithStamp(first)) << first;
  EXPECT_EQ(first.substr(24), "DLL被映射到内存.\n");
  EXPECT_NE(log.find(":DLL被解除映射到内存.\n"), std::string::npos);
  EXPECT_NE(log.find("os finised...\n\n"), std::string::npos) << "a text with its own line feed gets a second";
}

// --help and a wrong argument print the usage only: no probe, no report, no log in the folder.
// A wrong argument exits 2, as with every program of the system.
TEST(QuorvanHardInfoTest, HelpAndAWrongArgumentPrintTheUsageAndProbeNothing) {
  struct Case {
    QStringList arguments;
    int exitCode;
  };
  // Help in either spelling exits 0; an unknown option, or help followed by an extra argument,
  // exits 2.
  for (const Case& c : {Case{{"--help"}, 0}, Case{{"-h"}, 0}, Case{{"--probe"}, 2}, Case{{"--help", "x"}, 2}}) {
    HostFolder host;
    QProcess process;
    process.start(QString::fromStdString((host.folder / "QuorvanHardInfo").string()), c.arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    const std::string out = process.readAllStandardOutput().toStdString();
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
    // The usage is looked for on standard output on success and on standard error for a wrong
    // argument.
    EXPECT_NE((c.exitCode == 0 ? out : err).find("Usage: QuorvanHardInfo"), std::string::npos) << out << err;
    EXPECT_TRUE(Report(out).empty()) << out;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(host.folder)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // The sorted listing must equal exactly the two copied files, so a log or any other file left
    // behind fails the case.
    EXPECT_EQ(files, (std::vector<std::string>{"QuorvanHardInfo", "libRigscope.so"})) << c.arguments.join(' ').toStdString();
  }
}

// Without the library beside it the host says so and exits 1, as a program that cannot do its
// work; 2 is kept for a wrong command line.
TEST(QuorvanHardInfoTest, WithoutTheLibraryItSaysSoAndExitsOne) {
  HostFolder host;
  std::filesystem::remove(host.folder / "libRigscope.so");
  QProcess process;
  process.start(QString::fromStdString((host.folder / "QuorvanHardInfo").string()), {});
  ASSERT_TRUE(process.waitForFinished(60000));
  const std::string err = process.readAllStandardError().toStdString();
  EXPECT_EQ(process.exitCode(), 1) << err;
  EXPECT_NE(err.find("cannot load"), std::string::npos) << err;
  EXPECT_TRUE(Report(process.readAllStandardOutput().toStdString()).empty());
}

}  // namespace
