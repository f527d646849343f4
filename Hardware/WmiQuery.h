#pragma once

#include "Hardware/FileTree.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::hardware {

// The library's WMI client, answered on Linux from the file tree: the classes and WQL queries the
// readers issue (Win32_ComputerSystem, "Win32_BaseBoard ", Win32_BIOS, Win32_OperatingSystem,
// Win32_DiskDrive, Win32_VideoController, Win32_Processor, Win32_CacheMemory) and the raw SMBIOS
// table. Names and values pass through AsciiText as WMI's did. The connection flag is
// process-wide and unguarded: the host calls the exports from one thread at a time.
class WmiQuery {
 public:
  using TextMap = std::map<std::string, std::string>;
  using NumberMap = std::map<std::string, std::int64_t>;

  explicit WmiQuery(FileTree& tree) : m_tree(tree) {}

  // Connects once per process: true when the tree can be read.
  bool InitWmi();
  // "SELECT * FROM " + className; every string property of every instance, the last instance
  // winning. False when WMI is not available or the query is refused (map untouched).
  bool QueryWmiText(const std::string& className, TextMap& map);
  // A complete WQL text; every 32-bit integer property, sign-extended.
  bool QueryWmiNumbers(const std::string& wql, NumberMap& map);
  // "SELECT * FROM " + className, integer properties.
  bool QueryWmiClassNumbers(const std::string& className, NumberMap& map);
  // The raw SMBIOS structure table (/sys/firmware/dmi/tables/DMI); false when it cannot be read.
  bool GetRawSMBiosTable(std::uint32_t& length, std::vector<std::uint8_t>& buffer);

  static std::string WmiNumberText(std::int64_t number);
  // Keeps the characters 1 to 127, drops every other.
  static std::string AsciiText(const std::wstring& wide);
  // Forgets the connection (a new back end was installed).
  static void Disconnect();

  // The WQL text of the last query run (what was "sent").
  const std::string& LastQuery() const { return m_lastQuery; }

 private:
  struct Value {
    bool isText = true;
    std::string text;
    std::int32_t number = 0;
  };
  using Instance = std::vector<std::pair<std::string, Value>>;

  static void AddText(Instance& instance, const char* name, const std::string& text);
  static void AddNumber(Instance& instance, const char* name, std::int32_t number);

  bool Connected();
  // Runs a WQL text; false when refused (syntax or unknown class).
  bool Execute(const std::string& wql, std::vector<Instance>& instances);
  std::vector<Instance> Instances(const std::string& className);

  std::vector<Instance> ComputerSystem();
  std::vector<Instance> BaseBoard();
  std::vector<Instance> Bios();
  std::vector<Instance> OperatingSystem();
  std::vector<Instance> DiskDrive();
  std::vector<Instance> VideoController();
  std::vector<Instance> Processor();
  std::vector<Instance> CacheMemory();

  FileTree& m_tree;
  std::string m_lastQuery;
};

}  // namespace quorvan::hardware
