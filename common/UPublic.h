#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QTime>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small helpers shared by every program: packet buffers, hexadecimal dumps, GUID texts, the
// daily time-window test, process-wide unique identifiers, the wave lists that speak numbers
// and seat names, and the cafe's 28,800-second time conversions. All are thread-safe.
namespace quorvan::common {

// Joins counts[i] bytes at buffers[i], in order. False (result untouched) when the two lists
// differ in length, a count is negative, or a buffer with a count above 0 is null.
bool JoinBuffers(std::string& result, std::span<const void* const> buffers,
                 std::span<const std::int32_t> counts);

// Two upper-case hexadecimal digits per byte, no separators.
std::string BytesToHex(std::string_view data);

// The first headBytes bytes as BytesToHex, then " (+N bytes not shown)" when more follow: what a
// log line shows of data it could not read, so a flood cannot make the log grow with it.
std::string BytesToHexHead(std::string_view data, std::size_t headBytes);
// The same for text: at most headBytes bytes of UTF-8 text, cut before a character that would
// not fit whole, then " (+N bytes not shown)" when more follow.
std::string TextHead(std::string_view text, std::size_t headBytes);
// What a rate-limited line adds for the lines it stands for: " [N more not logged]", or empty.
std::string NotLoggedSuffix(std::uint64_t suppressed);

// Text from a peer as one log line: each control character (a line break among them) becomes
// "\x" and two upper-case hexadecimal digits; everything else stays as it is.
std::string LogSafeText(std::string_view text);

// A text for a URL: every byte but ASCII letters and digits as "%" and two upper-case
// hexadecimal digits; a blank as "+" only for a receiver that reads the web's form encoding.
enum class BlankAs { Percent, Plus };
std::string PercentEncode(std::string_view text, BlankAs blank = BlankAs::Percent);

// The command of a request path to the core: its first two parts ("/Console/LocalLogin"), never
// the items after them, which may carry passwords; the whole path when it has no more.
std::string CommandOfPath(std::string_view path);

// A file's path below a served folder as the path of a URL that every reader (a browser, Qt,
// curl, GStreamer) sends back as it stands: "%", "#", "?", blanks, control characters and every
// byte of a name that is not UTF-8 (a GBK name from a Windows archive) as "%" and two upper-case
// hexadecimal digits; UTF-8 text, "/", "+" and the rest as they are.
std::string UrlPathText(std::string_view path);

// A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string NewGuidString();

// Items of a comma text, by the string list's rules: commas or blanks separate, double quotes
// group (a doubled quote inside stands for one), consecutive commas give an empty item, and a
// comma that ends the text gives an empty last item.
std::vector<std::string> SplitCommaText(std::string_view text);
// The same rule with another delimiter (the voice program's "|" lists). Works on UTF-8, where
// no byte of a multi-byte character can be taken for a blank, a quote or an ASCII delimiter.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter);

// The bars that part the core's reward information, "1|sign-ups|seconds|draw time|reward
// JSON|last reward JSON": each looked for from the second character after the one before (every
// field holds at least one character; an empty one shifts the fields after it), the last of them
// the first behind which the reward JSON is whole, so that a bar in one of its texts (a draw's
// title) stays in it. False when there are fewer.
inline constexpr std::size_t kRewardInfoBars = 5;
bool FindRewardInfoBars(std::string_view reply, std::array<std::size_t, kRewardInfoBars>& bars);

// Daily time windows "hh:mm-hh:mm[,...]" (seconds optional). Empty: true. An item that cannot
// be read makes the whole test false. A window whose start is after its end crosses midnight
// and includes every moment from its start to the end of the day.
bool IsInTimeRanges(std::string_view ranges, const QTime& now);
bool IsInTimeRanges(std::string_view ranges, const platform::Clock& clock);

// Prefix + "yyyymmddhhmmsszzz" of the local time + a 10-digit counter that runs 1 to
// 999,999,999 and starts over; the counter is process-wide.
std::string NewUniqueId(std::string_view prefix, const platform::Clock& clock);
std::string NewUniqueId(std::string_view prefix);
// The parts NewUniqueId is made of.
std::uint32_t UniqueCounterAfter(std::uint32_t counter);
std::string FormatUniqueId(std::string_view prefix, const QDateTime& localTime, std::uint32_t counter);

// Process-wide sequence: the first call returns 1.
std::uint64_t NextSequence64();

// Splits a seat name into its leading non-digits and up to 4 digits of its first digit run,
// after removing the first occurrence of strip (ignoring case) when strip is not empty.
void SplitPcName(std::string_view pcName, std::string_view strip, std::string& prefix, std::string& digits);

// The wave files that speak a number: mode 1 as a number (十, 百, 千, 万), any other mode digit
// by digit ("1" spoken as 一). Clears list first. True unless something failed.
bool NumberToWavList(std::string_view number, int mode, std::vector<std::string>& list);

// Appends the wave files that speak a seat name: kind 1 "<letter> 区 <number> 号机", kind 2
// "<number> 号机", any other kind each letter and digit of the name then "号机".
void PcNameToWavList(std::string_view pcName, int kind, int mode, std::string_view strip,
                     std::vector<std::string>& list);

// The text after the last "/"; empty when there is none.
std::string ExtractUrlFileName(std::string_view url);

// 00:00 of the first day of the month monthsBack months before date's month; an invalid
// QDateTime when date is invalid.
QDateTime GetMonthStart(std::uint16_t monthsBack, const QDateTime& date);

// s between double quotes; inner quotes are left as they are.
std::string QuotedText(std::string_view s);

// The machine's short host name in upper case, at most 15 characters.
std::string GetLocalComputerName();

// The first IPv4 address name resolution gives for hostName, dotted; empty on failure.
std::string GetHostIp(std::string_view hostName);
// The IPv4 address this machine sends from on its default route: a datagram socket connected to
// an address off the machine (connecting sends nothing) names it. Empty without such a route.
std::string GetDefaultRouteIp();
// The first IPv4 address of an interface that is up and not the loopback; empty when none is.
std::string GetFirstInterfaceIp();
// Whether an IPv4 address in dotted text is a loopback address (127.0.0.0/8) or 0.0.0.0; false
// for anything else, text that is no address included.
bool IsLoopbackIp(std::string_view ip);

// The cafe runs at UTC+8: "local Unix time" is the local wall-clock time counted as if it were
// UTC, minus 28,800 seconds. These are calendar arithmetic on the wall clock, independent of the
// machine's time zone.
inline constexpr std::int64_t kCafeUtcOffsetSeconds = 28800;
// Seconds since 1970 of the wall-clock time counted as UTC, to the nearest second.
std::int64_t LocalSecondsAsUtc(const QDateTime& local);
// LocalSecondsAsUtc - 28,800.
std::int64_t LocalToUnix(const QDateTime& local);
std::int64_t LocalUnixNow(const platform::Clock& clock);
// The wall-clock time of unixSeconds + 28,800 (the inverse of LocalToUnix), as local time.
QDateTime UnixToLocal(std::int64_t unixSeconds);

// A name taken from outside (a URL, web data, an archive) that may be joined to one of our
// folders: not empty, not "." or "..", no "/", "\\" or control characters.
bool IsPlainName(std::string_view name);

}  // namespace quorvan::common
