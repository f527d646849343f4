#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::voice {

// Joins canonical PCM wave files (44-byte header, "data" at offset 36) into one file with the
// first accepted part's format. Missing parts and parts without that header are left out; a part
// that holds fewer sound bytes than its header says, or an output that cannot be written, fails
// the whole join. True when the output was written; nothing is written when no part was taken.
bool JoinWaveFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
                   const std::filesystem::path& output);

}  // namespace quorvan::voice
