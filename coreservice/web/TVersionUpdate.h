#pragma once

#include <string>

namespace quorvan::core {

// A newer version found in the web service's update folder (the version check's event).
struct TVersionUpdate {
  std::string version;      // four numbers joined by points
  std::string url;          // the update folder, ending in "/update/"
  std::string fileName;     // the archive's file name
  std::string secondValue;  // the value of the line after the archive's; handed on only
  bool force = false;
};

}  // namespace quorvan::core
