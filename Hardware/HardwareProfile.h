#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvan::hardware {

// The hardware profile Rigscope.sys beside the host program: a GBK ini text whose sections map raw
// hardware names to the cafe's names (CPU, MAINBOARD, ... CAMERA) and name memory makers
// (JEDECID) and cameras (CAMERA_VID_PID). Read afresh on every call; a missing file reads as empty.
class HardwareProfile {
 public:
  explicit HardwareProfile(std::string folder) : m_path(std::move(folder) + kFileName) {}

  // The entries of a section in file order ("key=value" lines), section name without case,
  // at most kSectionBytes in all, like GetPrivateProfileSection.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // Name substitution of a text with a section's entries, in order.
  std::string Substitute(const std::string& section, const std::string& text) const;
  // The value of a key (section and key without case), cut to bufferBytes - 1 bytes on a
  // character boundary; empty when absent.
  std::string Lookup(const std::string& section, const std::string& key, std::size_t bufferBytes) const;

  // The substitution rule on its own: the first occurrence of key is replaced by value, then
  // each further occurrence that begins past the end of the value just inserted.
  static std::string SubstituteEntry(std::string text, const std::string& key, const std::string& value);

  static constexpr const char* kFileName = "Rigscope.sys";
  static constexpr std::size_t kSectionBytes = 65535;
  static constexpr std::size_t kMaxEntryChars = 519;
  static constexpr std::size_t kMaxKeyChars = 259;
  static constexpr std::size_t kMaxValueChars = 259;

 private:
  std::vector<std::string> Lines() const;

  std::string m_path;
};

}  // namespace quorvan::hardware
