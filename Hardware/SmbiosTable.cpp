/*
 * Caches the raw SMBIOS table once and walks it structure by structure to find entries of a given
 * type. It then decodes the BIOS, base-board and memory-device structures into records. Each
 * reader loads the cache if it is empty, copies a matching structure into a scratch buffer through
 * FindSMBiosStructure, and reads fields at formatted-area offsets through Structure. The search
 * cursor m_cursor is shared state: restart=true rewinds it, and ReadMemoryDevices relies on it
 * moving past each copied structure to reach the next one.
 */
#include "Hardware/SmbiosTable.h"

#include "Hardware/LibraryState.h"
#include "Hardware/RigscopeLog.h"
#include "Hardware/TextHelpers.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvan::hardware {

namespace {

// Readers of the formatted area: a field beyond the structure's formatted length reads as 0.
struct Structure {
  const std::uint8_t* bytes;
  std::size_t size;

  // Byte 1 of a structure header is its formatted length; a buffer shorter than two bytes counts
  // as having none.
  std::size_t Length() const { return size > 1 ? bytes[1] : 0; }
  std::uint8_t Byte(std::size_t offset) const { return offset < Length() && offset < size ? bytes[offset] : 0; }
  std::uint16_t Word(std::size_t offset) const {
    // Reads little-endian, so bytes 0x00, 0xE0 give 0xE000; a high byte beyond the formatted
    // length reads 0, so a field half inside returns only its low byte.
    return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
  }
  std::uint32_t Dword(std::size_t offset) const {
    return static_cast<std::uint32_t>(Word(offset)) | (static_cast<std::uint32_t>(Word(offset + 2)) << 16);
  }
  // Packs the first four raw bytes (type, length, handle) and is bounded only by size, not by
  // Length.
  std::uint32_t Header() const {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < 4 && i < size; ++i) h |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return h;
  }
  // The byte at offset is the string number; a field of 0, or one beyond the formatted area,
  // yields an empty text.
  std::wstring String(std::size_t offset) const {
    std::wstring text = SmbiosTable::GetSMBiosString(bytes, size, Byte(offset));
    if (text.size() > SmbiosTable::kMaxTextChars) text.resize(SmbiosTable::kMaxTextChars);
    return text;
  }
};

}  // namespace

SmbiosTable& SmbiosTable::Instance() { return LibraryState::Instance().Smbios(); }

// Setting m_length to zero is what makes LoadSMBiosTable fetch again, because it only reloads
// while m_length is 0.
void SmbiosTable::Clear() {
  m_table.fill(0);
  m_length = 0;
  m_cursor = 0;
}

bool SmbiosTable::LoadSMBiosTable(WmiQuery& wmi) {
  // An empty raw table leaves m_length at 0, so every later call asks WMI again.
  if (m_length != 0) return true;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> raw;
  if (!wmi.GetRawSMBiosTable(length, raw)) {
    RigscopeLog::Write("%s", Gbk("SMBIOS原始数据取得失败").c_str());
    return false;
  }
  m_table.fill(0);
  // A longer table keeps its first 64,000 bytes.
  std::size_t kept = std::min<std::size_t>({raw.size(), static_cast<std::size_t>(length), kCacheBytes});
  if (kept) std::memcpy(m_table.data(), raw.data(), kept);
  m_length = static_cast<std::uint32_t>(kept);
  return true;
}

// Starts at the cursor (or at 0 on restart). Each structure's size is its formatted length plus
// its string set, up to and including the double zero, and the walk moves ahead by that size until
// the type matches.
bool SmbiosTable::FindSMBiosStructure(std::uint8_t type, std::uint8_t* buffer, std::uint32_t& capacity, bool restart) {
  if (restart) m_cursor = 0;
  std::size_t p = m_cursor < 0 ? 0 : static_cast<std::size_t>(m_cursor);
  // Two bytes of header must lie inside the cache; the walk ends where they do not.
  while (p + 1 < kCacheBytes) {
    std::uint8_t t = m_table[p];
    std::size_t length = m_table[p + 1];
    // If no double zero is found before the end of the cache, stringSet stays 0 and the size is
    // just the formatted length.
    std::size_t stringSet = 0;
    for (std::size_t z = p + length; z < kCacheBytes - 1; ++z) {
      if (m_table[z] == 0 && m_table[z + 1] == 0) {
        // For example, length 0x18 at p=0 with strings "A\0B\0\0" finds z=27 (bytes 27 and 28 are
        // zero), so stringSet = 27-24+2 = 5 and size = 29; an empty set "\0\0" gives 2.
        stringSet = z - (p + length) + 2;
        break;
      }
    }
    std::size_t size = length + stringSet;
    // A structure that would run past the cache is not copied.
    bool fits = p + size <= kCacheBytes;
    if (t == type) {
      // On a match the cursor stays on this structure even when the copy fails, so a later call
      // without restart finds the same structure again.
      m_cursor = static_cast<std::int32_t>(p);
      // The size must be strictly below capacity, so a 29-byte structure needs a capacity of 30 or
      // more.
      if (!fits || size >= capacity) {
        capacity = 0;
        return false;
      }
      std::memcpy(buffer, m_table.data() + p, size);
      // Moving the cursor past the copy lets the next call with restart=false reach the following
      // structure of the type.
      m_cursor = static_cast<std::int32_t>(p + size);
      capacity = static_cast<std::uint32_t>(size);
      return true;
    }
    // With a size of zero, p would never advance, so the walk stops there; it also stops at a
    // structure that runs off the cache.
    if (size == 0 || !fits) break;
    p += size;
  }
  // The cursor is left where the walk stopped, so a later call without restart resumes there
  // instead of rescanning.
  m_cursor = static_cast<std::int32_t>(p);
  capacity = 0;
  return false;
}

// Walks the string set that starts right after the formatted area, counting NUL-terminated strings
// from 1, and widens the chosen string byte by byte.
std::wstring SmbiosTable::GetSMBiosString(const std::uint8_t* structure, std::size_t size, std::uint8_t number) {
  if (number == 0 || size < 2) return {};
  std::size_t pos = structure[1];
  if (pos + 1 >= size || (structure[pos] == 0 && structure[pos + 1] == 0)) return {};
  std::size_t index = 1;
  // Only the first kMaxStrings strings can be reached, so string number 26 or higher returns
  // empty.
  while (pos < size && index <= kMaxStrings) {
    std::size_t end = pos;
    while (end < size && structure[end] != 0) ++end;
    if (index == number) {
      // A string longer than kMaxStringBytes is cut at 999 bytes; a string with no terminator
      // inside size ends at size.
      std::size_t n = std::min(end - pos, kMaxStringBytes);
      return WideFromBytes(std::string_view(reinterpret_cast<const char*>(structure + pos), n));
    }
    // The set ends at its two zero bytes.
    if (end + 1 >= size || structure[end + 1] == 0) break;
    pos = end + 1;
    ++index;
  }
  return {};
}

bool SmbiosTable::ReadBiosInfo(WmiQuery& wmi, BIOS_INFO_TYPE_0& bios) {
  auto buffer = std::make_unique<std::uint8_t[]>(kCacheBytes);
  if (!LoadSMBiosTable(wmi)) return false;
  std::uint32_t capacity = kCacheBytes;
  // The capacity check tests the copied size, so a type 0 structure shorter than 18 bytes fails,
  // as does one with no vendor text.
  if (!FindSMBiosStructure(0, buffer.get(), capacity, true) || capacity < 18) return false;
  Structure s{buffer.get(), capacity};
  bios = BIOS_INFO_TYPE_0{};
  bios.header = s.Header();
  bios.vendor = s.String(4);
  if (bios.vendor.empty()) return false;
  bios.version = s.String(5);
  bios.startSegment = s.Word(6);
  bios.releaseDate = s.String(8);
  bios.romSize = s.Byte(9);
  bios.characterizations = s.Dword(10);
  // Bytes from offset 18 up to the formatted length, at most 8 of them, fill extension; for
  // example, a length of 0x14 gives bytes 18 and 19.
  std::size_t extension = s.Length() > 18 ? std::min<std::size_t>(s.Length() - 18, 8) : 0;
  for (std::size_t i = 0; i < extension; ++i) bios.extension[i] = s.Byte(18 + i);
  return true;
}

bool SmbiosTable::ReadBaseBoardInfo(WmiQuery& wmi, BASE_BOARD_INFO_TYPE_1& board) {
  auto buffer = std::make_unique<std::uint8_t[]>(kCacheBytes);
  if (!LoadSMBiosTable(wmi)) return false;
  std::uint32_t capacity = kCacheBytes;
  // Only the first type 2 structure is read.
  if (!FindSMBiosStructure(2, buffer.get(), capacity, true)) return false;
  Structure s{buffer.get(), capacity};
  board = BASE_BOARD_INFO_TYPE_1{};
  board.header = s.Header();
  board.manufacturer = s.String(4);
  board.product = s.String(5);
  board.version = s.String(6);
  board.serialNumber = s.String(7);
  return true;
}

bool SmbiosTable::ReadMemoryDevices(WmiQuery& wmi, std::vector<MEMORY_DEVICE_TYPE_17>& devices) {
  if (!LoadSMBiosTable(wmi)) return false;
  auto buffer = std::make_unique<std::uint8_t[]>(kCacheBytes);
  bool appended = false;
  // first is true only on the first pass, so the search restarts once and then continues from the
  // cursor. The loop ends at the first failed search, which includes a device too large to copy.
  for (bool first = true;; first = false) {
    std::memset(buffer.get(), 0, kCacheBytes);
    std::uint32_t capacity = kCacheBytes;
    if (!FindSMBiosStructure(17, buffer.get(), capacity, first)) break;
    Structure s{buffer.get(), capacity};
    MEMORY_DEVICE_TYPE_17 d;
    d.header = s.Header();
    d.physicalArrayHandle = s.Word(4);
    d.errorInformationHandle = s.Word(6);
    d.totalWidth = s.Word(8);
    d.dataWidth = s.Word(10);
    d.size = s.Word(12);
    d.formFactor = s.Byte(14);
    d.deviceSet = s.Byte(15);
    d.deviceLocator = s.String(16);
    d.bankLocator = s.String(17);
    d.memoryType = s.Byte(18);
    d.typeDetail = s.Word(19);
    d.speed = s.Word(21);
    d.manufacturer = s.String(23);
    d.serialNumber = s.String(24);
    d.assetTag = s.String(25);
    d.partNumber = s.String(26);
    d.rank = s.Byte(27);
    devices.push_back(std::move(d));
    appended = true;
  }
  // devices is appended to, not cleared; the result is true only if at least one device was added.
  return appended;
}

// Unlisted codes, such as 2 or 21 to 23, map to "unknown".
std::wstring SmbiosTable::MemoryTypeName(std::uint8_t code) {
  switch (code) {
    case 1: return L"other";
    case 3: return L"dram";
    case 4: return L"edram";
    case 5: return L"vram";
    case 6: return L"sram";
    case 7: return L"ram";
    case 8: return L"rom";
    case 9: return L"flash";
    case 10: return L"eeprom";
    case 11: return L"feprom";
    case 12: return L"eprom";
    case 13: return L"cdram";
    case 14: return L"3dram";
    case 15: return L"sdram";
    case 16: return L"sgram";
    case 17: return L"rdram";
    case 18: return L"ddr";
    case 19: return L"ddr2";
    case 20: return L"ddr2 fb-dimm";
    case 24: return L"DDR3";
    default: return L"unknown";
  }
}

// Goes through the process-wide table, so it resets and moves the same search cursor as the other
// readers.
MotherboardRecord MotherboardRecord::Read(WmiQuery& wmi) {
  MotherboardRecord record;
  BASE_BOARD_INFO_TYPE_1 board;
  if (SmbiosTable::Instance().ReadBaseBoardInfo(wmi, board)) {
    record.manufacturer = WideToAnsi(board.manufacturer);
    record.product = WideToAnsi(board.product);
    record.version = WideToAnsi(board.version);
    record.serialNumber = WideToAnsi(board.serialNumber);
  }
  return record;
}

}  // namespace quorvan::hardware
