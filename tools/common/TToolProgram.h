#pragma once

#include "tools/common/TToolFrame.h"

#include <functional>
#include <memory>
#include <string>

namespace quorvan::tools {

// A tool's main: one instance per session (a second start activates the first and ends), the
// window made by makeWindow, the event loop until the window exits.
int RunTool(int argc, char** argv, const std::string& instanceName,
            const std::function<std::unique_ptr<TToolFrame>(const std::filesystem::path& folder)>& makeWindow);

}  // namespace quorvan::tools
