#include "Hardware/LibraryState.h"

namespace quorvan::hardware {

LibraryState& LibraryState::Instance() {
  static LibraryState* state = new LibraryState();
  return *state;
}

void LibraryState::Reset(HardwareSources sources) {
  m_sources = std::move(sources);
  m_installed = true;
  m_smbios.Clear();
  m_disks.Clear();
  wmiConnected = false;
  portIoRunning = false;
}

HardwareSources& LibraryState::Sources() {
  // The first call without a prior Reset builds this machine's set; after a Reset, the installed
  // set is returned unchanged.
  if (!m_installed) {
    m_sources = HardwareSources::Linux();
    m_installed = true;
  }
  return m_sources;
}

}  // namespace quorvan::hardware
