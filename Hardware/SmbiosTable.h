#pragma once

#include "Hardware/WmiQuery.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

struct BIOS_INFO_TYPE_0 {
  std::uint32_t header = 0;
  std::wstring vendor;
  std::wstring version;
  std::uint16_t startSegment = 0;
  std::wstring releaseDate;
  std::uint8_t romSize = 0;
  std::uint32_t characterizations = 0;
  std::array<std::uint8_t, 8> extension{};
};

struct BASE_BOARD_INFO_TYPE_1 {
  std::uint32_t header = 0;
  std::wstring manufacturer;
  std::wstring product;
  std::wstring version;
  std::wstring serialNumber;
};

struct MEMORY_DEVICE_TYPE_17 {
  std::uint32_t header = 0;
  std::uint16_t physicalArrayHandle = 0;
  std::uint16_t errorInformationHandle = 0;
  std::uint16_t totalWidth = 0;
  std::uint16_t dataWidth = 0;
  std::uint16_t size = 0;
  std::uint8_t formFactor = 0;
  std::uint8_t deviceSet = 0;
  std::wstring deviceLocator;
  std::wstring bankLocator;
  std::uint8_t memoryType = 0;
  std::uint16_t typeDetail = 0;
  std::uint16_t speed = 0;
  std::wstring manufacturer;
  std::wstring serialNumber;
  std::wstring assetTag;
  std::wstring partNumber;
  std::uint8_t rank = 0;
};

// The board texts behind GetMotherboardInfo and the Motherboard summary, GBK.
struct MotherboardRecord {
  std::string manufacturer;
  std::string product;
  std::string version;
  std::string serialNumber;

  // Filled from the base-board structure; four empty texts when there is none.
  static MotherboardRecord Read(WmiQuery& wmi);
};

// The SMBIOS structure table, loaded once per process from the WMI stand-in into a cache of
// 64,000 bytes, and the walker that finds structures of a type in it. The cache and the search
// cursor are process-wide (kept by LibraryState) and unguarded: one thread at a time (the host's export calls).
class SmbiosTable {
 public:
  static constexpr std::size_t kCacheBytes = 64000;
  static constexpr std::size_t kMaxStrings = 25;
  static constexpr std::size_t kMaxStringBytes = 999;
  static constexpr std::size_t kMaxTextChars = 2000;

  static SmbiosTable& Instance();

  // Forgets the table (the next reader loads it again).
  void Clear();
  bool LoadSMBiosTable(WmiQuery& wmi);
  // Copies the next structure of the type into buffer; capacity in: its size, out: bytes copied.
  bool FindSMBiosStructure(std::uint8_t type, std::uint8_t* buffer, std::uint32_t& capacity, bool restart);
  // String number n (1-based) of a copied structure of size bytes; empty for 0 or beyond the set.
  static std::wstring GetSMBiosString(const std::uint8_t* structure, std::size_t size, std::uint8_t number);

  bool ReadBiosInfo(WmiQuery& wmi, BIOS_INFO_TYPE_0& bios);
  bool ReadBaseBoardInfo(WmiQuery& wmi, BASE_BOARD_INFO_TYPE_1& board);
  bool ReadMemoryDevices(WmiQuery& wmi, std::vector<MEMORY_DEVICE_TYPE_17>& devices);

  static std::wstring MemoryTypeName(std::uint8_t code);

 private:
  friend class LibraryState;
  SmbiosTable() = default;

  std::array<std::uint8_t, kCacheBytes> m_table{};
  std::uint32_t m_length = 0;
  std::int32_t m_cursor = 0;
};

}  // namespace quorvan::hardware
