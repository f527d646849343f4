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
// A folder that cannot take the temporary file (an installed program folder that belongs to
// root, where only the file itself was made writable for the desktop's users) writes an existing
// file in place instead.
bool ReplaceFile(const std::filesystem::path& file, const std::string& bytes);

// True for the errors of a folder that refuses a new file to this user (not a full disk).
bool FolderRefusesNewFile(int error);

// Writes an existing regular file in place (truncated, then written and synced; never through
// a link), for a folder that refuses the temporary file of a whole-file replace. ownerOnly makes
// it mode 0600 where this user owns it. False with the reason in error.
bool WriteInPlace(const std::filesystem::path& file, const std::string& bytes, bool ownerOnly,
                  std::string* error = nullptr);

// Writes bytes into file when it exists empty (made by the installer for a program that cannot
// create files in its folder), as WriteInPlace does: Created; Exists when it is not empty (or
// not a regular file), Failed with the reason in error.
NewFileResult FillEmptyFile(const std::filesystem::path& file, const std::string& bytes, bool ownerOnly,
                            std::string* error = nullptr);

}  // namespace quorvan::platform
