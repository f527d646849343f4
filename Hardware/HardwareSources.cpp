/*
 * Builds this machine's back-end set and hands the process-wide set and the port-I/O flag over to
 * LibraryState.
 */
#include "Hardware/HardwareSources.h"

#include "Hardware/LibraryState.h"

#include <unistd.h>

#include <climits>

namespace quorvan::hardware {

HardwareSources HardwareSources::Linux() {
  HardwareSources s;
  s.cpu = std::make_shared<LinuxCpuSource>();
  auto files = std::make_shared<LinuxFileTree>();
  s.files = files;
  // The source keeps a reference to the tree; the tree lives as long as the set holds it.
  s.spd = std::shared_ptr<SpdSource>(new LinuxSpdSource(*files), [files](SpdSource* p) { delete p; });
  s.disks = std::make_shared<LinuxDiskSource>();
  s.hostFolder = ExecutableFolder();
  return s;
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the text is built from the returned length; on failure
  // the current folder ./ is used.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string text(path, static_cast<std::size_t>(n));
  // Keeping the last '/' gives the trailing separator that hostFolder relies on.
  return text.substr(0, text.rfind('/') + 1);
}

HardwareSources& CurrentSources() { return LibraryState::Instance().Sources(); }

void InstallSources(HardwareSources sources) { LibraryState::Instance().Reset(std::move(sources)); }

bool StartPortIo(const HardwareSources& sources) {
  bool& running = LibraryState::Instance().portIoRunning;
  // Every back end must be present and the file tree must have content. A false result also clears
  // the flag.
  running = sources.files && sources.files->Available() && sources.cpu && sources.spd && sources.disks;
  return running;
}

void ShutdownPortIo() { LibraryState::Instance().portIoRunning = false; }

bool PortIoRunning() { return LibraryState::Instance().portIoRunning; }

}  // namespace quorvan::hardware
