#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace quorvan::seat {

// The seat's datagram dispatch: a table from a datagram code to its handler. The shell and the
// member side each put their own codes in; a code nobody put in is ignored.
// Main thread (the transport hands records over before Dispatch is called).
class TSeatDispatch {
 public:
  // param: the header's parameter; packet: the whole record, header included.
  using Handler = std::function<void(std::int32_t param, const std::string& packet)>;

  // A second handler for the same code replaces the first.
  void On(std::uint32_t code, Handler handler);
  // The code as the transport hands it (decimal text; 0 when it is not a number). False when no
  // handler took it.
  bool Dispatch(const std::string& codeText, const std::string& packet) const;
  bool Handles(std::uint32_t code) const { return m_handlers.count(code) != 0; }

 private:
  std::unordered_map<std::uint32_t, Handler> m_handlers;
};

}  // namespace quorvan::seat
