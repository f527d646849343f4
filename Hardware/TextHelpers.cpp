/*
 * Converts text between UTF-8, GBK and wide strings with iconv, trims blanks, and fits GBK text
 * into fixed byte fields without splitting a two-byte character.
 */
#include "Hardware/TextHelpers.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvan::hardware {

namespace {

// One iconv conversion of a whole text; characters that do not convert are replaced one at a time.
std::string Convert(const char* to, const char* from, std::string_view input, std::string_view replacement,
                    std::size_t badInputStep) {
  iconv_t cd = iconv_open(to, from);
  // If the converter cannot be opened, the input comes back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(input);
  std::string out;
  // The chunk is four bytes per input byte plus 16; on E2BIG, the part already converted is kept
  // and iconv continues from where it stopped.
  std::vector<char> buffer(4 * input.size() + 16);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), outPtr);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip the offending character (one UTF-8 sequence or one byte).
    std::size_t skip = badInputStep;
    if (badInputStep == 0) {
      unsigned char lead = static_cast<unsigned char>(*in);
      // The skip width comes from the UTF-8 lead byte: 0xE4 skips 3 bytes, 0xC3 skips 2, and a
      // stray continuation byte skips 1.
      skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    out.append(replacement);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Each UTF-8 character that has no GBK form becomes one space; Utf8FromGbk instead puts U+FFFD for
// each byte that fails to decode.
std::string Gbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8, " ", 0); }

std::string Utf8FromGbk(std::string_view gbk) {
  return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD", 1);
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// Opens a fresh converter for each character, so an unmappable character becomes one space rather
// than ending the conversion. A NUL ends the text, and leading and trailing spaces are trimmed.
std::string WideToAnsi(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) {
    if (c == 0) break;
    std::u32string one(1, static_cast<char32_t>(c));
    iconv_t cd = iconv_open("GBK", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    char in[4];
    std::memcpy(in, one.data(), 4);
    char* inPtr = in;
    std::size_t inLeft = 4;
    char buffer[8];
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || outPtr == buffer)
      out.push_back(' ');
    else
      out.append(buffer, outPtr);
  }
  return TrimBlanks(out);
}

std::string RuntimeWideConversion(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c == 0) break;
    // Code points up to 0xFF are kept as single bytes; higher ones become '?'.
    out.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

std::wstring WideFromBytes(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  // Each byte becomes the wide character of the same value (for example, 0xB0 becomes L'\xB0'); no
  // decoding is done.
  for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::size_t GbkFitLength(std::string_view gbk, std::size_t maxBytes) {
  std::size_t i = 0;
  while (i < gbk.size()) {
    // A byte of 0x81 or higher starts a two-byte character unless it is the last byte; for
    // example, "A" followed by one two-byte character with maxBytes 2 returns 1, so the pair is
    // not split.
    std::size_t width = static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size() ? 2 : 1;
    if (i + width > maxBytes) break;
    i += width;
  }
  return i;
}

void CopyField(char* field, std::size_t fieldBytes, std::string_view text) {
  if (fieldBytes == 0) return;
  // The text is cut at its first NUL, fitted into fieldBytes-1 bytes, and always terminated; for
  // example, a four-byte field holds at most three text bytes.
  std::size_t n = GbkFitLength(text.substr(0, std::min(text.size(), text.find('\0'))), fieldBytes - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace quorvan::hardware
