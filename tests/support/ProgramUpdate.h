#pragma once

#include <filesystem>
#include <string>

namespace quorvan::test {

// Writes the built program of that name to out without its debugging sections: a fraction of
// the size to copy, pack and download in a self-update test.
bool stripDebugCopy(const std::string& program, const std::filesystem::path& out);

// The program's bytes with every version marker changed from version to next (same length).
std::string withVersion(std::string bytes, const std::string& version, const std::string& next);

// Packs one program file into a stored RAR archive as made on Windows (no Unix mode bits).
bool packUpdateArchive(const std::filesystem::path& archive, const std::string& entry, const std::string& bytes);

// Every log of a program folder and of its updater (<folder>/Update), as UTF-8, for a failure's message.
std::string programAndUpdaterLogs(const std::filesystem::path& programFolder);

// Ends every process running the program file: SIGTERM, then SIGKILL if it outlives waitMs.
void endProgram(const std::filesystem::path& program, int waitMs);

}  // namespace quorvan::test
