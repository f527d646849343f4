#pragma once

#include <filesystem>
#include <string>

namespace quorvan::platform {

// Stands in for a program file's version resource: every binary that links this library carries
// the marker "QuorvanVersion=" followed by its four-part version text, and the version of any
// program file is read back by finding that marker in the file.

// The version text built into this binary, "major.minor.release.build".
std::string OwnFileVersion();

// The version text carried by a program file; empty when the file cannot be read or carries no
// marker with a four-part version (as for a file without version information).
std::string GetFileVersion(const std::filesystem::path& file);

}  // namespace quorvan::platform
