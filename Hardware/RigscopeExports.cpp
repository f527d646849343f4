// The exported functions of libRigscope.so. Each creates its system object for the call; a
// failure inside a category is caught here and written as "NULL". Nothing here writes past the
// caller's record: every text is cut to its field with its terminating zero.

#include "Hardware/Rigscope.h"

#include "Hardware/CameraList.h"
#include "Hardware/DiskList.h"
#include "Hardware/HardwareProfile.h"
#include "Hardware/MonitorList.h"
#include "Hardware/NetworkAdapters.h"
#include "Hardware/HardwareSources.h"
#include "Hardware/MemoryModuleList.h"
#include "Hardware/RigscopeLog.h"
#include "Hardware/SmbiosTable.h"
#include "Hardware/TextHelpers.h"
#include "Hardware/Win32System.h"
#include "Hardware/WmiQuery.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

using namespace quorvan::hardware;

// Exported data symbol; it starts at zero and no function here changes it.
std::int32_t nRigscope = 0;

namespace {

// Pause between polls of the flag in SetThreadSensorsStatus.
constexpr unsigned kSensorWaitSeconds = 1;

// Set by one host thread and cleared by another while the first polls it, hence atomic.
std::atomic<std::int32_t> g_sensorThreadFlag{0};

// The text of one step, or "NULL" when the step fails.
std::string Guarded(const std::function<std::string()>& step, bool* failed = nullptr) {
  // Any exception, not only std::exception, becomes "NULL"; failed is only ever set to true, so
  // callers start it at false.
  try {
    return step();
  } catch (...) {
    if (failed) *failed = true;
    return "NULL";
  }
}

std::unique_ptr<Win32System> NewSystem() {
  // With nothrow new a failed allocation gives null instead of throwing; callers test for it, and
  // constructor exceptions still reach their try blocks.
  return std::unique_ptr<Win32System>(new (std::nothrow) Win32System(CurrentSources()));
}

}  // namespace

extern "C" {

int GetSysInfo(tagSysInfo* info) {
  // Returns 1 on every path, so the result tells the host nothing; a null record is left alone.
  if (!info) return 1;
  try {
    std::unique_ptr<Win32System> system = NewSystem();
    // Zeroed only after the system object exists, so reserved and any unwritten bytes read as zero
    // even when the object could not be made.
    std::memset(info, 0, sizeof *info);
    if (!system) return 1;
    struct Step {
      char* field;
      std::function<std::string()> text;
      const char* done;
    };
    Win32System& s = *system;
    // Fields are filled in this order, network before graphics; the processor text joins vendor
    // and brand with ";", e.g. "GenuineIntel;" followed by the brand.
    const Step steps[] = {
        {info->os, [&] { return s.OperatingSystem(); }, "os finised...\n"},
        {info->processor, [&] { return s.Vendor() + ";" + s.Processor(); }, "cpu finised...\n"},
        {info->motherboard, [&] { return s.Motherboard(); }, "motherboard finised...\n"},
        {info->bios, [&] { return s.Bios(); }, "bios finised...\n"},
        {info->memory, [&] { return s.MemoryDevice(); }, "memory finised...\n"},
        {info->disk, [&] { return s.Disk(); }, "disk finised...\n"},
        {info->network, [&] { return s.Network(); }, "network finised...\n"},
        {info->graphics, [&] { return s.Graphics(); }, "graphics finised...\n"},
        {info->display, [&] { return s.Display(); }, "display finised...\n"},
        {info->camera, [&] { return s.Camera(); }, "camera finised...\n"},
    };
    for (const Step& step : steps) {
      bool failed = false;
      // Each step is guarded on its own: a failing category writes "NULL" and the rest still run,
      // and only successful steps are logged.
      std::string text = Guarded(step.text, &failed);
      CopyField(step.field, 2048, text);
      if (!failed) RigscopeLog::Write("%s", step.done);
    }
  } catch (...) {
  }
  return 1;
}

int GetHardwareInfo(tagHardwareInfo* info) {
  if (!info) return -1;
  try {
    RigscopeLog::Write("%s", Gbk("初始化系统").c_str());
    HardwareSources& sources = CurrentSources();
    // Port I/O must start before anything else; on failure the error text goes into a record not
    // yet zeroed, so other fields keep the caller's bytes.
    if (!StartPortIo(sources)) {
      RigscopeLog::Write("%s", Gbk("初始化WINIO错误").c_str());
      CopyField(info->error, sizeof info->error, Gbk("错误:初始化WINIO错误."));
      return -1;
    }
    std::unique_ptr<Win32System> system = NewSystem();
    std::memset(info, 0, sizeof *info);
    if (!system) {
      // Every exit after port I/O started shuts it down again, here, after the loop and in the
      // catch.
      ShutdownPortIo();
      CopyField(info->error, sizeof info->error, Gbk("错误:DLL内部错误."));
      return -1;
    }
    Win32System& s = *system;
    // Supplies the per-section name substitutions read from the host folder.
    HardwareProfile profile(sources.hostFolder);
    struct Category {
      tagHardwareCategory* field;
      const char* logLine;
      std::function<std::string()> text;
      const char* section;  // nullptr: not substituted
    };
    // The operating system has no section, so its substituted text equals the read text.
    const Category categories[] = {
        {&info->os, "操作系统信息取得中......", [&] { return s.OperatingSystem(); }, nullptr},
        {&info->processor, "CPU信息取得中......", [&] { return s.Processor(); }, "CPU"},
        {&info->motherboard, "主板信息取得中......", [&] { return s.Motherboard(); }, "MAINBOARD"},
        {&info->bios, "BIOS信息取得中......", [&] { return s.Bios(); }, "BIOS"},
        {&info->memory, "内存信息取得中......", [&] { return s.MemoryDevice(); }, "MEMORY"},
        {&info->disk, "磁盘信息取得中......", [&] { return s.Disk(); }, "DISK"},
        {&info->graphics, "显卡信息取得中......", [&] { return s.Graphics(); }, "GRAPHICS"},
        {&info->display, "显示器信息取得中......", [&] { return s.Display(); }, "MONITOR"},
        {&info->network, "网卡信息取得中......", [&] { return s.Network(); }, "NETWORK"},
        {&info->camera, "摄像头取得中......", [&] { return s.Camera(); }, "CAMERA"},
    };
    for (const Category& category : categories) {
      RigscopeLog::Write("%s", Gbk(category.logLine).c_str());
      bool failed = false;
      std::string read = Guarded(category.text, &failed);
      std::string substituted = read;
      // Substitution runs only on a successful read; if either read or substitution fails, both
      // halves become "NULL", e.g. a throwing CPU substitution also blanks the CPU read text.
      if (!failed && category.section)
        substituted = Guarded([&] { return profile.Substitute(category.section, read); }, &failed);
      if (failed) read = substituted = "NULL";
      CopyField(category.field->read, sizeof category.field->read, read);
      CopyField(category.field->substituted, sizeof category.field->substituted, substituted);
    }
    ShutdownPortIo();
    return 0;
  } catch (...) {
    ShutdownPortIo();
    // The record may or may not have been zeroed, depending on where the exception came from.
    CopyField(info->error, sizeof info->error, Gbk("错误:DLL内部错误."));
    return -1;
  }
}

int GetOSInfo(char* text) {
  if (!text) return -1;
  try {
    std::unique_ptr<Win32System> system = NewSystem();
    if (!system) return -1;
    // A failing OperatingSystem still yields "NULL" and a 0 result; the caller's buffer must hold
    // kOsInfoBufferBytes.
    CopyField(text, kOsInfoBufferBytes, Guarded([&] { return system->OperatingSystem(); }));
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetProcessorInfo(tagProcessorInfo* info) {
  if (!info) return -1;
  try {
    std::unique_ptr<Win32System> system = NewSystem();
    if (!system) return -1;
    // Zeroed only after the system object exists, so a -1 for a missing object leaves the record
    // untouched.
    std::memset(info, 0, sizeof *info);
    CopyField(info->vendor, sizeof info->vendor, Guarded([&] { return system->Vendor(); }));
    CopyField(info->brand, sizeof info->brand, Guarded([&] { return system->Processor(); }));
    // The signature keeps 33 characters and its zero.
    CopyField(info->signature, sizeof info->signature, Guarded([&] { return system->ProcessorId(); }));
    // The numeric reads are not guarded: an exception here returns -1 with the texts already
    // written.
    info->logicalProcessors = system->LogicalProcessors();
    info->processorCores = system->ProcessorCores();
    info->frequencyHz = system->ProcessorFrequency();
    info->l1InstructionCache = system->L1InstructionCache();
    info->l1DataCache = system->L1DataCache();
    info->l2Cache = system->L2Cache();
    info->l3Cache = system->L3Cache();
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetMotherboardInfo(tagMotherboardInfo* info) {
  if (!info) return -1;
  try {
    std::memset(info, 0, sizeof *info);
    WmiQuery wmi(*CurrentSources().files);
    MotherboardRecord board = MotherboardRecord::Read(wmi);
    CopyField(info->manufacturer, sizeof info->manufacturer, board.manufacturer);
    CopyField(info->product, sizeof info->product, board.product);
    CopyField(info->serialNumber, sizeof info->serialNumber, board.serialNumber);
    CopyField(info->version, sizeof info->version, board.version);
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetBiosInfo(tagBiosInfo* info) {
  if (!info) return -1;
  try {
    std::memset(info, 0, sizeof *info);
    WmiQuery wmi(*CurrentSources().files);
    BIOS_INFO_TYPE_0 bios;
    // A failed BIOS read returns -1 with the record already zeroed.
    if (!SmbiosTable::Instance().ReadBiosInfo(wmi, bios)) return -1;
    CopyField(info->vendor, sizeof info->vendor, RuntimeWideConversion(bios.vendor));
    CopyField(info->version, sizeof info->version, RuntimeWideConversion(bios.version));
    CopyField(info->releaseDate, sizeof info->releaseDate, RuntimeWideConversion(bios.releaseDate));
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetMemoryInfo(tagMemoryInfo* modules, std::uint32_t capacity) {
  try {
    HardwareSources& sources = CurrentSources();
    WmiQuery wmi(*sources.files);
    MemoryModuleList list(*sources.spd, HardwareProfile(sources.hostFolder), wmi);
    // The modules are collected before the capacity check; too small a capacity returns -2 with
    // nothing written, e.g. 2 modules with capacity 1. A null array is accepted only when there
    // are no modules.
    if (capacity < static_cast<std::uint32_t>(list.count)) return -2;
    if (list.count > 0 && !modules) return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(list.count); ++i) {
      tagMemoryInfo& m = modules[i];
      std::memset(&m, 0, sizeof m);
      // The list keeps parallel vectors, all indexed by the same i.
      CopyField(m.deviceLocator, sizeof m.deviceLocator, list.locators[i]);
      CopyField(m.manufacturer, sizeof m.manufacturer, list.manufacturers[i]);
      m.sizeMb = list.sizes[i];
      CopyField(m.serialNumber, sizeof m.serialNumber, list.serialNumbers[i]);
      CopyField(m.partNumber, sizeof m.partNumber, list.partNumbers[i]);
      m.speedMhz = list.speeds[i];
      CopyField(m.memoryType, sizeof m.memoryType, list.types[i]);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

// Returns the address of the shared disk list; the host does not own it.
void* GetDiskInfo() { return &DiskList::Instance(); }

// Ignores its argument, writes nothing and reports success.
int GetGraphicsInfo(void*) { return 0; }

int GetVGAMonitorInfo(tagMonitorInfo* info) {
  if (!info) return -1;
  try {
    MonitorList monitors(*CurrentSources().files);
    std::memset(info, 0, sizeof *info);
    // Only the first monitor is copied; empty and leftZero stay zero, as does the whole record
    // when no monitor is found, which still returns 0.
    if (monitors.count >= 1 && !monitors.names.empty()) {
      CopyField(info->manufacturerId, sizeof info->manufacturerId, monitors.manufacturers[0]);
      CopyField(info->manufactureDate, sizeof info->manufactureDate, monitors.dates[0]);
      CopyField(info->productCode, sizeof info->productCode, monitors.productCodes[0]);
      CopyField(info->serialNumber, sizeof info->serialNumber, monitors.serialNumbers[0]);
      CopyField(info->screenSize, sizeof info->screenSize, monitors.sizes[0]);
      CopyField(info->gamma, sizeof info->gamma, monitors.gammas[0]);
      CopyField(info->powerSaving, sizeof info->powerSaving, monitors.powerManagement[0]);
      CopyField(info->edidVersion, sizeof info->edidVersion, monitors.versions[0]);
      CopyField(info->signalType, sizeof info->signalType, monitors.signalTypes[0]);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetNetworkInfo(tagNetworkInfo* adapters, std::uint32_t capacity) {
  try {
    FileTree& files = *CurrentSources().files;
    // Without running port I/O the PCI scan is empty, so no adapters pair and 0 returns with
    // nothing written.
    std::vector<NamedAdapter> named = PairAdapters(ScanPciNetwork(files, PortIoRunning()), EnumerateDevices(files));
    // The capacity is checked before any write, and a null array passes only when there are no
    // adapters.
    if (named.size() > capacity) return -2;
    if (!named.empty() && !adapters) return -1;
    for (std::size_t i = 0; i < named.size(); ++i) {
      std::memset(&adapters[i], 0, sizeof adapters[i]);
      adapters[i].vendorId = named[i].vendorId;
      adapters[i].deviceId = named[i].deviceId;
      CopyField(adapters[i].name, sizeof adapters[i].name, named[i].name);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetCameraInfo(tagCameraInfo* cameras, std::uint32_t capacity) {
  try {
    HardwareSources& sources = CurrentSources();
    CameraList list(*sources.files, HardwareProfile(sources.hostFolder));
    if (capacity < static_cast<std::uint32_t>(list.count)) return -2;
    if (list.count > 0 && !cameras) return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(list.count); ++i) {
      std::memset(&cameras[i], 0, sizeof cameras[i]);
      // The ids are hexadecimal text; non-hex text makes stoul throw, giving -1 after earlier
      // entries may already be written, and the cast keeps the low 16 bits.
      cameras[i].vendorId = static_cast<std::uint16_t>(std::stoul(list.vendorIds[i], nullptr, 16));
      cameras[i].productId = static_cast<std::uint16_t>(std::stoul(list.productIds[i], nullptr, 16));
      CopyField(cameras[i].name, sizeof cameras[i].name, list.names[i]);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int GetSensorsInfo(tagSensorsInfo* info) {
  // A null record gives 0; otherwise only the four 32-bit fields get fixed values, and the bytes
  // between them stay the caller's.
  if (!info) return 0;
  info->field0 = 0;
  info->field4 = 0;
  info->field1036 = 45;
  info->field1040 = 0;
  return 0;
}

int SetThreadSensorsStatus(std::int32_t value) {
  // The value is stored before polling, so 0 returns at once while any nonzero value blocks,
  // logging once per kSensorWaitSeconds, until the flag reads 0.
  g_sensorThreadFlag = value;
  // The caller waits until another thread clears the flag.
  while (g_sensorThreadFlag.load() != 0) {
    RigscopeLog::Write("%s", Gbk("DLL:等待读取温度线程终止.").c_str());
    sleep(kSensorWaitSeconds);
  }
  return 1;
}

// Reads the flag without waiting, so another thread can clear it while SetThreadSensorsStatus
// polls.
int GetThreadSensorsStatus() { return g_sensorThreadFlag.load(); }

}  // extern "C"

int GetHardDiskInfo(tagDiskInfo* disks, unsigned int capacity) {
  try {
    DiskList& list = DiskList::Instance();
    // Finding no disk counts as failure here, unlike the other lists, which return 0 for an empty
    // result.
    if (list.CollectDisks(*CurrentSources().disks) == 0) return -1;
    // Capacity is checked before the null test, so a null array with enough capacity still returns
    // -1.
    if (capacity < list.Blocks().size()) return -2;
    if (!disks) return -1;
    for (std::size_t i = 0; i < list.Blocks().size(); ++i) {
      const std::string& block = list.Blocks()[i];
      tagDiskInfo& d = disks[i];
      std::memset(&d, 0, sizeof d);
      // The word ranges are those of the ATA IDENTIFY data: 27–46 model, 10–19 serial number,
      // 23–26 firmware revision.
      CopyField(d.model, sizeof d.model, DiskList::IdentifyText(block, 27, 46));
      CopyField(d.serialNumber, sizeof d.serialNumber, DiskList::IdentifyText(block, 10, 19));
      CopyField(d.firmwareRevision, sizeof d.firmwareRevision, DiskList::IdentifyText(block, 23, 26));
      d.capacityBytes = DiskList::DiskCapacity(block);
      CopyField(d.mediaType, sizeof d.mediaType, DiskList::MediaType(block));
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
