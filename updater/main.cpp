// Update_Quorvan: replaces another program's files from an update archive and restarts it.
#include <cstdio>
#include "platform/FileVersion.h"
int main() {
  std::printf("Update_Quorvan %s\n", quorvan::platform::OwnFileVersion().c_str());
  return 0;
}
