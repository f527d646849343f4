#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

// The operating system's view of one logical processor: the processors that share its core and
// its package, each as the list the kernel writes ("0-1", "4,12").
struct SystemPlace {
  std::string core;
  std::string package;
};

struct CpuidRegs {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// The processor as the identification and topology readers see it: the CPUID instruction on the
// processor that runs the calling thread, and the affinity masks that bind the thread to one.
// A mask is one flag per processor number.
class CpuSource {
 public:
  virtual ~CpuSource() = default;
  // The cpuid instruction with a leaf (EAX) and sub-leaf (ECX).
  virtual CpuidRegs Cpuid(std::uint32_t leaf, std::uint32_t subleaf) = 0;
  // GetSystemInfo's processor count: the online processors; 0 when unknown.
  virtual int ProcessorCount() = 0;
  // GetProcessAffinityMask, process half: the processors the process may run on; false on failure.
  virtual bool ProcessAffinity(std::vector<bool>& mask) = 0;
  // GetProcessAffinityMask, system half: the processors of the system; false on failure.
  virtual bool SystemAffinity(std::vector<bool>& mask) = 0;
  // The calling thread's affinity; false on failure.
  virtual bool ThreadAffinity(std::vector<bool>& mask) = 0;
  // SetThreadAffinityMask for the calling thread; false on failure.
  virtual bool SetThreadAffinity(const std::vector<bool>& mask) = 0;
  // GetLogicalProcessorInformation: one place per online logical processor; false when the
  // system does not tell.
  virtual bool SystemTopology(std::vector<SystemPlace>& places) {
    (void)places;
    return false;
  }
};

// This machine: the cpuid instruction, sched_getaffinity, /sys/devices/system/cpu/online and the
// kernel's topology folders beside it.
// Linux keeps affinity per thread, so the calling thread's mask stands for the process mask.
class LinuxCpuSource : public CpuSource {
 public:
  CpuidRegs Cpuid(std::uint32_t leaf, std::uint32_t subleaf) override;
  int ProcessorCount() override;
  bool ProcessAffinity(std::vector<bool>& mask) override;
  bool SystemAffinity(std::vector<bool>& mask) override;
  bool ThreadAffinity(std::vector<bool>& mask) override;
  bool SetThreadAffinity(const std::vector<bool>& mask) override;
  bool SystemTopology(std::vector<SystemPlace>& places) override;
};

}  // namespace quorvan::hardware
