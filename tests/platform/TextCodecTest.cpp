#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace qp = quorvan::platform;

namespace {

// "网吧" (internet cafe) and "中文" in GBK.
const std::string kCafeGbk = "\xCD\xF8\xB0\xC9";
const std::string kCafeUtf8 = "\xE7\xBD\x91\xE5\x90\xA7";

TEST(TextCodecTest, RoundTripsChineseAndAscii) {
  const std::string utf8 = "PC01 " + kCafeUtf8 + " \xE4\xB8\xAD\xE6\x96\x87!";
  const std::string gbk = qp::Utf8ToGbk(utf8);
  EXPECT_EQ(gbk, "PC01 " + kCafeGbk + " \xD6\xD0\xCE\xC4!");
  EXPECT_TRUE(qp::IsValidGbk(gbk));
  EXPECT_EQ(qp::GbkToUtf8(gbk), utf8);
  EXPECT_EQ(qp::GbkToUtf8(""), "");
  EXPECT_EQ(qp::Utf8ToGbk(""), "");
}

TEST(TextCodecTest, LongTextCrossesConverterChunks) {
  std::string utf8;
  for (int i = 0; i < 3000; ++i) utf8 += kCafeUtf8 + "a";
  const std::string gbk = qp::Utf8ToGbk(utf8);
  EXPECT_EQ(gbk.size(), 3000u * 5);
  EXPECT_EQ(qp::GbkToUtf8(gbk), utf8);
}

TEST(TextCodecTest, InvalidInputIsReplacedNotThrown) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    std::string gbk;
    std::string utf8;
  };
  const Row rows[] = {
      {"a\xFF" "b", "a" + fffd + "b"},            // never a GBK byte
      {"ab\xCD", "ab" + fffd},                    // lead byte cut off at the end
      {"\xCD" "1x", fffd + "1x"},                 // lead byte with a bad trail keeps the trail
      {"\x80", "\xE2\x82\xAC"},                   // euro sign of code page 936
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qp::GbkToUtf8(row.gbk), row.utf8) << row.gbk;
  }
  EXPECT_FALSE(qp::IsValidGbk("a\xFF"));
  EXPECT_FALSE(qp::IsValidGbk("ab\xCD"));
  EXPECT_FALSE(qp::IsValidGbk("\xCD\x7F"));
  EXPECT_TRUE(qp::IsValidGbk(kCafeGbk + "\\@["));

  // Broken UTF-8 and characters GBK lacks become one '?' each.
  EXPECT_EQ(qp::Utf8ToGbk("a\xFF" "b"), "a?b");
  EXPECT_EQ(qp::Utf8ToGbk("a\xE7\xBD"), "a?");
  EXPECT_EQ(qp::Utf8ToGbk("x\xF0\x9F\x98\x80y"), "x?y");  // an emoji
}

TEST(TextCodecTest, CutsOnCharacterBoundaries) {
  // "网" + "\" + "吧": the trail byte of 0x815C looks like a backslash.
  const std::string mixed = "a" + kCafeGbk + "\x81\x5C" "b";
  struct Row {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Row rows[] = {
      {kCafeGbk, 0, ""},
      {kCafeGbk, 1, ""},
      {kCafeGbk, 2, "\xCD\xF8"},
      {kCafeGbk, 3, "\xCD\xF8"},
      {kCafeGbk, 4, kCafeGbk},
      {kCafeGbk, 40, kCafeGbk},
      {mixed, 2, "a"},
      {mixed, 5, "a" + kCafeGbk},
      {mixed, 6, "a" + kCafeGbk},
      {mixed, 7, "a" + kCafeGbk + "\x81\x5C"},
      {"ab\xFF" "cd", 3, "ab\xFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qp::CutGbk(row.text, row.max), row.expected) << "max " << row.max;
  }
  EXPECT_EQ(qp::Utf8ToGbkCut("A" + kCafeUtf8, 4), "A\xCD\xF8");
}

}  // namespace
