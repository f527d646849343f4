/*
 * Reads the profile as lines trimmed of spaces, tabs and carriage returns, and walks them again on
 * every call. A header line decides whether the lines after it belong to the wanted section, and
 * lines starting with ';' are skipped. ReadSection and Substitute take the section's key=value
 * entries in order, while Lookup returns the first matching key. Each header resets the flag, so a
 * section named twice is gathered from both places.
 */
#include "Hardware/HardwareProfile.h"

#include "Hardware/TextHelpers.h"

#include <fstream>
#include <sstream>
#include <strings.h>

namespace quorvan::hardware {

namespace {

std::string TrimLine(const std::string& line) {
  std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The section name when the line is a header, else nothing.
bool SectionHeader(const std::string& line, std::string& name) {
  // Only the text between '[' and the first ']' counts, trimmed; anything after ']' is ignored.
  if (line.size() < 2 || line.front() != '[') return false;
  std::size_t close = line.find(']');
  if (close == std::string::npos) return false;
  name = TrimLine(line.substr(1, close - 1));
  return true;
}

}  // namespace

std::vector<std::string> HardwareProfile::Lines() const {
  std::vector<std::string> lines;
  // A file that cannot be opened yields no lines, so every reader sees an empty profile.
  std::ifstream in(m_path, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) lines.push_back(TrimLine(line));
  return lines;
}

std::vector<std::string> HardwareProfile::ReadSection(const std::string& section) const {
  std::vector<std::string> entries;
  std::size_t used = 0;
  bool inSection = false;
  for (const std::string& line : Lines()) {
    std::string name;
    if (SectionHeader(line, name)) {
      inSection = SameName(name, section);
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';') continue;
    // The block holds each entry with its zero and one more zero at the end.
    if (used + line.size() + 2 > kSectionBytes) break;
    used += line.size() + 1;
    entries.push_back(line);
  }
  return entries;
}

std::string HardwareProfile::SubstituteEntry(std::string text, const std::string& key, const std::string& value) {
  std::size_t pos = text.find(key);
  if (pos == std::string::npos) return text;
  text.replace(pos, key.size(), value);
  std::size_t replaced = pos;
  // Each search starts from the beginning of the text, so an occurrence at or before the end of
  // the last inserted value stops all further replacement. For key A and value B, AxA becomes BxA
  // and then BxB.
  for (;;) {
    std::size_t next = text.find(key);
    if (next == std::string::npos || next <= replaced + value.size()) break;
    text.replace(next, key.size(), value);
    replaced = next;
  }
  return text;
}

std::string HardwareProfile::Substitute(const std::string& section, const std::string& text) const {
  std::string result = text;
  for (const std::string& entry : ReadSection(section)) {
    std::size_t eq = entry.find('=');
    // Lines without "=" and entries beyond the limits are no substitution entries.
    if (eq == std::string::npos || entry.size() > kMaxEntryChars) continue;
    std::string key = entry.substr(0, eq);
    std::string value = entry.substr(eq + 1);
    if (key.size() > kMaxKeyChars || value.size() > kMaxValueChars) continue;
    result = SubstituteEntry(std::move(result), key, value);
  }
  return result;
}

std::string HardwareProfile::Lookup(const std::string& section, const std::string& key,
                                    std::size_t bufferBytes) const {
  if (bufferBytes == 0) return {};
  bool inSection = false;
  for (const std::string& line : Lines()) {
    std::string name;
    if (SectionHeader(line, name)) {
      inSection = SameName(name, section);
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || !SameName(TrimLine(line.substr(0, eq)), key)) continue;
    std::string value = TrimLine(line.substr(eq + 1));
    // Quotes are removed only when the same quote character opens and closes the value; for
    // example, 'abc' gives abc.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value.substr(0, GbkFitLength(value, bufferBytes - 1));
  }
  return {};
}

}  // namespace quorvan::hardware
