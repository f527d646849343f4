/*
 * Finds cameras by listing USB devices from sysfs with their vendor and product ids and keeping
 * those the hardware profile names under CAMERA_VID_PID; a separate count reads the kernel's
 * video-capture entries.
 */
#include "Hardware/CameraList.h"

#include <cctype>

namespace quorvan::hardware {

namespace {

constexpr const char* kUsbDevices = "/sys/bus/usb/devices/";
constexpr int kMaxCaptureDrivers = 9;

std::string UpperHex4(const std::string& text) {
  // Only exactly four hex digits pass, upper-cased: "ab1f" gives "AB1F"; anything else gives
  // empty, and ListUsbDevices then skips the device.
  if (text.size() != 4) return {};
  std::string out;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

std::vector<UsbDevice> ListUsbDevices(FileTree& tree) {
  std::vector<UsbDevice> devices;
  for (const std::string& name : tree.List(kUsbDevices)) {
    // "1-1.2" is a device on a port; "usb1" a root hub, "1-1.2:1.0" an interface.
    if (name.compare(0, 3, "usb") == 0 || name.find(':') != std::string::npos) continue;
    std::string vendor = UpperHex4(ReadAttribute(tree, kUsbDevices + name + "/idVendor"));
    std::string product = UpperHex4(ReadAttribute(tree, kUsbDevices + name + "/idProduct"));
    if (vendor.empty() || product.empty()) continue;
    devices.push_back({vendor, product});
  }
  return devices;
}

int CountCaptureDevices(FileTree& tree) {
  int count = 0;
  for (const std::string& name : tree.List("/sys/class/video4linux"))
    if (name.compare(0, 5, "video") == 0 && count < kMaxCaptureDrivers) ++count;
  return count;
}

CameraList::CameraList(FileTree& tree, const HardwareProfile& profile) {
  for (const UsbDevice& device : ListUsbDevices(tree)) {
    // The key is vendor and product joined by a dash, as "ABCD-1234"; the four public fields stay
    // parallel, one entry per named camera.
    std::string name = profile.Lookup("CAMERA_VID_PID", device.vendorId + "-" + device.productId, kNameLookupBytes);
    if (name.empty()) continue;
    ++count;
    names.push_back(name);
    vendorIds.push_back(device.vendorId);
    productIds.push_back(device.productId);
  }
}

}  // namespace quorvan::hardware
