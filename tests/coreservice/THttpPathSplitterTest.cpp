/*
 * Checks THttpPathSplitter against fixed inputs. A table of raw request paths goes through Split,
 * giving whether each path is taken and which items it yields. DecodePath and IsValidUtf8 are then
 * tested on their own. The rows show the rules: a leading slash gives an empty first item, slashes
 * and unquoted blanks separate items, escapes are decoded inside an item so an encoded slash never
 * splits, quotes allow plus as space, and a query is cut off. A bad or short escape, an encoded
 * NUL or bytes that are not UTF-8 make Split refuse the whole path.
 */
#include "coreservice/http/THttpPathSplitter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using quorvan::core::THttpPathSplitter;

namespace {

// One row: name labels the test, ok is what Split must return, and items is compared only when ok
// is true, so refused rows leave it empty.
struct SplitCase {
  const char* name;
  std::string raw;
  bool ok;
  std::vector<std::string> items;
};

// Named in test listings by the row's name, not by its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheItems) {
  const SplitCase& c = GetParam();
  std::vector<std::string> items;
  EXPECT_EQ(THttpPathSplitter::Split(c.raw, items), c.ok) << c.raw;
  // On refusal, whatever Split left in items is not checked, so these tests set no rule for it.
  if (c.ok) {
    EXPECT_EQ(items, c.items) << c.raw;
  }
}

// The last argument names each instance by the row's name field, so names must stay unique and be
// valid test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitTest,
    ::testing::Values(
        SplitCase{"Plain", "/Client/CallHelp/K1/PC01/1", true, {"", "Client", "CallHelp", "K1", "PC01", "1"}},
        SplitCase{"TwoItems", "/Client", true, {"", "Client"}},
        SplitCase{"TrailingSlashAddsEmptyItem", "/Client/image/", true, {"", "Client", "image", ""}},
        SplitCase{"EmptyMiddleItem", "/a//b", true, {"", "a", "", "b"}},
        SplitCase{"QuotedKeepsSpaceAndSlash", "/Console/ReturnCallInfo/1/\"a%20b%2Fc/d\"", true,
                  {"", "Console", "ReturnCallInfo", "1", "a b/c/d"}},
        SplitCase{"DoubledQuoteIsOneQuote", "/x/y/\"say \"\"hi\"\"\"/z", true, {"", "x", "y", "say \"hi\"", "z"}},
        SplitCase{"EncodedQuotes", "/x/y/%22a%22%22b%20c%22", true, {"", "x", "y", "a\"b c"}},
        SplitCase{"PlusIsSpaceOnlyInsideQuotes", "/x/y/a+b/\"c+d\"", true, {"", "x", "y", "a+b", "c d"}},
        SplitCase{"EncodedPlusStaysPlus", "/x/y/\"c%2Bd\"", true, {"", "x", "y", "c+d"}},
        SplitCase{"UnquotedSpaceMakesTwoItems", "/x/y/a b", true, {"", "x", "y", "a", "b"}},
        SplitCase{"EncodedBlankStaysInItem", "/x/y/ad%20min/p%20w%09/%20", true, {"", "x", "y", "ad min", "p w\t", " "}},
        SplitCase{"EncodedSlashStaysInItem", "/x/image/..%2Fsecret", true, {"", "x", "image", "../secret"}},
        SplitCase{"LeadingBlanksSkipped", " \t/x/y", true, {"", "x", "y"}},
        SplitCase{"QueryIsCutOff", "/x/y/z?a=1/2", true, {"", "x", "y", "z"}},
        SplitCase{"ChineseUtf8", "/x/y/\"%E4%B8%AD%E6%96%87\"", true, {"", "x", "y", "\xE4\xB8\xAD\xE6\x96\x87"}},
        SplitCase{"UnterminatedQuoteRunsToEnd", "/x/y/\"a/b", true, {"", "x", "y", "a/b"}},
        SplitCase{"BadEscape", "/x/y/%zz", false, {}},
        SplitCase{"ShortEscape", "/x/y/%4", false, {}},
        SplitCase{"NulEscape", "/x/y/a%00b", false, {}},
        SplitCase{"NotUtf8", "/x/y/%C3%28", false, {}},
        SplitCase{"Gbk", "/x/music/%D6%D0.mp3", false, {}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// DecodePath keeps plus as written, unlike a quoted item in Split, decodes %20 and drops the
// query; an escape with a non-hex digit makes it return false.
TEST(THttpPathSplitter, DecodePathKeepsPlusAndReportsBadEscapes) {
  std::string out;
  EXPECT_TRUE(THttpPathSplitter::DecodePath("/client/music/a+b%20c.mp3?x=1", out));
  EXPECT_EQ(out, "/client/music/a+b c.mp3");
  EXPECT_FALSE(THttpPathSplitter::DecodePath("/a/%G1", out));
}

// The accepted string mixes ASCII with a three-byte and a four-byte sequence; each refused string
// breaks a different UTF-8 rule.
TEST(THttpPathSplitter, Utf8Validation) {
  EXPECT_TRUE(THttpPathSplitter::IsValidUtf8("abc \xE4\xB8\xAD \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8", "\xFF", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(THttpPathSplitter::IsValidUtf8(bad)) << bad;
}

}  // namespace
