#include "coreservice/activities/UPYT.h"

#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace quorvan::core {
namespace {

TEST(GetPyInitialsTest, TurnsTextIntoInitials) {
  struct Row {
    const char* utf8;
    const char* initials;
  } rows[] = {
      {"中国", "ZG"},
      {"北京", "BJ"},
      {"一", "Y"},
      {"啊", "A"},                    // a reading that starts with a tone-marked vowel
      {"A-ha 2", "A-ha2"},            // the blank dropped, other ASCII kept with its case
      {"!~", "!~"},                   // 33 and 126 are the bounds
      {"\t\r\n", ""},                 // control characters dropped
      {"Ａ、", ""},                   // a full-width letter and the ideographic comma
      {"周杰伦-七里香", "ZJL-QLX"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(GetPyInitials(platform::Utf8ToGbk(r.utf8)), r.initials) << r.utf8;
}

TEST(GetPyInitialsTest, IdeographsWithoutAReadingGiveU) {
  // U+5159 (a measure sign) has no Mandarin reading in the table.
  const std::string gbk = platform::Utf8ToGbk("\xE5\x85\x99");
  ASSERT_NE(gbk, "?");
  EXPECT_EQ(GetPyInitials(gbk), "U");
}

TEST(GetPyInitialsTest, BrokenGbkKeepsWhatCanBeRead) {
  EXPECT_EQ(GetPyInitials(std::string("AB\x81", 3)), "AB");
}

}  // namespace
}  // namespace quorvan::core
