#pragma once

#include "common/protocol/TPubwinChunkRec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvan::common {

// Joins the pieces of one answer of the billing interface: pieces of another tag or out of turn
// are ignored. An answer that outgrows kMaxBytes is dropped, so a peer that never sends the last
// piece cannot make the buffer grow without end.
class TPubwinChunkJoin {
 public:
  static constexpr std::size_t kMaxBytes = 4u << 20;

  enum class Step { Ignored, More, Complete, Failed };

  // Starts waiting for the answer with this tag (empty: waits for nothing).
  void Reset(std::string tag);
  // Complete: Text() holds the joined answer (UTF-8). Failed: the interface could not answer
  // (flag 2) or the answer was too long; either way the join waits for nothing more.
  Step Add(const TPubwinChunkRec& chunk);

  const std::string& Tag() const { return m_tag; }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_tag;
  std::int32_t m_last = 0;
  std::string m_gbk;
  std::string m_text;
};

}  // namespace quorvan::common
