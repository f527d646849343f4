/*
 * Turns an Access statement into SQLite text in four steps: it cuts the statement into tokens,
 * collects the tables it reads, rewrites only the tokens whose meaning differs, and joins every
 * token's text back together, so spacing and everything else stay as written. The second half
 * registers SQLite functions that behave like Access's. Their date arguments may be the copies'
 * text form, other date text, or Access day numbers; each becomes a Wall of seconds counted from
 * 30 December 1899, so intervals can be counted by integer division. SQLite resolves functions
 * when a statement is prepared, so RegisterAccessFunctions runs on a connection before its
 * statements are prepared.
 */
#include "billinginterface/TAccessSql.h"

#include <QDateTime>
#include <QString>

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>

namespace quorvan::billing {

namespace {

// Space tokens are kept so that joining the texts gives back the statement; Quoted is a "[name]"
// or a double-quoted name, Text a single-quoted literal.
enum class Kind { Space, Word, Number, Text, Quoted, Date, Placeholder, Symbol };

struct Token {
  Kind kind;
  std::string text;
};

bool wordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool wordPart(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A closing delimiter that may appear doubled inside (quotes); false when it never comes.
bool readDelimited(const std::string& s, std::size_t& i, char close, bool doubled, std::string& out) {
  // start stays on the opening delimiter, so out holds both delimiters; with doubling, 'O''Brien'
  // is read as one literal.
  const std::size_t start = i++;
  while (i < s.size()) {
    if (s[i] == close) {
      if (doubled && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      ++i;
      out = s.substr(start, i - start);
      return true;
    }
    ++i;
  }
  return false;
}

// Every character ends up in exactly one token. A Number also takes letters and dots, so "1e5" or
// "12abc" is a single token; "<>", "<=" and ">=" are one Symbol, and every other character, "("
// included, is a Symbol of its own.
bool tokenize(const std::string& s, std::vector<Token>& tokens, std::string& error) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t start = i;
    if (std::isspace(c)) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      tokens.push_back({Kind::Space, s.substr(start, i - start)});
    } else if (wordStart(c)) {
      while (i < s.size() && wordPart(static_cast<unsigned char>(s[i]))) ++i;
      tokens.push_back({Kind::Word, s.substr(start, i - start)});
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      tokens.push_back({Kind::Number, s.substr(start, i - start)});
    } else if (c == '\'' || c == '"' || c == '[' || c == '#') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      std::string text;
      // Only ' and " may hold a doubled closing character; "[" and "#" end at the first closing
      // one.
      if (!readDelimited(s, i, close, c != '[' && c != '#', text)) {
        error = std::string("unterminated ") + static_cast<char>(c) + " in the statement";
        return false;
      }
      tokens.push_back({c == '\'' ? Kind::Text : c == '#' ? Kind::Date : Kind::Quoted, text});
    } else if (c == '?') {
      ++i;
      tokens.push_back({Kind::Placeholder, "?"});
    } else {
      ++i;
      if (i < s.size() && ((c == '<' && (s[i] == '>' || s[i] == '=')) || (c == '>' && s[i] == '='))) ++i;
      tokens.push_back({Kind::Symbol, s.substr(start, i - start)});
    }
  }
  return true;
}

// A date-time as Access writes it in literals and CDate reads it: "yyyy-m-d[ h:m[:s]]" (also
// with "/"), or "m/d/yyyy[ ...]".
std::optional<QDateTime> parseDate(QString text) {
  // Replacing "/" with "-" lets one set of patterns cover both separators, and the longer patterns
  // are tried first: "3/1/2024 14:05" becomes "3-1-2024 14:05", which "M-d-yyyy H:m" matches.
  text = text.trimmed();
  text.replace('/', '-');
  for (const char* pattern : {"yyyy-M-d H:m:s", "yyyy-M-d H:m", "yyyy-M-d", "M-d-yyyy H:m:s", "M-d-yyyy H:m", "M-d-yyyy"}) {
    const QDateTime time = QDateTime::fromString(text, pattern);
    if (time.isValid()) return time;
  }
  return std::nullopt;
}

std::string sqlText(const QString& text) {
  QString quoted = text;
  // Doubling the quotes keeps the value one SQL literal: O'Brien becomes 'O''Brien'.
  quoted.replace("'", "''");
  return "'" + quoted.toStdString() + "'";
}

bool isKeyword(const Token& t, std::initializer_list<const char*> words) {
  if (t.kind != Kind::Word) return false;
  const std::string l = lower(t.text);
  for (const char* w : words)
    if (l == w) return true;
  return false;
}

// Functions whose result is a text: a "+" beside one joins texts.
bool isTextFunction(const std::string& name) {
  static const char* names[] = {"mid", "left", "right", "trim", "ltrim", "rtrim", "ucase", "lcase",
                                "str", "cstr", "format", "chr", "space", "string"};
  const std::string l = lower(name);
  for (const char* n : names)
    if (l == n) return true;
  return false;
}

void addTable(std::vector<std::string>& tables, const std::string& name) {
  // Names are compared without case, and the first spelling is the one kept.
  for (const auto& existing : tables)
    if (lower(existing) == lower(name)) return;
  tables.push_back(name);
}

}  // namespace

bool TranslateAccessSql(const std::string& statement, TAccessQuery& query, std::string& error) {
  // Cleared first, so a failure never leaves a result from an earlier call.
  query = TAccessQuery{};
  std::vector<Token> tokens;
  if (!tokenize(statement, tokens, error)) return false;

  // Significant tokens, by index into tokens.
  std::vector<std::size_t> sig;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].kind != Kind::Space) sig.push_back(i);

  // "select [distinct] top N" at the start: the limit goes to the end.
  std::string limit;
  // For "select top 10 * from T", the "top", the "10" and the space after it are emptied, and the
  // joined text becomes "select * from T limit 10". The size check guarantees that sig[1] exists.
  if (sig.size() >= 3 && isKeyword(tokens[sig[0]], {"select"})) {
    std::size_t k = 1;
    if (isKeyword(tokens[sig[k]], {"distinct"})) ++k;
    if (k + 1 < sig.size() && isKeyword(tokens[sig[k]], {"top"}) && tokens[sig[k + 1]].kind == Kind::Number) {
      limit = tokens[sig[k + 1]].text;
      std::size_t last = sig[k + 1];
      if (last + 1 < tokens.size() && tokens[last + 1].kind == Kind::Space) ++last;
      for (std::size_t i = sig[k]; i <= last; ++i) tokens[i].text.clear();
    }
  }

  // The tables: the names after "from", "join", and after a comma of a from-list at the depth of
  // its "from" (commas inside calls of an "on" condition are deeper).
  bool expectTable = false;
  int depth = 0;
  std::vector<int> fromDepths;  // open from-lists, innermost last
  for (std::size_t k = 0; k < sig.size(); ++k) {
    const Token& t = tokens[sig[k]];
    const bool open = t.kind == Kind::Symbol && t.text == "(";
    const bool close = t.kind == Kind::Symbol && t.text == ")";
    // A "(" keeps expectTable set, so in "from ((A inner join B on ...)" A is still taken. A
    // subquery's "select" clears it without adding a table.
    if (expectTable && !open) {
      expectTable = false;
      if (t.kind == Kind::Word && !isKeyword(t, {"select"})) {
        addTable(query.tables, t.text);
        continue;
      }
      if (t.kind == Kind::Quoted) {
        addTable(query.tables, t.text.substr(1, t.text.size() - 2));
        continue;
      }
    }
    if (open) ++depth;
    if (close) {
      // Closing a parenthesis ends any from-list that was opened inside it.
      --depth;
      while (!fromDepths.empty() && fromDepths.back() > depth) fromDepths.pop_back();
    }
    if (isKeyword(t, {"from"})) {
      fromDepths.push_back(depth);
      expectTable = true;
    } else if (isKeyword(t, {"join"})) {
      expectTable = true;
    } else if (isKeyword(t, {"where", "group", "order", "having", "union"})) {
      while (!fromDepths.empty() && fromDepths.back() >= depth) fromDepths.pop_back();
    } else if (t.kind == Kind::Symbol && t.text == "," && !fromDepths.empty() && fromDepths.back() == depth) {
      expectTable = true;
    }
  }

  // Which calls close at each ")": the word before its "(" when that is a function name.
  std::vector<std::string> callNames(tokens.size());
  {
    // A stack of the word before each "(": in "mid(x, 1, 2)" the ")" records "mid", and an inner
    // call's name is popped before the outer one's.
    std::vector<std::string> open;
    for (std::size_t k = 0; k < sig.size(); ++k) {
      const Token& t = tokens[sig[k]];
      if (t.kind != Kind::Symbol) continue;
      if (t.text == "(") open.push_back(k > 0 && tokens[sig[k - 1]].kind == Kind::Word ? tokens[sig[k - 1]].text : "");
      if (t.text == ")" && !open.empty()) {
        callNames[sig[k]] = open.back();
        open.pop_back();
      }
    }
  }
  // With before set, this looks at the operand left of "+": a text literal, or a ")" that closes a
  // text function. Otherwise it looks at the operand on the right: a text literal, or a text
  // function's name followed by "(". "Left(a,2) + b" becomes "||", while "a + b" between two
  // columns stays "+".
  auto isTextOperand = [&](std::size_t k, bool before) {
    const Token& t = tokens[sig[k]];
    if (t.kind == Kind::Text) return true;
    if (before) return t.kind == Kind::Symbol && t.text == ")" && isTextFunction(callNames[sig[k]]);
    return t.kind == Kind::Word && isTextFunction(t.text) && k + 1 < sig.size() && tokens[sig[k + 1]].text == "(";
  };

  for (std::size_t k = 0; k < sig.size(); ++k) {
    Token& t = tokens[sig[k]];
    if (t.kind == Kind::Date) {
      // The # delimiters are stripped, so "#3/1/2024#" becomes '2024-03-01 00:00:00'.
      const auto time = parseDate(QString::fromStdString(t.text.substr(1, t.text.size() - 2)));
      if (!time) {
        error = "not a date: " + t.text;
        return false;
      }
      t.text = sqlText(time->toString(kAccessDateFormat));
    } else if (t.kind == Kind::Symbol && t.text == "&") {
      // "&" always joins texts, whatever its operands are.
      t.text = "||";
    } else if (t.kind == Kind::Symbol && t.text == "+" && k > 0 && k + 1 < sig.size() &&
               (isTextOperand(k - 1, true) || isTextOperand(k + 1, false))) {
      t.text = "||";
    }
  }

  // Emptied tokens add nothing, and "?" placeholders pass through in their order.
  for (const auto& t : tokens) query.sql += t.text;
  if (!limit.empty()) query.sql += " limit " + limit;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Functions

namespace {

QString argText(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // The text is fetched before the byte count, so the count is the UTF-8 length of that text. A
  // NULL pointer gives an empty QString.
  return text ? QString::fromUtf8(text, sqlite3_value_bytes(value)) : QString();
}

bool isNull(sqlite3_value* value) { return sqlite3_value_type(value) == SQLITE_NULL; }

void mismatch(sqlite3_context* context) { sqlite3_result_error(context, "type mismatch", -1); }

// A wall-clock time as seconds since 30 December 1899 (no time zone applies), with its year and month.
struct Wall {
  // year and month are kept for the month, quarter and year intervals, which count calendar
  // boundaries rather than seconds.
  std::int64_t seconds = 0;
  int year = 0, month = 0;
};

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1 where "/" gives 0, so a time before
// 30 December 1899 falls on the right day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Counts years from March, so a leap day comes last in its year. Tracing 1970-01-01: y becomes
  // 1969, era is 4, yoe 369 and doy 306, so doe is 135080, and 584388 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// With this offset, 2024-03-01 is day 19783 + 25569 = 45352.
constexpr std::int64_t kDaysTo1970 = 25569;  // from 30 December 1899

Wall wallOf(const QDateTime& time) {
  // The date and clock time are taken as shown, with any time zone ignored; milliseconds are
  // dropped.
  return {(QDate(1899, 12, 30).daysTo(time.date())) * 86400 + time.time().msecsSinceStartOfDay() / 1000,
          time.date().year(), time.date().month()};
}

// The copies' own form "yyyy-MM-dd hh:mm:ss" read directly: this runs for every row of a statistic.
std::optional<Wall> fastWall(const char* t, int length) {
  // "2024-03-01 14:05:09" passes the layout check and gives (19783 + 25569) * 86400 + 50709
  // seconds. Any other length or layout falls back to the slower parsing.
  if (length != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  auto number = [&](int from, int digits, int& out) {
    out = 0;
    for (int i = from; i < from + digits; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) || !number(14, 2, mi) ||
      !number(17, 2, se) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  return Wall{(daysFromCivil(y, mo, d) + kDaysTo1970) * 86400 + h * 3600 + mi * 60 + se, y, mo};
}

// A date argument: the text form, or an Access day number.
std::optional<Wall> argDate(sqlite3_value* value) {
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    // The whole part counts days and the fraction is the time of day: 45352.5 is 2024-03-01
    // 12:00:00.
    const double days = sqlite3_value_double(value);
    const double whole = std::floor(days);
    return wallOf(QDateTime(QDate(1899, 12, 30).addDays(static_cast<qint64>(whole)), QTime(0, 0), Qt::UTC)
                      .addMSecs(std::llround((days - whole) * 86400000.0)));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!text) return std::nullopt;
  if (auto fast = fastWall(text, sqlite3_value_bytes(value))) return fast;
  const auto parsed = parseDate(argText(value));
  if (!parsed) return std::nullopt;
  return wallOf(*parsed);
}

// DateDiff(interval, from, to): the number of interval boundaries between the two, as Access counts.
void dateDiff(sqlite3_context* context, int, sqlite3_value** argv) {
  // Any NULL argument makes the result NULL, as in Access.
  if (isNull(argv[0]) || isNull(argv[1]) || isNull(argv[2])) return sqlite3_result_null(context);
  const std::string interval = lower(argText(argv[0]).trimmed().toStdString());
  const auto from = argDate(argv[1]);
  const auto to = argDate(argv[2]);
  if (!from || !to) return mismatch(context);
  const std::int64_t a = from->seconds, b = to->seconds;
  const int monthsA = from->year * 12 + from->month - 1;
  const int monthsB = to->year * 12 + to->month - 1;
  std::int64_t result = 0;
  // Each unit is counted by flooring both times to that unit. "d" from 2024-03-01 23:59:59 to
  // 2024-03-02 00:00:00 gives 1, though the two are one second apart. "y" counts days. "w" counts
  // whole weeks, truncated toward zero. For "ww", adding 6 makes day 1, a Sunday, the first day of
  // a new week: Saturday's day 0 gives 0 and Sunday's day 1 gives 1.
  if (interval == "s") result = b - a;
  else if (interval == "n") result = floorDiv(b, 60) - floorDiv(a, 60);
  else if (interval == "h") result = floorDiv(b, 3600) - floorDiv(a, 3600);
  else if (interval == "d" || interval == "y") result = floorDiv(b, 86400) - floorDiv(a, 86400);
  else if (interval == "w") result = (floorDiv(b, 86400) - floorDiv(a, 86400)) / 7;
  else if (interval == "ww") result = floorDiv(floorDiv(b, 86400) + 6, 7) - floorDiv(floorDiv(a, 86400) + 6, 7);  // Sundays
  else if (interval == "m") result = monthsB - monthsA;
  else if (interval == "q") result = monthsB / 3 - monthsA / 3;
  else if (interval == "yyyy") result = to->year - from->year;
  else return sqlite3_result_error(context, "DateDiff: unknown interval", -1);
  sqlite3_result_int64(context, result);
}

void mid(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // start counts from 1 and length defaults to the whole text: Mid("abcdef", 2, 3) gives "bcd",
  // and a start past the end gives "". Both count UTF-16 units, as Len does.
  if (isNull(argv[0]) || isNull(argv[1]) || (argc > 2 && isNull(argv[2]))) return sqlite3_result_null(context);
  const QString text = argText(argv[0]);
  const qint64 start = sqlite3_value_int64(argv[1]);
  const qint64 length = argc > 2 ? sqlite3_value_int64(argv[2]) : text.size();
  if (start < 1 || length < 0) return sqlite3_result_error(context, "Mid: invalid argument", -1);
  const QByteArray out = text.mid(static_cast<qsizetype>(start - 1), static_cast<qsizetype>(length)).toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the text, because out is destroyed on return.
  sqlite3_result_text(context, out.constData(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void len(sqlite3_context* context, int, sqlite3_value** argv) {
  if (isNull(argv[0])) return sqlite3_result_null(context);
  sqlite3_result_int64(context, argText(argv[0]).size());
}

// CInt and CLng round halves to even, as Access does; a text that is no number is a mismatch.
void toWhole(sqlite3_context* context, sqlite3_value* value, double lowest, double highest) {
  // NULL is a mismatch here, not NULL. Examples: CInt(2.5) gives 2, CInt(3.5) gives 4, and
  // CInt(32767.6) rounds to 32768 and fails with "overflow".
  if (isNull(value)) return mismatch(context);
  double number = 0;
  if (sqlite3_value_type(value) == SQLITE_TEXT) {
    bool ok = false;
    number = argText(value).trimmed().toDouble(&ok);
    if (!ok) return mismatch(context);
  } else {
    number = sqlite3_value_double(value);
  }
  const double rounded = std::nearbyint(number);  // the default rounding mode: halves to even
  if (rounded < lowest || rounded > highest) return sqlite3_result_error(context, "overflow", -1);
  sqlite3_result_int64(context, static_cast<std::int64_t>(rounded));
}
void cint(sqlite3_context* context, int, sqlite3_value** argv) { toWhole(context, argv[0], -32768, 32767); }
void clng(sqlite3_context* context, int, sqlite3_value** argv) { toWhole(context, argv[0], -2147483648.0, 2147483647.0); }

void cdbl(sqlite3_context* context, int, sqlite3_value** argv) {
  if (isNull(argv[0])) return mismatch(context);
  // ok starts out true, so a numeric argument always passes.
  bool ok = true;
  const double number = sqlite3_value_type(argv[0]) == SQLITE_TEXT ? argText(argv[0]).trimmed().toDouble(&ok)
                                                                    : sqlite3_value_double(argv[0]);
  if (!ok) return mismatch(context);
  sqlite3_result_double(context, number);
}

void resultDate(sqlite3_context* context, const QDateTime& time) {
  // Dates come back as text in the copies' fixed-width form, so they compare with the stored
  // columns in time order.
  const QByteArray out = time.toString(kAccessDateFormat).toUtf8();
  sqlite3_result_text(context, out.constData(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void cdate(sqlite3_context* context, int, sqlite3_value** argv) {
  if (isNull(argv[0])) return mismatch(context);
  const auto wall = argDate(argv[0]);
  if (!wall) return mismatch(context);
  // The seconds are split into a floored day and the seconds left within it, so CDate(45352.5)
  // gives '2024-03-01 12:00:00'.
  const std::int64_t days = floorDiv(wall->seconds, 86400);
  resultDate(context, QDateTime(QDate(1899, 12, 30).addDays(days), QTime(0, 0), Qt::UTC).addSecs(wall->seconds - days * 86400));
}

// Local time, unlike the zone-free values above; for this reason it is registered as not
// deterministic.
void now(sqlite3_context* context, int, sqlite3_value**) { resultDate(context, QDateTime::currentDateTime()); }
void today(sqlite3_context* context, int, sqlite3_value**) {
  resultDate(context, QDateTime(QDate::currentDate(), QTime(0, 0)));
}

}  // namespace

void RegisterAccessFunctions(sqlite3* db) {
  struct Function {
    const char* name;
    int args;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  // "mid" is registered once for two arguments and once for three. "date" with no arguments
  // replaces SQLite's own date() for that argument count only, so date(x, ...) keeps SQLite's
  // meaning.
  const Function functions[] = {{"datediff", 3, dateDiff, true}, {"mid", 2, mid, true},   {"mid", 3, mid, true},
                                {"len", 1, len, true},           {"cint", 1, cint, true}, {"clng", 1, clng, true},
                                {"cdbl", 1, cdbl, true},         {"cdate", 1, cdate, true}, {"now", 0, now, false},
                                {"date", 0, today, false}};
  for (const auto& f : functions)
    sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), nullptr,
                               f.call, nullptr, nullptr, nullptr);
}

}  // namespace quorvan::billing
