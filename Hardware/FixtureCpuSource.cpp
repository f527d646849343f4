/*
 * Plays back recorded CPUID tables, one per processor, and simulates affinity: every mask starts
 * full, and Cpuid answers from the first processor the thread mask allows, so binding to processor
 * j makes the next Cpuid read processor j's table.
 */
#include "Hardware/FixtureCpuSource.h"

namespace quorvan::hardware {

FixtureCpuSource::FixtureCpuSource(std::vector<Table> processors)
    : m_processors(std::move(processors)),
      m_process(m_processors.size(), true),
      m_system(m_processors.size(), true),
      m_thread(m_processors.size(), true),
      m_count(static_cast<int>(m_processors.size())) {}

CpuidRegs FixtureCpuSource::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  std::size_t current = 0;
  while (current < m_thread.size() && !m_thread[current]) ++current;
  // With no processor allowed, processor 0 answers.
  if (current >= m_processors.size()) current = 0;
  if (m_processors.empty()) return {};
  const Table& table = m_processors[current];
  auto it = table.find({leaf, subleaf});
  // Leaves without sub-leaves ignore ECX; the enumerated ones (4, 0xB) answer zero past their end.
  if (it == table.end() && leaf != 4 && leaf != 0xB) it = table.find({leaf, 0});
  return it == table.end() ? CpuidRegs{} : it->second;
}

bool FixtureCpuSource::ProcessAffinity(std::vector<bool>& mask) {
  mask = m_process;
  return true;
}

bool FixtureCpuSource::SystemAffinity(std::vector<bool>& mask) {
  mask = m_system;
  return true;
}

bool FixtureCpuSource::ThreadAffinity(std::vector<bool>& mask) {
  mask = m_thread;
  return true;
}

bool FixtureCpuSource::SetThreadAffinity(const std::vector<bool>& mask) {
  if (m_failBinding) return false;
  m_thread = mask;
  // Each binding is kept in order; m_failBinding makes every binding fail without changing the
  // mask.
  m_bindings.push_back(mask);
  return true;
}

}  // namespace quorvan::hardware
