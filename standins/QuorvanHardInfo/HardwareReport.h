#pragma once

#include "Hardware/Rigscope.h"

#include <cstddef>
#include <string>

namespace quorvan::standin {

// The hardware report the seat client forwards to the core (0x20233): a JSON object with
// `pcname` and, for each of eight categories, the text as the library read it and its name after
// the profile's substitution (`cpu`, `cpu_name`, ...). The long values are cut to one common length,
// the largest with which the whole text fits the datagram's eight pieces of 255 GBK bytes.
class HardwareReport {
 public:
  static constexpr std::size_t kPieces = 8;

  // UTF-8 JSON text; the record's texts are GBK.
  static std::string Compose(const std::string& pcName, const tagHardwareInfo& info);
  // Whether a UTF-8 text fits the datagram's pieces.
  static bool Fits(const std::string& text);
};

}  // namespace quorvan::standin
