#pragma once

#include <jsoncpp/json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::webapi {

// One reply of the web service: a JSON object with "status" and "data", read the way every
// program reads it (a status or number may come as a text of digits).
struct TWebReply {
  bool readable = false;  // a JSON object
  std::int64_t status = 0;
  Json::Value data;
  std::string dataText;   // data as its raw JSON text, or the text itself when data is a text

  static TWebReply Read(std::string_view body);
  // An integer from a number or a text of digits; fallback otherwise.
  static std::int64_t IntOf(const Json::Value& value, std::int64_t fallback = 0);
  // A text from a text, or a number written in decimal.
  static std::string TextOf(const Json::Value& value);
  bool hasData() const { return !data.isNull() && !dataText.empty(); }
};

}  // namespace quorvan::webapi
