#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvan::platform {

// The local socket on which a seat client takes the hardware report of its hardware-reporting
// host program (Hardware/QuorvanHardInfo beside the client). It stands in for a message to the
// client's window: a Unix-domain socket in the session's runtime folder, named after the client's
// folder so that the host finds it from its own place and several installations can run side
// by side. Only processes of the client's own user may use it.
//
// The report travels as one GBK text ended by a zero byte (or by the end of the connection).
class HardwareReportSocket {
 public:
  // The socket of the seat client in seatFolder (runtimeFolder empty: the session's).
  static std::filesystem::path PathFor(const std::filesystem::path& seatFolder,
                                       const std::filesystem::path& runtimeFolder = {});
  // Whether the process at the other end of a connected Unix-domain socket runs as our user.
  static bool PeerIsOwnUser(int socketDescriptor);
  // Sends one report to the socket at path; false with why when nobody listens or it failed.
  static bool Send(const std::filesystem::path& path, std::string_view gbkText, int timeoutMs, std::string& why);
};

}  // namespace quorvan::platform
