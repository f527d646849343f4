#pragma once

#include "voice/TFrm_Voxhall.h"

#include <filesystem>
#include <string>

namespace quorvan::voice {

// The log-on start command: the program file, and "--home DIR" when it was started with one.
std::string AutostartCommand(int argc, char** argv, const std::filesystem::path& programFolder);
// The self-update hooks of the window: writing out the carried updater and starting it.
void WireUpdater(TFrm_Voxhall::Options& options);
// The download queue (voice variant) behind 0x20406.
void WireDownloads(TFrm_Voxhall::Options& options);

}  // namespace quorvan::voice
