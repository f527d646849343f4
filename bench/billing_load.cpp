// Seat lookups against the billing interface, run by hand:
//   billing_load [lookups=1000] [cores=1] [in-flight per core=8]
// Starts a MariaDB server of its own with the Pubwin2007 tables and 200 seats in use, runs the
// QuorvanDBInterface daemon from the build's bin folder (four workers), connects the given number
// of cores and sends the lookups, each core keeping a few in flight. Prints the throughput and the
// latency percentiles of the member replies.

#include "BillingSchemas.h"
#include "CoreClient.h"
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
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quorvan;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The counts default to 1000 lookups, one core and 8 lookups in flight per core; atoi turns a
  // non-number into 0.
  const int lookups = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int cores = argc > 2 ? std::atoi(argv[2]) : 1;
  const int inFlight = argc > 3 ? std::atoi(argv[3]) : 8;

  test::MariaDbServer server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "MariaDB: %s\n", error.c_str());
    return 1;
  }
  auto schema = test::Pubwin2007Schema();
  std::string seats = "INSERT INTO cur_usehistory VALUES ";
  // 200 cur_usehistory rows, all for card C100, whose address octet runs 0 to 199, so every seat
  // address a lookup uses has a row.
  for (int i = 0; i < 200; ++i) seats += std::string(i ? "," : "") + "('C100',1,'10.1.0." + std::to_string(i) + "',0,'PC')";
  schema.push_back(seats);
  if (!server.Exec(schema, &error)) {
    std::fprintf(stderr, "schema: %s\n", error.c_str());
    return 1;
  }

  test::TempDir dir;
  const std::uint16_t port = test::freePort();
  test::WritePubwin2007Settings(dir.path(), port, test::freePort(), server.port());
  test::ChildProgram daemon("QuorvanDBInterface");
  if (!daemon.start({"--home", dir.str()}) ||
      !test::waitFor([&] { return test::logContains(dir.path(), "测试线程连接数据库，返回：True"); })) {
    std::fprintf(stderr, "daemon did not come up: %s\n", daemon.output().c_str());
    return 1;
  }

  std::vector<std::unique_ptr<test::CoreClient>> clients;
  for (int c = 0; c < cores; ++c) {
    clients.push_back(std::make_unique<test::CoreClient>());
    if (!clients.back()->Connect(port)) return 1;
  }
  // Gives the new connections 300 ms of event processing before timing starts.
  test::serveEventsFor(300);

  // Each core sends its share, keeping inFlight lookups outstanding.
  std::map<std::string, Clock::time_point> sentAt;
  std::vector<int> next(cores, 0), done(cores, 0);
  // Each core sends lookups/cores, and the remainder is dropped: 1000 over 3 cores sends 333 each,
  // 999 in all.
  const int share = lookups / cores;
  auto send = [&](int c) {
    common::TPubwinQueryRec rec;
    // Core and index make each tag unique, so sentAt can match every reply to its send time. The
    // address uses the index after the increment, so the first lookup asks octet 1.
    rec.tag = "B" + std::to_string(c) + "-" + std::to_string(next[c]++);
    rec.name = "PC";
    rec.seatAddress = "10.1.0." + std::to_string(next[c] % 200);
    sentAt[rec.tag] = Clock::now();
    clients[c]->Send(common::TPacketBuilder::MakeRec(common::MSG_BIL_SEAT_MEMBER_QUERY, rec));
  };
  const auto start = Clock::now();
  // Primes each core with min(inFlight, share) lookups; after that, each reply sends one more,
  // keeping that many outstanding until the share is used.
  for (int c = 0; c < cores; ++c)
    for (int i = 0; i < std::min(inFlight, share); ++i) send(c);
  std::vector<double> latencies;
  const bool finished = test::waitFor(
      [&] {
        for (int c = 0; c < cores; ++c) {
          const auto answers = clients[c]->AnswersOf(common::MSG_BIL_SEAT_MEMBER_REPLY);
          // AnswersOf returns every reply so far, and done[c] counts those already taken, so only
          // new replies are read.
          while (done[c] < static_cast<int>(answers.size())) {
            common::TPubwinMemberRec rec;
            // The reply's tag finds its send time; latency is the reply's receive time minus that.
            common::TPacketBuilder::ReadRec(answers[done[c]].packet, rec);
            latencies.push_back(std::chrono::duration<double, std::milli>(answers[done[c]].at - sentAt[rec.tag]).count());
            ++done[c];
            if (next[c] < share) send(c);
          }
        }
        // Done once every core has its share of replies; waitFor gives up after 300 s.
        for (int c = 0; c < cores; ++c)
          if (done[c] < share) return false;
        return true;
      },
      300000);
  // The throughput time runs from the first send to the check that saw the last reply.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!finished) {
    std::fprintf(stderr, "not every lookup was answered\n");
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  // The percentile is the element at index p*n capped at the last one, so p99 of 1000 is index
  // 990.
  auto pct = [&](double p) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))]; };
  std::printf("lookups %zu, cores %d, in flight per core %d: %.0f lookups/s, latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              latencies.size(), cores, inFlight, static_cast<double>(latencies.size()) / seconds, pct(0.50), pct(0.99),
              latencies.back());
  // Closes the core connections before stopping the daemon.
  clients.clear();
  daemon.terminate();
  return 0;
}
