/*
 * Gathers the raw GBK pieces of one tagged billing answer in order and converts them to UTF-8 only
 * when the last piece arrives; Reset arms the join for a tag, and Add drives it one piece at a
 * time.
 */
#include "common/protocol/TPubwinChunkJoin.h"

#include "platform/TextCodec.h"

namespace quorvan::common {

void TPubwinChunkJoin::Reset(std::string tag) {
  m_tag = std::move(tag);
  m_last = 0;
  m_gbk.clear();
  m_text.clear();
}

TPubwinChunkJoin::Step TPubwinChunkJoin::Add(const TPubwinChunkRec& chunk) {
  // m_last starts at 0, so piece 1 must come first, then 2, 3 and so on; a repeated or skipped
  // piece is Ignored and changes nothing.
  if (m_tag.empty() || chunk.tag != m_tag || chunk.pieceNumber != m_last + 1) return Step::Ignored;
  m_last = chunk.pieceNumber;
  // The limit is checked before appending, so the buffer never exceeds kMaxBytes; a failure resets
  // to an empty tag, and every later piece is then Ignored.
  if (chunk.flag == 2 || m_gbk.size() + chunk.pieceGbk.size() > kMaxBytes) {
    Reset(std::string());
    return Step::Failed;
  }
  m_gbk += chunk.pieceGbk;
  // Any flag other than 1 keeps waiting: pieces 1 and 2 with flag 0 return More, and piece 3 with
  // flag 1 returns Complete.
  if (chunk.flag != 1) return Step::More;
  // Joined first: a piece may end inside a two-byte character.
  m_text = platform::GbkToUtf8(m_gbk);
  m_gbk.clear();
  return Step::Complete;
}

}  // namespace quorvan::common
