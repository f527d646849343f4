#pragma once

#include <filesystem>
#include <string_view>

namespace quorvan::platform {

// The program folder: where a program finds its ini, Log/, Update/ and data files. It is the
// folder given by "--home DIR" on the command line, otherwise the folder of the running
// executable (/proc/self/exe). The folder is created when missing; a missing --home folder is
// named on stderr as it is created.
std::filesystem::path ResolveProgramFolder(int argc, char** argv);

// True when the command line holds the flag (for example "--foreground").
bool HasArgument(int argc, char** argv, std::string_view flag);

// The path of the running executable; empty when it cannot be read.
std::filesystem::path ExecutablePath();

}  // namespace quorvan::platform
