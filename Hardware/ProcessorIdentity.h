#pragma once

#include "Hardware/CpuSource.h"
#include "Hardware/WmiQuery.h"

#include <cstdint>
#include <string>

namespace quorvan::hardware {

// Names the processor from CPUID (vendor, brand, signature) and measures its clock and caches
// through the WMI stand-in, with CPUID as the caches' fallback.
class ProcessorIdentity {
 public:
  ProcessorIdentity(CpuSource& cpu, WmiQuery& wmi) : m_cpu(cpu), m_wmi(wmi) {}

  std::string Vendor();
  // The brand with leading blanks skipped (trailing blanks stay); empty without leaf 0x80000004.
  std::string Brand();
  // "GenuineIntel Family 6 Model 42 Stepping 7".
  std::string Signature();
  std::int64_t FrequencyHz();
  std::int64_t BusFrequencyHz();
  std::int64_t L1InstructionCache();
  std::int64_t L1DataCache();
  std::int64_t L2Cache();
  std::int64_t L3Cache();
  std::int64_t Simd();

  // The short name of the processor-name table for (brand, signature), else the brand.
  static std::string ProcessorModel(const std::string& brand, const std::string& signature);

 private:
  std::int64_t WmiCacheBytes(const char* wql);
  std::uint32_t LargestExtendedLeaf();

  CpuSource& m_cpu;
  WmiQuery& m_wmi;
};

}  // namespace quorvan::hardware
