#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace quorvan::billing {

// An Access (Jet) statement made ready to run in SQLite over copies of the tables it reads.
struct TAccessQuery {
  std::string sql;                  // SQLite's form; the "?" placeholders unchanged, in order
  std::vector<std::string> tables;  // the tables it reads, as the statement names them, once each
};

// Carries Access's dialect over: "select top N" becomes a limit, "#date#" literals become the
// text form the table copies hold ("yyyy-MM-dd hh:mm:ss"), "+" between texts and "&" become
// "||"; parenthesised joins, iif, and the functions of RegisterAccessFunctions run as written.
// False with the reason when the statement cannot be read (an unterminated literal, a bad date).
bool TranslateAccessSql(const std::string& statement, TAccessQuery& query, std::string& error);

// Access's functions that SQLite lacks or has with another meaning: DateDiff, Mid, Len, CInt,
// CLng, CDbl, CDate, Now and Date (local time). A value they cannot convert fails the statement
// ("type mismatch"), as in Access.
void RegisterAccessFunctions(sqlite3* db);

// The text form of a date-time in the table copies and in bound values.
inline constexpr const char* kAccessDateFormat = "yyyy-MM-dd hh:mm:ss";

}  // namespace quorvan::billing
