#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Reads the fields of a packet body at their byte offsets. The caller has checked the body's
// length; texts come back as UTF-8. A length byte larger than its field (bad input) is read
// as the whole field, never past it.
class TBodyReader {
 public:
  explicit TBodyReader(std::string_view body) : m_body(body) {}

  std::uint8_t Byte(std::size_t offset) const;
  std::int16_t Int16(std::size_t offset) const;
  std::int32_t Int32(std::size_t offset) const;
  std::string ShortString(std::size_t offset, std::size_t n) const;
  // The GBK bytes of a ShortString[n], unconverted.
  std::string ShortStringGbk(std::size_t offset, std::size_t n) const;
  // char[n]: the text up to the first zero byte, or all n bytes.
  std::string Chars(std::size_t offset, std::size_t n) const;
  // `count` consecutive ShortString[255] pieces joined into one text.
  std::string Pieces(std::size_t offset, std::size_t count) const;

 private:
  std::string_view m_body;
};

}  // namespace quorvan::common
