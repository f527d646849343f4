/*
 * Converts bytes to and from standard Base64 text. Encoding maps each 6-bit slice of a three-byte
 * group through kAlphabet and pads a short last group. Decoding drops line breaks and reads whole
 * four-character groups back through valueOf.
 */
#include "common/Base64.h"

#include <cstdint>

namespace quorvan::common {

namespace {

// The '=' sits at index 64, so valueOf('=') equals kPad. Encoding masks every index with 63, so it
// never picks '=' from the table.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kPad = 64;

int valueOf(char c) {
  const auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

char lowByte(int value) {
  return static_cast<char>(static_cast<std::uint32_t>(value) & 0xFF);
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // There are four characters per started group of three: 4 bytes give (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(data[i]) << 16) |
                            (static_cast<unsigned char>(data[i + 1]) << 8) |
                            static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  // rest is 1 or 2. One byte yields two characters and "==", two bytes yield three characters and
  // "=".
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Stored texts may carry a line break every 76 characters.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t g = 0; g + 4 <= clean.size(); g += 4) {
    const int a = valueOf(clean[g]);
    const int b = valueOf(clean[g + 1]);
    const int c = valueOf(clean[g + 2]);
    const int d = valueOf(clean[g + 3]);
    // Example "TWFu": a=19, b=22, c=5, d=46 give 19*4+22/16=77, (22*16+5/4)&0xFF=97 and
    // (5*64+46)&0xFF=110, the bytes "Man". lowByte keeps only the low 8 bits of each sum.
    out += lowByte(a * 4 + b / 16);
    if (c == kPad) break;
    out += lowByte(b * 16 + c / 4);
    if (d == kPad) break;
    out += lowByte(c * 64 + d);
  }
  return out;
}

}  // namespace quorvan::common
