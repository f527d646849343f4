#pragma once

#include <QString>
#include <QVariant>

#include <filesystem>
#include <vector>

namespace quorvan::test {

// A small writer of Access database files in the Jet 4 format: 4096-byte pages, the database
// definition page, the catalogue (MSysObjects), one table definition page per table and its data
// pages. Enough for test fixtures: no indexes, no memo or binary columns, text stored as
// uncompressed UCS-2. Read back with MDBTools.

enum class JetType { Boolean, Integer, Long, Currency, Double, DateTime, Text };

struct JetColumn {
  QString name;
  JetType type = JetType::Text;
  int textLength = 50;  // characters, for Text (at most 255)
};

// A row's values in column order: a null QVariant is NULL; bool, integers, doubles (a Currency
// also takes "12.34" as text), QString and QDateTime (local wall-clock time) as the column needs.
struct JetTable {
  QString name;
  std::vector<JetColumn> columns;
  std::vector<std::vector<QVariant>> rows;
};

// Writes the file (replacing it); throws std::runtime_error for what it cannot write (a row too
// long for a page, a value that does not fit its column).
void WriteJetFile(const std::filesystem::path& path, const std::vector<JetTable>& tables);

}  // namespace quorvan::test
