#pragma once

#include "Hardware/FileTree.h"
#include "Hardware/HardwareProfile.h"

#include <string>
#include <vector>

namespace quorvan::hardware {

// A connected USB device's identifiers, four upper-case hexadecimal digits each.
struct UsbDevice {
  std::string vendorId;
  std::string productId;
};

// The USB devices on the hubs' ports, from /sys/bus/usb/devices (root hubs and interfaces left
// out), in the order of their bus paths.
std::vector<UsbDevice> ListUsbDevices(FileTree& tree);

// The video-capture devices the kernel offers (/sys/class/video4linux), at most nine counted.
int CountCaptureDevices(FileTree& tree);

// The cameras: USB devices whose CAMERA_VID_PID profile entry has a non-empty name.
class CameraList {
 public:
  CameraList(FileTree& tree, const HardwareProfile& profile);

  int count = 0;
  std::vector<std::string> names;
  std::vector<std::string> vendorIds;
  std::vector<std::string> productIds;

  static constexpr std::size_t kNameLookupBytes = 260;
};

}  // namespace quorvan::hardware
