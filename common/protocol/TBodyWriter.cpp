/*
 * Writes each field in place into the zero-filled body. Integers are stored little-endian, and
 * texts are converted from UTF-8 to GBK and cut to fit their field.
 */
#include "common/protocol/TBodyWriter.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "common/protocol/ByteOrder.h"
#include "common/protocol/TextPieces.h"
#include "platform/TextCodec.h"

namespace quorvan::common {

void TBodyWriter::Byte(std::size_t offset, std::uint8_t value) {
  assert(offset < m_body.size());
  m_body[offset] = static_cast<char>(value);
}

void TBodyWriter::Int16(std::size_t offset, std::int16_t value) {
  assert(offset + 2 <= m_body.size());
  StoreLe16(m_body, offset, static_cast<std::uint16_t>(value));
}

void TBodyWriter::Int32(std::size_t offset, std::int32_t value) {
  assert(offset + 4 <= m_body.size());
  StoreLe32(m_body, offset, static_cast<std::uint32_t>(value));
}

void TBodyWriter::ShortString(std::size_t offset, std::size_t n, std::string_view utf8) {
  ShortStringGbk(offset, n, platform::Utf8ToGbk(utf8));
}

void TBodyWriter::ShortStringGbk(std::size_t offset, std::size_t n, std::string_view gbk) {
  // n is capped at 255 because the length is stored in a single byte.
  assert(n <= 255 && offset + n + 1 <= m_body.size());
  const std::string text = platform::CutGbk(gbk, n);
  // The length byte records the cut size. For example, a 12-byte text in a ShortString[50] gives
  // 12, and bytes offset + 13 to offset + 50 are then zeroed. replace swaps in exactly text.size()
  // bytes, so the body's size never changes, and a field written twice keeps no old bytes.
  m_body[offset] = static_cast<char>(text.size());
  m_body.replace(offset + 1, text.size(), text);
  std::fill(m_body.begin() + offset + 1 + text.size(), m_body.begin() + offset + 1 + n, '\0');
}

void TBodyWriter::Chars(std::size_t offset, std::size_t n, std::string_view utf8) {
  assert(offset + n <= m_body.size());
  // A text of exactly n bytes leaves no zero byte after it, which TBodyReader::Chars reads back as
  // all n bytes.
  const std::string text = platform::Utf8ToGbkCut(utf8, n);
  m_body.replace(offset, text.size(), text);
  std::fill(m_body.begin() + offset + text.size(), m_body.begin() + offset + n, '\0');
}

void TBodyWriter::Pieces(std::size_t offset, std::size_t count, std::string_view utf8) {
  const std::vector<std::string> pieces = TextPieces::SplitGbk(platform::Utf8ToGbk(utf8), kPieceTextBytes);
  for (std::size_t i = 0; i < count; ++i) {
    // Pieces beyond the end of the split text are written empty, with length byte 0, so unused
    // pieces never keep earlier content.
    ShortStringGbk(offset + i * (kPieceTextBytes + 1), kPieceTextBytes,
                   i < pieces.size() ? std::string_view(pieces[i]) : std::string_view{});
  }
}

}  // namespace quorvan::common
