#pragma once

#include <filesystem>
#include <string>

namespace quorvan::platform {

enum class NewFileResult { Created, Exists, Failed };

// Writes a file that does not exist yet, whole (a temporary file linked into place), with mode
// 0600 when ownerOnly, otherwise as the umask allows. A file already there, also one another
// process makes meanwhile, is never replaced: Exists. Failed with the reason in error.
NewFileResult CreateNewFile(const std::filesystem::path& file, const std::string& bytes, bool ownerOnly,
                            std::string* error = nullptr);

// Writes a file whole, beside it under a temporary name and renamed over it, so that a reader
// at any moment finds the old bytes or the new ones, never a part. False (the temporary file
// removed, the old file kept) when it could not be written.
bool ReplaceFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace quorvan::platform
