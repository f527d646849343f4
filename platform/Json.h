#pragma once

#include <jsoncpp/json/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvan::platform {

// JSON with the original library's output rules: no indentation; inside texts only '"', '\'
// and '/' escaped (as \" \\ \/), plus control characters as \uXXXX; every other character
// (Chinese included) as it is; integers in decimal; reals with up to 15 significant digits,
// a whole real with a trailing point ("12."). Texts are UTF-8.

// Writes a value; object members come in the value's own (sorted) order.
std::string JsonWrite(const Json::Value& value);

// Writes one text as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

// Reads JSON text, also accepting texts in single quotes. Returns false and sets error
// (when given) on malformed input; never throws.
bool JsonRead(std::string_view text, Json::Value& out, std::string* error = nullptr);

// Builds an object whose members keep the order in which they were added, for texts whose
// key order is part of the format.
class JsonObjectWriter {
 public:
  JsonObjectWriter& add(std::string_view key, std::string_view text);
  JsonObjectWriter& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
  JsonObjectWriter& add(std::string_view key, const std::string& text) { return add(key, std::string_view(text)); }
  JsonObjectWriter& add(std::string_view key, std::int64_t number);
  // Any other integer type (int, unsigned, qint64...) without ambiguity.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JsonObjectWriter& add(std::string_view key, T number) {
    return add(key, static_cast<std::int64_t>(number));
  }
  // Without these a real or a Boolean would quietly convert to an integer.
  JsonObjectWriter& add(std::string_view key, double number) { return addReal(key, number); }
  JsonObjectWriter& add(std::string_view key, bool value) { return addBool(key, value); }
  JsonObjectWriter& addReal(std::string_view key, double number);
  JsonObjectWriter& addBool(std::string_view key, bool value);
  JsonObjectWriter& addNull(std::string_view key);
  // Inserts already-written JSON (an object or array from another writer) as the member's value.
  JsonObjectWriter& addRaw(std::string_view key, std::string_view json);
  JsonObjectWriter& add(std::string_view key, const Json::Value& value);
  std::string str() const;

 private:
  void key(std::string_view key);
  std::string m_body;
};

// Builds an array in the order of the calls.
class JsonArrayWriter {
 public:
  JsonArrayWriter& add(std::string_view text);
  JsonArrayWriter& add(const char* text) { return add(std::string_view(text)); }
  JsonArrayWriter& add(const std::string& text) { return add(std::string_view(text)); }
  JsonArrayWriter& add(std::int64_t number);
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JsonArrayWriter& add(T number) {
    return add(static_cast<std::int64_t>(number));
  }
  JsonArrayWriter& addReal(double number);
  JsonArrayWriter& add(double number) { return addReal(number); }
  JsonArrayWriter& add(bool value);
  JsonArrayWriter& addRaw(std::string_view json);
  JsonArrayWriter& add(const Json::Value& value);
  std::size_t size() const { return m_count; }
  std::string str() const;

 private:
  void next();
  std::string m_body;
  std::size_t m_count = 0;
};

}  // namespace quorvan::platform
