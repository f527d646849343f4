#pragma once

#include "Hardware/DiskList.h"
#include "Hardware/HardwareSources.h"
#include "Hardware/SmbiosTable.h"

namespace quorvan::hardware {

// Everything the library keeps for the life of the process, in one place: the exports take no
// context, so the back ends they read, the SMBIOS table and the disk list they cache, and the
// WMI and port-I/O flags live here. Reset brings all of it back to a known start, so tests and
// the host begin alike. Created on first use and never destroyed (the unload notice still logs
// after the other statics are gone). Unguarded: the host calls one export at a time.
class LibraryState {
 public:
  static LibraryState& Instance();

  // Installs the back ends and forgets everything built from the previous ones.
  void Reset(HardwareSources sources);

  // The installed back ends: this machine's until Reset installs others.
  HardwareSources& Sources();
  SmbiosTable& Smbios() { return m_smbios; }
  DiskList& Disks() { return m_disks; }

  // The WMI stand-in connected (its tree readable); kept until Reset or a disconnect.
  bool wmiConnected = false;
  // Set by GetHardwareInfo for its call while the port-access readers may run.
  bool portIoRunning = false;

 private:
  LibraryState() = default;

  bool m_installed = false;
  HardwareSources m_sources;
  SmbiosTable m_smbios;
  DiskList m_disks;
};

}  // namespace quorvan::hardware
