// Another process reading the core's SQLite files the way a backup or an administrator does:
// a read transaction held open on every file named, again and again, until the stop file exists.
//
//   sqlite-reader <stop-file> <hold-ms> <pause-ms> <database>...
//
// Prints "held N" once it has held its transactions N times (first after the first round).
// Bounded: it ends by itself after kMaxRounds rounds.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxRounds = 2000;
constexpr int kOwnBusyWaitMs = 10000;  // a writer's pending lock may hold this reader back

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
  sqlite3_free(error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <stop-file> <hold-ms> <pause-ms> <database>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path stopFile = argv[1];
  const int holdMs = std::atoi(argv[2]);
  const int pauseMs = std::atoi(argv[3]);
  std::vector<sqlite3*> dbs;
  for (int i = 4; i < argc; ++i) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[i], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      return 1;
    }
    sqlite3_busy_timeout(db, kOwnBusyWaitMs);
    dbs.push_back(db);
  }
  for (int round = 1; round <= kMaxRounds && !std::filesystem::exists(stopFile); ++round) {
    for (sqlite3* db : dbs) {
      // The select takes the shared lock; the open transaction keeps it until the commit.
      if (!exec(db, "BEGIN") || !exec(db, "SELECT count(*) FROM sqlite_master")) return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    for (sqlite3* db : dbs)
      if (!exec(db, "COMMIT")) return 1;
    std::printf("held %d\n", round);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  for (sqlite3* db : dbs) sqlite3_close(db);
  return 0;
}
