#pragma once

#include "platform/Json.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace quorvan::platform {

// Members of JSON from peers and web sites, read leniently: a number may come as text, and a
// member of the wrong type reads as absent. None of these throws, whatever the value holds.

// A number or a numeric text as an integer; def otherwise (also outside the int range).
inline int JsonInt(const Json::Value& value, int def = 0) {
  if (value.isInt()) return value.asInt();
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

// A number or a numeric text; 0 otherwise. The texts "nan" and "inf" are no sum either: they
// would go on into the JSON of a sale, which has no form for them.
inline double JsonReal(const Json::Value& value) {
  if (value.isNumeric()) return value.asDouble();
  if (value.isString()) {
    try {
      const double number = std::stod(value.asString());
      return std::isfinite(number) ? number : 0.0;
    } catch (...) {
    }
  }
  return 0.0;
}

// A text, or a number written as text; empty otherwise.
inline std::string JsonText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isInt64()) return std::to_string(value.asInt64());
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  if (value.isNumeric()) return JsonWrite(value);
  return {};
}

// A member of an object; null when the value is no object or lacks it (indexing a text or an
// array would throw).
inline const Json::Value& JsonMember(const Json::Value& value, const char* key) {
  static const Json::Value kNull;
  if (!value.isObject()) return kNull;
  const Json::Value* member = value.find(key, key + std::char_traits<char>::length(key));
  return member ? *member : kNull;
}

}  // namespace quorvan::platform
