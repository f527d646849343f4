#pragma once

#include <filesystem>
#include <string>

namespace quorvan::updater {

// The installed update step's side of a desktop program's request (platform/UpdaterLaunch.h).
// The request lies in a folder the desktop's users can write, so the updater, run by root from
// the program's own unit, takes nothing from it but the id and the archive's address and name,
// each checked as a plain token, a plain http(s) folder address and a plain file name. What is
// replaced and what the program runs afterwards are fixed by the unit.
struct TInstalledRequest {
  std::string id;
  std::string url;
  std::string archive;

  // Reads and removes the request file: a regular file of at most kUpdaterRequestMaxBytes,
  // opened without following a link or waiting on a pipe. Anything else is removed too (the
  // path unit would start the update again) and refused. False with why when there is no
  // request to take or it names no usable id.
  static bool Take(const std::filesystem::path& file, TInstalledRequest& request, std::string& why);

  // Whether the address and the archive's name are plain; why names the one refused.
  bool Check(std::string& why) const;

  // http:// or https://, a host name or address (IPv6 in brackets), an optional port, and a
  // folder path of letters, digits and -._~%+/ ending in "/", without "." or ".." steps.
  static bool IsPlainUrl(const std::string& url);
  // Letters, digits and "-", at most 64.
  static bool IsRequestId(const std::string& id);
};

}  // namespace quorvan::updater
