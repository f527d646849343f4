#pragma once

#include <cstdint>
#include <string>

namespace quorvan::core {

// What the window's link reports read and where they go. Every member is required, so an
// input of the reports cannot be left unwired (an unwired one used to read as a silent 0).
// Threads: called on the main thread by TLinkStatusTimers.
class ILinkStatusSource {
 public:
  virtual ~ILinkStatusSource() = default;
  virtual bool IsVoiceLinked() const = 0;
  // The billing interface's link state (1: linked) and its database flag (1: connected).
  virtual std::int32_t BillingLinkState() const = 0;
  virtual std::int32_t BillingDatabaseFlag() const = 0;
  // Consecutive on-line seat lists of the billing interface that did not arrive complete.
  virtual std::int32_t ProtectFailCount() const = 0;
  // The music library scan: 0 idle, 1 requested or running.
  virtual std::int32_t MusicScanState() const = 0;
  virtual void SendToConsoles(const std::string& packet) = 0;
  // One datagram to the configuration tool's status port on this computer.
  virtual void SendToControl(const std::string& json) = 0;
  virtual void LogLine(int level, const std::string& source, const std::string& text) = 0;
};

}  // namespace quorvan::core
