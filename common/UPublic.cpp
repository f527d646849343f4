/*
 * Implements the shared helpers declared alongside: text and byte formatting for logs and URLs,
 * comma-list splitting with the daily time-window test built on it, process-wide counters, the
 * wave lists that speak seat names, address lookups and wall-clock conversions. SplitDelimitedText
 * feeds IsInTimeRanges, and SplitPcName and NumberToWavList feed PcNameToWavList. utf8Chars keeps
 * multi-byte characters whole for the wave lists. The two counters are file-level state, each
 * advanced and read only while its own mutex is held, so NewUniqueId and NextSequence64 may be
 * called from any thread. The time conversions add or subtract the fixed cafe offset on wall-clock
 * fields.
 */
#include "common/UPublic.h"

#include "common/ComputerName.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <QString>
#include <QUuid>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace quorvan::common {

namespace {

// The counter restarts after this value, so it never exceeds nine digits and always fits the
// zero-padded ten-digit field.
constexpr std::uint32_t kMaxUniqueCounter = 999'999'999;
// SplitPcName stops collecting digits at this count, so "A12345" gives digits "1234".
constexpr std::size_t kMaxPcDigits = 4;
// Ends every list built by PcNameToWavList.
constexpr const char* kMachineWav = "号机.wav";
// Follows the zone letter in kind 1 lists.
constexpr const char* kZoneWav = "区.wav";

// A byte as two upper-case hex digits after prefix ("%" in addresses, "\\x" in logs, none in dumps).
void appendHex(std::string& out, unsigned char b, std::string_view prefix = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += prefix;
  // High nibble first: byte 0x0A gives "0A".
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// The process-wide counters; each is changed only under its own lock.
std::mutex g_uniqueLock;  // guards g_uniqueCounter; NewUniqueId on any thread
std::uint32_t g_uniqueCounter = 0;
std::mutex g_sequenceLock;  // guards g_sequence; NextSequence64 on any thread
std::uint64_t g_sequence = 0;

// Splits UTF-8 into characters; a byte that begins no valid sequence stands alone.
std::vector<std::string_view> utf8Chars(std::string_view s) {
  std::vector<std::string_view> chars;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    // Lead bytes 0xF0 to 0xF4 claim four bytes, other bytes from 0xE0 up claim three, and 0xC2 to
    // 0xDF claim two. ASCII, stray continuation bytes, 0xC0 and 0xC1 stay single.
    if (lead >= 0xF0 && lead <= 0xF4) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC2 && lead < 0xE0) len = 2;
    if (len > 1) {
      // A sequence cut off by the end of s falls back to one byte, so the loop always advances and
      // never reads past s.
      if (i + len > s.size()) {
        len = 1;
      } else {
        for (std::size_t k = 1; k < len; ++k) {
          // Every trailing byte must be 10xxxxxx; the bytes C3 41 come out as two single-byte
          // pieces.
          if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            len = 1;
            break;
          }
        }
      }
    }
    chars.push_back(s.substr(i, len));
    i += len;
  }
  return chars;
}

// ASCII only: a multi-byte character is never a digit or a letter here.
bool isDigitChar(std::string_view c) {
  return c.size() == 1 && c[0] >= '0' && c[0] <= '9';
}

bool isLetterChar(std::string_view c) {
  return c.size() == 1 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// Reads c[0], so c must not be empty; "b" gives "B.wav".
std::string upperWav(std::string_view c) {
  char ch = c[0];
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return std::string(1, ch) + ".wav";
}

bool parseNumber(std::string_view s, int maxValue, int& out) {
  // One or two characters, all consumed: "7" and "07" pass, while "", "123" and "5x" fail. A
  // leading '-' parses but fails the range check.
  if (s.empty() || s.size() > 2) return false;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size() && out >= 0 && out <= maxValue;
}

// "h:mm" or "h:mm:ss", 24-hour.
bool parseTimeOfDay(std::string_view s, QTime& out) {
  // The first colon ends the hours, and a second one splits minutes from seconds, as in "8:05:30".
  const auto first = s.find(':');
  if (first == std::string_view::npos) return false;
  const auto second = s.find(':', first + 1);
  int h = 0, m = 0, sec = 0;
  if (!parseNumber(s.substr(0, first), 23, h)) return false;
  if (second == std::string_view::npos) {
    if (!parseNumber(s.substr(first + 1), 59, m)) return false;
  } else {
    if (!parseNumber(s.substr(first + 1, second - first - 1), 59, m)) return false;
    // A third colon stays inside the seconds text and stops from_chars early, so "1:2:3:4" fails.
    if (!parseNumber(s.substr(second + 1), 59, sec)) return false;
  }
  out = QTime(h, m, sec);
  return out.isValid();
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool JoinBuffers(std::string& result, std::span<const void* const> buffers, std::span<const std::int32_t> counts) {
  if (buffers.size() != counts.size()) return false;
  // All counts are checked before anything is copied, so a bad entry late in the list leaves
  // result untouched.
  std::size_t total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // A zero count with a null buffer is allowed and adds nothing.
    if (counts[i] < 0 || (counts[i] > 0 && buffers[i] == nullptr)) return false;
    total += static_cast<std::size_t>(counts[i]);
  }
  std::string joined;
  joined.reserve(total);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0) joined.append(static_cast<const char*>(buffers[i]), static_cast<std::size_t>(counts[i]));
  }
  result = std::move(joined);
  return true;
}

std::string BytesToHex(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (char c : data) appendHex(out, static_cast<unsigned char>(c));
  return out;
}

std::string BytesToHexHead(std::string_view data, std::size_t headBytes) {
  // With 10 bytes and headBytes 4, this gives 8 hex digits followed by " (+6 bytes not shown)".
  if (data.size() <= headBytes) return BytesToHex(data);
  return BytesToHex(data.substr(0, headBytes)) + " (+" + std::to_string(data.size() - headBytes) +
         " bytes not shown)";
}

std::string TextHead(std::string_view text, std::size_t headBytes) {
  if (text.size() <= headBytes) return std::string(text);
  // cut indexes the first byte not shown. Example: "aé" (61 C3 A9) with headBytes 2 has a
  // continuation byte at index 2, so cut moves to 1 and the result is "a (+2 bytes not shown)".
  std::size_t cut = headBytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character that was split.
  constexpr std::size_t kMaxUtf8Continuation = 3;
  for (std::size_t back = 0; back < kMaxUtf8Continuation && cut > 0 &&
                             (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + " (+" + std::to_string(text.size() - cut) + " bytes not shown)";
}

std::string CommandOfPath(std::string_view path) {
  // Searching from index 1 skips a leading "/", and the result ends before the third "/". Example:
  // "/Console/LocalLogin/u/p" gives "/Console/LocalLogin".
  const std::size_t second = path.find('/', 1);
  return std::string(second == std::string_view::npos ? path : path.substr(0, path.find('/', second + 1)));
}

std::string PercentEncode(std::string_view text, BlankAs blank) {
  std::string out;
  // Reserves the worst case of three output bytes per input byte.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Only ASCII letters and digits pass. "a b-" gives "a%20b%2D", or "a+b%2D" with BlankAs::Plus.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += ch;
    } else if (c == ' ' && blank == BlankAs::Plus) {
      out += '+';
    } else {
      appendHex(out, c, "%");
    }
  }
  return out;
}

std::string UrlPathText(std::string_view path) {
  constexpr unsigned char kDelete = 0x7F;
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  // Allowing start == size lets a trailing "/" produce a final empty name, so "a/b/" comes back as
  // "a/b/".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    // A GBK name can hold pairs that look like UTF-8: a name that is not UTF-8 as a whole is
    // escaped byte by byte.
    const bool utf8 = platform::IsValidUtf8(name);
    for (const char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      // '%' is escaped so that no reader decodes it as an existing escape, and '#' and '?' would
      // otherwise end the URL path. High bytes are kept only in a name that is valid UTF-8 as a
      // whole.
      if ((c >= 0x80 && !utf8) || c <= ' ' || c == kDelete || c == '%' || c == '#' || c == '?') {
        appendHex(out, c, "%");
      } else {
        out += ch;
      }
    }
    // A "/" is written only where one was read.
    if (end < path.size()) out += '/';
    start = end + 1;
  }
  return out;
}

std::string LogSafeText(std::string_view text) {
  constexpr unsigned char kDelete = 0x7F;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes 0x80 and above are kept, so UTF-8 text passes whole; a line break becomes "\x0A".
    if (b >= 0x20 && b != kDelete) {
      out += c;
      continue;
    }
    appendHex(out, b, "\\x");
  }
  return out;
}

std::string NotLoggedSuffix(std::uint64_t suppressed) {
  // Zero gives an empty string, so callers can append the result unconditionally.
  return suppressed == 0 ? std::string() : " [" + std::to_string(suppressed) + " more not logged]";
}

std::string NewGuidString() {
  // WithBraces gives the braced form, and toUpper makes the hex digits upper case.
  return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
}

bool FindRewardInfoBars(std::string_view reply, std::array<std::size_t, kRewardInfoBars>& bars) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < kRewardInfoBars; ++i) {
    const std::size_t at = reply.find('|', from);
    if (at == std::string_view::npos) return false;
    bars[i] = at;
    // Resuming two past the previous bar means a bar directly after another is not taken as the
    // next separator; that is how an empty field shifts the fields after it.
    from = at + 2;
  }
  // The core writes the reward JSON as it is, bars in its texts included.
  const std::size_t json = bars[kRewardInfoBars - 2] + 1;
  Json::Value ignored;
  for (std::size_t at = bars.back(); at != std::string_view::npos; at = reply.find('|', at + 1)) {
    if (platform::JsonRead(reply.substr(json, at - json), ignored)) {
      bars.back() = at;
      break;
    }
  }
  return true;
}

std::vector<std::string> SplitCommaText(std::string_view text) { return SplitDelimitedText(text, ','); }

std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Any byte up to the blank counts as a blank, control characters included.
  auto blank = [&](std::size_t k) { return static_cast<unsigned char>(text[k]) <= ' '; };
  while (i < n && blank(i)) ++i;
  while (i < n) {
    std::string item;
    // A quoted item runs to its closing quote and keeps delimiters and blanks inside it; an
    // unterminated quote takes the rest of the text.
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != delimiter && !blank(i)) item += text[i++];
    }
    items.push_back(std::move(item));
    while (i < n && blank(i)) ++i;
    // Example: 'a, "b""c",,' gives a, then b"c, then an empty item between the two commas, then an
    // empty last item for the final comma.
    if (i < n && text[i] == delimiter) {
      ++i;
      // Only a delimiter that ends the text leaves an empty last item; blanks after it do not.
      if (i == n) items.emplace_back();
      while (i < n && blank(i)) ++i;
    }
  }
  return items;
}

bool IsInTimeRanges(std::string_view ranges, const QTime& now) {
  if (ranges.empty()) return true;
  struct Window {
    QTime start, end;
  };
  std::vector<Window> windows;
  // Every item is parsed before any window is tested, so one unreadable item makes the result
  // false even when another window matches. Blanks also separate items, so the trimming below only
  // affects quoted items.
  for (const auto& item : SplitCommaText(ranges)) {
    const auto dash = item.find('-');
    if (dash == std::string::npos) return false;
    Window w;
    if (!parseTimeOfDay(trimmed(std::string_view(item).substr(0, dash)), w.start)) return false;
    if (!parseTimeOfDay(trimmed(std::string_view(item).substr(dash + 1)), w.end)) return false;
    windows.push_back(w);
  }
  for (const auto& w : windows) {
    // Example: "22:00-02:00" contains 23:30 (after the start) and 01:00 (before the end), but not
    // 12:00.
    if (w.start <= w.end) {
      if (w.start <= now && now <= w.end) return true;
    } else if (now >= w.start || now <= w.end) {
      // Crosses midnight: the evening half runs to the very end of the day, so the minute
      // before midnight is inside.
      return true;
    }
  }
  return false;
}

bool IsInTimeRanges(std::string_view ranges, const platform::Clock& clock) {
  return IsInTimeRanges(ranges, clock.localNow().time());
}

std::uint32_t UniqueCounterAfter(std::uint32_t counter) {
  // 0 gives 1 and 999,999,999 gives 1 again, so 0 is never issued; a value above the maximum also
  // restarts at 1.
  return counter >= kMaxUniqueCounter ? 1 : counter + 1;
}

std::string FormatUniqueId(std::string_view prefix, const QDateTime& localTime, std::uint32_t counter) {
  char digits[16];
  // %010u zero-pads to ten digits, so 42 gives "0000000042". The 16-byte buffer holds any 32-bit
  // value plus the terminator.
  std::snprintf(digits, sizeof digits, "%010u", counter);
  std::string id(prefix);
  // The timestamp has 17 digits including milliseconds, so an id is the prefix followed by 27
  // digits.
  id += localTime.toString(QStringLiteral("yyyyMMddhhmmsszzz")).toStdString();
  id += digits;
  return id;
}

std::string NewUniqueId(std::string_view prefix, const platform::Clock& clock) {
  // The counter is advanced and read under the lock, so callers within the same millisecond still
  // get different counters.
  std::lock_guard<std::mutex> guard(g_uniqueLock);
  g_uniqueCounter = UniqueCounterAfter(g_uniqueCounter);
  return FormatUniqueId(prefix, clock.localNow(), g_uniqueCounter);
}

std::string NewUniqueId(std::string_view prefix) {
  // Uses the system clock for callers that supply no clock.
  const platform::SystemClock clock;
  return NewUniqueId(prefix, clock);
}

std::uint64_t NextSequence64() {
  std::lock_guard<std::mutex> guard(g_sequenceLock);
  // Pre-increment from 0 makes the first value 1.
  return ++g_sequence;
}

void SplitPcName(std::string_view pcName, std::string_view strip, std::string& prefix, std::string& digits) {
  prefix.clear();
  digits.clear();
  std::string name(pcName);
  if (!strip.empty()) {
    // Matching on QString compares characters rather than bytes, so case-insensitive matching also
    // covers non-ASCII text. Only the first match is removed.
    QString q = QString::fromUtf8(pcName.data(), static_cast<qsizetype>(pcName.size()));
    const QString s = QString::fromUtf8(strip.data(), static_cast<qsizetype>(strip.size()));
    const auto at = q.indexOf(s, 0, Qt::CaseInsensitive);
    if (at >= 0) {
      q.remove(at, s.size());
      name = q.toStdString();
    }
  }
  // Example: "VIP-A0123B" with strip "vip-" gives prefix "A" and digits "0123"; everything after
  // the first digit run is dropped.
  for (const auto c : utf8Chars(name)) {
    if (isDigitChar(c)) {
      digits += c;
      if (digits.size() >= kMaxPcDigits) break;
    } else if (!digits.empty()) {
      break;
    } else {
      prefix += c;
    }
  }
}

bool NumberToWavList(std::string_view number, int mode, std::vector<std::string>& list) {
  try {
    list.clear();
    if (mode != 1) {
      // Each UTF-8 character becomes one file, so "105" gives the file for 1, then "0.wav", then
      // "5.wav".
      for (const auto c : utf8Chars(number)) list.push_back(c == "1" ? std::string("一.wav") : std::string(c) + ".wav");
      return true;
    }
    // Read as a 32-bit integer; anything else counts as 0.
    std::int32_t value = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    if (res.ec != std::errc() || res.ptr != number.data() + number.size()) value = 0;
    static const char* const kPositionWords[] = {nullptr, "十.wav", "百.wav", "千.wav", "万.wav"};
    // For 10 to 99 a leading one is not spoken: 15 gives 十.wav, 5.wav.
    const bool twoDigits = value >= 10 && value <= 99;
    bool previousWasZero = false;
    // Digits are read from the lowest up, and each file is inserted at the front, so the list ends
    // up in reading order. Example: 1005 gives 1.wav, 千.wav, 0.wav, 5.wav.
    for (int i = 0; value > 0; ++i, value /= 10) {
      const int d = value % 10;
      if (d == 0) {
        // A run of zeros inside the number is spoken once; zeros at its end not at all.
        if (!list.empty() && !previousWasZero) list.insert(list.begin(), "0.wav");
        previousWasZero = true;
        continue;
      }
      previousWasZero = false;
      if (i >= 1 && i <= 4) list.insert(list.begin(), kPositionWords[i]);
      if (!(d == 1 && i == 1 && twoDigits)) list.insert(list.begin(), std::to_string(d) + ".wav");
    }
    // Zero, negative values and unreadable text all end here as a single "0.wav".
    if (list.empty()) list.push_back("0.wav");
    return true;
  } catch (...) {
    return false;
  }
}

void PcNameToWavList(std::string_view pcName, int kind, int mode, std::string_view strip,
                     std::vector<std::string>& list) {
  std::string prefix, digits;
  SplitPcName(pcName, strip, prefix, digits);
  std::vector<std::string> numberList;
  // NumberToWavList clears its list, so its output goes to numberList and is then appended,
  // keeping whatever the caller already put in list.
  if (kind == 1) {
    const auto chars = utf8Chars(prefix);
    // Only an ASCII letter at the start of the prefix is spoken. Example, kind 1 and mode 1: "a15"
    // gives A.wav, the zone file, 十.wav, 5.wav, then the machine file.
    if (!chars.empty() && isLetterChar(chars.front())) list.push_back(upperWav(chars.front()));
    list.push_back(kZoneWav);
    NumberToWavList(digits, mode, numberList);
    list.insert(list.end(), numberList.begin(), numberList.end());
  } else if (kind == 2) {
    NumberToWavList(digits, mode, numberList);
    list.insert(list.end(), numberList.begin(), numberList.end());
  } else {
    // This kind reads the name as given, without removing strip, and skips every character that is
    // not an ASCII letter or digit.
    for (const auto c : utf8Chars(pcName)) {
      if (isDigitChar(c) || isLetterChar(c)) list.push_back(upperWav(c));
    }
  }
  list.push_back(kMachineWav);
}

std::string ExtractUrlFileName(std::string_view url) {
  // Example: "d/f.zip" gives "f.zip", and text ending in "/" gives an empty string.
  const auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(url.substr(slash + 1));
}

QDateTime GetMonthStart(std::uint16_t monthsBack, const QDateTime& date) {
  if (!date.isValid()) return {};
  // Stepping back from day 1 avoids month-end clamping. Example: monthsBack 2 from any day in
  // January gives the first of November of the year before.
  const QDate first = QDate(date.date().year(), date.date().month(), 1).addMonths(-static_cast<int>(monthsBack));
  if (!first.isValid()) return {};
  // A UTC input stays UTC; every other time spec, offsets included, becomes local time.
  return QDateTime(first, QTime(0, 0), date.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
}

std::string QuotedText(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

std::string GetLocalComputerName() { return ComputerNameOfHost(GetLocalHostName()); }

namespace {

std::string dottedIp(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) ? std::string(text) : std::string();
}

}  // namespace

std::string GetHostIp(std::string_view hostName) {
  if (hostName.empty()) return {};
  addrinfo hints{};
  // Only IPv4 is requested, and SOCK_STREAM keeps one entry per address instead of one per socket
  // type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo needs a NUL-terminated name, which a string_view does not guarantee.
  const std::string host(hostName);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  std::string ip;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    ip = dottedIp(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (!ip.empty()) break;
  }
  // Freed on every path after a successful lookup.
  freeaddrinfo(found);
  return ip;
}

std::string GetDefaultRouteIp() {
  // A documentation address (192.0.2.0/24): no host has it, so the default route carries it.
  constexpr const char* kOffMachine = "192.0.2.1";
  constexpr std::uint16_t kDiscardPort = 9;
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDiscardPort);
  inet_pton(AF_INET, kOffMachine, &to.sin_addr);
  std::string ip;
  sockaddr_in own{};
  socklen_t ownSize = sizeof own;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) == 0 && own.sin_family == AF_INET &&
      own.sin_addr.s_addr != htonl(INADDR_ANY))
    ip = dottedIp(own.sin_addr);
  ::close(fd);
  return ip;
}

std::string GetFirstInterfaceIp() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string ip;
  // The ip.empty() test stops the walk at the first usable address.
  for (const ifaddrs* a = list; a && ip.empty(); a = a->ifa_next) {
    // An interface can be listed without an address, hence the null check.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const std::string found = dottedIp(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
    if (!IsLoopbackIp(found)) ip = found;
  }
  ::freeifaddrs(list);
  return ip;
}

bool IsLoopbackIp(std::string_view ip) {
  in_addr address{};
  // Only dotted IPv4 text parses, so "::1" and "localhost" count as not loopback.
  if (inet_pton(AF_INET, std::string(ip).c_str(), &address) != 1) return false;
  const std::uint32_t host = ntohl(address.s_addr);
  constexpr std::uint32_t kLoopbackNet = 127;
  return (host >> 24) == kLoopbackNet || host == INADDR_ANY;
}

std::int64_t LocalSecondsAsUtc(const QDateTime& local) {
  // Rebuilding the same fields as UTC stops the machine's zone and daylight saving from shifting
  // the count.
  const QDateTime asUtc(local.date(), local.time(), Qt::UTC);
  const std::int64_t ms = asUtc.toMSecsSinceEpoch();
  // Adding 500 ms and then flooring rounds half up: 1,499 ms gives 1, 1,500 ms gives 2, and -1,500
  // ms gives -1.
  return static_cast<std::int64_t>(std::floor((static_cast<double>(ms) + 500.0) / 1000.0));
}

std::int64_t LocalToUnix(const QDateTime& local) {
  return LocalSecondsAsUtc(local) - kCafeUtcOffsetSeconds;
}

std::int64_t LocalUnixNow(const platform::Clock& clock) {
  return LocalToUnix(clock.localNow());
}

QDateTime UnixToLocal(std::int64_t unixSeconds) {
  // Adds the offset, reads the fields in UTC and relabels them as local, so the fields show the
  // cafe's wall clock whatever the machine's zone. For whole seconds this undoes LocalToUnix.
  const QDateTime wall = QDateTime::fromSecsSinceEpoch(unixSeconds + kCafeUtcOffsetSeconds, Qt::UTC);
  return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

bool IsPlainName(std::string_view name) {
  // ".." is rejected, but "..." and names with inner dots pass.
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Checked byte by byte, so UTF-8 names pass while any control byte fails.
    if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace quorvan::common
