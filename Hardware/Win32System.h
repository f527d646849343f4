#pragma once

#include "Hardware/BaseSystem.h"
#include "Hardware/HardwareSources.h"
#include "Hardware/OperatingSystemName.h"

namespace quorvan::hardware {

// The system object that answers from the installed back ends (this Linux machine, or fixtures):
// CPUID and affinity, the WMI stand-in over the file tree, the SMBIOS table, the SPD images and
// the hardware profile. It keeps no data of its own; every operation reads afresh.
class Win32System : public BaseSystem {
 public:
  explicit Win32System(const HardwareSources& sources) : m_sources(sources) {}

  std::string OperatingSystem() override;
  std::string Model() override;
  std::string Motherboard() override;
  std::string Bios() override;
  std::string Processor() override;
  std::string Vendor() override;
  std::string ProcessorId() override;
  std::int64_t LogicalProcessors() override;
  std::int64_t ProcessorCores() override;
  std::int64_t PhysicalProcessors() override;
  std::int64_t ProcessorFrequency() override;
  std::int64_t L1InstructionCache() override;
  std::int64_t L1DataCache() override;
  std::int64_t L2Cache() override;
  std::int64_t L3Cache() override;
  std::int64_t BusFrequency() override;
  std::string MemoryDevice() override;
  std::string Disk() override;
  std::string Graphics() override;
  std::string Display() override;
  std::string Network() override;
  std::string Camera() override;
  std::int64_t Simd() override;

  // The version query of Windows; Linux has none, so it reports failure (all zero).
  static WindowsVersion ReadWindowsVersion();

 private:
  const HardwareSources& m_sources;
};

}  // namespace quorvan::hardware
