#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Writes the fields of a fixed-size packet body at their byte offsets. The body starts as
// zero bytes, so every field not set stays zero. Text arguments are UTF-8; on the wire they
// become GBK, cut on a character boundary so that no field ends in half a character.
class TBodyWriter {
 public:
  explicit TBodyWriter(std::size_t size) : m_body(size, '\0') {}

  void Byte(std::size_t offset, std::uint8_t value);
  void Int16(std::size_t offset, std::int16_t value);
  void Int32(std::size_t offset, std::int32_t value);
  // ShortString[n]: a length byte, then up to n bytes of GBK text (n + 1 bytes in all).
  void ShortString(std::size_t offset, std::size_t n, std::string_view utf8);
  // ShortString[n] from text that is GBK already (still cut on a character boundary).
  void ShortStringGbk(std::size_t offset, std::size_t n, std::string_view gbk);
  // char[n]: up to n bytes of GBK text without a length byte, zero after the text.
  void Chars(std::size_t offset, std::size_t n, std::string_view utf8);
  // `count` consecutive ShortString[255] pieces holding one text (256 bytes each).
  void Pieces(std::size_t offset, std::size_t count, std::string_view utf8);

  const std::string& Body() const { return m_body; }
  std::string Take() { return std::move(m_body); }

 private:
  std::string m_body;
};

}  // namespace quorvan::common
