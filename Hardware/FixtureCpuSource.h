#pragma once

#include "Hardware/CpuSource.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace quorvan::hardware {

// A machine built from CPUID tables, one per logical processor: the table that answers is the
// one of the processor the thread is bound to (the first of its affinity mask). Recorded or built
// tables stand in for processors this machine does not have.
class FixtureCpuSource : public CpuSource {
 public:
  using Table = std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegs>;

  // One table per processor; the process and system masks hold all of them unless set.
  explicit FixtureCpuSource(std::vector<Table> processors);

  void SetProcessMask(std::vector<bool> mask) { m_process = std::move(mask); }
  void SetSystemMask(std::vector<bool> mask) { m_system = std::move(mask); }
  void SetProcessorCount(int count) { m_count = count; }
  void FailBinding(bool fail) { m_failBinding = fail; }
  // The operating system's topology; none unless set.
  void SetSystemTopology(std::vector<SystemPlace> places) { m_places = std::move(places); }

  CpuidRegs Cpuid(std::uint32_t leaf, std::uint32_t subleaf) override;
  int ProcessorCount() override { return m_count; }
  bool ProcessAffinity(std::vector<bool>& mask) override;
  bool SystemAffinity(std::vector<bool>& mask) override;
  bool ThreadAffinity(std::vector<bool>& mask) override;
  bool SetThreadAffinity(const std::vector<bool>& mask) override;
  bool SystemTopology(std::vector<SystemPlace>& places) override {
    places = m_places;
    return !places.empty();
  }

  // Every mask the thread was given, in order.
  const std::vector<std::vector<bool>>& Bindings() const { return m_bindings; }

 private:
  std::vector<Table> m_processors;
  std::vector<bool> m_process;
  std::vector<bool> m_system;
  std::vector<bool> m_thread;
  std::vector<std::vector<bool>> m_bindings;
  std::vector<SystemPlace> m_places;
  int m_count = 0;
  bool m_failBinding = false;
};

}  // namespace quorvan::hardware
