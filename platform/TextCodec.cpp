#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace quorvan::platform {

namespace {

constexpr const char* kGbkCharset = "CP936";
constexpr const char* kUtf8Charset = "UTF-8";
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kChunkBytes = 4096;

// One conversion descriptor per thread and direction: iconv_t keeps shift state and must not be
// shared between threads, and opening one per call is needlessly slow.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns false with in/inLeft at the offending input on an
  // invalid (EILSEQ) or unfinished (EINVAL) sequence. Output is appended to out.
  bool convert(const char*& in, std::size_t& inLeft, std::string& out, int& error) {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[kChunkBytes];
    while (inLeft > 0) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof(buffer);
      char* inPtr = const_cast<char*>(in);
      const std::size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      in = inPtr;
      if (rc == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        error = errno;
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t m_cd;
};

Converter& gbkDecoder() {
  thread_local Converter converter(kUtf8Charset, kGbkCharset);
  return converter;
}

Converter& gbkEncoder() {
  thread_local Converter converter(kGbkCharset, kUtf8Charset);
  return converter;
}

bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Length of the UTF-8 sequence that starts at s (1 for a byte that cannot start one), so that an
// unmappable or broken character is skipped whole.
std::size_t utf8SequenceLength(const char* s, std::size_t left) {
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t n = 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  if (n > left) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  Converter& dec = gbkDecoder();
  if (!dec.valid()) {
    // Without the converter only ASCII can be trusted.
    for (const char c : gbk) {
      if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
      else out.append(kReplacementUtf8);
    }
    return out;
  }
  const char* in = gbk.data();
  std::size_t left = gbk.size();
  while (left > 0) {
    int error = 0;
    if (dec.convert(in, left, out, error)) break;
    out.append(kReplacementUtf8);
    // A lead byte with a bad trail loses only the lead byte: the trail may be a character itself.
    ++in;
    --left;
  }
  return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  Converter& enc = gbkEncoder();
  if (!enc.valid()) {
    for (const char c : utf8) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
  }
  const char* in = utf8.data();
  std::size_t left = utf8.size();
  while (left > 0) {
    int error = 0;
    if (enc.convert(in, left, out, error)) break;
    out.push_back('?');
    if (error == EINVAL) break;  // a character cut off at the end of the text
    const std::size_t skip = utf8SequenceLength(in, left);
    in += skip;
    left -= skip;
  }
  return out;
}

namespace {

// Bytes of the UTF-8 character that begins at text[at]: 1 for ASCII, 2 to 4 for a well-formed
// sequence; 0 when none begins there (a stray or cut sequence, an overlong form, a surrogate, a
// value past U+10FFFF).
std::size_t Utf8CharBytes(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (at + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(text[at + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past the last code point are not UTF-8.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0;
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = Utf8CharBytes(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool IsValidGbk(std::string_view gbk) {
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    const auto c = static_cast<unsigned char>(gbk[i]);
    if (c < 0x80) continue;
    if (c == 0x80) continue;  // the euro sign of code page 936
    if (!isLeadByte(c)) return false;
    if (i + 1 >= gbk.size() || !isTrailByte(static_cast<unsigned char>(gbk[i + 1]))) return false;
    ++i;
  }
  return true;
}

std::string CutGbk(std::string_view gbk, std::size_t maxBytes) {
  if (gbk.size() <= maxBytes) return std::string(gbk);
  // Walk from the start: a trail byte can look like ASCII ('\', '@', '['), so boundaries can only
  // be found from the front.
  std::size_t pos = 0;
  while (pos < maxBytes) {
    const auto c = static_cast<unsigned char>(gbk[pos]);
    std::size_t len = 1;
    if (isLeadByte(c) && pos + 1 < gbk.size() && isTrailByte(static_cast<unsigned char>(gbk[pos + 1]))) len = 2;
    if (pos + len > maxBytes) break;
    pos += len;
  }
  return std::string(gbk.substr(0, pos));
}

std::string Utf8ToGbkCut(std::string_view utf8, std::size_t maxBytes) {
  return CutGbk(Utf8ToGbk(utf8), maxBytes);
}

}  // namespace quorvan::platform
