/*
 * Counts logical processors, cores and packages by pinning the calling thread to each online
 * processor in turn and reading its APIC identifier through the CpuSource. Every public query
 * calls Enumerate, which resets all state, takes the field masks from CPUID in FieldMasks, checks
 * that the process may run on every online processor, then calls Record once per processor. Record
 * splits the identifier with those masks and tallies packages, cores and threads; any error flag
 * stops the enumeration and the queries answer 0.
 */
#include "Hardware/CPU/intel/cpu_topo/CpuTopology.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace quorvan::hardware {

namespace {

// Position of the highest set bit of 2n - 1 (0 for n = 1, 1 for n = 2, 2 for n = 3 or 4).
std::uint32_t FieldWidth(std::uint32_t n) {
  // Example: n = 3 gives v = 5, binary 101, so the width is 2, enough bits to number three
  // threads.
  std::uint32_t v = 2 * n - 1;
  return v == 0 ? 0 : 31 - static_cast<std::uint32_t>(__builtin_clz(v));
}

std::uint32_t LowMask(std::uint32_t width) { return width >= 31 ? 0xFFFFFFFFu : (1u << width) - 1; }

std::uint32_t ShiftRight(std::uint32_t value, std::uint32_t shift) { return shift >= 32 ? 0 : value >> shift; }

}  // namespace

std::int64_t CpuTopology::LogicalProcessors() {
  Enumerate();
  return m_errors ? 0 : m_logical;
}

std::int64_t CpuTopology::ProcessorCores() {
  Enumerate();
  if (m_errors) return 0;
  // Without leaf 0xB the APIC split reads leaf 4, which other makers' processors leave empty:
  // eight cores counted as one. The operating system knows the cores.
  if (!m_leafB) {
    std::vector<SystemPlace> places;
    // Each place names the processors sharing its core and its package, so two threads of one core
    // give the same key, and the set's size is the core count.
    if (m_cpu.SystemTopology(places)) {
      std::set<std::string> cores;
      for (const SystemPlace& place : places) cores.insert(place.package + "/" + place.core);
      return static_cast<std::int64_t>(cores.size());
    }
  }
  return m_cores;
}

std::int64_t CpuTopology::PhysicalProcessors() {
  Enumerate();
  return m_errors ? 0 : static_cast<std::int64_t>(m_packages.size());
}

void CpuTopology::FieldMasks() {
  std::uint32_t maxLeaf = m_cpu.Cpuid(0, 0).eax;
  m_leafB = maxLeaf > 10 && m_cpu.Cpuid(0xB, 0).ebx != 0;
  CpuidRegs leaf1 = m_cpu.Cpuid(1, 0);
  // Without the multi-threading flag (bit 28 of leaf 1 EDX) the whole APIC identifier is the
  // package: no thread or core bits.
  if (!(leaf1.edx & (1u << 28))) {
    m_smtMask = 0;
    m_coreMask = 0;
    m_smtWidth = 0;
    m_packageShift = 0;
    m_packageMask = 0xFFFFFFFFu;
    return;
  }
  if (m_leafB) {
    bool threadLevel = false;
    bool coreLevel = false;
    std::uint32_t coreAndThreadMask = 0;
    // The sub-leaves end with EBX 0; 256 levels is past any processor.
    for (std::uint32_t sub = 0; sub < 256; ++sub) {
      CpuidRegs r = m_cpu.Cpuid(0xB, sub);
      if (r.ebx == 0) break;
      // ECX bits 8-15 give the level type (1 for threads, 2 for cores, as the branches use) and
      // EAX bits 0-4 the shift that moves past that level's bits.
      std::uint32_t type = (r.ecx >> 8) & 0xFF;
      std::uint32_t shift = r.eax & 0x1F;
      if (type == 1) {
        m_smtWidth = shift;
        m_smtMask = LowMask(shift);
        threadLevel = true;
      } else if (type == 2) {
        m_packageShift = shift;
        m_packageMask = ~LowMask(shift);
        coreAndThreadMask = LowMask(shift);
        coreLevel = true;
      }
    }
    if (!threadLevel) {
      m_errors |= kNoThreadLevel;
      return;
    }
    if (coreLevel) {
      // The core field is the bits below the package shift that are not thread bits: with shifts 1
      // and 4, 0b1111 ^ 0b0001 = 0b1110.
      m_coreMask = coreAndThreadMask ^ m_smtMask;
    } else {
      // No core level: every bit above the thread bits belongs to the package.
      m_coreMask = 0;
      m_packageShift = m_smtWidth;
      m_packageMask = ~m_smtMask;
    }
    return;
  }
  // Older split: leaf 1 EBX bits 16-23 give logical processors per package, leaf 4 EAX bits 26-31
  // plus one the cores. For 8 and 4, threads per core is 2, so the thread mask is 0b1, the core
  // mask 0b110 and the package shift 3.
  std::uint32_t logicalPerPackage = (leaf1.ebx >> 16) & 0xFF;
  std::uint32_t coresPerPackage = 1;
  std::uint32_t threadsPerCore = logicalPerPackage;
  if (maxLeaf >= 4) {
    coresPerPackage = ((m_cpu.Cpuid(4, 0).eax >> 26) & 0x3F) + 1;
    threadsPerCore = logicalPerPackage / coresPerPackage;
  }
  m_smtWidth = FieldWidth(threadsPerCore);
  std::uint32_t coreWidth = FieldWidth(coresPerPackage);
  m_smtMask = LowMask(m_smtWidth);
  m_coreMask = m_smtWidth >= 32 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(LowMask(coreWidth)) << m_smtWidth);
  m_packageShift = m_smtWidth + coreWidth;
  m_packageMask = ~(m_coreMask | m_smtMask);
}

void CpuTopology::Record() {
  // The APIC identifier of the processor the thread is now bound to: the 32-bit one from leaf 0xB,
  // or the 8-bit one in leaf 1 EBX bits 24-31.
  std::uint32_t apic = m_leafB ? m_cpu.Cpuid(0xB, 0).edx : m_cpu.Cpuid(1, 0).ebx >> 24;
  std::uint32_t packageId = ShiftRight(apic & m_packageMask, m_packageShift);
  std::uint32_t coreId = ShiftRight(apic & m_coreMask, m_smtWidth);
  ++m_logical;

  auto package = std::find_if(m_packages.begin(), m_packages.end(), [&](const Package& p) { return p.id == packageId; });
  if (package == m_packages.end()) {
    // The counting table holds N cores for each of 2^(package shift) packages.
    std::uint64_t capacity = m_packageShift >= 32 ? (1ull << 32) : (1ull << m_packageShift);
    // With package shift 0 the capacity is 1, so a second distinct package is refused and counting
    // stops with kTooManyPackages.
    if (m_packages.size() + 1 > capacity) {
      std::uint64_t table = capacity * static_cast<std::uint64_t>(m_processorCount);
      std::printf(
          "got error. maxPackageDetetcted= %d numMappings= %d maxPackageDetetcted* numMappings + 0 = %d and ckDim= %d "
          "at %s %d\n",
          static_cast<int>(m_packages.size() + 1), m_processorCount,
          static_cast<int>((m_packages.size() + 1) * static_cast<std::size_t>(m_processorCount)), static_cast<int>(table),
          __FILE__, __LINE__);
      std::fflush(stdout);
      m_errors |= kTooManyPackages;
      return;
    }
    m_packages.push_back(Package{packageId, {coreId}, {1}});
    ++m_cores;
    return;
  }
  auto core = std::find(package->cores.begin(), package->cores.end(), coreId);
  if (core != package->cores.end()) {
    ++package->threads[static_cast<std::size_t>(core - package->cores.begin())];
  } else {
    package->cores.push_back(coreId);
    package->threads.push_back(1);
    ++m_cores;
  }
}

void CpuTopology::Enumerate() {
  // Everything is reset, so each query counts afresh and no earlier error carries over.
  m_errors = 0;
  m_leafB = false;
  m_smtMask = m_smtWidth = m_coreMask = m_packageMask = m_packageShift = 0;
  m_packages.clear();
  m_cores = 0;
  m_logical = 0;

  m_processorCount = m_cpu.ProcessorCount();
  FieldMasks();
  if (m_errors) return;

  int n = m_processorCount;
  std::vector<bool> process;
  std::vector<bool> system;
  if (n <= 0 || n > kMaxProcessors || !m_cpu.ProcessAffinity(process) || !m_cpu.SystemAffinity(system)) {
    m_errors |= kAffinity;
    return;
  }
  auto bits = [](const std::vector<bool>& mask) { return std::count(mask.begin(), mask.end(), true); };
  // Every online processor must be open to the process, or the thread could not be bound to each
  // one below.
  if (bits(process) != n || bits(system) != n) {
    m_errors |= kAffinity;
    return;
  }
  // Processors 0..n-1 must all be in both masks, since the loop binds by exactly those numbers.
  for (int j = 0; j < n; ++j) {
    if (static_cast<std::size_t>(j) >= process.size() || static_cast<std::size_t>(j) >= system.size() || !process[j] ||
        !system[j]) {
      m_errors |= kAffinity;
      return;
    }
  }

  std::vector<bool> saved;
  bool restore = m_cpu.ThreadAffinity(saved);
  for (int j = 0; j < n && !m_errors; ++j) {
    std::vector<bool> one(std::max<std::size_t>(process.size(), static_cast<std::size_t>(n)), false);
    one[static_cast<std::size_t>(j)] = true;
    if (j >= kMaxProcessors || !m_cpu.SetThreadAffinity(one)) {
      m_errors |= kBinding;
      break;
    }
    Record();
  }
  // The thread runs where it ran before, not on the last processor bound.
  if (restore) m_cpu.SetThreadAffinity(saved);
}

}  // namespace quorvan::hardware
