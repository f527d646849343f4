#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvan::core {

// Decodes a request body sent with "Transfer-Encoding: chunked" as its bytes arrive, in any
// pieces: Feed hands out the data of the chunks and stops after the last chunk and its
// trailer. Chunk extensions and trailer fields are read and dropped. One per request; owned by
// its connection's thread.
class THttpChunkedDecoder {
 public:
  enum class State { Running, Done, Bad };

  // Reads from data; returns how many bytes belong to the body's encoding (the rest is the next
  // request). Each piece of chunk data goes to sink(std::string_view) in order.
  template <typename Sink>
  std::size_t Feed(std::string_view data, Sink&& sink) {
    std::size_t at = 0;
    while (at < data.size() && m_state == State::Running) {
      if (m_phase == Phase::Data) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, data.size() - at));
        sink(data.substr(at, take));
        at += take;
        m_left -= take;
        if (m_left == 0) m_phase = Phase::DataEnd;
        continue;
      }
      step(data[at++]);
    }
    return at;
  }

  State state() const { return m_state; }

 private:
  enum class Phase { Size, Extension, SizeEnd, Data, DataEnd, DataEndLf, TrailerStart, TrailerLine, TrailerEnd };
  // One byte outside chunk data.
  void step(char c);

  State m_state = State::Running;
  Phase m_phase = Phase::Size;
  std::uint64_t m_left = 0;  // the current chunk's size, then its bytes still to come
  int m_digits = 0;
  std::size_t m_trailerBytes = 0;
};

}  // namespace quorvan::core
