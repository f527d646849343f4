#pragma once

#include <filesystem>
#include <string>

namespace quorvan::seat {

// The hardware library's name profile `Hardware/Rigscope.sys` beside the seat client, written
// from the start-up key `hardwareconfig`: line by line, each line ended by CR LF, in GBK. A blank
// text leaves an existing file alone.
class THardwareProfile {
 public:
  // The file's bytes for a UTF-8 text.
  static std::string Encode(const std::string& text);
  // False when the text is blank or the file could not be written (nothing else happens then).
  static bool Write(const std::filesystem::path& programFolder, const std::string& text);
};

}  // namespace quorvan::seat
