/*
 * Implements the processor source on Linux: CPUID through the compiler's intrinsic, the online
 * count from sysconf, affinity masks through pthread calls turned into one flag per possible
 * processor number, and the online list and per-processor topology from sysfs. Masks read here are
 * always CPU_SETSIZE flags long, so callers can index any processor number below that.
 */
#include "Hardware/CpuSource.h"

#include <cpuid.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quorvan::hardware {

namespace {

constexpr int kMaxCpus = CPU_SETSIZE;

std::vector<bool> FromSet(const cpu_set_t& set) {
  std::vector<bool> mask(kMaxCpus, false);
  for (int i = 0; i < kMaxCpus; ++i) mask[i] = CPU_ISSET(i, &set);
  return mask;
}

// "0-3,5,7-8" as written in /sys/devices/system/cpu/online.
bool ParseCpuList(const std::string& text, std::vector<bool>& mask) {
  // Example: "0-2,5" sets flags 0, 1, 2 and 5; a number stoi cannot read makes the whole list
  // fail, and numbers at or past CPU_SETSIZE are dropped.
  mask.assign(kMaxCpus, false);
  std::stringstream in(text);
  std::string item;
  bool any = false;
  while (std::getline(in, item, ',')) {
    if (item.empty() || item == "\n") continue;
    try {
      std::size_t dash = item.find('-');
      int first = std::stoi(item.substr(0, dash));
      int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
      for (int i = first; i <= last && i < kMaxCpus; ++i) {
        if (i >= 0) mask[i] = true;
        any = true;
      }
    } catch (...) {
      return false;
    }
  }
  // False when no item named a processor, so SystemAffinity then falls back to the processor
  // count.
  return any;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line;
}

}  // namespace

CpuidRegs LinuxCpuSource::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

int LinuxCpuSource::ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 0;
}

bool LinuxCpuSource::ProcessAffinity(std::vector<bool>& mask) { return ThreadAffinity(mask); }

bool LinuxCpuSource::SystemAffinity(std::vector<bool>& mask) {
  std::ifstream in("/sys/devices/system/cpu/online");
  std::string line;
  if (in && std::getline(in, line) && ParseCpuList(line, mask)) return true;
  // Fallback: the first n processor numbers, n from sysconf.
  int n = ProcessorCount();
  if (n <= 0) return false;
  mask.assign(kMaxCpus, false);
  for (int i = 0; i < n && i < kMaxCpus; ++i) mask[i] = true;
  return true;
}

bool LinuxCpuSource::ThreadAffinity(std::vector<bool>& mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return false;
  mask = FromSet(set);
  return true;
}

bool LinuxCpuSource::SetThreadAffinity(const std::vector<bool>& mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  bool any = false;
  for (std::size_t i = 0; i < mask.size() && i < static_cast<std::size_t>(kMaxCpus); ++i) {
    if (mask[i]) {
      CPU_SET(i, &set);
      any = true;
    }
  }
  // An all-false mask is refused without a system call.
  return any && pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool LinuxCpuSource::SystemTopology(std::vector<SystemPlace>& places) {
  places.clear();
  std::vector<bool> online;
  if (!SystemAffinity(online)) return false;
  constexpr const char* kCpuFolder = "/sys/devices/system/cpu/cpu";
  for (std::size_t i = 0; i < online.size(); ++i) {
    if (!online[i]) continue;
    const std::string topology = kCpuFolder + std::to_string(i) + "/topology/";
    // core_cpus_list and package_cpus_list since Linux 5.x; the older names say the same.
    std::string core = FirstLine(topology + "core_cpus_list");
    if (core.empty()) core = FirstLine(topology + "thread_siblings_list");
    std::string package = FirstLine(topology + "package_cpus_list");
    if (package.empty()) package = FirstLine(topology + "core_siblings_list");
    // One processor lacking both files makes the whole answer false, so callers never see a
    // partial topology.
    if (core.empty() || package.empty()) return false;
    // Threads of one core share the same core string, which CpuTopology joins with the package
    // string to count distinct cores.
    places.push_back(SystemPlace{core, package});
  }
  return !places.empty();
}

}  // namespace quorvan::hardware
