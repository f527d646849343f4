/*
 * Answers each hardware question from the installed sources, preferring the richest back end and
 * falling back to WMI classes read through a WmiQuery built afresh for the call. The preferred
 * back ends are the SMBIOS table, the SPD-based module list, the disk list, the monitor list and
 * the camera list. When nothing answers, a method returns a fixed text ("NULL", "Unknown",
 * "Generic") or the base class's answer. Processor questions go to a ProcessorIdentity or
 * CpuTopology built over the CPU source on every call, so nothing is cached between calls. Found
 * values are written to RigscopeLog before they are returned.
 */
#include "Hardware/Win32System.h"

#include "Hardware/CPU/intel/cpu_topo/CpuTopology.h"
#include "Hardware/CameraList.h"
#include "Hardware/DiskList.h"
#include "Hardware/MonitorList.h"
#include "Hardware/NetworkAdapters.h"
#include "Hardware/HardwareProfile.h"
#include "Hardware/MemoryModuleList.h"
#include "Hardware/ProcessorIdentity.h"
#include "Hardware/RigscopeLog.h"
#include "Hardware/SmbiosTable.h"
#include "Hardware/TextHelpers.h"
#include "Hardware/WmiQuery.h"

namespace quorvan::hardware {

// Always returns a value-initialized WindowsVersion, so OperatingSystem's fallback names whatever
// WindowsVersionName makes of that.
WindowsVersion Win32System::ReadWindowsVersion() { return WindowsVersion{}; }

std::string Win32System::OperatingSystem() {
  WmiQuery wmi(*m_sources.files);
  WmiQuery::TextMap os;
  // The WMI caption wins only when it is non-empty. The WMI operating-system instance never
  // carries CSDVersion, so the text reads like "Name (Platform / )".
  if (wmi.QueryWmiText("Win32_OperatingSystem", os) && !os["Caption"].empty())
    return os["Caption"] + " (" + Platform() + " / " + os["CSDVersion"] + ")";
  WindowsVersion version = ReadWindowsVersion();
  return WindowsVersionName(version) + " (" + Platform() + " / " + WideToAnsi(version.servicePack) + ")";
}

std::string Win32System::Model() {
  WmiQuery wmi(*m_sources.files);
  WmiQuery::TextMap system;
  // A failed query gives "Unknown". An answer without both fields also gives "Unknown", while one
  // with only a placeholder model gives "Generic" even when the manufacturer is real.
  if (!wmi.QueryWmiText("Win32_ComputerSystem", system)) return "Unknown";
  std::string manufacturer = system["Manufacturer"];
  std::string model = system["Model"];
  if (manufacturer.empty() && model.empty()) return "Unknown";
  const std::string placeholder = "To Be Filled By O.E.M.";
  // A placeholder manufacturer with model "X" leaves a leading blank: " X".
  if (manufacturer.find(placeholder) != std::string::npos) manufacturer.clear();
  if (model.find(placeholder) != std::string::npos) model.clear();
  return model.empty() ? "Generic" : manufacturer + " " + model;
}

std::string Win32System::Motherboard() {
  WmiQuery wmi(*m_sources.files);
  // The record read through the query is preferred whenever it names a manufacturer; its product
  // is appended only when present.
  MotherboardRecord board = MotherboardRecord::Read(wmi);
  if (!board.manufacturer.empty()) {
    RigscopeLog::Write(Gbk("主板信息 制造商:%s 产品名称:%s 序列号:%s 版本号:%s").c_str(), board.manufacturer.c_str(),
                       board.product.c_str(), board.serialNumber.c_str(), board.version.c_str());
    return board.product.empty() ? board.manufacturer : board.manufacturer + " " + board.product;
  }
  // Execute trims the class name, so the trailing blank in the name below does not change the
  // query.
  WmiQuery::TextMap wmiBoard;
  // An answer with neither maker nor product (no board instance) is no answer.
  if (wmi.QueryWmiText("Win32_BaseBoard ", wmiBoard) &&
      !(wmiBoard["Manufacturer"].empty() && wmiBoard["Product"].empty())) {
    RigscopeLog::Write(Gbk("CIMV主板信息 制造商:%s 产品名称:%s 序列号:%s 版本号:%s").c_str(),
                       wmiBoard["Manufacturer"].c_str(), wmiBoard["Product"].c_str(), wmiBoard["SerialNumber"].c_str(),
                       wmiBoard["Version"].c_str());
    return wmiBoard["Manufacturer"] + wmiBoard["Product"];
  }
  // Reached when neither the record nor Win32_BaseBoard names a board.
  return "NULL";
}

std::string Win32System::Bios() {
  WmiQuery wmi(*m_sources.files);
  BIOS_INFO_TYPE_0 bios;
  // The SMBIOS type 0 record comes first. Its wide texts are narrowed byte by byte, and an empty
  // vendor falls through to WMI even when the version and date were read.
  if (SmbiosTable::Instance().ReadBiosInfo(wmi, bios)) {
    std::string vendor = RuntimeWideConversion(bios.vendor);
    std::string version = RuntimeWideConversion(bios.version);
    std::string date = RuntimeWideConversion(bios.releaseDate);
    if (!vendor.empty()) {
      RigscopeLog::Write(Gbk("制造商=%s 发布日期=%s 版本=%s ROM大小=%d").c_str(), vendor.c_str(), date.c_str(),
                         version.c_str(), static_cast<int>(bios.romSize));
      return vendor + " " + version + " " + date;
    }
  }
  WmiQuery::TextMap wmiBios;
  // The WMI path orders manufacturer, date, version, while the SMBIOS path orders vendor, version,
  // date. The date here is in WMI form, e.g. "20200115000000.000000+000" for firmware date
  // 01/15/2020.
  if (wmi.QueryWmiText("Win32_BIOS", wmiBios) && !wmiBios["Manufacturer"].empty()) {
    RigscopeLog::Write(Gbk("制造商=%s 发布日期=%s 版本=%s").c_str(), wmiBios["Manufacturer"].c_str(),
                       wmiBios["ReleaseDate"].c_str(), wmiBios["SMBIOSBIOSVersion"].c_str());
    std::string text = wmiBios["Manufacturer"] + " " + wmiBios["ReleaseDate"] + " " + wmiBios["SMBIOSBIOSVersion"];
    RigscopeLog::Write("biosstr=%s", text.c_str());
    return text;
  }
  return "NULL";
}

std::string Win32System::Processor() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).Brand();
}

std::string Win32System::Vendor() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).Vendor();
}

std::string Win32System::ProcessorId() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).Signature();
}

// Counts come straight from the topology over the CPU source, with no WMI fallback.
std::int64_t Win32System::LogicalProcessors() { return CpuTopology(*m_sources.cpu).LogicalProcessors(); }
std::int64_t Win32System::ProcessorCores() { return CpuTopology(*m_sources.cpu).ProcessorCores(); }
std::int64_t Win32System::PhysicalProcessors() { return CpuTopology(*m_sources.cpu).PhysicalProcessors(); }

std::int64_t Win32System::ProcessorFrequency() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).FrequencyHz();
}

std::int64_t Win32System::L1InstructionCache() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).L1InstructionCache();
}

std::int64_t Win32System::L1DataCache() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).L1DataCache();
}

std::int64_t Win32System::L2Cache() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).L2Cache();
}

std::int64_t Win32System::L3Cache() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).L3Cache();
}

std::int64_t Win32System::BusFrequency() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).BusFrequencyHz();
}

std::int64_t Win32System::Simd() {
  WmiQuery wmi(*m_sources.files);
  return ProcessorIdentity(*m_sources.cpu, wmi).Simd();
}

std::string Win32System::MemoryDevice() {
  WmiQuery wmi(*m_sources.files);
  // Modules come from the SPD images, the hardware profile and WMI; a count of zero gives "NULL".
  MemoryModuleList list(*m_sources.spd, HardwareProfile(m_sources.hostFolder), wmi);
  if (list.count == 0) return "NULL";
  std::string text;
  for (std::size_t i = 0; i < static_cast<std::size_t>(list.count); ++i) {
    if (i) text += " / ";
    // The size is shifted right by 10, so 16384 gives "16GB" and anything under 1024 gives "0GB".
    // Entries read like "Maker  Type  8GB  3200MHz", joined by " / ".
    text += list.manufacturers[i] + "  " + list.types[i] + "  " + std::to_string(list.sizes[i] >> 10) + "GB  " +
            std::to_string(list.speeds[i]) + "MHz";
  }
  // Logging runs as a second pass, after the whole text is built.
  for (std::size_t i = 0; i < static_cast<std::size_t>(list.count); ++i)
    RigscopeLog::Write(Gbk("内存信息 制造商:%s 产品ID:%s 序列号:%s 类型:%s 总线速度:%d").c_str(),
                       list.manufacturers[i].c_str(), list.partNumbers[i].c_str(), list.serialNumbers[i].c_str(),
                       list.types[i].c_str(), list.speeds[i]);
  return text;
}

std::string Win32System::Graphics() {
  WmiQuery wmi(*m_sources.files);
  WmiQuery::TextMap text;
  WmiQuery::NumberMap numbers;
  // Both queries must succeed and a name must exist. QueryWmiText merges all controllers into one
  // map, so with several controllers the last one listed supplies the values.
  if (!wmi.QueryWmiText("Win32_VideoController", text) || !wmi.QueryWmiClassNumbers("Win32_VideoController", numbers) ||
      text["Name"].empty())
    return "NULL";
  // AdapterRAM is an unsigned 32-bit count read into a signed field.
  std::uint32_t ram = static_cast<std::uint32_t>(numbers["AdapterRAM"]);
  // Shifting by 20 gives MiB; the clamped maximum 0xFFFFFFFF reads as 4095 MB.
  return text["Name"] + " " + " ( " + std::to_string(ram >> 20) + " MB ) ";
}

std::string Win32System::Disk() {
  DiskList& disks = DiskList::Instance();
  // Disks found directly take precedence. Each entry is its identify text and its capacity in
  // decimal gigabytes, e.g. 500107862016 bytes gives "500GB ", always with a trailing blank.
  if (disks.CollectDisks(*m_sources.disks) > 0) {
    std::string text;
    for (const std::string& block : disks.Blocks())
      text += DiskList::IdentifyText(block, 27, 46) + " " + std::to_string(DiskList::DiskCapacity(block) / 1000000000) +
              "GB ";
    return text;
  }
  WmiQuery wmi(*m_sources.files);
  WmiQuery::TextMap drive;
  // The merged map holds the last drive listed. Size is stored as text, hence atoll; a drive
  // without Size reads as 0GB.
  if (!wmi.QueryWmiText("Win32_DiskDrive", drive) || drive["Caption"].empty()) return "NULL";
  long long bytes = std::atoll(drive["Size"].c_str());
  return drive["Caption"] + " " + std::to_string(bytes / 1000000000) + "GB";
}

std::string Win32System::Display() {
  MonitorList monitors(*m_sources.files);
  // Only the first monitor is reported; with none, the base class answers.
  if (monitors.count < 1 || monitors.names.empty()) return BaseSystem::Display();
  return monitors.manufacturers[0] + monitors.productCodes[0] + " " + monitors.names[0] + " " + " ( " +
         monitors.sizes[0] + " ) ";
}

std::string Win32System::Network() {
  // PCI network functions and enumerated devices are each logged, then paired; the adapter names
  // are joined with "/".
  std::vector<PciEntry> pci = ScanPciNetwork(*m_sources.files, PortIoRunning());
  for (const PciEntry& entry : pci) RigscopeLog::Write("PCI SCAN:VID=%04x,DEVID=%04x", entry.vendorId, entry.deviceId);
  std::vector<DeviceEntry> devices = EnumerateDevices(*m_sources.files);
  for (const DeviceEntry& d : devices)
    RigscopeLog::Write("HID SCAN:VID=%04x,PID=%04x NAME=%s FNAME=%s", d.vendorId, d.deviceId, d.description.c_str(),
                       d.friendlyName.c_str());
  std::string text;
  for (const NamedAdapter& adapter : PairAdapters(pci, devices)) text += (text.empty() ? "" : "/") + adapter.name;
  return text.empty() ? "NULL" : text;
}

std::string Win32System::Camera() {
  CameraList cameras(*m_sources.files, HardwareProfile(m_sources.hostFolder));
  if (cameras.count > 0) {
    std::string text;
    // Camera names are concatenated with no separator.
    for (const std::string& name : cameras.names) text += name;
    return text;
  }
  // Without named cameras, any capture device yields a fixed GBK default-camera label.
  return CountCaptureDevices(*m_sources.files) > 0 ? Gbk("USB默认摄像头") : "NULL";
}

}  // namespace quorvan::hardware
