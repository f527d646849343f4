#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QDateTime;

namespace quorvan::storage {

// The reading and number-writing rules shared by every storage operation: values come out of
// SQLite as text and are parsed here; reals are written in the general decimal form.
class TDbValue {
 public:
  // General decimal form with at most 15 significant digits and "." as the point: 12, 12.5, 0.1.
  static std::string FormatReal(double value);
  // A stored value of a column declared exactly REAL, or a computed sum, in the general form
  // ("12.0" -> "12"); NULL ("") stays "". A text that is not a number is returned unchanged.
  static std::string RealText(std::string_view stored);
  // The value a real written into a statement as FormatReal text would store (0.1 + 0.2 is
  // stored as 0.3): what a bound real must be for the row to match the text-built statement.
  static double StoredReal(double value);

  // Decimal int32 (optional sign, digits, nothing else); false when the text does not parse.
  static bool ToInt32(std::string_view text, std::int32_t& value);
  static bool ToInt64(std::string_view text, std::int64_t& value);
  // A decimal real as SQLite writes it; false when the text does not parse.
  static bool ToReal(std::string_view text, double& value);
  // For columns added by an upgrade, whose old rows hold NULL: an empty text reads as 0.
  static bool ToInt32OrEmpty(std::string_view text, std::int32_t& value);
  static bool ToRealOrEmpty(std::string_view text, double& value);

  // A time the storage computes itself: the local date and time counted as seconds since
  // 1970-01-01 00:00 as if it were UTC, minus 28,800 (seconds since 1970 UTC on a UTC+8 machine).
  static std::int32_t StoreSeconds(const QDateTime& localNow);
};

}  // namespace quorvan::storage
