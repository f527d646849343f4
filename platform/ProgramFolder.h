#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {

// The program folder: where a program finds its ini, Log/, Update/ and data files. It is the
// folder given by "--home DIR" on the command line, otherwise the folder of the running
// executable (/proc/self/exe). The folder is created when missing; a missing --home folder is
// named on stderr as it is created.
std::filesystem::path ResolveProgramFolder(int argc, char** argv);

// True when the command line holds the flag (for example "--foreground").
bool HasArgument(int argc, char** argv, std::string_view flag);

// The path of the running executable as it was when first asked (at start); empty when it cannot
// be read. An update moves the running file aside, after which the kernel names the moved file.
std::filesystem::path ExecutablePath();

// The arguments this process was started with (argv[1..]), as the kernel keeps them: also those
// Qt takes out of argv; empty when they cannot be read.
std::vector<std::string> OwnArguments();

}  // namespace quorvan::platform
