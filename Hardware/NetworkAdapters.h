#pragma once

#include "Hardware/FileTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

// One PCI function.
struct PciEntry {
  std::uint16_t bus = 0;
  std::uint16_t device = 0;
  std::uint16_t function = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint16_t baseClass = 0;
};

// One device of the network class, as the Setup API listed it: on Linux one network interface
// with a device behind it.
struct DeviceEntry {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::string instanceId;    // "PCI\VEN_10EC&DEV_8168" or "USB\VID_0BDA&PID_8176"
  std::string friendlyName;  // the interface's name
  std::string description;   // the device's name from the hwdata id files
};

// The PCI functions of base class 2 (network controllers) in bus order, from sysfs. Like the
// port scan it stands for, it finds nothing unless port I/O is running in the process.
std::vector<PciEntry> ScanPciNetwork(FileTree& tree, bool portIoRunning);

// The network devices (at most kMaxDevices), one per vendor and device pair.
std::vector<DeviceEntry> EnumerateDevices(FileTree& tree);

// Vendor and device from an instance identifier: VID_/PID_, replaced by VEN_/DEV_ where present.
void ParseInstanceId(const std::string& instanceId, std::uint16_t& vendor, std::uint16_t& device);

// The names of the PCI adapters: for each PCI entry, every device entry of the same pair, by its
// description or else its friendly name, with both identifiers.
struct NamedAdapter {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::string name;
};
std::vector<NamedAdapter> PairAdapters(const std::vector<PciEntry>& pci, const std::vector<DeviceEntry>& devices);

inline constexpr std::size_t kMaxDevices = 128;

}  // namespace quorvan::hardware
