#pragma once

#include "platform/Json.h"

#include <string>
#include <stdexcept>

namespace quorvan::console {

// Members of the core's and the web service's JSON read leniently: a number may come as text.

// A number or a numeric text as an integer; def otherwise.
inline int JsonInt(const Json::Value& value, int def = 0) {
  if (value.isInt()) return value.asInt();
  // A number outside the integer range is no usable value.
  if (value.isNumeric()) {
    const double d = value.asDouble();
    return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int>(d) : def;
  }
  if (value.isString()) {
    try {
      return std::stoi(value.asString());
    } catch (...) {
    }
  }
  return def;
}

// A number or a numeric text; 0 otherwise.
inline double JsonReal(const Json::Value& value) {
  if (value.isNumeric()) return value.asDouble();
  if (value.isString()) {
    try {
      return std::stod(value.asString());
    } catch (...) {
    }
  }
  return 0.0;
}

// A text, or a number written as text; empty otherwise.
inline std::string JsonText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isIntegral()) return std::to_string(value.asInt64());
  if (value.isNumeric()) return platform::JsonWrite(value);
  return {};
}

}  // namespace quorvan::console
