#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::console {

// Cuts what the barcode scanner sends into codes at CR LF. What follows a CR LF waits for the
// next code, and a CR LF split across two reads still ends its code. A code is upper-cased
// (ASCII). Text that never ends is dropped once it passes the limit, so a jammed or wrong device
// cannot grow memory; the caller logs the drop.
class TScanLineReader {
 public:
  static constexpr std::size_t kMaxPendingBytes = 4096;

  // Returns the codes completed by this read, in order.
  std::vector<std::string> Feed(std::string_view bytes);
  // Bytes dropped since the last call, for the log.
  std::size_t TakeDropped();
  void Clear() { m_pending.clear(); }
  const std::string& Pending() const { return m_pending; }

 private:
  std::string m_pending;
  std::size_t m_dropped = 0;
};

}  // namespace quorvan::console
