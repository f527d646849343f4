/*
 * Parses one reply body of the web service into a TWebReply, accepting numbers sent as text. Read
 * fills status and data, and keeps the raw text of data for storage.
 */
#include "common/webapi/TWebReply.h"

#include "platform/Json.h"

#include <charconv>

namespace quorvan::webapi {

// A text counts only when all of it parses, with an optional leading "-". "42" gives 42, while
// "42a", " 42", "+42", "" and values beyond int64 give fallback. A double is cut toward zero, so
// 3.9 gives 3.
std::int64_t TWebReply::IntOf(const Json::Value& value, std::int64_t fallback) {
  if (value.isIntegral()) return value.asInt64();
  if (value.isDouble()) return static_cast<std::int64_t>(value.asDouble());
  if (value.isString()) {
    const std::string text = value.asString();
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc() && end == text.data() + text.size()) return out;
  }
  return fallback;
}

std::string TWebReply::TextOf(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isIntegral()) return std::to_string(value.asInt64());
  if (value.isNull()) return std::string();
  return platform::JsonWrite(value);
}

TWebReply TWebReply::Read(std::string_view body) {
  TWebReply reply;
  Json::Value doc;
  if (!platform::JsonRead(body, doc) || !doc.isObject()) return reply;
  reply.readable = true;
  reply.status = IntOf(doc["status"], 0);
  // With no data member, data stays null and dataText stays empty, so hasData() is false even
  // though readable and status are set.
  if (!doc.isMember("data")) return reply;
  reply.data = doc["data"];
  if (reply.data.isString()) {
    reply.dataText = reply.data.asString();
  } else if (!reply.data.isNull()) {
    // The document exactly as the web service wrote it, so that it is stored byte for byte.
    const std::ptrdiff_t start = reply.data.getOffsetStart();
    const std::ptrdiff_t limit = reply.data.getOffsetLimit();
    // The offsets are used only when they lie inside body. Otherwise the text is rewritten by
    // JsonWrite, which need not match the bytes that were sent.
    if (start >= 0 && limit > start && static_cast<std::size_t>(limit) <= body.size())
      reply.dataText = std::string(body.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(limit - start)));
    else
      reply.dataText = platform::JsonWrite(reply.data);
  }
  return reply;
}

}  // namespace quorvan::webapi
