/*
 * Names the processor from CPUID and fills in clock and cache sizes from WMI numbers. Vendor,
 * brand and signature are built from CPUID register bytes, and Signature reuses Vendor. Each cache
 * method asks WMI first and turns to the extended CPUID leaves only when WMI gives zero and
 * LargestExtendedLeaf shows the leaf exists.
 */
#include "Hardware/ProcessorIdentity.h"

#include <cstring>

namespace quorvan::hardware {

namespace {

struct ProcessorNameRow {
  const char* brand;
  const char* signature;
  const char* shortName;
};

// Our own list in the table's form; the lookup rule is what matters.
const ProcessorNameRow kProcessorNames[] = {
    {"", "GenuineIntel Family 6 Model 8 Stepping 10", "Pentium III"},
    {"", "GenuineIntel Family 6 Model 3 Stepping 3", "Pentium II"},
    {"AMD Athlon Dual-Core QL-60", "AuthenticAMD Family 17 Model 3 Stepping 1", "AMD Athlon X2 QL-60"},
    {"AMD Phenom(tm) II X4 955 Processor", "AuthenticAMD Family 16 Model 4 Stepping 2", "AMD Phenom II X4 955"},
    {"mobile AMD Duron(tm) Processor", "AuthenticAMD Family 6 Model 6 Stepping 2", "mobile AMD Duron"},
    {"", "", ""},
};

void AppendRegister(std::string& text, std::uint32_t value) {
  // Appends the register's four bytes low byte first, the order in which CPUID text lies in
  // registers.
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string ProcessorIdentity::Vendor() {
  CpuidRegs r = m_cpu.Cpuid(0, 0);
  std::string vendor;
  AppendRegister(vendor, r.ebx);
  AppendRegister(vendor, r.edx);
  AppendRegister(vendor, r.ecx);
  // Leaf 0 spells the vendor across EBX, EDX and ECX in that order; the text is cut at the first
  // zero within its 12 bytes.
  return vendor.substr(0, strnlen(vendor.c_str(), 12));
}

std::uint32_t ProcessorIdentity::LargestExtendedLeaf() { return m_cpu.Cpuid(0x80000000u, 0).eax; }

std::string ProcessorIdentity::Brand() {
  std::uint32_t largest = LargestExtendedLeaf();
  // Extended leaves exist only when the top bit is set, and 0x80000004 is the last of the three
  // brand leaves.
  if (!(largest & 0x80000000u) || largest < 0x80000004u) return {};
  std::string raw;
  for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    CpuidRegs r = m_cpu.Cpuid(leaf, 0);
    AppendRegister(raw, r.eax);
    AppendRegister(raw, r.ebx);
    AppendRegister(raw, r.ecx);
    AppendRegister(raw, r.edx);
  }
  // The 48 brand bytes are cut at the first zero byte; an all-blank brand then gives an empty
  // text.
  raw.resize(strnlen(raw.c_str(), 48));
  std::size_t first = raw.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : raw.substr(first);
}

std::string ProcessorIdentity::Signature() {
  std::uint32_t eax = m_cpu.Cpuid(1, 0).eax;
  std::uint32_t stepping = eax & 0xF;
  std::uint32_t model = (eax >> 4) & 0xF;
  std::uint32_t family = (eax >> 8) & 0xF;
  std::uint32_t extendedModel = (eax >> 16) & 0xF;
  std::uint32_t extendedFamily = (eax >> 20) & 0xFF;
  // Extended model counts only for families 6 and 15, extended family only for 15; e.g. EAX
  // 0x000206A7 gives stepping 7, family 6, model 10 + 2*16 = 42.
  if (family == 6) {
    model += extendedModel * 16;
  } else if (family == 15) {
    family += extendedFamily;
    model += extendedModel * 16;
  }
  return Vendor() + " Family " + std::to_string(family) + " Model " + std::to_string(model) + " Stepping " +
         std::to_string(stepping);
}

std::int64_t ProcessorIdentity::FrequencyHz() {
  WmiQuery::NumberMap values;
  if (!m_wmi.QueryWmiClassNumbers("Win32_Processor", values)) return 0;
  // MaxClockSpeed is in MHz, so 3400 becomes 3,400,000,000 Hz; a failed query or missing value
  // gives 0.
  return values.count("MaxClockSpeed") ? values["MaxClockSpeed"] * 1000000 : 0;
}

std::int64_t ProcessorIdentity::BusFrequencyHz() {
  WmiQuery::NumberMap values;
  if (!m_wmi.QueryWmiClassNumbers("Win32_Processor", values)) return 0;
  return values.count("ExtClock") ? values["ExtClock"] * 1000000 : 0;
}

std::int64_t ProcessorIdentity::WmiCacheBytes(const char* wql) {
  WmiQuery::NumberMap values;
  if (!m_wmi.QueryWmiNumbers(wql, values)) return 0;
  // InstalledSize is in KB.
  return values.count("InstalledSize") ? values["InstalledSize"] * 1024 : 0;
}

std::int64_t ProcessorIdentity::L1InstructionCache() {
  // In Win32_CacheMemory, Level 3 is the primary cache, CacheType 3 instruction and 4 data; the
  // last query takes any primary cache entry.
  std::int64_t size = WmiCacheBytes("SELECT InstalledSize FROM Win32_CacheMemory WHERE CacheType = 3 AND Level = 3");
  std::uint32_t largest = LargestExtendedLeaf();
  if (size == 0 && (largest & 0x80000000u) && largest >= 0x80000005u)
    size = static_cast<std::int64_t>((m_cpu.Cpuid(0x80000005u, 0).edx >> 24) & 0xFF) * 1024;
  if (size == 0) size = WmiCacheBytes("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 3");
  return size;
}

std::int64_t ProcessorIdentity::L1DataCache() {
  std::int64_t size = WmiCacheBytes("SELECT InstalledSize FROM Win32_CacheMemory WHERE CacheType = 4 AND Level = 3");
  std::uint32_t largest = LargestExtendedLeaf();
  if (size == 0 && (largest & 0x80000000u) && largest >= 0x80000005u)
    size = static_cast<std::int64_t>((m_cpu.Cpuid(0x80000005u, 0).ecx >> 24) & 0xFF) * 1024;
  if (size == 0) size = WmiCacheBytes("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 3");
  return size;
}

std::int64_t ProcessorIdentity::L2Cache() {
  std::int64_t size = WmiCacheBytes("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 4");
  std::uint32_t largest = LargestExtendedLeaf();
  if (size == 0 && (largest & 0x80000000u) && largest >= 0x80000006u)
    size = static_cast<std::int64_t>((m_cpu.Cpuid(0x80000006u, 0).ecx >> 16) & 0xFFFF) * 1024;
  return size;
}

std::int64_t ProcessorIdentity::L3Cache() {
  std::int64_t size = WmiCacheBytes("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level = 5");
  std::uint32_t largest = LargestExtendedLeaf();
  if (size == 0 && (largest & 0x80000000u) && largest >= 0x80000006u)
    size = static_cast<std::int64_t>((m_cpu.Cpuid(0x80000006u, 0).edx >> 18) & 0x3FFF) * 524288;
  return size;
}

// 1 when bit 25 (SSE) of leaf 1 EDX is set, else 0.
std::int64_t ProcessorIdentity::Simd() { return (m_cpu.Cpuid(1, 0).edx >> 25) & 1; }

std::string ProcessorIdentity::ProcessorModel(const std::string& brand, const std::string& signature) {
  for (const ProcessorNameRow& row : kProcessorNames) {
    // The table ends at a row with empty brand and signature; both texts must match exactly, so
    // unmatched input returns the brand unchanged.
    if (row.brand[0] == '\0' && row.signature[0] == '\0') break;
    if (brand == row.brand && signature == row.signature) return row.shortName;
  }
  return brand;
}

}  // namespace quorvan::hardware
