/*
 * Builds the Access tables that the billing tests write for two products, and checks a written
 * file by reading it back with the MDBTools command-line programs. WriteAndCheckJetFile writes
 * through WriteJetFile. It then uses run to call mdb-tables and compares the table names in order.
 * For each table it calls mdb-export, splits the CSV with parseExport, checks the header against
 * the column names, and checks each field with sameValue. The helpers at, none and text build the
 * positional row values that the fixtures use.
 */
#include "AccessFixtures.h"

#include <QDateTime>
#include <QProcess>
#include <QStringList>

#include <cmath>

namespace quorvan::test {

namespace {

// A string that does not match this exact format gives an invalid QDateTime, which sameValue would
// treat as null.
QDateTime at(const char* text) { return QDateTime::fromString(text, "yyyy-MM-dd hh:mm:ss"); }
// An invalid QVariant is the fixtures' null field. sameValue expects "<null>" for it, or "0" in a
// Boolean column.
QVariant none() { return QVariant(); }
// Non-ASCII names need the UTF-8 decoding. text("NULL") stays a real four-letter string, not a
// null.
QVariant text(const char* value) { return QString::fromUtf8(value); }

// One MDBTools command's standard output; empty with the reason in error when it failed.
QString run(const QStringList& args, QString& error) {
  // args.front() is the program and the rest are its arguments.
  QProcess process;
  process.start(args.front(), args.mid(1));
  // A timeout (60 s), a crash and a non-zero exit code all count as failure. error is only written
  // here, so callers test it after each call rather than the output, because an empty output can
  // be a success.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error = args.join(' ') + " failed: " + QString::fromUtf8(process.readAllStandardError());
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

// mdb-export's records: quoted fields may hold commas, quotes (doubled) and line breaks.
std::vector<QStringList> parseExport(const QString& csv) {
  // A small state machine over characters. Only a comma or newline outside quotes ends a field,
  // and only such a newline ends a record. Example: the input `"a""b",c\n` gives one record {a"b,
  // c}.
  std::vector<QStringList> records;
  QStringList record;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < csv.size(); ++i) {
    const QChar c = csv[i];
    if (quoted) {
      // A doubled quote inside quotes becomes one literal quote, and the second quote is skipped.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        // A single quote ends the quoting. Characters after it, up to the next comma, join the
        // same field.
        quoted = false;
      } else {
        // Commas and line breaks inside quotes are kept as field text.
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',' || c == '\n') {
      record << field;
      field.clear();
      if (c == '\n') {
        records.push_back(record);
        record.clear();
      }
    } else {
      field += c;
    }
  }
  return records;
}

// Whether an exported field is the value written in a column of that type.
bool sameValue(const JetColumn& column, const QVariant& value, const QString& exported) {
  // mdb-export is called with "-0 <null>", so a null reads back as "<null>". A null Boolean is
  // expected as "0" instead.
  if (!value.isValid() || value.isNull()) return exported == (column.type == JetType::Boolean ? "0" : "<null>");
  switch (column.type) {
    case JetType::Boolean: return exported == (value.toBool() ? "1" : "0");
    case JetType::Integer:
    // Both sides are compared as 64-bit integers. A non-numeric export reads as 0.
    case JetType::Long: return exported.toLongLong() == value.toLongLong();
    case JetType::Currency:
    case JetType::Double: return std::fabs(exported.toDouble() - value.toString().toDouble()) < 1e-9;
    // This format matches the -T pattern that WriteAndCheckJetFile passes to mdb-export.
    case JetType::DateTime: return exported == value.toDateTime().toString("yyyy-MM-dd hh:mm:ss");
    // Exact comparison, so trailing spaces such as those in "K1001   " must survive the round
    // trip.
    case JetType::Text: return exported == value.toString();
  }
  return false;
}

}  // namespace

// The order of the returned tables is the order that WriteAndCheckJetFile expects mdb-tables to
// list.
std::vector<JetTable> HengxinAccessTables() {
  JetTable seat{"seat",
                {{"labelnub", JetType::Text, 20},
                 {"name", JetType::Text, 50},
                 {"certificateno", JetType::Text, 30},
                 {"memberflag", JetType::Text, 2},
                 {"oncardno", JetType::Long},
                 {"status", JetType::Integer},
                 {"ip", JetType::Text, 20},
                 {"seatno", JetType::Text, 10},
                 {"starttime", JetType::DateTime}},
                {}};
  // Each row holds its values in column order. Row T2001 leaves certificateno and oncardno null.
  seat.rows = {
      {text("C1001"), text("张三"), text("110101199001011234"), text("C"), 1, 0, text("192.168.0.11"), text("A01"),
       at("2026-12-10 08:30:00")},
      {text("T2001"), text("临时卡"), none(), text("N"), none(), 0, text("192.168.0.12"), text("A02"),
       at("2026-12-10 09:00:00")},
      {text("C1002"), text("李四"), text("220102198505051111"), text("C"), 2, 1, text("192.168.0.13"), text("A03"),
       at("2026-12-09 20:00:00")},
      // A member flag in lower case: Access compares texts without case.
      {text("C1003"), text("王五"), text("330103197707073333"), text("c"), 3, 0, text("192.168.0.14"), text("A04"),
       at("2026-12-10 07:00:00")},
  };
  // seat.oncardno 1 and 2 lead to integral 120 and 80, which are the scores the service test
  // expects for C1001 and C1002. Row 3 has a null integral and row 4 has zero.
  JetTable member{"Member", {{"id", JetType::Long}, {"integral", JetType::Long}, {"registerdate", JetType::DateTime}}, {}};
  member.rows = {{1, 120, at("2025-01-01 10:00:00")},
                 {2, 80, at("2026-12-01 10:00:00")},
                 {3, none(), at("2026-11-20 10:00:00")},
                 {4, 0, at("2020-01-01 10:00:00")},
                 {5, 7, at("2026-01-01 10:00:00")}};
  JetTable card{"Card",
                {{"id", JetType::Long},
                 {"labelnub", JetType::Text, 20},
                 {"name", JetType::Text, 50},
                 {"certificateno", JetType::Text, 30},
                 {"status", JetType::Boolean}},
                {}};
  // Rows 4 and 5 hold the literal text NULL, an apostrophe and doubled double quotes. Their
  // read-back goes through parseExport's quote handling.
  card.rows = {{1, text("C1001"), text("张三"), text("110101199001011234"), true},
               {2, text("C1002"), text("李四"), text("220102198505051111"), true},
               {3, text("C1003"), text("王五"), text("330103197707073333"), true},
               {4, text("NULL"), text("x"), text("y"), false},
               {5, text("O'B1"), text("O'Brien \"OB\""), text("440104198808084444"), true}};
  JetTable charge{"MemberCharge",
                  {{"id", JetType::Long},
                   {"money", JetType::Currency},
                   {"storagemoney", JetType::Currency},
                   {"datetime", JetType::DateTime},
                   {"type", JetType::Integer}},
                  {}};
  // With the service test's start of 09:45, two rows come back: id 1's 50.00 with 5.00 as 5000 and
  // 500, and id 2's 30.50 as 3050.
  charge.rows = {{1, text("50.00"), text("5.00"), at("2026-12-10 10:00:00"), 2},
                 {1, text("20.00"), text("0"), at("2026-12-10 10:10:00"), 1},
                 {2, text("30.50"), text("0"), at("2026-12-10 10:30:00"), 2},
                 {9, text("10.00"), text("0"), at("2026-12-10 10:40:00"), 2},
                 {3, text("10.00"), text("2.00"), at("2026-12-10 08:00:00"), 2},
                 {4, text("10.00"), text("0"), at("2026-12-10 10:50:00"), 2}};
  JetTable history{"SeatHistory",
                   {{"labelnub", JetType::Text, 20},
                    {"memberflag", JetType::Text, 2},
                    {"starttime", JetType::DateTime},
                    {"paytime", JetType::DateTime},
                    {"fare", JetType::Currency}},
                   {}};
  // Of the 2026-12-09 rows, the two flagged C come to 5.00 + 2.50 = 7.50 in fare and 150 + 60.5
  // minutes. The service test expects amount_vip 7 and sumtime_vip 210.
  history.rows = {
      // Yesterday (2026-12-09).
      {text("C1001"), text("C"), at("2026-12-09 10:00:00"), at("2026-12-09 12:30:00"), text("5.00")},
      {text("C1002"), text("C"), at("2026-12-09 13:00:00"), at("2026-12-09 14:00:30"), text("2.50")},
      {text("T2001"), text("N"), at("2026-12-09 20:00:00"), at("2026-12-09 21:15:00"), text("3.00")},
      {text("C1001"), text("C"), at("2026-12-08 10:00:00"), at("2026-12-08 11:00:00"), text("2.00")},
      // The night before D: 6 h and exactly 5 h ending at 07:30 are overnight, 4.5 h is day.
      {text("C1001"), text("c"), at("2026-12-10 01:30:00"), at("2026-12-10 07:30:00"), text("6.00")},
      {text("T2001"), text("N"), at("2026-12-10 03:00:00"), at("2026-12-10 07:30:00"), text("4.00")},
      {text("C1002"), text("C"), at("2026-12-10 02:30:00"), at("2026-12-10 07:30:00"), text("5.00")},
      // Last month.
      {text("C1001"), text("C"), at("2026-11-15 10:00:00"), at("2026-11-15 12:00:00"), text("10.00")},
      {text("C1002"), text("C"), at("2026-11-20 10:00:00"), at("2026-11-20 11:00:00"), text("3.00")},
      {text("T2001"), text("N"), at("2026-11-21 10:00:00"), at("2026-11-21 10:30:00"), text("1.00")},
      {text("C1002"), text("C"), at("2026-11-25 08:00:00"), at("2026-11-25 11:00:00"), text("1.00")},
  };
  return {seat, member, card, charge, history};
}

std::vector<JetTable> AikebaAccessTables() {
  JetTable using_{"usinguser",
                  {{"insidernumber", JetType::Text, 20},
                   {"password", JetType::Text, 20},
                   {"name", JetType::Text, 20},
                   {"insider", JetType::Boolean},
                   {"runtime", JetType::Text, 20},
                   {"computername", JetType::Text, 30}},
                  {}};
  // "K1001   " keeps trailing spaces, yet the service test expects the card K1001. Row K3003 has
  // no computername.
  using_.rows = {{text("K1001   "), text("pw1"), text("赵六"), true, text("会员"), text("PC-01")},
                 {text("K2002"), text("pw2"), text("临时"), false, text("临时"), text("PC-02")},
                 {text("ADMIN"), text("x"), text("管理员"), true, text("管理员"), text("PC-09")},
                 {text("K3003"), text("pw3"), text("孙七"), true, text("会员"), none()}};
  JetTable personnel{"PersonnelInfo",
                     {{"insidernumber", JetType::Text, 20},
                      {"ysmoney", JetType::Currency},
                      {"other2", JetType::Text, 10},
                      {"begintime", JetType::Text, 20},
                      {"computername", JetType::Text, 20}},
                     {}};
  // begintime is text. One row has the short value "2026121012". With the test's start of 11:30,
  // only the 12:05 row is expected: ysmoney 25 gives 2500, and other2 2.5 gives 200.
  personnel.rows = {{text("K1001   "), text("100"), text("10"), text("20261210100000"), text("会员充值")},
                    {text("K2002"), text("50"), none(), text("20261210103000"), text("会员充值")},
                    {text("K3003"), text("30"), none(), text("20261210110000"), text("会员充值")},
                    {text("K1001"), text("20"), text("5"), text("20261210090000"), text("会员充值")},
                    {text("K2002"), text("15"), text("1"), text("2026121012"), text("会员充值")},
                    {text("K2002"), text("15"), text("1"), text("20261210120000"), text("上机")},
                    // CInt rounds halves to even.
                    {text("K1001   "), text("25"), text("2.5"), text("20261210120500"), text("会员充值")}};
  return {using_, personnel};
}

std::string WriteAndCheckJetFile(const std::filesystem::path& path, const std::vector<JetTable>& tables) {
  WriteJetFile(path, tables);
  const QString file = QString::fromStdString(path.string());
  QString error;
  // "-1" lists one table name per line.
  const QString listed = run({"mdb-tables", "-1", file}, error);
  if (!error.isEmpty()) return error.toStdString();
  QStringList expectedNames;
  for (const auto& table : tables) expectedNames << table.name;
  // The comparison is ordered and exact, so an extra table, a missing table or a reordered table
  // all fail.
  if (listed.split('\n', Qt::SkipEmptyParts) != expectedNames)
    return "mdb-tables lists " + listed.simplified().toStdString();
  for (const auto& table : tables) {
    const QString csv =
        run({"mdb-export", "-0", "<null>", "-T", "%Y-%m-%d %H:%M:%S", file, table.name}, error);
    if (!error.isEmpty()) return error.toStdString();
    const auto records = parseExport(csv);
    // One header record plus one record per row. A field that runs across lines without its
    // closing quote would change this count.
    if (records.size() != table.rows.size() + 1)
      return table.name.toStdString() + ": mdb-export gives " + std::to_string(records.size()) + " lines";
    for (std::size_t c = 0; c < table.columns.size(); ++c)
      if (records[0].value(static_cast<qsizetype>(c)) != table.columns[c].name)
        return table.name.toStdString() + ": column " + std::to_string(c) + " reads back as " +
               records[0].value(static_cast<qsizetype>(c)).toStdString();
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const QStringList& fields = records[r + 1];
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const QString exported = fields.value(static_cast<qsizetype>(c));
        if (!sameValue(table.columns[c], table.rows[r][c], exported))
          return table.name.toStdString() + " row " + std::to_string(r) + " column " +
                 table.columns[c].name.toStdString() + " reads back as '" + exported.toStdString() + "'";
      }
    }
  }
  // An empty string means every table and field read back as written.
  return {};
}

}  // namespace quorvan::test
