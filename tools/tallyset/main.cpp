/*
 * Runs the mxDbConfig tool through RunTool, building its TFrm_DbConfig window for the tool's
 * folder.
 */
#include "tools/common/TToolProgram.h"
#include "tools/tallyset/TFrm_DbConfig.h"

int main(int argc, char** argv) {
  return quorvan::tools::RunTool(argc, argv, "mxDbConfig", [](const std::filesystem::path& folder) {
    return std::unique_ptr<quorvan::tools::TToolFrame>(new quorvan::tools::TFrm_DbConfig(folder));
  });
}
