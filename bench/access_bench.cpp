// The Access product 恒信一卡通 on a cafe-sized file: 20,000 members, 300 seats, 200,000 visits.
// Times a seat lookup, the recharge list and each statistics reader through the billing interface's
// own database object (first call, which copies the tables, and later calls), and the memory.
//
//   access_bench              writes the file into a temporary folder, then reads it in a fresh
//                             process (so the writer's memory does not count)
//   access_bench FILE         reads an existing file

#include "billinginterface/TPubwinDB.h"
#include "support/JetWriter.h"
#include "support/TempDir.h"

#include <QDateTime>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace quorvan;
using billing::TPubwinDB;

namespace {

// Row counts of the generated tables; seats and recharges pick member ids modulo kMembers, so each
// one refers to an existing member.
constexpr int kMembers = 20000, kSeats = 300, kVisits = 200000, kCharges = 5000;
// One hour in milliseconds, the unit the reader arguments below are given in, added to the d0 from
// MsOf.
constexpr std::int64_t kHour = 3600000;

// Wall-clock times, made without the local time zone (its lookups would take most of the run).
QDateTime at(int dayOffset, std::int64_t seconds) {
  // Midnight UTC of the fixed day shifted by dayOffset days, then seconds added; for example,
  // at(-3, 36000) is 10:00 three days earlier.
  return QDateTime(QDate(2026, 12, 10).addDays(dayOffset), QTime(0, 0), Qt::UTC).addSecs(seconds);
}

// Builds the five tables WriteJetFile writes: the seats in use, members, their cards, recharges
// and the visit history the statistics readers scan.
std::vector<test::JetTable> cafe() {
  using test::JetType;
  test::JetTable seat{"seat",
                      {{"labelnub", JetType::Text, 20}, {"name", JetType::Text, 50}, {"certificateno", JetType::Text, 30},
                       {"memberflag", JetType::Text, 2}, {"oncardno", JetType::Long}, {"status", JetType::Integer},
                       {"ip", JetType::Text, 20}, {"seatno", JetType::Text, 10}, {"starttime", JetType::DateTime}},
                      {}};
  // Seat i belongs to member i*61 mod 20000, so seat 2 is labelled C122, matching the card table.
  // Every fifth seat has memberflag N and every fourth has status 1. The last octet runs 1 to 250
  // per third octet, so seat 6 gets the address the seat lookup below asks for.
  for (int i = 0; i < kSeats; ++i)
    seat.rows.push_back({QString("C%1").arg(i * 61 % kMembers), QString("会员%1").arg(i), QString("1101%1").arg(i, 14, 10, QChar('0')),
                         i % 5 ? "C" : "N", i * 61 % kMembers, i % 4 ? 0 : 1,
                         QString("192.168.%1.%2").arg(i / 250).arg(i % 250 + 1), QString("A%1").arg(i), at(0, 3600 + i * 60)});
  test::JetTable member{"Member", {{"id", JetType::Long}, {"integral", JetType::Long}, {"registerdate", JetType::DateTime}}, {}};
  test::JetTable card{"Card", {{"id", JetType::Long}, {"labelnub", JetType::Text, 20}, {"name", JetType::Text, 50},
                               {"certificateno", JetType::Text, 30}}, {}};
  // Member i and card i share id i and card label C<i>, so seat and history labels resolve through
  // the card; registration dates cycle over 700 days.
  for (int i = 0; i < kMembers; ++i) {
    member.rows.push_back({i, i % 1000, at(-(i % 700), 36000)});
    card.rows.push_back({i, QString("C%1").arg(i), QString("会员%1").arg(i), QString("1101%1").arg(i, 14, 10, QChar('0'))});
  }
  test::JetTable charge{"MemberCharge", {{"id", JetType::Long}, {"money", JetType::Currency},
                                         {"storagemoney", JetType::Currency}, {"datetime", JetType::DateTime},
                                         {"type", JetType::Integer}}, {}};
  // Recharge i goes to member i*7 mod 20000 on one of the last 60 days, at 10:00 plus i seconds;
  // every row has type 2.
  for (int i = 0; i < kCharges; ++i)
    charge.rows.push_back({i * 7 % kMembers, QString::number(10 + i % 90), QString::number(i % 10), at(-(i % 60), 36000 + i), 2});
  test::JetTable history{"SeatHistory", {{"labelnub", JetType::Text, 20}, {"memberflag", JetType::Text, 2},
                                         {"starttime", JetType::DateTime}, {"paytime", JetType::DateTime},
                                         {"fare", JetType::Currency}}, {}};
  for (int i = 0; i < kVisits; ++i) {
    // The visit length runs from 600 s to 50,999 s; for example, i=1 gives 600+7919 = 8519 s.
    const int length = static_cast<int>(600 + (i * std::int64_t{7919}) % (14 * 3600));
    // The start day cycles over the last 90 days and the time of day over 86,400 s; the 64-bit
    // factor is needed because 199,999 × 104729 exceeds the range of int.
    const QDateTime start = at(-(i % 90), (i * std::int64_t{104729}) % 86400);
    // The fare is the length in hours times 3 with two decimals, so 8519 s gives 7.10; every sixth
    // visit is marked N.
    history.rows.push_back({QString("C%1").arg(i % kMembers), i % 6 ? "C" : "N", start, start.addSecs(length),
                            QString::number(length / 3600.0 * 3, 'f', 2)});
  }
  return {seat, member, card, charge, history};
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Resident set in kB from the VmRSS line of /proc/self/status; stol skips the spaces after the tag
// and stops at " kB". Returns 0 when the line is absent.
long rssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The first call and the median of later ones.
void measure(const char* name, int repeats, const std::function<bool()>& call) {
  // The first call is timed on its own because it pays for copying the tables; only its result
  // decides the ok/FAIL column, and later results are ignored.
  auto start = std::chrono::steady_clock::now();
  const bool ok = call();
  const double first = msSince(start);
  std::vector<double> later;
  for (int i = 0; i < repeats; ++i) {
    start = std::chrono::steady_clock::now();
    call();
    later.push_back(msSince(start));
  }
  // The median is the element at size/2 after sorting, the upper middle for an even count: 20
  // repeats use index 10.
  std::sort(later.begin(), later.end());
  std::printf("%-40s %s first %8.1f ms   later median %8.1f ms   RSS %6ld MB\n", name, ok ? "ok  " : "FAIL", first,
              later.empty() ? 0.0 : later[later.size() / 2], rssKb() / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // Without a file argument, this run only writes the file and reruns the binary on it in a child,
  // so the reading process starts with its own memory.
  if (argc < 2) {
    test::TempDir temp;
    const auto file = temp.path() / "bardb.mdb";
    const auto start = std::chrono::steady_clock::now();
    test::WriteJetFile(file, cafe());
    std::printf("file: %.1f MB, written in %.0f ms\n", std::filesystem::file_size(file) / 1048576.0, msSince(start));
    // Flushes first so this line is out before the child's output on the shared stdout.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      // /proc/self/exe names this same binary whatever argv[0] holds; exit code 127 marks a failed
      // exec.
      execl("/proc/self/exe", argv[0], file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Passes on the child's exit code, or 1 when the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  const std::filesystem::path file = argv[1];
  std::printf("RSS before reading %ld MB\n", rssKb() / 1024);
  auto start = std::chrono::steady_clock::now();

  TPubwinDB db(billing::kDbOdbc, 5, {});
  billing::TDbInfo info;
  info.fileName = file.string();
  db.SetDbInfo(info);
  // Nothing is measured when the file cannot be opened.
  if (!db.CheckAndConnectDb()) {
    std::printf("cannot open the file\n");
    return 1;
  }
  // Midnight of the fixed day in local time, unlike at(), in milliseconds; every time passed to
  // the readers below is an offset from it in kHour steps.
  const std::int64_t d0 = TPubwinDB::MsOf(QDateTime(QDate(2026, 12, 10), QTime(0, 0)));
  billing::TMemberData m;
  billing::TDbRows rows;
  int product = 0;
  // Seat 6 has this address and member 4321 has card C4321, so both lookups have a row to find.
  measure("seat lookup (GetPubwinCard)", 20, [&] { return db.GetPubwinCard("", "192.168.0.7", m); });
  measure("card lookup (GetPubwinCardNumber)", 20, [&] { return db.GetPubwinCardNumber("C4321", m); });
  // Asks for the recharge events of that day after d0 + 9 h; product is an output.
  measure("recharge list (GetPubwinDbEventInfo)", 10,
          [&] { return db.GetPubwinDbEventInfo(d0 + 9 * kHour, QDate(2026, 12, 10), rows, product); });
  billing::TClassPair pair;
  measure("GetNetPlayTime_Sum", 5, [&] { return db.GetNetPlayTime_Sum("SeatHistory", "", d0, pair); });
  billing::TPlayBand band;
  measure("GetNetPlayTime (one band)", 5,
          [&] { return db.GetNetPlayTime("SeatHistory", "", 5 * kHour, 4 * kHour, d0, band); });
  std::int64_t counts[3];
  measure("GetActiveUser (last month)", 5, [&] {
    // The window runs from 30 days to 9 days before d0; counts receives three values.
    return db.GetActiveUser("SeatHistory", "", d0, d0 - 30 * 24 * kHour, d0 - 9 * 24 * kHour, counts);
  });
  // The first argument selects the ranking kind, 1 and 2 as the labels say.
  measure("GetExpenseIndexRank (by amount)", 5,
          [&] { return db.GetExpenseIndexRank(1, "SeatHistory", "", d0 - 30 * 24 * kHour, d0, rows); });
  measure("GetExpenseIndexRank (by time)", 5,
          [&] { return db.GetExpenseIndexRank(2, "SeatHistory", "", d0 - 30 * 24 * kHour, d0, rows); });
  measure("GetOnLineUser (one moment)", 5, [&] { return db.GetOnLineUser("SeatHistory", "", d0 + 7 * kHour, pair); });
  billing::TExpenses expenses;
  measure("GetExpenseStatistics", 5, [&] { return db.GetExpenseStatistics("SeatHistory", "", d0, expenses); });

  // The whole statistics answer's readers: 1 + 13 bands + 9 active-user + 6 rankings + 25 moments + 1.
  start = std::chrono::steady_clock::now();
  // Once a reader fails, && skips every later call, so the printed time then covers only the
  // readers up to the failure.
  bool ok = db.GetNetPlayTime_Sum("SeatHistory", "", d0, pair);
  // Thirteen bands: i from 0 to 11 passes (i+1) h and i h, so i=3 passes 4 h and 3 h; i=12 passes
  // 0 with 12 h.
  for (int i = 0; i <= 12; ++i)
    ok = ok && db.GetNetPlayTime("SeatHistory", "", i < 12 ? (i + 1) * kHour : 0, i * kHour, d0, band);
  // Three active-user windows, one, two and three weeks before d0.
  for (int p = 0; p < 3; ++p) ok = ok && db.GetActiveUser("SeatHistory", "", d0, d0 - (p + 1) * 7 * 24 * kHour, d0, counts);
  // Six rankings alternating kinds 1 and 2.
  for (int k = 0; k < 6; ++k) ok = ok && db.GetExpenseIndexRank(1 + k % 2, "SeatHistory", "", d0 - 30 * 24 * kHour, d0, rows);
  // Twenty-five hourly moments from 16 h before d0 to 8 h after it.
  for (int k = 0; k <= 24; ++k) ok = ok && db.GetOnLineUser("SeatHistory", "", d0 - 16 * kHour + k * kHour, pair);
  ok = ok && db.GetExpenseStatistics("SeatHistory", "", d0, expenses);
  std::printf("%-40s %s %8.1f ms (55 statements, tables already copied)\n", "all readers of one statistics answer",
              ok ? "ok  " : "FAIL", msSince(start));

  // The billing product wrote the file: the next statement copies the tables it reads again.
  utime(file.c_str(), nullptr);
  start = std::chrono::steady_clock::now();
  ok = db.GetPubwinCard("", "192.168.0.7", m);
  std::printf("%-40s %s %8.1f ms\n", "seat lookup after the file changed", ok ? "ok  " : "FAIL", msSince(start));
  // Touching the file again makes this statistic pay for its own fresh copy instead of reusing the
  // one the seat lookup just made.
  utime(file.c_str(), nullptr);
  start = std::chrono::steady_clock::now();
  ok = db.GetExpenseStatistics("SeatHistory", "", d0, expenses);
  std::printf("%-40s %s %8.1f ms\n", "a statistic after the file changed", ok ? "ok  " : "FAIL", msSince(start));

  rusage usage{};
  // ru_maxrss is in kB on Linux, so dividing by 1024 gives MB, like rssKb; sqlite3_memory_used
  // reports the bytes SQLite holds now.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS %ld MB, RSS now %ld MB, SQLite copies %.1f MB\n", usage.ru_maxrss / 1024, rssKb() / 1024,
              sqlite3_memory_used() / 1048576.0);
  return 0;
}
