// The core's member lookups beside connections of its own machine that send junk with the
// lookups' codes, run by hand:
//   billing_junk [--bin DIR] [--before DIR] [--junk N] [--seconds S] [--reads] [--lists]
// Starts a MariaDB server of its own with the Pubwin2007 tables, then for each build (--before
// first when given, then --bin, default the build's bin folder) the QuorvanDBInterface daemon of
// that folder in a fresh program folder, and:
//   1. a fake core on 127.0.0.1 asks 20 lookups one after the other: the database's answer time;
//   2. N junk connections from 127.0.0.1 (default 3) send lookups (0x20601, 0x20603, 0x20615)
//      with random bodies as fast as the interface takes them (--lists: the lists and statistics
//      requests instead, each many statements), and read nothing back (--reads: they read and
//      drop their answers), while the fake core asks one lookup every 100 ms for S
//      seconds (default 20); the junk stops, and late answers are awaited 5 s more.
// Prints per build: the database's answer time, the core's lookups answered within 1 s and at
// all, their answer times, the junk sent, the daemon's resident memory before and at its peak,
// the log's size, and the time from SIGTERM to the daemon's end.

#include "BillingSchemas.h"
#include "CoreClient.h"
#include "JunkSender.h"
#include "MariaDbServer.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QCoreApplication>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quorvan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBaselineLookups = 20;
constexpr int kCoreGapMs = 100;
constexpr int kLateAnswersMs = 5000;
constexpr int kSampleMs = 100;

struct Options {
  std::filesystem::path bin;
  std::filesystem::path before;
  int junk = 3;
  int seconds = 20;
  bool reads = false;
  bool lists = false;
};

std::uint32_t replyCodeOf(std::uint32_t query) {
  return query == common::MSG_BIL_SEAT_MEMBER_QUERY ? common::MSG_BIL_SEAT_MEMBER_REPLY
         : query == common::MSG_BIL_CARD_QUERY      ? common::MSG_BIL_CARD_REPLY
                                                    : common::MSG_BIL_PROTECT_REPLY;
}

std::string lookup(std::uint32_t code, const std::string& tag) {
  common::TPubwinQueryRec rec;
  rec.tag = tag;
  rec.name = code == common::MSG_BIL_CARD_QUERY ? "C100" : "PC02";
  rec.seatAddress = "192.168.0.2";
  return common::TPacketBuilder::MakeRec(code, rec);
}

long statusKb(std::int64_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

std::uintmax_t logBytes(const std::filesystem::path& home) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Log", ec))
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  return total;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

bool runOne(const char* label, const std::filesystem::path& bin, test::MariaDbServer& server, const Options& options) {
  ::setenv("QUORVAN_BIN_DIR", bin.c_str(), 1);
  test::TempDir dir;
  const std::uint16_t port = test::freePort();
  test::WritePubwin2007Settings(dir.path(), port, test::freePort(), server.port());
  test::ChildProgram daemon("QuorvanDBInterface");
  if (!daemon.start({"--home", dir.str()}) ||
      !test::waitFor([&] { return test::logContains(dir.path(), "测试线程连接数据库，返回：True"); }, 60000)) {
    std::fprintf(stderr, "%s: the daemon did not come up: %s\n", label, daemon.output().c_str());
    return false;
  }
  const std::int64_t pid = daemon.pid();
  test::CoreClient core;
  if (!core.Connect(port)) return false;

  std::map<std::string, std::pair<std::uint32_t, Clock::time_point>> asked;
  auto answeredAt = [&](const std::string& tag, Clock::time_point& at) {
    const auto& [code, sent] = asked.at(tag);
    for (const auto& answer : core.AnswersOf(replyCodeOf(code))) {
      common::TPubwinMemberRec rec;
      if (common::TPacketBuilder::ReadRec(answer.packet, rec) && rec.tag == tag) {
        at = answer.at;
        return true;
      }
    }
    return false;
  };

  // The database's own answer time: lookups one after the other on a quiet interface.
  std::vector<double> baseline;
  for (int i = 0; i < kBaselineLookups; ++i) {
    const std::uint32_t code = test::LookupCodes()[static_cast<std::size_t>(i) % 3];
    const std::string tag = "B" + std::to_string(i);
    asked[tag] = {code, Clock::now()};
    core.Send(lookup(code, tag));
    Clock::time_point at;
    if (!test::waitFor([&] { return answeredAt(tag, at); }, 20000)) {
      std::fprintf(stderr, "%s: a lookup on the quiet interface was not answered\n", label);
      return false;
    }
    baseline.push_back(ms(at - asked[tag].second));
  }
  const long rssBefore = statusKb(pid, "VmRSS:");
  const std::uintmax_t logBefore = logBytes(dir.path());

  std::vector<std::unique_ptr<test::JunkSender>> junk;
  for (int j = 0; j < options.junk; ++j) {
    junk.push_back(std::make_unique<test::JunkSender>());
    if (!junk.back()->Start(port, options.lists ? test::ListCodes() : test::LookupCodes(), static_cast<unsigned>(j + 1),
                            options.reads))
      return false;
  }

  // The core asks every 100 ms while the junk goes on.
  std::vector<std::string> tags;
  long rssPeak = rssBefore;
  const auto start = Clock::now();
  auto next = start;
  for (int i = 0; Clock::now() - start < std::chrono::seconds(options.seconds); ++i) {
    const std::uint32_t code = test::LookupCodes()[static_cast<std::size_t>(i) % 3];
    const std::string tag = "Q" + std::to_string(i);
    asked[tag] = {code, Clock::now()};
    core.Send(lookup(code, tag));
    tags.push_back(tag);
    next += std::chrono::milliseconds(kCoreGapMs);
    while (Clock::now() < next) {
      test::serveEventsFor(kSampleMs / 2);
      rssPeak = std::max(rssPeak, statusKb(pid, "VmRSS:"));
    }
  }
  std::uint64_t junkSent = 0;
  for (auto& one : junk) {
    one->Stop();
    junkSent += one->PacketsSent();
  }
  const auto lateUntil = Clock::now() + std::chrono::milliseconds(kLateAnswersMs);
  while (Clock::now() < lateUntil) {
    test::serveEventsFor(kSampleMs);
    rssPeak = std::max(rssPeak, statusKb(pid, "VmRSS:"));
  }

  std::vector<double> waits;
  int withinOneSecond = 0;
  for (const auto& tag : tags) {
    Clock::time_point at;
    if (!answeredAt(tag, at)) continue;
    const double wait = ms(at - asked[tag].second);
    waits.push_back(wait);
    withinOneSecond += wait <= 1000.0;
  }
  const long hwm = statusKb(pid, "VmHWM:");
  const auto stopAt = Clock::now();
  daemon.terminate(120000);
  const double stopMs = ms(Clock::now() - stopAt);

  std::printf("%s (%s)\n", label, bin.c_str());
  std::printf("  database's answer, quiet: median %.1f ms, worst %.1f ms\n", percentile(baseline, 0.5),
              percentile(baseline, 1.0));
  std::printf("  junk: %d connections%s, %llu %s sent in %d s\n", options.junk,
              options.reads ? " reading their answers" : " reading nothing", static_cast<unsigned long long>(junkSent),
              options.lists ? "list and statistics requests" : "lookups", options.seconds);
  std::printf("  core's lookups: %zu asked, %d answered within 1 s, %zu answered at all\n", tags.size(),
              withinOneSecond, waits.size());
  if (!waits.empty()) {
    std::printf("  core's answer times: median %.1f ms, p90 %.1f ms, worst %.1f ms\n", percentile(waits, 0.5),
                percentile(waits, 0.9), percentile(waits, 1.0));
  }
  std::printf("  resident memory: %.1f MB before the junk, %.1f MB at the peak (VmHWM %.1f MB)\n", rssBefore / 1024.0,
              rssPeak / 1024.0, hwm / 1024.0);
  std::printf("  log: %.1f KiB written during the junk\n",
              static_cast<double>(logBytes(dir.path()) - logBefore) / 1024.0);
  std::printf("  SIGTERM to exit: %.0f ms\n", stopMs);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  options.bin = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--bin") {
      options.bin = value();
    } else if (arg == "--before") {
      options.before = value();
    } else if (arg == "--junk") {
      options.junk = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--seconds") {
      options.seconds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--reads") {
      options.reads = true;
    } else if (arg == "--lists") {
      options.lists = true;
    } else {
      std::fprintf(stderr, "usage: billing_junk [--bin DIR] [--before DIR] [--junk N] [--seconds S] [--reads] [--lists]\n");
      return 2;
    }
  }

  test::MariaDbServer server;
  std::string error;
  if (!server.Start(&error) || !server.Exec(test::Pubwin2007Schema(), &error)) {
    std::fprintf(stderr, "MariaDB: %s\n", error.c_str());
    return 1;
  }
  if (!options.before.empty() && !runOne("before", options.before, server, options)) return 1;
  return runOne("now", options.bin, server, options) ? 0 : 1;
}
