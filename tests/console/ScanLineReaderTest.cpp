#include "console/cashier/TScanLineReader.h"

#include <gtest/gtest.h>

using quorvan::console::TScanLineReader;

namespace {

// Feeds the reads in order and returns the codes joined by "|".
std::string codesOf(TScanLineReader& reader, std::initializer_list<std::string_view> reads) {
  std::string out;
  for (std::string_view read : reads)
    for (const std::string& code : reader.Feed(read)) out += code + "|";
  return out;
}

TEST(ScanLineReader, CodesAreCutAtCrLfWhateverTheReads) {
  struct Case {
    std::initializer_list<std::string_view> reads;
    const char* codes;
    const char* pending;
  };
  const Case cases[] = {
      {{"6901234567892\r\n"}, "6901234567892|", ""},
      {{"111\r\n222\r\n"}, "111|222|", ""},            // two codes in one read, in order
      {{"111\r\n22", "2\r\n"}, "111|222|", ""},        // the rest waits for the next read
      {{"690123\r", "\n"}, "690123|", ""},             // CR and LF apart
      {{"69", "0123\r", "\nabc"}, "690123|", "abc"},
      {{"ab\rc\n\r\n"}, "AB\rC\n|", ""},               // a lone CR or LF is no line end
      {{"\r\n"}, "|", ""},
      {{"no end"}, "", "no end"},
  };
  for (const Case& c : cases) {
    TScanLineReader reader;
    EXPECT_EQ(codesOf(reader, c.reads), c.codes);
    EXPECT_EQ(reader.Pending(), c.pending);
  }
}

TEST(ScanLineReader, EndlessTextIsDroppedAndTheNextCodeStillReads) {
  TScanLineReader reader;
  const std::string noise(1024 * 1024, '7');
  EXPECT_TRUE(reader.Feed(noise).empty());
  EXPECT_LE(reader.Pending().size(), TScanLineReader::kMaxPendingBytes);
  EXPECT_EQ(reader.TakeDropped(), noise.size());
  EXPECT_EQ(reader.TakeDropped(), 0u);
  // A line end that arrives split after the drop still closes the next code.
  EXPECT_TRUE(reader.Feed(std::string(TScanLineReader::kMaxPendingBytes, 'x') + "\r").empty());
  EXPECT_EQ(codesOf(reader, {"\n123\r\n"}), "|123|");
  std::string binary("\x00\xff\x80\r\n", 5);
  EXPECT_EQ(reader.Feed(binary).size(), 1u);
}

}  // namespace
