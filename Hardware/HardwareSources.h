#pragma once

#include "Hardware/CpuSource.h"
#include "Hardware/DiskSource.h"
#include "Hardware/FileTree.h"
#include "Hardware/SpdSource.h"

#include <memory>
#include <string>

namespace quorvan::hardware {

// The back ends every reader of the library works on, and the host's folder (where the log and
// the hardware profile sit). The exports take no context, so one set is installed per process:
// this machine's by default, fixtures in tests.
struct HardwareSources {
  std::shared_ptr<CpuSource> cpu;
  std::shared_ptr<FileTree> files;
  std::shared_ptr<SpdSource> spd;
  std::shared_ptr<DiskSource> disks;
  std::string hostFolder;  // with its trailing '/'

  // This machine's back ends; the host folder is that of the process's executable.
  static HardwareSources Linux();
};

// The folder of the process's executable (from /proc/self/exe) with its trailing '/'.
std::string ExecutableFolder();

// The installed set (this machine's until a test installs another); kept by LibraryState.
HardwareSources& CurrentSources();
// Installs a set and resets the rest of the library's state (LibraryState::Reset).
void InstallSources(HardwareSources sources);

// "Starting port I/O": true when the chosen back ends can be used. While it runs (inside
// GetHardwareInfo) the readers that need port access take their access paths.
bool StartPortIo(const HardwareSources& sources);
void ShutdownPortIo();
bool PortIoRunning();

}  // namespace quorvan::hardware
