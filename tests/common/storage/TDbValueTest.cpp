/*
 * Tests TDbValue's static conversions between stored text and numbers. Reals are printed with at
 * most 15 significant digits, no trailing zeros and an upper-case exponent, e.g. 1/3 gives
 * "0.333333333333333". StoredReal rounds a double the same way, so 0.1+0.2 compares equal to 0.3.
 * ToInt32 takes only a full optional sign and digits within the 32-bit range: 2147483648 is one
 * past the largest value. An empty string is an error for ToInt32 but reads as 0 for
 * ToInt32OrEmpty. ToReal refuses a comma used as the decimal mark.
 */
#include "common/storage/TDbValue.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using quorvan::storage::TDbValue;

namespace {

TEST(DbValueTest, FormatAndParse) {
  const std::vector<std::pair<double, std::string>> reals = {
      {12, "12"}, {12.5, "12.5"}, {0.1, "0.1"}, {-3.25, "-3.25"}, {0, "0"}, {1e20, "1E20"},
      {123456789.12, "123456789.12"}, {1.0 / 3, "0.333333333333333"}};
  for (const auto& [value, text] : reals) EXPECT_EQ(TDbValue::FormatReal(value), text) << value;
  EXPECT_EQ(TDbValue::RealText("12.0"), "12");
  EXPECT_EQ(TDbValue::StoredReal(0.1 + 0.2), 0.3);
  EXPECT_EQ(TDbValue::StoredReal(12.5), 12.5);
  EXPECT_EQ(TDbValue::RealText(""), "");

  struct IntCase {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  for (const IntCase& c : {IntCase{"42", true, 42}, IntCase{"-7", true, -7}, IntCase{"+3", true, 3},
                           IntCase{"", false, 0}, IntCase{"12.0", false, 0}, IntCase{"x", false, 0},
                           IntCase{"2147483648", false, 0}, IntCase{" 1", false, 0}}) {
    // Preset so that the value is checked only where parsing succeeds; failures are not required
    // to leave it unchanged.
    std::int32_t v = -99;
    EXPECT_EQ(TDbValue::ToInt32(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  std::int32_t v = -1;
  EXPECT_TRUE(TDbValue::ToInt32OrEmpty("", v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(TDbValue::ToInt32OrEmpty("a", v));
  double d = 0;
  EXPECT_TRUE(TDbValue::ToReal("12.0", d));
  EXPECT_EQ(d, 12.0);
  EXPECT_FALSE(TDbValue::ToReal("1,5", d));
}

}  // namespace
