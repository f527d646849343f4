/*
 * Answers WQL-style queries by building WMI-class instances from Linux sysfs, procfs and
 * os-release files read through m_tree. QueryWmiText and QueryWmiNumbers first check a connection
 * flag shared process-wide through LibraryState. Execute then parses the query, checks the class
 * against a fixed list and gets that class's instances from a builder through Instances. It keeps
 * the instances that match the WHERE terms and projects the selected properties. The callers
 * flatten every surviving instance into one name-to-value map, holding only text properties or
 * only numeric ones. GetRawSMBiosTable hands over the firmware's DMI table file unparsed.
 */
#include "Hardware/WmiQuery.h"

#include "Hardware/LibraryState.h"
#include "Hardware/PciIds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <strings.h>

namespace quorvan::hardware {

namespace {

// Builders append attribute names to this path, so the trailing slash is required.
const char* const kDmiId = "/sys/class/dmi/id/";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Unlike StoredText, this also strips tabs, CR and LF; it is used for parsing, not for stored
// values.
std::string TrimAll(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Bytes of UTF-8 or ASCII text as WMI's AsciiText sees them: non-ASCII characters dropped.
std::string AsciiBytes(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    // Drops byte 0 and every byte of 128 or more, so a UTF-8 multibyte character vanishes whole:
    // "Café" becomes "Caf".
    if (u >= 1 && u <= 127) out.push_back(c);
  }
  return out;
}

// A property value as stored: blanks at both ends removed unless it is made only of blanks.
std::string StoredText(const std::string& ascii) {
  std::size_t first = ascii.find_first_not_of(' ');
  // An all-blank value is kept as it is, so "   " stays three blanks and passes a caller's empty()
  // check.
  if (first == std::string::npos) return ascii;
  std::size_t last = ascii.find_last_not_of(' ');
  return ascii.substr(first, last - first + 1);
}

// Accepts only a whole-string integer after trimming, so "12 kB" gives nullopt. No digits or
// overflow make stoll throw, which also gives nullopt. With base 16 a leading "0x" is accepted, as
// in sysfs vendor files.
std::optional<long long> ParseNumber(const std::string& text, int base = 10) {
  std::string t = TrimAll(text);
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    long long value = std::stoll(t, &used, base);
    if (used != t.size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// The value of KEY in an os-release text, quotes and escapes removed.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Requires KEY followed at once by '=' at the line start, so "NAME" never matches "NAMEX=".
    // The first matching line wins.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = TrimAll(line.substr(key.size() + 1));
    // Quotes are removed only when both ends carry the same one. Inside double quotes a backslash
    // is dropped and the next character kept, e.g. "A \"b\"" becomes A "b". Single-quoted text is
    // taken literally.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      char quote = value.front();
      value = value.substr(1, value.size() - 2);
      if (quote == '"') {
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          unescaped.push_back(value[i]);
        }
        value = unescaped;
      }
    }
    return value;
  }
  // A missing key gives an empty text, which AddText then omits.
  return {};
}

}  // namespace

bool WmiQuery::InitWmi() { return m_tree.Available(); }

bool WmiQuery::Connected() {
  // The flag is shared by every WmiQuery. Once true it is not rechecked until Disconnect, while a
  // failed check is retried on every call.
  bool& connected = LibraryState::Instance().wmiConnected;
  if (!connected) connected = InitWmi();
  return connected;
}

void WmiQuery::Disconnect() { LibraryState::Instance().wmiConnected = false; }

std::string WmiQuery::WmiNumberText(std::int64_t number) { return std::to_string(number); }

std::string WmiQuery::AsciiText(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide)
    if (c >= 1 && c <= 127) out.push_back(static_cast<char>(c));
  return out;
}

bool WmiQuery::QueryWmiText(const std::string& className, TextMap& map) {
  if (!Connected()) return false;
  std::vector<Instance> instances;
  if (!Execute("SELECT * FROM " + className, instances)) return false;
  // Instances are merged, so a later instance overwrites an earlier one's property of the same
  // name. The map is not cleared first. Success with zero instances leaves the map untouched,
  // which is why callers also test for empty values.
  for (const Instance& instance : instances)
    for (const auto& [name, value] : instance)
      if (value.isText) map[AsciiBytes(name)] = StoredText(AsciiBytes(value.text));
  return true;
}

bool WmiQuery::QueryWmiNumbers(const std::string& wql, NumberMap& map) {
  if (!Connected()) return false;
  std::vector<Instance> instances;
  if (!Execute(wql, instances)) return false;
  for (const Instance& instance : instances)
    for (const auto& [name, value] : instance)
      if (!value.isText) map[AsciiBytes(name)] = static_cast<std::int64_t>(value.number);
  return true;
}

bool WmiQuery::QueryWmiClassNumbers(const std::string& className, NumberMap& map) {
  return QueryWmiNumbers("SELECT * FROM " + className, map);
}

bool WmiQuery::GetRawSMBiosTable(std::uint32_t& length, std::vector<std::uint8_t>& buffer) {
  if (!Connected()) return false;
  // The table file is read with a limit of 1 MiB; a failed read makes the call fail.
  std::optional<std::string> table = m_tree.ReadFile("/sys/firmware/dmi/tables/DMI", 1u << 20);
  if (!table) return false;
  buffer.assign(table->begin(), table->end());
  length = static_cast<std::uint32_t>(buffer.size());
  return true;
}

bool WmiQuery::Execute(const std::string& wql, std::vector<Instance>& instances) {
  m_lastQuery = wql;
  // SELECT <properties> FROM <class> [WHERE <name> = <number> [AND ...]]
  std::string upper = Upper(wql);
  // Keywords are matched on an uppercase copy, while names are cut from the original text at the
  // same offsets, so they keep their case. "SELECT " needs exactly one blank after it, and FROM
  // and WHERE need blanks on both sides.
  if (upper.compare(0, 7, "SELECT ") != 0) return false;
  std::size_t from = upper.find(" FROM ");
  if (from == std::string::npos) return false;
  std::size_t where = upper.find(" WHERE ", from);
  std::string selected = TrimAll(wql.substr(7, from - 7));
  std::string className = TrimAll(wql.substr(from + 6, where == std::string::npos ? std::string::npos : where - from - 6));
  // A class name containing a blank, such as two words between FROM and WHERE, rejects the query.
  if (selected.empty() || className.empty() || className.find(' ') != std::string::npos) return false;

  std::vector<std::pair<std::string, long long>> conditions;
  if (where != std::string::npos) {
    std::string rest = wql.substr(where + 7);
    std::string restUpper = Upper(rest);
    std::size_t pos = 0;
    // Terms split on " AND " and each must be name = integer: "Level = 3 AND CacheType = 5" gives
    // {Level,3},{CacheType,5}. Any malformed term fails the whole query, and text comparisons are
    // not supported.
    while (pos <= rest.size()) {
      std::size_t andAt = restUpper.find(" AND ", pos);
      std::string term = rest.substr(pos, andAt == std::string::npos ? std::string::npos : andAt - pos);
      std::size_t eq = term.find('=');
      if (eq == std::string::npos) return false;
      std::optional<long long> value = ParseNumber(term.substr(eq + 1));
      std::string name = TrimAll(term.substr(0, eq));
      if (!value || name.empty()) return false;
      conditions.emplace_back(name, *value);
      if (andAt == std::string::npos) break;
      pos = andAt + 5;
    }
  }

  std::vector<std::string> wanted;
  // A comma list selects properties by name; "*" keeps them all.
  if (selected != "*") {
    std::stringstream list(selected);
    std::string item;
    while (std::getline(list, item, ',')) wanted.push_back(TrimAll(item));
  }

  static const char* const kClasses[] = {"Win32_ComputerSystem", "Win32_BaseBoard",      "Win32_BIOS",
                                         "Win32_OperatingSystem", "Win32_DiskDrive",     "Win32_VideoController",
                                         "Win32_Processor",      "Win32_CacheMemory"};
  // An unlisted class fails the query, while a listed class with no instances succeeds with
  // nothing.
  bool known = std::any_of(std::begin(kClasses), std::end(kClasses),
                           [&](const char* c) { return strcasecmp(c, className.c_str()) == 0; });
  if (!known) return false;

  auto sameName = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; };
  for (Instance& instance : Instances(className)) {
    // Every condition must find a numeric property of the same name, ignoring case, with an equal
    // value. A text property of that name never matches, and no conditions match every instance.
    bool matches = std::all_of(conditions.begin(), conditions.end(), [&](const auto& condition) {
      return std::any_of(instance.begin(), instance.end(), [&](const auto& property) {
        return sameName(property.first, condition.first) && !property.second.isText &&
               property.second.number == condition.second;
      });
    });
    if (!matches) continue;
    // Projection keeps the instance's own property order; selected names it lacks are simply
    // absent.
    if (!wanted.empty()) {
      Instance picked;
      for (const auto& property : instance)
        if (std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return sameName(w, property.first); }))
          picked.push_back(property);
      instance = std::move(picked);
    }
    instances.push_back(std::move(instance));
  }
  return true;
}

std::vector<WmiQuery::Instance> WmiQuery::Instances(const std::string& className) {
  // A class added to kClasses also needs a branch here, or it yields no instances.
  std::string c = Upper(className);
  if (c == "WIN32_COMPUTERSYSTEM") return ComputerSystem();
  if (c == "WIN32_BASEBOARD") return BaseBoard();
  if (c == "WIN32_BIOS") return Bios();
  if (c == "WIN32_OPERATINGSYSTEM") return OperatingSystem();
  if (c == "WIN32_DISKDRIVE") return DiskDrive();
  if (c == "WIN32_VIDEOCONTROLLER") return VideoController();
  if (c == "WIN32_PROCESSOR") return Processor();
  if (c == "WIN32_CACHEMEMORY") return CacheMemory();
  return {};
}

void WmiQuery::AddText(Instance& instance, const char* name, const std::string& text) {
  // Empty texts are omitted, so a property is absent rather than empty.
  if (!text.empty()) instance.push_back({name, Value{true, text, 0}});
}

void WmiQuery::AddNumber(Instance& instance, const char* name, std::int32_t number) {
  // Numbers are always added, zero included.
  instance.push_back({name, Value{false, {}, number}});
}

// Always one instance, even when no DMI fields can be read; its properties are then absent.
std::vector<WmiQuery::Instance> WmiQuery::ComputerSystem() {
  Instance instance;
  AddText(instance, "Manufacturer", ReadAttribute(m_tree, std::string(kDmiId) + "sys_vendor"));
  AddText(instance, "Model", ReadAttribute(m_tree, std::string(kDmiId) + "product_name"));
  return {instance};
}

std::vector<WmiQuery::Instance> WmiQuery::BaseBoard() {
  // An empty DMI listing gives no instance at all, unlike ComputerSystem.
  if (m_tree.List(kDmiId).empty()) return {};
  Instance instance;
  AddText(instance, "Manufacturer", ReadAttribute(m_tree, std::string(kDmiId) + "board_vendor"));
  AddText(instance, "Product", ReadAttribute(m_tree, std::string(kDmiId) + "board_name"));
  AddText(instance, "Version", ReadAttribute(m_tree, std::string(kDmiId) + "board_version"));
  AddText(instance, "SerialNumber", ReadAttribute(m_tree, std::string(kDmiId) + "board_serial"));
  return {instance};
}

std::vector<WmiQuery::Instance> WmiQuery::Bios() {
  if (m_tree.List(kDmiId).empty()) return {};
  Instance instance;
  AddText(instance, "Manufacturer", ReadAttribute(m_tree, std::string(kDmiId) + "bios_vendor"));
  AddText(instance, "SMBIOSBIOSVersion", ReadAttribute(m_tree, std::string(kDmiId) + "bios_version"));
  // WMI's date form (yyyymmddHHMMSS.ffffff+UUU) from the firmware's mm/dd/yyyy.
  std::string date = ReadAttribute(m_tree, std::string(kDmiId) + "bios_date");
  unsigned month = 0, day = 0, year = 0;
  // "01/15/2020" becomes "20200115000000.000000+000". A date in any other form is stored as read.
  if (std::sscanf(date.c_str(), "%u/%u/%u", &month, &day, &year) == 3 && month <= 12 && day <= 31 && year <= 9999) {
    char wmiDate[40];
    std::snprintf(wmiDate, sizeof wmiDate, "%04u%02u%02u000000.000000+000", year, month, day);
    date = wmiDate;
  }
  AddText(instance, "ReleaseDate", date);
  return {instance};
}

std::vector<WmiQuery::Instance> WmiQuery::OperatingSystem() {
  // /etc comes first, then /usr/lib. With neither, one empty instance is returned. PRETTY_NAME is
  // preferred over NAME.
  std::optional<std::string> release = m_tree.ReadFile("/etc/os-release", 65536);
  if (!release) release = m_tree.ReadFile("/usr/lib/os-release", 65536);
  Instance instance;
  if (release) {
    std::string caption = OsReleaseValue(*release, "PRETTY_NAME");
    if (caption.empty()) caption = OsReleaseValue(*release, "NAME");
    AddText(instance, "Caption", caption);
    AddText(instance, "Version", OsReleaseValue(*release, "VERSION_ID"));
  }
  return {instance};
}

std::vector<WmiQuery::Instance> WmiQuery::DiskDrive() {
  std::vector<Instance> instances;
  for (const std::string& name : m_tree.List("/sys/block")) {
    std::string base = "/sys/block/" + name;
    std::vector<std::string> entries = m_tree.List(base);
    // Only block devices backed by a device (no loop, RAM or device-mapper disks).
    if (std::find(entries.begin(), entries.end(), "device") == entries.end()) continue;
    // Devices named loop* or ram* are skipped even when they have a device entry.
    if (name.compare(0, 4, "loop") == 0 || name.compare(0, 3, "ram") == 0) continue;
    Instance instance;
    std::string model = ReadAttribute(m_tree, base + "/device/model");
    // Without a model file, the block name such as "sda" is the caption.
    if (model.empty()) model = name;
    AddText(instance, "Caption", model);
    AddText(instance, "Model", model);
    std::optional<long long> sectors = ParseNumber(ReadAttribute(m_tree, base + "/size"));
    // Sectors times 512, e.g. 976773168 gives 500107862016. It is stored as text, so
    // QueryWmiNumbers never sees Size.
    if (sectors) AddText(instance, "Size", WmiNumberText(*sectors * 512));
    instances.push_back(std::move(instance));
  }
  return instances;
}

std::vector<WmiQuery::Instance> WmiQuery::VideoController() {
  std::vector<Instance> instances;
  const std::string pci = "/sys/bus/pci/devices/";
  std::optional<PciIds> ids;
  for (const std::string& function : m_tree.List(pci)) {
    std::string base = pci + function;
    std::string cls = ReadAttribute(m_tree, base + "/class");
    // The PCI names file is opened once, on the first display function, and kept for the rest of
    // the loop.
    if (cls.compare(0, 4, "0x03") != 0) continue;  // display controllers
    auto vendor = ParseNumber(ReadAttribute(m_tree, base + "/vendor"), 16);
    auto device = ParseNumber(ReadAttribute(m_tree, base + "/device"), 16);
    if (!vendor || !device) continue;
    if (!ids) ids.emplace(m_tree, "pci.ids");
    std::string vendorName = ids->VendorName(static_cast<std::uint16_t>(*vendor));
    std::string deviceName = ids->DeviceName(static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*device));
    // pci.ids writes "GP106 [GeForce GTX 1060 6GB]": the marketing name is in the brackets.
    std::size_t open = deviceName.find('[');
    std::size_t close = deviceName.rfind(']');
    // rfind takes the last ']', and the name is cut only when it follows the '['.
    if (open != std::string::npos && close != std::string::npos && close > open)
      deviceName = deviceName.substr(open + 1, close - open - 1);
    char fallback[64];
    // Used when no device name is known: vendor 0x1234, device 0x5678 gives PCI\VEN_1234&DEV_5678.
    std::snprintf(fallback, sizeof fallback, "PCI\\VEN_%04llX&DEV_%04llX", *vendor, *device);
    Instance instance;
    AddText(instance, "Name", deviceName.empty() ? std::string(fallback) : deviceName);
    AddText(instance, "AdapterCompatibility", vendorName);

    // Video memory: the driver's own figure where it gives one, else the largest prefetchable
    // memory window. WMI's AdapterRAM is 32 bits wide; larger memories read as its maximum.
    unsigned long long ram = 0;
    // The driver figure is decimal bytes. Otherwise each resource line is "start end flags" in
    // hex; the window is end - start + 1, so 0xe0000000 to 0xefffffff is 256 MiB, and the largest
    // qualifying window is kept.
    if (auto vram = ParseNumber(ReadAttribute(m_tree, base + "/mem_info_vram_total"))) ram = static_cast<unsigned long long>(*vram);
    if (ram == 0) {
      std::istringstream resources(m_tree.ReadFile(base + "/resource", 65536).value_or(""));
      unsigned long long start = 0, end = 0, flags = 0;
      std::string line;
      while (std::getline(resources, line)) {
        if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3 || end <= start) continue;
        if ((flags & 0x200) && (flags & 0x2000)) ram = std::max(ram, end - start + 1);
      }
    }
    if (ram > 0) {
      // Clamping then casting to signed stores 8 GiB as -1, which Graphics casts back to
      // 0xFFFFFFFF. A size of zero adds no AdapterRAM.
      std::uint32_t ram32 = ram > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ram);
      AddNumber(instance, "AdapterRAM", static_cast<std::int32_t>(ram32));
    }
    for (const std::string& card : m_tree.List(base + "/drm")) {
      for (const std::string& connector : m_tree.List(base + "/drm/" + card)) {
        std::string path = base + "/drm/" + card + "/" + connector;
        // Only connector entries named "<card>-..." with status "connected" count. Each one
        // appends another resolution pair, and after merging the last connector's pair wins.
        if (connector.compare(0, card.size() + 1, card + "-") != 0 || ReadAttribute(m_tree, path + "/status") != "connected")
          continue;
        unsigned width = 0, height = 0;
        if (std::sscanf(ReadAttribute(m_tree, path + "/modes").c_str(), "%ux%u", &width, &height) == 2) {
          AddNumber(instance, "CurrentHorizontalResolution", static_cast<std::int32_t>(width));
          AddNumber(instance, "CurrentVerticalResolution", static_cast<std::int32_t>(height));
        }
      }
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

std::vector<WmiQuery::Instance> WmiQuery::Processor() {
  Instance instance;
  long long mhz = 0;
  if (auto khz = ParseNumber(ReadAttribute(m_tree, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")))
    mhz = *khz / 1000;
  std::istringstream cpuinfo(m_tree.ReadFile("/proc/cpuinfo", 1u << 20).value_or(""));
  std::string line;
  while (std::getline(cpuinfo, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = TrimAll(line.substr(0, colon));
    std::string value = TrimAll(line.substr(colon + 1));
    // Only the first "model name" is kept.
    if (key == "model name" && std::none_of(instance.begin(), instance.end(), [](const auto& p) { return p.first == "Name"; }))
      AddText(instance, "Name", value);
    // Used only when no maximum frequency was read. The first "cpu MHz" line sets mhz, so later
    // cores are ignored; "2394.454" rounds to 2394.
    if (key == "cpu MHz" && mhz == 0) mhz = static_cast<long long>(std::atof(value.c_str()) + 0.5);
  }
  // A frequency of zero leaves MaxClockSpeed absent.
  if (mhz > 0) AddNumber(instance, "MaxClockSpeed", static_cast<std::int32_t>(mhz));
  return {instance};
}

std::vector<WmiQuery::Instance> WmiQuery::CacheMemory() {
  std::vector<Instance> instances;
  const std::string base = "/sys/devices/system/cpu/cpu0/cache/";
  for (const std::string& index : m_tree.List(base)) {
    if (index.compare(0, 5, "index") != 0) continue;
    auto level = ParseNumber(ReadAttribute(m_tree, base + index + "/level"));
    std::string type = ReadAttribute(m_tree, base + index + "/type");
    std::string size = ReadAttribute(m_tree, base + index + "/size");
    if (!level || size.empty()) continue;
    // Sizes like "32K" give 32 and "8M" gives 8192, so InstalledSize is in KB.
    long long kb = std::atoll(size.c_str());
    if (size.back() == 'M') kb *= 1024;
    // Win32_CacheMemory: Level 3, 4, 5 are the first, second, third level; CacheType 3
    // instruction, 4 data, 5 unified.
    int cacheType = type == "Instruction" ? 3 : type == "Data" ? 4 : 5;
    Instance instance;
    // Linux level 1 becomes 3 and level 2 becomes 4, following the mapping above.
    AddNumber(instance, "Level", static_cast<std::int32_t>(*level + 2));
    AddNumber(instance, "CacheType", cacheType);
    AddNumber(instance, "InstalledSize", static_cast<std::int32_t>(kb));
    instances.push_back(std::move(instance));
  }
  return instances;
}

}  // namespace quorvan::hardware
