#pragma once

#include "coreservice/http/THttpCommand.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvan::core {

class THttpBodyStore;

// One request's body while it arrives and until its request is answered: in memory while it is
// small, else in a file of the body store (see THttpBodyStore), with the store's room taken for
// it and given back by Release. Owned by its connection; used on its event thread, the
// finished body handed to the handler in the command (which may run on a request thread).
class THttpRequestBody {
 public:
  enum class Status { Ok, Refused, Failed };
  static constexpr std::uint64_t kUnknownLength = UINT64_MAX;

  explicit THttpRequestBody(THttpBodyStore& store) : m_store(store) {}
  ~THttpRequestBody() { Release(); }
  THttpRequestBody(const THttpRequestBody&) = delete;
  THttpRequestBody& operator=(const THttpRequestBody&) = delete;

  // A new body from address of declared bytes (kUnknownLength: chunked). Refused when the
  // store has no room for it; Failed when its file cannot be made.
  Status Begin(std::uint32_t address, std::uint64_t declared);
  // More of the body; Refused when a body of unknown length outgrows the store's room.
  Status Append(std::string_view data);
  // Hands the whole body to cmd: the text, or the file and its size.
  void Finish(THttpCommand& cmd);
  // Drops the body (its file removed unless the handler took it away) and gives back its room.
  void Release();

  std::uint64_t Received() const { return m_received; }
  // Why the last Refused or Failed came (for the log line).
  const std::string& Reason() const { return m_reason; }

 private:
  Status toFile(std::uint64_t bytes);
  Status write(std::string_view data);

  THttpBodyStore& m_store;
  std::uint32_t m_address = 0;
  std::uint64_t m_declared = 0;
  std::uint64_t m_received = 0;
  std::string m_text;
  std::size_t m_memoryTaken = 0;
  std::uint64_t m_fileBytesTaken = 0;
  bool m_uploadTaken = false;
  int m_fd = -1;
  std::filesystem::path m_path;
  std::string m_reason;
};

}  // namespace quorvan::core
