#pragma once

#include "coreservice/config/TConfigInfo.h"

#include <jsoncpp/json/value.h>

#include <cstdint>
#include <string>

namespace quorvan::core {

// Reads the cafe's configuration document (one JSON object) into a TConfigInfo: SPEECH and
// SYSTEM always, every other group only when its object is there (a missing group keeps the
// members it had), with the clamps, the upper-cased HL_IPLIST, the joined call_custom and the
// gated PASS_ING_/GAME_ keys. A key missing inside a present group takes its default.
// Stateless; safe from any thread.
class TConfigDocumentReader {
 public:
  // False when SPEECH or SYSTEM is missing, or BROADCAST lacks CALL_TYPETEXT_LIST; c may then
  // be partly filled, so callers read into a copy.
  static bool Read(const Json::Value& doc, TConfigInfo& c);

  // An integer: a number, or a text holding one; missing or null gives def, anything else 0.
  static std::int32_t ReadInt(const Json::Value& obj, const char* key, std::int32_t def);
  // A text: a string as it is, another value as its JSON text; missing or null gives def.
  static std::string ReadText(const Json::Value& obj, const char* key, const std::string& def);
  static std::string TextOf(const Json::Value& value);
};

}  // namespace quorvan::core
