#pragma once

#include "coreservice/http/THttpResponse.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::core {

// What a connection is sending: an answer's head and text body (one sendmsg for both), or its
// head and a file (sendfile of all that is left, the kernel taking what the send buffer
// allows), or an interim line (100 Continue). Owned by its connection, on its event thread.
class THttpOutput {
 public:
  enum class Result { Done, Blocked, Failed };

  THttpOutput() = default;
  ~THttpOutput() { Clear(); }
  THttpOutput(const THttpOutput&) = delete;
  THttpOutput& operator=(const THttpOutput&) = delete;

  // The answer of res (its body moved out, its file opened here unless it came open). headOnly:
  // HEAD, the length without the body; closing: "Connection: close"; http10: a kept HTTP/1.0
  // connection says "Keep-Alive".
  void StartAnswer(THttpResponse& res, bool headOnly, bool closing, bool http10);
  void StartText(std::string_view text);
  // Sends as much as the socket takes; progressed says whether anything went.
  Result Send(int fd, bool& progressed);
  // Drops what is not sent and frees the buffers.
  void Clear();

 private:
  std::string m_head;
  std::string m_body;
  std::size_t m_sent = 0;  // of m_head and m_body together
  int m_fileFd = -1;
  std::uint64_t m_fileOffset = 0;
  std::uint64_t m_fileLeft = 0;
};

}  // namespace quorvan::core
