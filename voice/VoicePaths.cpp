/*
 * Turns names carried in packets into file paths under a given folder, refusing any part that
 * could climb out, and names a text's speech file by the MD5 of the text.
 */
#include "voice/VoicePaths.h"

#include "common/MD5_ID.h"

#include <QString>

#include <system_error>

namespace quorvan::voice {

// Bytes from 128 up pass, so multibyte names survive; only ASCII control bytes and both kinds of
// slash fail.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
  }
  return true;
}

// "xiaoyan\\a.wav" splits into xiaoyan and a.wav; an empty input or a leading, doubled or trailing
// slash gives an empty part and so false.
bool ResolveUnder(const std::filesystem::path& folder, std::string_view relative, std::filesystem::path& out) {
  std::filesystem::path joined = folder;
  std::size_t start = 0;
  bool any = false;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!IsPlainName(part)) return false;
    joined /= std::filesystem::path(std::string(part));
    any = true;
    start = end + 1;
  }
  if (!any) return false;
  std::error_code ec;
  // Only the last part is matched without case; with no match or an unreadable folder, the missing
  // path is still returned with true.
  if (!std::filesystem::exists(joined, ec)) {
    // Names from the core or the web are matched without case when the exact name is missing.
    const QString wanted = QString::fromStdString(joined.filename().string());
    for (const auto& entry : std::filesystem::directory_iterator(joined.parent_path(), ec)) {
      if (QString::fromStdString(entry.path().filename().string()).compare(wanted, Qt::CaseInsensitive) == 0) {
        joined = entry.path();
        break;
      }
    }
  }
  out = joined;
  return true;
}

std::filesystem::path SpeechFileOf(const std::filesystem::path& programFolder, std::string_view text) {
  return programFolder / kCustomVoiceFolder / (common::MD5String(text) + ".wav");
}

}  // namespace quorvan::voice
