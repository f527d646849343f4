// The cost of one seat status report in the core against the number of seats, run by hand (never
// by CTest):
//
//   build/bin/status_report_cost [--seats 2000] [--reports 2000]
//   valgrind --tool=callgrind --toggle-collect='*oneReport*' build/bin/status_report_cost --seats 100
//
// Fills the seat registry and the status table with --seats seats, then takes --reports status
// reports in turn from them, each as the core does: the seat channel's checks and queueing (on
// the datagram listener), then a status worker's handling (its running extremes against the
// stored row). Prints the time per report; under callgrind with --toggle-collect on oneReport, the
// instructions counted divided by --reports are one report's.
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TPcHardwareThreads.h"
#include "coreservice/seats/TSeatChannel.h"
#include "platform/Clock.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quorvan;

struct Seat {
  std::string ip;
  std::string packet;  // a status report as the seat sends it
};

// One report through both steps; kept out of line so callgrind can count it alone.
[[gnu::noinline]] void oneReport(core::TSeatChannel& channel, core::TPcStatusThreads& status, const Seat& seat) {
  channel.Dispatch(seat.ip, common::MSG_CLT_PC_STATUS, seat.packet);
  status.WorkerTick();
}

}  // namespace

int main(int argc, char** argv) {
  int seatCount = 2000;
  int reports = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seats") == 0) seatCount = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--reports") == 0) reports = std::atoi(argv[i + 1]);
  }
  if (seatCount <= 0 || reports <= 0) return std::fprintf(stderr, "usage: status_report_cost [--seats N] [--reports R]\n"), 2;

  platform::ManualClock clock;
  core::TConfigCSList config(clock);
  // The switch that has the core keep the seats' status reports.
  if (!config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"TEMPERATURE":{"OPEN_START":2}})"))
    return std::fprintf(stderr, "configuration not taken\n"), 1;
  core::TRewardList rewards;
  core::TMonitorInfoList store;
  core::TSeatChannel channel(rewards, store, clock, {});
  core::TPcStatusThreads status(store, config, nullptr, nullptr);

  std::vector<Seat> seats;
  for (int i = 0; i < seatCount; ++i) {
    const std::string name = "SEAT" + std::to_string(10000 + i);
    const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    rewards.AddApply(ip, name, 1);
    common::TTwoPieceTextRec rec;
    rec.text = R"({"pcname":")" + name + R"(","ip":")" + ip + R"(","time":1709647387,"cpu_t":48,"cpu_p":17,)"
               R"("mainboard_t":39,"gpu_t":52,"ram_f":5321,"cpu_name":"Intel(R) Core(TM) i5-12400F",)"
               R"("gpu_name":"NVIDIA GeForce RTX 3060","disk_free":"C:35%,D:61%"})";
    seats.push_back({ip, common::TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, rec)});
  }
  // Every seat's row first, as after a minute of reports (not counted).
  for (const Seat& seat : seats) {
    channel.Dispatch(seat.ip, common::MSG_CLT_PC_STATUS, seat.packet);
    status.WorkerTick();
  }
  if (store.GetPcStatusTable().size() != seats.size()) return std::fprintf(stderr, "not every seat kept\n"), 1;

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reports; ++i) oneReport(channel, status, seats[static_cast<std::size_t>(i) % seats.size()]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d seats: %.2f us per status report (%d reports)\n", seatCount, seconds * 1e6 / reports, reports);
  return 0;
}
