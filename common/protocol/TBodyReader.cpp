/*
 * Reads fields from a view of the body, which must outlive the reader. Integers are decoded
 * little-endian whatever the host order, and texts are converted from GBK to UTF-8. The asserts
 * only check offsets in builds without NDEBUG, so callers check the body's length first, as the
 * records' Decode methods do.
 */
#include "common/protocol/TBodyReader.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "common/protocol/ByteOrder.h"
#include "common/protocol/TextPieces.h"
#include "platform/TextCodec.h"

namespace quorvan::common {

std::uint8_t TBodyReader::Byte(std::size_t offset) const {
  assert(offset < m_body.size());
  return static_cast<std::uint8_t>(m_body[offset]);
}

std::int16_t TBodyReader::Int16(std::size_t offset) const {
  assert(offset + 2 <= m_body.size());
  return static_cast<std::int16_t>(LoadLe16(m_body, offset));
}

std::int32_t TBodyReader::Int32(std::size_t offset) const {
  assert(offset + 4 <= m_body.size());
  return static_cast<std::int32_t>(LoadLe32(m_body, offset));
}

std::string TBodyReader::ShortString(std::size_t offset, std::size_t n) const {
  return platform::GbkToUtf8(ShortStringGbk(offset, n));
}

std::string TBodyReader::ShortStringGbk(std::size_t offset, std::size_t n) const {
  assert(offset + n + 1 <= m_body.size());
  // A length byte of 200 in a ShortString[100] yields 100 bytes, not 200.
  const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(m_body[offset]), n);
  return std::string(m_body.substr(offset + 1, length));
}

std::string TBodyReader::Chars(std::size_t offset, std::size_t n) const {
  assert(offset + n <= m_body.size());
  std::string_view field = m_body.substr(offset, n);
  const std::size_t zero = field.find('\0');
  if (zero != std::string_view::npos) field = field.substr(0, zero);
  return platform::GbkToUtf8(field);
}

std::string TBodyReader::Pieces(std::size_t offset, std::size_t count) const {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < count; ++i) {
    // Each piece spans kPieceTextBytes + 1 bytes including its length byte. The raw GBK pieces are
    // handed to JoinToUtf8 together rather than converted one by one.
    pieces.push_back(ShortStringGbk(offset + i * (kPieceTextBytes + 1), kPieceTextBytes));
  }
  return TextPieces::JoinToUtf8(pieces);
}

}  // namespace quorvan::common
