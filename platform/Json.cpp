#include "platform/Json.h"

#include <jsoncpp/json/reader.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

namespace quorvan::platform {

namespace {

constexpr int kRealDigits = 15;
// Below this no real rounded to fifteen digits passes the largest double.
constexpr double kNearLargest = 1e308;

// Appends a real as printf's "%.15g" writes it in the C locale, without printf's cost (every
// seat's time poll writes one), made JSON where that text is not: JSON has no bare point, so a
// whole value gets ".0" ("100.0", "-0.0"), which still reads back as a real.
void appendReal(std::string& out, double number) {
  // JSON has no form for these; null keeps the text readable.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::general, kRealDigits).ptr;
  // Rounded to fifteen digits the largest values pass the largest double and every reader takes
  // them as infinite (Qt refuses the whole text): these get the digits that read back as them.
  if (std::fabs(number) > kNearLargest) {
    double back = 0;
    if (std::from_chars(buffer, end, back).ec != std::errc()) end = std::to_chars(buffer, buffer + sizeof(buffer), number).ptr;
  }
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out.append(text);
  // The exponent form ("1e+20") is already a real.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          // UTF-8 bytes of other characters (Chinese included) go out as they are.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void appendValue(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      break;
    case Json::intValue:
      out += std::to_string(value.asLargestInt());
      break;
    case Json::uintValue:
      out += std::to_string(value.asLargestUInt());
      break;
    case Json::realValue:
      appendReal(out, value.asDouble());
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) appendQuoted(out, std::string_view(begin, static_cast<std::size_t>(end - begin)));
      else out += "\"\"";
      break;
    }
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      break;
    case Json::arrayValue: {
      out.push_back('[');
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendValue(out, value[i]);
      }
      out.push_back(']');
      break;
    }
    case Json::objectValue: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        const char* keyEnd = nullptr;
        const char* keyBegin = it.memberName(&keyEnd);
        appendQuoted(out, std::string_view(keyBegin, static_cast<std::size_t>(keyEnd - keyBegin)));
        out.push_back(':');
        appendValue(out, *it);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string JsonWrite(const Json::Value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

namespace {

// One reader per thread, built once: building the reader (its settings are a JSON value) costs
// more than reading a short report. A reader is no longer trusted after it threw.
thread_local std::unique_ptr<Json::CharReader> t_reader;

Json::CharReader& threadReader() {
  if (!t_reader) {
    Json::CharReaderBuilder builder;
    builder["allowSingleQuotes"] = true;
    // Trailing text after the value is malformed input, not something to ignore.
    builder["failIfExtra"] = true;
    t_reader.reset(builder.newCharReader());
  }
  return *t_reader;
}

}  // namespace

bool JsonRead(std::string_view text, Json::Value& out, std::string* error) {
  try {
    std::string errors;
    Json::Value value;
    if (!threadReader().parse(text.data(), text.data() + text.size(), &value, &errors)) {
      if (error) *error = errors.empty() ? std::string("malformed JSON") : errors;
      return false;
    }
    out = std::move(value);
    if (error) error->clear();
    return true;
  } catch (const std::exception& e) {
    // The reader throws when the nesting exceeds its stack limit.
    t_reader.reset();
    if (error) *error = e.what();
  } catch (...) {
    t_reader.reset();
    if (error) *error = "malformed JSON";
  }
  return false;
}

void JsonObjectWriter::key(std::string_view key) {
  if (!m_body.empty()) m_body.push_back(',');
  appendQuoted(m_body, key);
  m_body.push_back(':');
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, std::string_view text) {
  this->key(key);
  appendQuoted(m_body, text);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, std::int64_t number) {
  this->key(key);
  m_body += std::to_string(number);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::addReal(std::string_view key, double number) {
  this->key(key);
  appendReal(m_body, number);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::addBool(std::string_view key, bool value) {
  this->key(key);
  m_body += value ? "true" : "false";
  return *this;
}

JsonObjectWriter& JsonObjectWriter::addNull(std::string_view key) {
  this->key(key);
  m_body += "null";
  return *this;
}

JsonObjectWriter& JsonObjectWriter::addRaw(std::string_view key, std::string_view json) {
  this->key(key);
  // An empty raw value would leave the text unreadable.
  if (json.empty()) m_body += "null";
  else m_body.append(json);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, const Json::Value& value) {
  this->key(key);
  appendValue(m_body, value);
  return *this;
}

std::string JsonObjectWriter::str() const { return "{" + m_body + "}"; }

void JsonArrayWriter::next() {
  if (m_count > 0) m_body.push_back(',');
  ++m_count;
}

JsonArrayWriter& JsonArrayWriter::add(std::string_view text) {
  next();
  appendQuoted(m_body, text);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::add(std::int64_t number) {
  next();
  m_body += std::to_string(number);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::addReal(double number) {
  next();
  appendReal(m_body, number);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::add(bool value) {
  next();
  m_body += value ? "true" : "false";
  return *this;
}

JsonArrayWriter& JsonArrayWriter::addRaw(std::string_view json) {
  next();
  if (json.empty()) m_body += "null";
  else m_body.append(json);
  return *this;
}

JsonArrayWriter& JsonArrayWriter::add(const Json::Value& value) {
  next();
  appendValue(m_body, value);
  return *this;
}

std::string JsonArrayWriter::str() const { return "[" + m_body + "]"; }

}  // namespace quorvan::platform
