#pragma once

#include "support/JetWriter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// The Access files of the two Access billing products, with the tables and columns their
// statements read and rows that give each statement's cases (the cafe day D is 2026-12-10).
std::vector<JetTable> HengxinAccessTables();  // 恒信一卡通, bardb.mdb
std::vector<JetTable> AikebaAccessTables();   // 爱克吧, nethouseser.mdb

// Writes the file and reads it back with MDBTools' own mdb-tables and mdb-export: empty when
// MDBTools lists every table and exports every row as written, else what differs.
std::string WriteAndCheckJetFile(const std::filesystem::path& path, const std::vector<JetTable>& tables);

}  // namespace quorvan::test
