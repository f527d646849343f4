#pragma once

#include <string>

namespace quorvan::core {

// The core service's update request: read at start-up, filled by the web synchronisation's
// version check and used by the self-update. Owned by the window; written only on the main thread.
struct TUpdateInfo {
  std::string ownVersion;   // version text of the running program
  std::string newVersion;   // version offered by the web service
  std::string baseUrl;      // update-folder URL
  std::string fileName;     // archive file name
  bool isUpdate = true;     // false for the one run that follows a failed update
};

}  // namespace quorvan::core
