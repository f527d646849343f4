#pragma once

#include "Hardware/FileTree.h"

#include <string>
#include <vector>

namespace quorvan::hardware {

// The display attached to the machine, from the EDID of the first DRM connector that has one
// (/sys/class/drm/*/edid, the Linux place of the monitor's registry value). At most one monitor.
// Texts are GBK.
class MonitorList {
 public:
  explicit MonitorList(FileTree& tree);

  // Decodes a 128-byte base block into the lists; nothing when the checksum fails.
  void DecodeEdid(const std::string& edid);

  int count = 0;
  std::vector<std::string> versions;
  std::vector<std::string> productCodes;
  std::vector<std::string> names;
  std::vector<std::string> manufacturers;
  std::vector<std::string> dates;
  std::vector<std::string> reserved1;
  std::vector<std::string> serialNumbers;
  std::vector<std::string> reserved2;
  std::vector<std::string> sizes;
  std::vector<std::string> gammas;
  std::vector<std::string> powerManagement;
  std::vector<std::string> signalTypes;

 private:
  bool FindMonitorEdid(FileTree& tree, std::string& edid);
};

}  // namespace quorvan::hardware
