/*
 * Checks HardwareProfile's Substitute and Lookup over a profile file written into the fixture host
 * folder, along with the GBK and wide-text helpers. Text enters the code as GBK through Gbk() and
 * leaves through Utf8FromGbk(), so every expectation stays in UTF-8.
 */
#include "Hardware/HardwareProfile.h"
#include "Hardware/TextHelpers.h"
#include "HardwareFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvan::hardware {
namespace {

using test::ScopedSources;

TEST(HardwareProfileTest, SubstitutionFollowsTheOrderedRule) {
  struct Case {
    const char* name;
    const char* profile;  // [CPU] section body
    const char* text;
    const char* expected;
  };
  // After a replacement, the search resumes one character past the inserted value. With a=b, "aa"
  // becomes "ba" and the next search starts at index 2, so the second a stays. With a=bb, each
  // blank-separated a in "x a a a" is still found.
  const Case cases[] = {
      {"chained entries apply in order", "Intel(R) Core(TM)=酷睿\n酷睿 i5=酷睿i5\n",
       "Intel(R) Core(TM) i5-2400 CPU", "酷睿i5-2400 CPU"},
      {"value holding its key stops after one", "AMD=AMD Inc\n", "AMD AMD", "AMD Inc AMD"},
      {"occurrence right after the value stays", "a=b\n", "aa", "ba"},
      {"later occurrences past the value are replaced", "a=bb\n", "x a a a", "x bb bb bb"},
      {"keys are case-sensitive", "intel=INTEL\n", "Intel Core", "Intel Core"},
      {"empty key inserts once at the front", "=新\n", "Core", "新Core"},
      {"value may hold =", "Core=C=1\n", "Core i5", "C=1 i5"},
      {"line without = is skipped", "garbage\nCore=Kern\n", "Core", "Kern"},
      {"comment lines are skipped", ";Core=X\n", "Core", "Core"},
  };
  for (const Case& c : cases) {
    ScopedSources scope;
    // A [BIOS] section with its own Core key follows, so a case that yields "wrong section" shows
    // that a lookup crossed sections.
    scope.writeProfile(std::string("[CPU]\n") + c.profile + "[BIOS]\nCore=wrong section\n");
    HardwareProfile profile(scope.sources().hostFolder);
    EXPECT_EQ(Utf8FromGbk(profile.Substitute("CPU", Gbk(c.text))), c.expected) << c.name;
  }
}

TEST(HardwareProfileTest, SectionNamesIgnoreCaseAndMissingFileChangesNothing) {
  ScopedSources scope;
  HardwareProfile profile(scope.sources().hostFolder);
  EXPECT_EQ(profile.Substitute("CPU", "Intel"), "Intel");
  EXPECT_EQ(profile.Lookup("JEDECID", "CE", 4096), "");

  // The profile object was built before this file existed, yet it sees the file, so the file is
  // read on each call. Section names and Lookup keys match without regard to case here, unlike
  // Substitute keys, and blanks around = are trimmed.
  scope.writeProfile("[cpu]\nIntel=英特尔\n[jedecid]\nce = Samsung\n7F98=Kingston\n[CAMERA_VID_PID]\n046D-0825=罗技C270\n");
  EXPECT_EQ(Utf8FromGbk(profile.Substitute("CPU", "Intel")), "英特尔");
  EXPECT_EQ(profile.Lookup("JEDECID", "CE", 4096), "Samsung");
  EXPECT_EQ(profile.Lookup("JedecId", "7f98", 4096), "Kingston");
  EXPECT_EQ(Utf8FromGbk(profile.Lookup("camera_vid_pid", "046d-0825", 260)), "罗技C270");
  EXPECT_EQ(profile.Lookup("JEDECID", "7F7F", 4096), "");
  // A value longer than the caller's buffer is cut to it, never inside a double-byte character.
  EXPECT_EQ(profile.Lookup("CAMERA_VID_PID", "046D-0825", 3), Gbk("罗"));
  // The size counts the terminator. A size of 3 leaves two bytes, one GBK character. A size of 4
  // leaves three bytes, too few for a second character of two bytes.
  EXPECT_EQ(profile.Lookup("CAMERA_VID_PID", "046D-0825", 4), Gbk("罗"));
}

TEST(TextHelpersTest, TrimConvertAndCut) {
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  // Only spaces are trimmed; tabs at the ends stay.
  EXPECT_EQ(TrimBlanks(" \ta b\t "), "\ta b\t");
  // A character GBK lacks becomes a blank; blanks at the ends go.
  EXPECT_EQ(WideToAnsi(L" A\U0001F600B "), "A B");
  EXPECT_EQ(Utf8FromGbk(WideToAnsi(L"内存")), "内存");
  // Unlike WideToAnsi, this round trip keeps the trailing blank.
  EXPECT_EQ(RuntimeWideConversion(WideFromBytes("\xB0\xA1 x ")), "\xB0\xA1 x ");

  char field[8];
  // Filling the buffer with X exposes any write beyond the size given.
  std::memset(field, 'X', sizeof field);
  CopyField(field, 5, Gbk("ab中文"));  // "ab" + a character of two bytes fits 4; the next does not
  EXPECT_STREQ(field, Gbk("ab中").c_str());
  // At most five bytes are written, terminator included, so byte 5 is untouched.
  EXPECT_EQ(field[5], 'X');
  CopyField(field, 4, Gbk("ab中"));
  // Size 4 leaves three bytes, so the two-byte character does not fit after "ab" and is dropped
  // whole.
  EXPECT_STREQ(field, "ab");
}

}  // namespace
}  // namespace quorvan::hardware
