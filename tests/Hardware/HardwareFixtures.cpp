/*
 * Provides the fixture back ends and byte builders that the hardware tests share. ScopedSources
 * assembles a HardwareSources from a one-processor CPUID table, a file tree shared with the test,
 * empty SPD and disk sources and a fresh temporary host folder. It installs that set on
 * construction and installs HardwareSources::Linux() again on destruction. writeProfile and
 * logText convert between the tests' UTF-8 text and the GBK files in that folder. SmbiosStructure,
 * CpuidTable and SpdImage build raw SMBIOS records, CPUID leaf tables and 256-byte SPD images for
 * the fixtures.
 */
#include "HardwareFixtures.h"

#include "Hardware/TextHelpers.h"

#include <cstring>

namespace quorvan::hardware::test {

ScopedSources::ScopedSources() {
  m_sources.cpu = std::make_shared<FixtureCpuSource>(std::vector<FixtureCpuSource::Table>{
      CpuidTable("GenuineIntel", 0x000206A7, "Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz")});
  // The set holds the same tree object as m_files instead of its own copy.
  m_sources.files = m_files;
  m_sources.spd = std::make_shared<FixtureSpdSource>();
  m_sources.disks = std::make_shared<FixtureDiskSource>();
  m_sources.hostFolder = m_folder.str() + "/";
  install();
}

// Puts HardwareSources::Linux() back as it comes, so later tests do not read this test's fixtures.
ScopedSources::~ScopedSources() { InstallSources(HardwareSources::Linux()); }

void ScopedSources::install() { InstallSources(m_sources); }

void ScopedSources::useThisMachine() {
  // Keeps only the host folder from the fixture set, so the log and profile stay in the temporary
  // folder while everything else is read from this machine.
  HardwareSources machine = HardwareSources::Linux();
  machine.hostFolder = m_sources.hostFolder;
  m_sources = machine;
  install();
}

void ScopedSources::writeProfile(const std::string& utf8Text) {
  std::string text;
  // Inserts a CR before each LF to get CR LF lines; a CR already present is kept, so CR LF input
  // would come out with two CRs.
  for (char c : utf8Text) {
    if (c == '\n') text += '\r';
    text += c;
  }
  quorvan::test::writeFile(m_folder / "Rigscope.sys", Gbk(text));
}

std::string ScopedSources::logText() { return Utf8FromGbk(quorvan::test::readFile(m_folder / "Rigscope.log")); }

std::string SmbiosStructure(std::uint8_t type, std::uint16_t handle, const std::vector<std::uint8_t>& formatted,
                            const std::vector<std::string>& strings) {
  std::string s;
  // Header: type, length, then the handle with its low byte first; the length counts the 4 header
  // bytes plus the formatted area, for example 28 for a 24-byte area.
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(4 + formatted.size()));
  s.push_back(static_cast<char>(handle & 0xFF));
  s.push_back(static_cast<char>(handle >> 8));
  for (std::uint8_t b : formatted) s.push_back(static_cast<char>(b));
  // Each string ends in a zero and one more zero closes the set; with no strings the set is two
  // zeros, so SmbiosStructure(127, 1, {}, {}) is 7F 04 01 00 00 00.
  for (const std::string& text : strings) {
    s += text;
    s.push_back('\0');
  }
  if (strings.empty()) s.push_back('\0');
  s.push_back('\0');
  return s;
}

FixtureCpuSource::Table CpuidTable(const std::string& vendor, std::uint32_t signatureEax, const std::string& brand) {
  FixtureCpuSource::Table table;
  // Packs four characters little-endian, the first in the low byte; positions past the text read
  // as zero.
  auto word = [](const std::string& text, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      if (at + i < text.size()) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
    return value;
  };
  // Leaf 0 reports highest standard leaf 1 and splits the vendor text across EBX, EDX and ECX
  // (characters 0-3, 4-7, 8-11), which is why the ECX field takes offset 8 and the EDX field
  // offset 4.
  table[{0, 0}] = CpuidRegs{1, word(vendor, 0), word(vendor, 8), word(vendor, 4)};
  table[{1, 0}] = CpuidRegs{signatureEax, 0, 0, 1u << 25};
  // An empty brand leaves out every extended leaf, including the highest-leaf entry.
  if (!brand.empty()) {
    table[{0x80000000u, 0}] = CpuidRegs{0x80000004u, 0, 0, 0};
    std::string padded = brand;
    // The brand is padded or cut to 48 bytes, 16 per leaf from 0x80000002 to 0x80000004, in EAX,
    // EBX, ECX, EDX order.
    padded.resize(48, '\0');
    for (std::uint32_t i = 0; i < 3; ++i)
      table[{0x80000002u + i, 0}] =
          CpuidRegs{word(padded, 16 * i), word(padded, 16 * i + 4), word(padded, 16 * i + 8), word(padded, 16 * i + 12)};
  }
  return table;
}

std::string SpdImage(std::initializer_list<std::pair<int, std::uint8_t>> bytes, int partOffset, const std::string& part) {
  // Unset bytes are zero; part is copied without a terminator, and a negative partOffset leaves it
  // out.
  std::string image(256, '\0');
  for (const auto& [offset, value] : bytes) image[static_cast<std::size_t>(offset)] = static_cast<char>(value);
  if (partOffset >= 0) std::memcpy(image.data() + partOffset, part.data(), part.size());
  return image;
}

}  // namespace quorvan::hardware::test
