#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::core {

// One request of the HTTP interface as the command handlers see it. Texts are UTF-8.
struct THttpCommand {
  std::string method;               // "GET", "HEAD" or "POST"
  std::string rawPath;              // the path as it came on the request line, query cut off
  std::string path;                 // the whole path, percent-decoded
  std::vector<std::string> items;   // path items: [0] empty, [1] first segment, [2] command word
  std::string remoteAddr;           // the caller's IP address
  std::string body;                 // the request body (POST), when it was kept in memory
  // A larger body was written to this file as it arrived (bodyFileBytes long). The handler may
  // rename it away; whatever is left is removed once the request is answered.
  std::filesystem::path bodyFile;
  std::uint64_t bodyFileBytes = 0;

  std::uint64_t BodySize() const { return bodyFile.empty() ? body.size() : bodyFileBytes; }

  // True when the caller is on this machine's loopback address 127.0.0.1.
  bool IsLocalCaller() const {
    return remoteAddr == "127.0.0.1" || remoteAddr == "::ffff:127.0.0.1";
  }
};

}  // namespace quorvan::core
