/*
 * Collects network adapters from two views of sysfs and pairs them by vendor and device
 * identifier. ScanPciNetwork lists PCI functions of base class 2, but only while port I/O runs.
 * EnumerateDevices walks /sys/class/net, builds an instance identifier for each interface from its
 * modalias or parent PCI function, and names it from pci.ids or usb.ids. PairAdapters joins the
 * two lists, so its output holds only interfaces that have a PCI network function with the same
 * identifiers.
 */
#include "Hardware/NetworkAdapters.h"

#include "Hardware/PciIds.h"

#include <cstdio>
#include <optional>

namespace quorvan::hardware {

namespace {

constexpr const char* kPciDevices = "/sys/bus/pci/devices/";
constexpr const char* kNetClass = "/sys/class/net/";

std::optional<unsigned long> Hex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 16);
  // Empty text, or text that starts with no hexadecimal digit, yields no value, so callers can
  // tell a missing attribute from 0.
  if (end == text.c_str()) return std::nullopt;
  return value;
}

// The hexadecimal number right after a marker, or 0.
std::uint16_t NumberAfter(const std::string& text, const char* marker) {
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  // Digits are read up to the first non-hex character and cut to 16 bits; for example,
  // VEN_1234&DEV_5678 gives 0x1234 after VEN_.
  return static_cast<std::uint16_t>(Hex(text.substr(at + std::char_traits<char>::length(marker))).value_or(0) & 0xFFFF);
}

// A device on a bus of its own (virtio) sits below a PCI function: the deepest PCI address in the
// interface's sysfs path names it.
bool ParentPciFunction(FileTree& tree, const std::string& interface, unsigned& vendor, unsigned& device) {
  std::string path = tree.ReadLink(kNetClass + interface);
  std::string function;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    unsigned d = 0, b = 0, s = 0, f = 0;
    char tail = 0;
    // A part counts only when it is exactly a PCI address, since a trailing character makes sscanf
    // return 5. The last match wins, so in .../pci0000:00/0000:00:03.0/virtio0/net/eth0 the
    // function is 0000:00:03.0.
    if (std::sscanf(part.c_str(), "%4x:%2x:%2x.%1x%c", &d, &b, &s, &f, &tail) == 4) function = part;
    start = end + 1;
  }
  if (function.empty()) return false;
  auto v = Hex(ReadAttribute(tree, kPciDevices + function + "/vendor"));
  auto id = Hex(ReadAttribute(tree, kPciDevices + function + "/device"));
  if (!v || !id) return false;
  vendor = static_cast<unsigned>(*v);
  device = static_cast<unsigned>(*id);
  return true;
}

}  // namespace

std::vector<PciEntry> ScanPciNetwork(FileTree& tree, bool portIoRunning) {
  std::vector<PciEntry> entries;
  if (!portIoRunning) return entries;
  for (const std::string& name : tree.List(kPciDevices)) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4) continue;
    auto vendor = Hex(ReadAttribute(tree, kPciDevices + name + "/vendor"));
    auto id = Hex(ReadAttribute(tree, kPciDevices + name + "/device"));
    auto cls = Hex(ReadAttribute(tree, kPciDevices + name + "/class"));
    // Functions with absent attributes are skipped, as are those with vendor 0xFFFF, the value
    // read for a missing function.
    if (!vendor || !id || !cls || *vendor == 0xFFFF) continue;
    PciEntry entry{static_cast<std::uint16_t>(bus),       static_cast<std::uint16_t>(device),
                   static_cast<std::uint16_t>(function),  static_cast<std::uint16_t>(*vendor),
                   static_cast<std::uint16_t>(*id),       static_cast<std::uint16_t>((*cls >> 16) & 0xFF)};
    // The class attribute holds the base, sub and interface bytes, so 0x020000 has base class 2,
    // the network class.
    if (entry.baseClass == 2) entries.push_back(entry);
  }
  return entries;
}

void ParseInstanceId(const std::string& instanceId, std::uint16_t& vendor, std::uint16_t& device) {
  vendor = NumberAfter(instanceId, "VID_");
  device = NumberAfter(instanceId, "PID_");
  // VID_ and PID_ are read first, and VEN_ and DEV_ override them when present, so both USB and
  // PCI identifiers parse.
  if (instanceId.find("VEN_") != std::string::npos) vendor = NumberAfter(instanceId, "VEN_");
  if (instanceId.find("DEV_") != std::string::npos) device = NumberAfter(instanceId, "DEV_");
}

std::vector<DeviceEntry> EnumerateDevices(FileTree& tree) {
  std::vector<DeviceEntry> entries;
  std::optional<PciIds> pciIds;
  std::optional<PciIds> usbIds;
  for (const std::string& interface : tree.List(kNetClass)) {
    // The modalias names the bus and the identifiers: "pci:v000010ECd00008168..." or
    // "usb:v0BDAp8176d...". Virtual interfaces have no device behind them.
    std::string alias = ReadAttribute(tree, kNetClass + interface + "/device/modalias");
    unsigned vendor = 0, device = 0;
    char instance[64];
    bool usb = false;
    if (std::sscanf(alias.c_str(), "pci:v%8xd%8x", &vendor, &device) == 2) {
      std::snprintf(instance, sizeof instance, "PCI\\VEN_%04X&DEV_%04X", vendor & 0xFFFF, device & 0xFFFF);
    } else if (std::sscanf(alias.c_str(), "usb:v%4xp%4x", &vendor, &device) == 2) {
      std::snprintf(instance, sizeof instance, "USB\\VID_%04X&PID_%04X", vendor & 0xFFFF, device & 0xFFFF);
      usb = true;
    } else if (!ParentPciFunction(tree, interface, vendor, device)) {
      continue;
    } else {
      std::snprintf(instance, sizeof instance, "PCI\\VEN_%04X&DEV_%04X", vendor & 0xFFFF, device & 0xFFFF);
    }
    DeviceEntry entry;
    entry.instanceId = instance;
    ParseInstanceId(entry.instanceId, entry.vendorId, entry.deviceId);
    // Entries are deduplicated by identifier pair only when both identifiers are nonzero; the
    // first interface with a given pair is kept.
    bool duplicate = false;
    for (const DeviceEntry& earlier : entries)
      duplicate |= entry.vendorId != 0 && entry.deviceId != 0 && earlier.vendorId == entry.vendorId &&
                   earlier.deviceId == entry.deviceId;
    if (duplicate) continue;
    std::optional<PciIds>& ids = usb ? usbIds : pciIds;
    // Each identifier database is loaded once, on the first interface of its bus that needs a
    // name.
    if (!ids) ids.emplace(tree, usb ? "usb.ids" : "pci.ids");
    entry.description = ids->DeviceName(entry.vendorId, entry.deviceId);
    entry.friendlyName = interface;
    entries.push_back(entry);
    // Listing stops once kMaxDevices entries are kept.
    if (entries.size() >= kMaxDevices) break;
  }
  return entries;
}

std::vector<NamedAdapter> PairAdapters(const std::vector<PciEntry>& pci, const std::vector<DeviceEntry>& devices) {
  std::vector<NamedAdapter> adapters;
  // Every matching pair yields an adapter, in PCI scan order; the interface name is used when the
  // database gives no description.
  for (const PciEntry& p : pci)
    for (const DeviceEntry& d : devices)
      if (d.vendorId == p.vendorId && d.deviceId == p.deviceId)
        adapters.push_back({p.vendorId, p.deviceId, d.description.empty() ? d.friendlyName : d.description});
  return adapters;
}

}  // namespace quorvan::hardware
