#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::common {

// The most characters of a computer name (the longest name Windows' computer-name call gives).
inline constexpr std::size_t kMaxComputerNameChars = 15;

// The machine's host name as the system gives it.
std::string GetLocalHostName();
// A host name as a computer name: its first label in upper case, at most kMaxComputerNameChars
// characters; cut (when given) tells whether characters were left off.
std::string ComputerNameOfHost(std::string_view hostName, bool* cut = nullptr);

}  // namespace quorvan::common
