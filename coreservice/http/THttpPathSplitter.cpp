#include "coreservice/http/THttpPathSplitter.h"

#include "platform/TextCodec.h"

#include <cstddef>
#include <cstdint>

namespace quorvan::core {

namespace {

// One decoded character and whether it came from a "%XX" escape.
struct Unit {
  unsigned char c;
  bool escaped;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes escapes; a malformed one is kept as its literal characters and reported.
bool decodeUnits(std::string_view raw, std::vector<Unit>& units) {
  bool ok = true;
  units.clear();
  units.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%') {
      const bool complete = i + 2 < raw.size();
      const int hi = complete ? hexValue(raw[i + 1]) : -1;
      const int lo = complete ? hexValue(raw[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        const auto value = static_cast<unsigned char>(hi * 16 + lo);
        if (value == 0) ok = false;  // a NUL never names anything
        units.push_back({value, true});
        i += 2;
        continue;
      }
      ok = false;
    }
    units.push_back({static_cast<unsigned char>(c), false});
  }
  return ok;
}

// Only characters written as they are separate items: an escaped blank or control character
// is text inside its item (a user name with a blank stays one item).
bool isBlank(const Unit& u) { return !u.escaped && u.c >= 1 && u.c <= 32; }
bool isQuote(const Unit& u) { return u.c == '"'; }
bool isSeparator(const Unit& u) { return u.c == '/' && !u.escaped; }

}  // namespace

std::string_view THttpPathSplitter::StripQuery(std::string_view rawPath) {
  // One pass (find_first_of looks up each character in the set).
  for (std::size_t i = 0; i < rawPath.size(); ++i)
    if (rawPath[i] == '?' || rawPath[i] == '#') return rawPath.substr(0, i);
  return rawPath;
}

bool THttpPathSplitter::IsValidUtf8(std::string_view text) { return platform::IsValidUtf8(text); }

bool THttpPathSplitter::DecodePath(std::string_view rawPath, std::string& out) {
  const std::string_view path = StripQuery(rawPath);
  if (path.find('%') == std::string_view::npos) {
    // Nothing escaped (a seat's every poll): the path is its own decoding.
    out.assign(path);
    return true;
  }
  std::vector<Unit> units;
  const bool ok = decodeUnits(path, units);
  out.clear();
  out.reserve(units.size());
  for (const Unit& u : units) out.push_back(static_cast<char>(u.c));
  return ok;
}

bool THttpPathSplitter::Split(std::string_view rawPath, std::vector<std::string>& items) {
  std::vector<Unit> units;
  bool ok = decodeUnits(StripQuery(rawPath), units);
  items.clear();

  const std::size_t n = units.size();
  std::size_t i = 0;
  while (i < n && isBlank(units[i])) ++i;

  while (i < n) {
    std::string item;
    if (isQuote(units[i])) {
      ++i;
      while (i < n) {
        if (isQuote(units[i])) {
          if (i + 1 < n && isQuote(units[i + 1])) {
            item.push_back('"');
            i += 2;
            continue;
          }
          ++i;  // the closing quote
          break;
        }
        const Unit& u = units[i];
        item.push_back(u.c == '+' && !u.escaped ? ' ' : static_cast<char>(u.c));
        ++i;
      }
    } else {
      while (i < n && !isSeparator(units[i]) && !isBlank(units[i])) {
        item.push_back(static_cast<char>(units[i].c));
        ++i;
      }
    }
    while (i < n && isBlank(units[i])) ++i;
    bool trailingSlash = false;
    if (i < n && isSeparator(units[i])) {
      ++i;
      trailingSlash = (i == n);
    }
    if (!IsValidUtf8(item)) ok = false;
    items.push_back(std::move(item));
    if (trailingSlash) items.emplace_back();
  }
  return ok;
}

}  // namespace quorvan::core
