#pragma once

// Schemas and rows of the billing products that run on MySQL, as the tests load them into their
// own MariaDB server: Pubwin2007 and Pubwin2009 in the database "local", 嘟嘟牛 in "netbar" (GBK).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// Cafe milliseconds of a local wall-clock time "yyyy-MM-dd hh:mm:ss" (counted as UTC, minus 8 h).
std::int64_t CafeMs(const std::string& localTime);

// A password longer than the reply's 50 characters.
inline const std::string kLongPassword = std::string(60, 'p');
// A text that would change a statement's meaning if it were pasted into one.
inline const std::string kHostileName = "x\\'/**/OR/**/1=1#";

// BillingDb.Ini in folder: Pubwin2007 (product 1) on MySQL, the test's MariaDB on dbPort as
// root; the core served on serverPort, the status datagrams to controlPort.
void WritePubwin2007Settings(const std::filesystem::path& folder, std::uint16_t serverPort, std::uint16_t controlPort,
                             std::uint16_t dbPort);

// Pubwin2007: seats 192.168.0.2 (member C100) and 192.168.0.3 (temporary card T200, no member
// row); recharges of C100 at 10:00, 10:20 and 10:40 on 2026-12-10; deal records of 2026-12-09/10.
std::vector<std::string> Pubwin2007Schema();
// Pubwin2009 with the monthly tables of November and December 2026.
std::vector<std::string> Pubwin2009Schema();
// 嘟嘟牛: seat PC08 used by member M800 (class 2), seat PC09 by M900 (class 1); one recharge.
std::vector<std::string> DuduniuSchema();

}  // namespace quorvan::test
