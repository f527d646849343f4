#include "Hardware/HardwareSources.h"

#include "Hardware/DiskList.h"
#include "Hardware/SmbiosTable.h"
#include "Hardware/WmiQuery.h"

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
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/') + 1);
}

namespace {

// Never destroyed: the unload notice still logs after the other statics are gone.
HardwareSources*& Installed() {
  static HardwareSources* sources = nullptr;
  return sources;
}

}  // namespace

HardwareSources& CurrentSources() {
  HardwareSources*& sources = Installed();
  if (!sources) sources = new HardwareSources(HardwareSources::Linux());
  return *sources;
}

void InstallSources(HardwareSources sources) {
  CurrentSources() = std::move(sources);
  WmiQuery::Disconnect();
  SmbiosTable::Instance().Clear();
  DiskList::Instance().Clear();
}

namespace {
// Set by GetHardwareInfo for its call; the host calls one export at a time.
bool g_portIoRunning = false;
}  // namespace

bool StartPortIo(const HardwareSources& sources) {
  g_portIoRunning = sources.files && sources.files->Available() && sources.cpu && sources.spd && sources.disks;
  return g_portIoRunning;
}

void ShutdownPortIo() { g_portIoRunning = false; }

bool PortIoRunning() { return g_portIoRunning; }

}  // namespace quorvan::hardware
