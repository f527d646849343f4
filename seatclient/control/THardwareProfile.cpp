/*
 * Turns a UTF-8 text into GBK lines, each ended by CR LF, and writes it over Hardware/Rigscope.sys
 * in the given folder; blank text is refused before any file is touched.
 */
#include "seatclient/control/THardwareProfile.h"

#include "platform/TextCodec.h"

#include <fstream>

namespace quorvan::seat {

std::string THardwareProfile::Encode(const std::string& text) {
  std::string out;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CR, LF and CR LF each end one line: "a\r\nb\nc" becomes "a\r\nb\r\nc\r\n", and blank lines
    // are kept.
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += line + "\r\n";
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line with no break still gets CR LF.
  if (!line.empty()) out += line + "\r\n";
  return platform::Utf8ToGbk(out);
}

bool THardwareProfile::Write(const std::filesystem::path& programFolder, const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  std::error_code ec;
  // An error here is not reported; the open below then fails, and the flush returns false.
  std::filesystem::create_directories(programFolder / "Hardware", ec);
  std::ofstream file(programFolder / "Hardware" / "Rigscope.sys", std::ios::binary | std::ios::trunc);
  file << Encode(text);
  return static_cast<bool>(file.flush());
}

}  // namespace quorvan::seat
