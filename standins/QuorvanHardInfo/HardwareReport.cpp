/*
 * Builds the hardware report's JSON text from GBK record fields, cutting every value to one shared
 * GBK length when the whole text would overflow the datagram's pieces. Compose collects the
 * sixteen values, then tests candidate texts with Fits until it finds the largest cap that fits.
 */
#include "standins/QuorvanHardInfo/HardwareReport.h"

#include "common/protocol/TextPieces.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace quorvan::standin {

namespace {

// Reads up to the first NUL or maxBytes, so a field without a terminator is still read only within
// its array.
std::string FieldText(const char* gbk, std::size_t maxBytes) {
  return platform::GbkToUtf8(std::string_view(gbk, strnlen(gbk, maxBytes)));
}

}  // namespace

// Counts the pieces the GBK form splits into; exactly kPieces still fits.
bool HardwareReport::Fits(const std::string& text) {
  return common::TextPieces::SplitGbk(platform::Utf8ToGbk(text)).size() <= kPieces;
}

std::string HardwareReport::Compose(const std::string& pcName, const tagHardwareInfo& info) {
  struct Category {
    const char* key;
    const tagHardwareCategory& record;
  };
  const Category categories[] = {{"cpu", info.processor}, {"mainboard", info.motherboard}, {"ram", info.memory},
                                 {"gpu", info.graphics},  {"display", info.display},      {"harddisk", info.disk},
                                 {"network", info.network}, {"camera", info.camera}};
  // Keys in the core's order: the eight texts as read, then the eight names.
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& c : categories) values.emplace_back(c.key, FieldText(c.record.read, sizeof c.record.read));
  for (const auto& c : categories)
    values.emplace_back(std::string(c.key) + "_name", FieldText(c.record.substituted, sizeof c.record.substituted));

  // Every value cut to at most cap GBK bytes; the largest cap that fits is found by halving.
  auto compose = [&](std::size_t cap) {
    platform::JsonObjectWriter json;
    json.add("pcname", pcName);
    for (const auto& [key, value] : values) json.add(key, platform::GbkToUtf8(platform::Utf8ToGbkCut(value, cap)));
    return json.str();
  };
  std::size_t longest = 0;
  for (const auto& entry : values) longest = std::max(longest, platform::Utf8ToGbk(entry.second).size());
  std::string text = compose(longest);
  if (Fits(text)) return text;
  // The uncut text returned above needed no search; here low is a cap known to fit (0 if nothing
  // above fits) and high one that fails, e.g. longest 300: 150 fits, 225 fails, 187 fits, and so
  // on until high is low + 1.
  std::size_t low = 0;
  std::size_t high = longest;
  while (low + 1 < high) {
    const std::size_t middle = (low + high) / 2;
    if (Fits(compose(middle))) low = middle;
    else high = middle;
  }
  text = compose(low);
  return text;
}

}  // namespace quorvan::standin
