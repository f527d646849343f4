// QuorvanHardInfo: the hardware-reporting host program. It loads libRigscope.so from the folder
// of its own executable, calls every information export and prints what they answered, one
// "name=value" line each (texts converted from GBK to UTF-8), so the library can be exercised by
// hand and in tests. When a seat client in the folder above listens on its hardware socket, the
// hardware report goes there (the seat's name from QUORVAN_PCNAME, else the machine's). Exit code
// 0 when the library loaded and every export was found. --help prints the usage and nothing else
// happens: no probe, no log (the library writes one as soon as it is loaded).

#include "Hardware/Rigscope.h"
#include "common/UPublic.h"
#include "platform/HardwareReportSocket.h"
#include "platform/TextCodec.h"
#include "standins/QuorvanHardInfo/HardwareReport.h"

#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvan;

// How long the seat client may take to read the report.
constexpr int kSendMs = 2000;
// As every program of the system: 2 for a wrong command line, 1 when the work cannot be done.
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 1;
// Kept apart from 1 (the library does not load) and 2 (wrong command line), so a caller can tell
// the three failures apart.
constexpr int kExitMissingExport = 3;

constexpr const char* kUsage =
    "Usage: QuorvanHardInfo [--help]\n"
    "Loads libRigscope.so from its own folder, prints every hardware field the library reads as\n"
    "\"@name=value\" lines (UTF-8) and hands the hardware report to the seat client in the folder\n"
    "above (the seat starts it from its Hardware/ folder; QUORVAN_PCNAME names the seat). The\n"
    "library writes Rigscope.log beside it.\n"
    "Exit codes: 0 done, 1 the library cannot be loaded, 2 unknown argument, 3 an export is missing.\n";

// Gives the executable's folder with its trailing slash, e.g. /opt/seat/Hardware/QuorvanHardInfo
// gives /opt/seat/Hardware/; if /proc/self/exe cannot be read, it gives "./", relative to the
// working directory.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating NUL, so only the byte count it returns is used.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/') + 1);
}

// Reads at most maxBytes up to the first NUL; if iconv has no GBK converter, the bytes come back
// unconverted.
std::string Utf8(const char* gbk, std::size_t maxBytes) {
  std::string in(gbk, strnlen(gbk, maxBytes));
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  // Three UTF-8 bytes per input byte plus four, e.g. 10 GBK bytes get a 34-byte buffer; a two-byte
  // GBK character needs at most three.
  std::string out(in.size() * 3 + 4, '\0');
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  // Each failed step skips one input byte, writes '?' in its place and goes on; running out of
  // output space ends the loop and keeps what was converted.
  while (inLeft > 0 && iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    if (errno == E2BIG) break;
    ++inPtr;  // a byte that is no GBK: show it as '?'
    --inLeft;
    if (outLeft > 0) {
      *outPtr++ = '?';
      --outLeft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// N comes from the field's array type, so the conversion never reads past the field.
template <std::size_t N>
void PrintText(const char* name, const char (&field)[N]) {
  std::printf("@%s=%s\n", name, Utf8(field, N).c_str());
}

void PrintNumber(const char* name, long long value) { std::printf("@%s=%lld\n", name, value); }

}  // namespace

int main(int argc, char** argv) {
  // Line buffering sends each "@name=value" line at its newline even into a pipe, so a reader sees
  // lines as they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1) {
    // Only a single --help or -h counts as help; anything else prints the usage to stderr and
    // names the first argument.
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (!help) std::fprintf(stderr, "QuorvanHardInfo: unknown argument %s\n", argv[1]);
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : kExitUsage;
  }
  std::string path = ExecutableFolder() + "libRigscope.so";
  // RTLD_NOW resolves the library's references at load, so an unresolved one fails here rather
  // than at a later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "QuorvanHardInfo: cannot load %s: %s\n", path.c_str(), dlerror());
    return kExitNoLibrary;
  }
  bool missing = false;
  // Reports each missing symbol and keeps going, so one run lists every absent export before
  // exiting with kExitMissingExport.
  auto bind = [&](const char* symbol) {
    void* address = dlsym(library, symbol);
    if (!address) {
      std::fprintf(stderr, "QuorvanHardInfo: %s is not exported\n", symbol);
      missing = true;
    }
    return address;
  };
  auto getSysInfo = reinterpret_cast<int (*)(tagSysInfo*)>(bind("GetSysInfo"));
  auto getHardwareInfo = reinterpret_cast<int (*)(tagHardwareInfo*)>(bind("GetHardwareInfo"));
  auto getOsInfo = reinterpret_cast<int (*)(char*)>(bind("GetOSInfo"));
  auto getProcessorInfo = reinterpret_cast<int (*)(tagProcessorInfo*)>(bind("GetProcessorInfo"));
  auto getMotherboardInfo = reinterpret_cast<int (*)(tagMotherboardInfo*)>(bind("GetMotherboardInfo"));
  auto getBiosInfo = reinterpret_cast<int (*)(tagBiosInfo*)>(bind("GetBiosInfo"));
  auto getMemoryInfo = reinterpret_cast<int (*)(tagMemoryInfo*, std::uint32_t)>(bind("GetMemoryInfo"));
  auto getSensorsInfo = reinterpret_cast<int (*)(tagSensorsInfo*)>(bind("GetSensorsInfo"));
  auto getThreadSensorsStatus = reinterpret_cast<int (*)()>(bind("GetThreadSensorsStatus"));
  auto data = static_cast<std::int32_t*>(bind(kRigscopeDataSymbol));
  auto getHardDiskInfo = reinterpret_cast<int (*)(tagDiskInfo*, unsigned int)>(bind(kGetHardDiskInfoSymbol));
  auto getMonitorInfo = reinterpret_cast<int (*)(tagMonitorInfo*)>(bind("GetVGAMonitorInfo"));
  auto getNetworkInfo = reinterpret_cast<int (*)(tagNetworkInfo*, std::uint32_t)>(bind("GetNetworkInfo"));
  auto getCameraInfo = reinterpret_cast<int (*)(tagCameraInfo*, std::uint32_t)>(bind("GetCameraInfo"));
  // These exports are only checked for presence; their addresses are discarded.
  for (const char* symbol : {"GetDiskInfo", "GetGraphicsInfo", "SetThreadSensorsStatus"}) bind(symbol);
  if (missing) {
    dlclose(library);
    return kExitMissingExport;
  }

  PrintNumber("nRigscope", *data);
  PrintNumber("GetThreadSensorsStatus", getThreadSensorsStatus());

  // Zero-filled, so a buffer the export leaves untouched prints as empty text.
  std::vector<char> os(kOsInfoBufferBytes, '\0');
  PrintNumber("GetOSInfo", getOsInfo(os.data()));
  std::printf("@os=%s\n", Utf8(os.data(), os.size()).c_str());

  // Value-initialised records make any field an export does not fill print as empty or 0; the same
  // holds for the records below.
  tagProcessorInfo cpu{};
  PrintNumber("GetProcessorInfo", getProcessorInfo(&cpu));
  PrintText("cpu.vendor", cpu.vendor);
  PrintText("cpu.brand", cpu.brand);
  PrintText("cpu.signature", cpu.signature);
  PrintNumber("cpu.logical", cpu.logicalProcessors);
  PrintNumber("cpu.cores", cpu.processorCores);
  PrintNumber("cpu.frequency", cpu.frequencyHz);
  PrintNumber("cpu.l1i", cpu.l1InstructionCache);
  PrintNumber("cpu.l1d", cpu.l1DataCache);
  PrintNumber("cpu.l2", cpu.l2Cache);
  PrintNumber("cpu.l3", cpu.l3Cache);

  tagMotherboardInfo board{};
  PrintNumber("GetMotherboardInfo", getMotherboardInfo(&board));
  PrintText("board.manufacturer", board.manufacturer);
  PrintText("board.product", board.product);

  tagBiosInfo bios{};
  PrintNumber("GetBiosInfo", getBiosInfo(&bios));
  PrintText("bios.vendor", bios.vendor);
  PrintText("bios.version", bios.version);
  PrintText("bios.date", bios.releaseDate);

  // The memory, network, camera and sensor exports only have their return codes printed; their
  // records are not shown.
  constexpr std::uint32_t kModules = 16;
  auto modules = std::make_unique<tagMemoryInfo[]>(kModules);
  PrintNumber("GetMemoryInfo", getMemoryInfo(modules.get(), kModules));

  constexpr std::uint32_t kRecords = 16;
  auto disks = std::make_unique<tagDiskInfo[]>(kRecords);
  // Only the first disk record is printed, and only when the call returned 0.
  int diskResult = getHardDiskInfo(disks.get(), kRecords);
  PrintNumber("GetHardDiskInfo", diskResult);
  if (diskResult == 0) {
    PrintText("disk.model", disks[0].model);
    PrintNumber("disk.capacity", static_cast<long long>(disks[0].capacityBytes));
  }

  tagMonitorInfo monitor{};
  PrintNumber("GetVGAMonitorInfo", getMonitorInfo(&monitor));
  PrintText("monitor.manufacturer", monitor.manufacturerId);
  PrintText("monitor.size", monitor.screenSize);

  auto adapters = std::make_unique<tagNetworkInfo[]>(kRecords);
  PrintNumber("GetNetworkInfo", getNetworkInfo(adapters.get(), kRecords));
  auto cameras = std::make_unique<tagCameraInfo[]>(kRecords);
  PrintNumber("GetCameraInfo", getCameraInfo(cameras.get(), kRecords));

  tagSensorsInfo sensors{};
  PrintNumber("GetSensorsInfo", getSensorsInfo(&sensors));

  // Kept on the heap; the loop below reads the record as ten consecutive 2048-byte texts.
  auto sys = std::make_unique<tagSysInfo>();
  PrintNumber("GetSysInfo", getSysInfo(sys.get()));
  const char* sysNames[] = {"os", "cpu", "motherboard", "bios", "memory", "disk", "graphics", "display", "network", "camera"};
  // Text i starts 2048 * i bytes into the record, e.g. bios, the fourth name, starts at byte 6144.
  for (int i = 0; i < 10; ++i)
    std::printf("@sys.%s=%s\n", sysNames[i], Utf8(reinterpret_cast<const char*>(sys.get()) + 2048 * i, 2048).c_str());

  auto hardware = std::make_unique<tagHardwareInfo>();
  PrintNumber("GetHardwareInfo", getHardwareInfo(hardware.get()));
  for (int i = 0; i < 10; ++i) {
    // Treats the record as consecutive tagHardwareCategory entries from its start and prints the
    // read and substituted texts of ten of them under the sys names.
    const auto* category = reinterpret_cast<const tagHardwareCategory*>(hardware.get()) + i;
    std::printf("@hw.%s=%s\n", sysNames[i], Utf8(category->read, 1024).c_str());
    std::printf("@hw.%s.named=%s\n", sysNames[i], Utf8(category->substituted, 1024).c_str());
  }
  PrintText("hw.error", hardware->error);

  const char* givenName = std::getenv("QUORVAN_PCNAME");
  // An unset or empty QUORVAN_PCNAME falls back to the local computer name.
  const std::string pcName = givenName && *givenName ? givenName : common::GetLocalComputerName();
  const std::string report = quorvan::standin::HardwareReport::Compose(pcName, *hardware);
  // Printed before sending, so the report shows up even when no seat client takes it.
  std::printf("@report=%s\n", report.c_str());
  // Two levels up, e.g. /opt/seat/Hardware/ gives /opt/seat, because the first parent_path only
  // drops the trailing slash.
  const std::filesystem::path seatFolder = std::filesystem::path(ExecutableFolder()).parent_path().parent_path();
  std::string why;
  // Sent as GBK, giving the seat client up to kSendMs; a failure is printed with its reason and
  // the program still exits with 0.
  if (quorvan::platform::HardwareReportSocket::Send(quorvan::platform::HardwareReportSocket::PathFor(seatFolder),
                                                    quorvan::platform::Utf8ToGbk(report), kSendMs, why)) {
    std::printf("@sent=1\n");
  } else {
    std::printf("@sent=0 %s\n", why.c_str());
  }

  dlclose(library);
  return 0;
}
