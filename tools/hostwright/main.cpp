/*
 * Runs the mxHostwright tool through RunTool, with a factory that builds its TFrm_Hostwright
 * window for the tool's folder.
 */
#include "tools/common/TToolProgram.h"
#include "tools/hostwright/TFrm_Hostwright.h"

int main(int argc, char** argv) {
  return quorvan::tools::RunTool(argc, argv, "mxHostwright", [](const std::filesystem::path& folder) {
    return std::unique_ptr<quorvan::tools::TToolFrame>(new quorvan::tools::TFrm_Hostwright(folder));
  });
}
