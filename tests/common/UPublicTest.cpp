#include "common/UPublic.h"
#include "common/ComputerName.h"
#include "common/TRateLimit.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace quorvan::common;
using namespace std::string_literals;

QDateTime at(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QTime timeOf(const char* text) {
  return QTime::fromString(QString::fromLatin1(text), QStringLiteral("hh:mm:ss"));
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : " ") + item;
  return out;
}

TEST(UPublicTest, HexHeadShowsABoundedStartAndTheCountLeftOut) {
  EXPECT_EQ(BytesToHexHead("", 4), "");
  EXPECT_EQ(BytesToHexHead("\x01\xab", 4), "01AB");
  EXPECT_EQ(BytesToHexHead("\x01\xab\x02\x03", 4), "01AB0203");
  EXPECT_EQ(BytesToHexHead(std::string(1 << 20, '\xff'), 2), "FFFF (+1048574 bytes not shown)");
}

// A text head never splits a character and says how much was left out.
TEST(UPublicTest, TextHeadCutsWholeCharacters) {
  struct Row {
    std::string text;
    std::size_t head;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcdef", 4, "abcd (+2 bytes not shown)"},
      {"ab中文", 4, "ab (+6 bytes not shown)"},  // 中 is 3 bytes: cut before it
      {"ab中文", 5, "ab中 (+3 bytes not shown)"},
      {std::string(131148, 'x'), 8, "xxxxxxxx (+131140 bytes not shown)"},
      {std::string(8, '\x80'), 4, std::string(1, '\x80') + " (+7 bytes not shown)"},  // junk: bounded back-off
  };
  for (const auto& row : rows) EXPECT_EQ(TextHead(row.text, row.head), row.expected) << row.text.size();
  EXPECT_EQ(NotLoggedSuffix(0), "");
  EXPECT_EQ(NotLoggedSuffix(12), " [12 more not logged]");
}

// A flood of events gives at most the burst of lines per period, each carrying the count left out.
TEST(UPublicTest, RateLimitLetsABurstThroughAndCountsTheRest) {
  TRateLimit limit(std::chrono::hours(1), 2);
  std::uint64_t suppressed = 99;
  EXPECT_TRUE(limit.Hit(suppressed));
  EXPECT_EQ(suppressed, 0u);
  EXPECT_TRUE(limit.Hit(suppressed));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limit.Hit(suppressed));
  EXPECT_EQ(limit.Total(), 1002u);

  TRateLimit fast(std::chrono::milliseconds(0));
  EXPECT_TRUE(fast.Hit(suppressed));
  EXPECT_TRUE(fast.Hit(suppressed));
  EXPECT_EQ(suppressed, 0u);
}

// Each source has its own allowance, so one flooding source never hides another's lines; the
// line after left-out ones carries their count.
TEST(UPublicTest, CountedLogLimitsEachSourceOnItsOwn) {
  std::vector<std::string> lines;
  const auto record = [&](int, std::string_view source, std::string_view text) {
    lines.push_back(std::string(source) + ": " + std::string(text));
  };
  TCountedLog log(record, std::chrono::milliseconds(0), 1);
  log(0, "A", "first");
  log(0, "B", "other");
  EXPECT_EQ(lines, (std::vector<std::string>{"A: first", "B: other"}));
  TCountedLog slow(record, std::chrono::hours(1), 2);
  lines.clear();
  for (int i = 0; i < 1000; ++i) slow(0, "A", "a" + std::to_string(i));
  slow(0, "B", "b");
  EXPECT_EQ(lines, (std::vector<std::string>{"A: a0", "A: a1", "B: b"}));
}

// Counted lines tell every event once: a line for the first of a period, the count of the rest
// with the next due line, or by TakeUntoldLine once the events stopped for a period (or at once
// at the stop); nothing is told twice.
TEST(UPublicTest, CountedLinesTellTheRestOnceTheEventsStop) {
  std::uint64_t left = 99;
  std::uint64_t total = 0;
  std::string line;
  TCountedLines hourly(std::chrono::hours(1), 1);
  EXPECT_TRUE(hourly.Hit(left, total));
  EXPECT_EQ(left, 0u);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(hourly.Hit(left, total));
  EXPECT_EQ(total, 10u);
  // Still coming (within the period): left to the next line, unless the program stops.
  EXPECT_FALSE(hourly.TakeUntoldLine("opened: ", false, line));
  ASSERT_TRUE(hourly.TakeUntoldLine("opened: ", true, line));
  EXPECT_EQ(line, "opened: 9 more not logged (10 in all)");
  EXPECT_FALSE(hourly.TakeUntoldLine("opened: ", true, line));

  // A period of 0: every event is due, and a stop right after has nothing to tell.
  TCountedLines each(std::chrono::milliseconds(0), 1);
  EXPECT_TRUE(each.Hit(left, total));
  EXPECT_TRUE(each.Hit(left, total));
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(each.TakeUntoldLine("x: ", true, line));

  // What was taken is not told again: the next count is only of what came after.
  TCountedLines twoAHour(std::chrono::hours(1), 2);
  for (int i = 0; i < 5; ++i) twoAHour.Hit(left, total);
  ASSERT_TRUE(twoAHour.TakeUntoldLine("c: ", true, line));
  EXPECT_EQ(line, "c: 3 more not logged (5 in all)");
  EXPECT_FALSE(twoAHour.Hit(left, total));
  ASSERT_TRUE(twoAHour.TakeUntoldLine("c: ", true, line));
  EXPECT_EQ(line, "c: 1 more not logged (6 in all)");
}

// Peer text stays on one line: control characters become "\x" and two hexadecimal digits.
TEST(UPublicTest, LogSafeTextEscapesControlCharactersOnly) {
  EXPECT_EQ(LogSafeText("PC01"), "PC01");
  EXPECT_EQ(LogSafeText("a\r\nb\tc\x7F"), "a\\x0D\\x0Ab\\x09c\\x7F");
  EXPECT_EQ(LogSafeText("\xE4\xB8\xAD\\"), "\xE4\xB8\xAD\\");
  EXPECT_EQ(LogSafeText(std::string("\0", 1)), "\\x00");
}

// What a URL reader would take as the end of the path, an escape or no URL at all is escaped;
// UTF-8 text and the rest stay as the library's paths have them.
TEST(UPublicTest, UrlPathTextEscapesWhatReadersWouldNotSendBack) {
  const std::pair<std::string, std::string> rows[] = {
      {"A+B - C#1.mp3", "A+B%20-%20C%231.mp3"},
      {"100% - x%20y?.mp3", "100%25%20-%20x%2520y%3F.mp3"},
      {"网友上传/周杰伦-晴天.mp3", "网友上传/周杰伦-晴天.mp3"},
      {std::string("t\tab\x7F\x01.mp3"), "t%09ab%7F%01.mp3"},
      // Names in GBK (周杰伦 holds DC BD, which alone would pass for UTF-8) or cut UTF-8, each
      // escaped whole beside names in UTF-8.
      {"\xD6\xDC\xBD\xDC\xC2\xD7/\xE4\xB8.mp3", "%D6%DC%BD%DC%C2%D7/%E4%B8.mp3"},
      {"网友上传/\xED\xA0\x80 \xE4\xB8\xAD/", "网友上传/%ED%A0%80%20%E4%B8%AD/"},  // a surrogate is no UTF-8
      {"a&b=c;d,e@f!g'h(i)j*k~l$m", "a&b=c;d,e@f!g'h(i)j*k~l$m"},
  };
  for (const auto& [path, address] : rows) EXPECT_EQ(UrlPathText(path), address) << path;
}

TEST(UPublicTest, IsInTimeRanges) {
  struct Row {
    const char* ranges;
    const char* now;
    bool inside;
  };
  const std::vector<Row> rows = {
      {"", "03:00:00", true},
      {"22:00-02:00", "23:00:00", true},
      {"22:00-02:00", "01:00:00", true},
      {"22:00-02:00", "12:00:00", false},
      {"22:00-02:00", "23:59:30", true},  // the minute before midnight is inside
      {"22:00-02:00", "02:00:00", true},
      {"22:00-02:00", "02:00:01", false},
      {"08:00-00:00", "08:00:00", true},
      {"08:00-00:00", "23:59:59", true},
      {"08:00-00:00", "00:00:00", true},
      {"08:00-00:00", "00:00:01", false},
      {"08:00-00:00", "07:59:59", false},
      {"09:00-12:00,14:00-18:00", "13:00:00", false},
      {"09:00-12:00,14:00-18:00", "15:00:00", true},
      {"09:00-12:00 14:00-18:00", "15:00:00", true},  // blanks separate items too
      {"\"09:00-12:00\",\"14:00:30-18:00\"", "14:00:30", true},
      {"9:00-12:00:00", "12:00:00", true},
      {"not a window", "10:00:00", false},
      {"09:00-12:00,bad", "10:00:00", false},  // one unreadable item spoils the test
      {"09:00", "09:00:00", false},
      {"25:00-26:00", "10:00:00", false},
      {"09:00 - 12:00", "10:00:00", false},
      {"09:00-12:00,", "10:00:00", false},
      {"09:00-12:00, ", "10:00:00", true},  // blanks after the last comma leave no empty item
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsInTimeRanges(row.ranges, timeOf(row.now)), row.inside) << row.ranges << " at " << row.now;
  }
  quorvan::platform::ManualClock clock(at("2024-05-06 23:59:30.000"));
  EXPECT_TRUE(IsInTimeRanges("22:00-02:00", clock));
}

TEST(UPublicTest, SplitCommaText) {
  using Items = std::vector<std::string>;
  const std::vector<std::pair<const char*, Items>> rows = {
      {"", Items{}},
      {"  ", Items{}},
      {"a,b", Items{"a", "b"}},
      {" a  b ", Items{"a", "b"}},
      {"a,,b", Items{"a", "", "b"}},
      {"a,", Items{"a", ""}},
      {"a, ", Items{"a"}},
      {"\"x, y\",\"say \"\"hi\"\"\"", Items{"x, y", "say \"hi\""}},
      {"\"open", Items{"open"}},
  };
  for (const auto& [text, items] : rows) EXPECT_EQ(quorvan::common::SplitCommaText(text), items) << text;
}

TEST(UPublicTest, UniqueIdentifiers) {
  EXPECT_EQ(FormatUniqueId("CHT", at("2024-05-06 07:08:09.010"), 42), "CHT202405060708090100000000042");
  EXPECT_EQ(FormatUniqueId("CHT", at("2024-05-06 07:08:09.010"), 42).size(), 30u);
  EXPECT_EQ(UniqueCounterAfter(0), 1u);
  EXPECT_EQ(UniqueCounterAfter(999'999'998), 999'999'999u);
  EXPECT_EQ(UniqueCounterAfter(999'999'999), 1u);  // the 1,000,000,000th identifier ends in 0000000001

  // Identifiers made at one instant on many threads differ in their counter.
  quorvan::platform::ManualClock clock(at("2024-05-06 07:08:09.010"));
  std::mutex lock;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string id = NewUniqueId("VPS", clock);
        std::lock_guard<std::mutex> guard(lock);
        ids.insert(std::move(id));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ids.size(), 800u);
  for (const auto& id : ids) EXPECT_EQ(id.rfind("VPS20240506070809010", 0), 0u);

  const std::uint64_t a = NextSequence64();
  EXPECT_EQ(NextSequence64(), a + 1);

  const QRegularExpression guid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
  const std::string g1 = NewGuidString();
  EXPECT_TRUE(guid.match(QString::fromStdString(g1)).hasMatch()) << g1;
  EXPECT_NE(g1, NewGuidString());
}

TEST(UPublicTest, NumberToWavList) {
  struct Row {
    const char* number;
    int mode;
    const char* files;  // without ".wav"
  };
  const std::vector<Row> rows = {
      {"5", 1, "5"},         {"10", 1, "十"},          {"15", 1, "十 5"},     {"20", 1, "2 十"},
      {"105", 1, "1 百 0 5"}, {"1005", 1, "1 千 0 5"}, {"110", 1, "1 百 1 十"}, {"1050", 1, "1 千 0 5 十"},
      {"12345", 1, "1 万 2 千 3 百 4 十 5"},
      // A run of zeros inside the number is spoken once.
      {"10005", 1, "1 万 0 5"}, {"20010", 1, "2 万 0 1 十"}, {"10500", 1, "1 万 0 5 百"}, {"30000", 1, "3 万"},
      {"007", 1, "7"},       {"0", 1, "0"},            {"", 1, "0"},           {"abc", 1, "0"},
      {"007", 0, "0 0 7"},   {"121", 0, "一 2 一"},     {"", 0, ""},
  };
  for (const auto& row : rows) {
    std::vector<std::string> list = {"stale"};
    EXPECT_TRUE(NumberToWavList(row.number, row.mode, list));
    std::string expected;
    std::string files = row.files;
    std::vector<std::string> names;
    for (std::size_t s = 0, e; s < files.size(); s = e + 1) {
      e = files.find(' ', s);
      if (e == std::string::npos) e = files.size();
      names.push_back(files.substr(s, e - s) + ".wav");
    }
    EXPECT_EQ(joined(list), joined(names)) << row.number << " mode " << row.mode;
  }
}

TEST(UPublicTest, SeatNames) {
  struct Row {
    const char* pcName;
    const char* strip;
    const char* prefix;
    const char* digits;
    int kind, mode;
    const char* wavs;
  };
  const std::vector<Row> rows = {
      {"A区012B", "", "A区", "012", 1, 1, "A.wav 区.wav 十.wav 2.wav 号机.wav"},
      {"VIP00123", "", "VIP", "0012", 2, 0, "0.wav 0.wav 一.wav 2.wav 号机.wav"},
      {"b-15", "", "b-", "15", 1, 1, "B.wav 区.wav 十.wav 5.wav 号机.wav"},
      {"区15", "", "区", "15", 1, 1, "区.wav 十.wav 5.wav 号机.wav"},
      {"NETBAR-C07", "netbar-", "C", "07", 1, 1, "C.wav 区.wav 7.wav 号机.wav"},
      {"a1b2", "", "a", "1", 3, 1, "A.wav 1.wav B.wav 2.wav 号机.wav"},
      {"PC", "", "PC", "", 2, 1, "0.wav 号机.wav"},
  };
  for (const auto& row : rows) {
    std::string prefix = "x", digits = "y";
    SplitPcName(row.pcName, row.strip, prefix, digits);
    EXPECT_EQ(prefix, row.prefix) << row.pcName;
    EXPECT_EQ(digits, row.digits) << row.pcName;
    std::vector<std::string> list = {"lead.wav"};
    PcNameToWavList(row.pcName, row.kind, row.mode, row.strip, list);
    EXPECT_EQ(joined(list), "lead.wav "s + row.wavs) << row.pcName;
  }
}

TEST(UPublicTest, TextAndBufferHelpers) {
  const char header[] = "\x01\x02\x03\x04";
  const char body[] = "\x00\xff";
  std::string packet = "untouched";
  const void* buffers[] = {header, body};
  const std::int32_t counts[] = {4, 2};
  const std::int32_t threeCounts[] = {4, 2, 1};
  const std::int32_t negative[] = {4, -1};
  EXPECT_FALSE(JoinBuffers(packet, buffers, threeCounts));
  EXPECT_FALSE(JoinBuffers(packet, buffers, negative));
  EXPECT_EQ(packet, "untouched");
  ASSERT_TRUE(JoinBuffers(packet, buffers, counts));
  EXPECT_EQ(packet, "\x01\x02\x03\x04\x00\xff"s);
  EXPECT_EQ(BytesToHex(packet), "0102030400FF");
  EXPECT_EQ(BytesToHex(""), "");

  const std::vector<std::pair<std::string, std::string>> urls = {
      {"http://h/a/b.mp3", "b.mp3"}, {"http://h/a/", ""}, {"no-slash", ""}, {"", ""}};
  for (const auto& [url, name] : urls) EXPECT_EQ(ExtractUrlFileName(url), name) << url;

  EXPECT_EQ(QuotedText("a\"b"), "\"a\"b\"");

  const QDateTime date = at("2024-03-15 13:14:15.000");
  EXPECT_EQ(GetMonthStart(0, date), at("2024-03-01 00:00:00.000"));
  EXPECT_EQ(GetMonthStart(3, date), at("2023-12-01 00:00:00.000"));
  EXPECT_FALSE(GetMonthStart(1, QDateTime()).isValid());

  const std::string name = GetLocalComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(QString::fromStdString(name).toUpper().toStdString(), name);
  // Host names as computer names: the first label, upper case, 15 characters at most.
  struct NameRow {
    const char* host;
    const char* name;
    bool cut;
  };
  const NameRow names[] = {{"cafe-seat-pc-001", "CAFE-SEAT-PC-00", true},
                           {"cafe-seat-pc-002.cafe.lan", "CAFE-SEAT-PC-00", true},
                           {"seat-pc-0000015", "SEAT-PC-0000015", false},
                           {"pc07.cafe.lan", "PC07", false},
                           {"", "", false}};
  for (const NameRow& row : names) {
    bool cut = !row.cut;
    EXPECT_EQ(ComputerNameOfHost(row.host, &cut), row.name) << row.host;
    EXPECT_EQ(cut, row.cut) << row.host;
  }

  EXPECT_EQ(GetHostIp("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(GetHostIp("localhost"), "127.0.0.1");
  EXPECT_EQ(GetHostIp(""), "");
}

TEST(UPublicTest, CafeTimeConversions) {
  struct Row {
    const char* local;
    std::int64_t unix;
  };
  const std::vector<Row> rows = {
      {"1970-01-01 08:00:00.000", 0},
      {"2015-03-01 00:00:00.000", 1425139200},  // the day value of 2015-03-01
      {"2024-05-06 14:03:07.499", 1714975387},
      {"2024-05-06 14:03:07.500", 1714975388},  // to the nearest second
  };
  for (const auto& row : rows) {
    EXPECT_EQ(LocalToUnix(at(row.local)), row.unix) << row.local;
    EXPECT_EQ(LocalSecondsAsUtc(at(row.local)), row.unix + kCafeUtcOffsetSeconds);
  }
  EXPECT_EQ(UnixToLocal(1425139200), at("2015-03-01 00:00:00.000"));
  quorvan::platform::ManualClock clock(at("2015-03-01 00:00:00.000"));
  EXPECT_EQ(LocalUnixNow(clock), 1425139200);
}

}  // namespace
