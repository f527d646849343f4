#pragma once

#include "Hardware/CpuSource.h"

#include <cstdint>
#include <vector>

namespace quorvan::hardware {

// Counts logical processors, cores and packages by binding the calling thread to each logical
// processor in turn and splitting its APIC identifier into package, core and thread fields of
// the widths CPUID reports. Without leaf 0xB the core count is the operating system's. Every query enumerates afresh; any error makes all counts 0. The
// calling thread's affinity is restored afterwards, and more packages than the counting table
// holds (2^package shift) are refused rather than written past it.
class CpuTopology {
 public:
  explicit CpuTopology(CpuSource& cpu) : m_cpu(cpu) {}

  std::int64_t LogicalProcessors();
  std::int64_t ProcessorCores();
  std::int64_t PhysicalProcessors();

  static constexpr int kMaxProcessors = 32;

  // Error flags.
  static constexpr std::uint32_t kNoThreadLevel = 1;
  static constexpr std::uint32_t kAffinity = 2;
  static constexpr std::uint32_t kBinding = 4;
  static constexpr std::uint32_t kTooManyPackages = 8;

  // The error flags of the last enumeration.
  std::uint32_t Errors() const { return m_errors; }

 private:
  struct Package {
    std::uint32_t id = 0;
    std::vector<std::uint32_t> cores;
    std::vector<int> threads;  // per core
  };

  void Enumerate();
  void FieldMasks();
  void Record();

  CpuSource& m_cpu;
  std::uint32_t m_errors = 0;
  bool m_leafB = false;
  std::uint32_t m_smtMask = 0;
  std::uint32_t m_smtWidth = 0;
  std::uint32_t m_coreMask = 0;
  std::uint32_t m_packageMask = 0;
  std::uint32_t m_packageShift = 0;
  int m_processorCount = 0;
  std::vector<Package> m_packages;
  std::int64_t m_cores = 0;
  std::int64_t m_logical = 0;
};

}  // namespace quorvan::hardware
