#include "console/cashier/TScanLineReader.h"

#include <cctype>

namespace quorvan::console {

std::vector<std::string> TScanLineReader::Feed(std::string_view bytes) {
  std::vector<std::string> codes;
  // The previous read may have ended between CR and LF, so the search starts one byte back.
  std::size_t from = m_pending.empty() ? 0 : m_pending.size() - 1;
  m_pending.append(bytes);
  for (std::size_t end; (end = m_pending.find("\r\n", from)) != std::string::npos; from = 0) {
    std::string code = m_pending.substr(0, end);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    codes.push_back(std::move(code));
    m_pending.erase(0, end + 2);
  }
  if (m_pending.size() > kMaxPendingBytes) {
    // Keep a trailing CR: it may be the first half of the line end.
    const bool cr = m_pending.back() == '\r';
    m_dropped += m_pending.size() - (cr ? 1 : 0);
    m_pending = cr ? "\r" : "";
  }
  return codes;
}

std::size_t TScanLineReader::TakeDropped() {
  const std::size_t dropped = m_dropped;
  m_dropped = 0;
  return dropped;
}

}  // namespace quorvan::console
