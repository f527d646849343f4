#pragma once

#include "Hardware/FixtureCpuSource.h"
#include "Hardware/FixtureFileTree.h"
#include "Hardware/HardwareSources.h"
#include "Hardware/SpdSource.h"
#include "support/TempDir.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::hardware::test {

// Installs fixture back ends for one test and puts this machine's back again afterwards. The host
// folder (log and profile) is a fresh temporary folder.
class ScopedSources {
 public:
  ScopedSources();
  ~ScopedSources();

  HardwareSources& sources() { return m_sources; }
  FixtureFileTree& files() { return *m_files; }
  // Installs the set as it stands (call after changing the fixtures' members).
  void install();
  // This machine's back ends, with the temporary host folder kept.
  void useThisMachine();
  // Writes Rigscope.sys (UTF-8 text converted to GBK, CR LF lines).
  void writeProfile(const std::string& utf8Text);
  std::string logText();  // Rigscope.log as UTF-8
  const quorvan::test::TempDir& folder() const { return m_folder; }

  std::shared_ptr<FixtureFileTree> m_files = std::make_shared<FixtureFileTree>();

 private:
  quorvan::test::TempDir m_folder;
  HardwareSources m_sources;
};

// One SMBIOS structure: type, formatted area after the 4-byte header, strings.
std::string SmbiosStructure(std::uint8_t type, std::uint16_t handle, const std::vector<std::uint8_t>& formatted,
                            const std::vector<std::string>& strings);

// A processor's CPUID table with the vendor, the leaf 1 signature EAX and a brand.
FixtureCpuSource::Table CpuidTable(const std::string& vendor, std::uint32_t signatureEax, const std::string& brand);

// A 256-byte SPD image with the given bytes set.
std::string SpdImage(std::initializer_list<std::pair<int, std::uint8_t>> bytes, int partOffset = -1,
                     const std::string& part = {});

}  // namespace quorvan::hardware::test
