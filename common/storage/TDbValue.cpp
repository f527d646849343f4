/*
 * Converts between the text SQLite returns, the numbers the stores bind, and the fixed number and
 * time formats the files use. The parsers accept only a whole, finite number with an optional
 * leading '+', and the OrEmpty forms read empty text as 0. FormatReal and StoredReal round reals
 * to 15 significant digits, and StoreSeconds turns the local clock into the stored second count.
 */
#include "common/storage/TDbValue.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace quorvan::storage {

std::string TDbValue::FormatReal(double value) {
  if (value == 0) return "0";  // also turns -0 into 0
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text(buffer);
  // Exponent form as Delphi writes it: "1E20", "1.5E-7".
  const auto e = text.find('e');
  // "%.15g" prints 1e20 as "1e+20". The exponent's sign and leading zeros are stripped, giving
  // "1E20", and "1.5e-07" becomes "1.5E-7".
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    std::size_t digits = exponent.find_first_not_of("+-");
    digits = exponent.find_first_not_of('0', digits == std::string::npos ? 0 : digits);
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return text;
}

std::string TDbValue::RealText(std::string_view stored) {
  double value = 0;
  // Text that is not a number, such as an empty sum, passes through unchanged; "3.0" becomes "3".
  if (!ToReal(stored, value)) return std::string(stored);
  return FormatReal(value);
}

// A round trip through FormatReal. A value that cannot parse back, such as infinity, is returned
// unchanged.
double TDbValue::StoredReal(double value) {
  double rounded = value;
  return ToReal(FormatReal(value), rounded) ? rounded : value;
}

bool TDbValue::ToInt64(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  std::int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed);
  // end falls short of last when text trails, so "12x" fails, and out-of-range input gives
  // result_out_of_range.
  if (ec != std::errc() || end != last || first == last) return false;
  value = parsed;
  return true;
}

bool TDbValue::ToInt32(std::string_view text, std::int32_t& value) {
  std::int64_t parsed = 0;
  if (!ToInt64(text, parsed)) return false;
  if (parsed < std::numeric_limits<std::int32_t>::min() || parsed > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(parsed);
  return true;
}

bool TDbValue::ToReal(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  double parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed);
  if (ec != std::errc() || end != last || first == last || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool TDbValue::ToInt32OrEmpty(std::string_view text, std::int32_t& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  return ToInt32(text, value);
}

bool TDbValue::ToRealOrEmpty(std::string_view text, double& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  return ToReal(text, value);
}

std::int32_t TDbValue::StoreSeconds(const QDateTime& localNow) {
  constexpr std::int64_t kUtc8OffsetSeconds = 28800;
  // Reads the local wall-clock fields as if they were UTC and subtracts 8 hours. The result
  // depends only on the clock reading, not on the machine's zone.
  const QDateTime asUtc(localNow.date(), localNow.time(), Qt::UTC);
  return static_cast<std::int32_t>(asUtc.toSecsSinceEpoch() - kUtc8OffsetSeconds);
}

}  // namespace quorvan::storage
