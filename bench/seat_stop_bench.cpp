// The time from SIGTERM to the exit of the real seat client with its pages loaded, against the
// real core and the stand-in web service (the rig of the seat program tests), run by hand:
//   build/bin/seat_stop_bench [rounds] [--xvfb] [--settle MS]
// Each round starts the seat (on Qt's offscreen platform, or on an Xvfb display of its own), waits
// until the core configured it and its start page loaded, lets it settle, sends SIGTERM and times
// the exit. Run it beside `stress-ng --cpu 8` for a busy machine. QUORVAN_BIN_DIR defaults to the
// bench's own folder.

#include "SeatProgramRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvan;

constexpr int kLoadWaitMs = 60000;
constexpr int kExitWaitMs = 30000;

// The goods page tells the stand-in when it loaded, with the round in its address.
std::string goodsPage(const std::string& standInBase, int round) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.onload = function () { fetch(")" + standInBase + "site/loaded/" + std::to_string(round) +
         R"(", {mode: "no-cors"}); location.href = "zelt://goodsloadover/"; };
</script></head><body>goods</body></html>)";
}

bool standInSaw(test::SeatProgramRig& rig, const std::string& text) {
  for (const auto& r : rig.web().records("page"))
    if (r["text"].asString() == text) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 5;
  int settleMs = 3000;
  bool xvfb = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--xvfb") {
      xvfb = true;
    } else if (arg == "--settle" && i + 1 < argc) {
      settleMs = std::atoi(argv[++i]);
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());

  test::SeatProgramOptions options = test::SeatProgramOptions::StartingAt("商品点购");
  options.xvfb = xvfb;
  test::SeatProgramRig rig(options);
  if (!rig.startServices()) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  std::vector<long> ms;
  for (int round = 0; round < rounds; ++round) {
    rig.writeCorePage("goods.html", goodsPage(rig.web().base(), round));
    const std::string loaded = "loaded/" + std::to_string(round);
    if (!rig.startSeat() || !test::waitFor([&] { return standInSaw(rig, loaded); }, kLoadWaitMs)) {
      std::fprintf(stderr, "round %d: the seat did not come up\n%s\n", round + 1, rig.diagnostics().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    QElapsedTimer stopping;
    stopping.start();
    const bool ended = rig.seat().terminate(kExitWaitMs);
    ms.push_back(stopping.elapsed());
    std::printf("round %d: SIGTERM to exit %lld ms%s (exit code %d)\n", round + 1, stopping.elapsed(),
                ended ? "" : " (still running)", rig.seat().exitCode());
    std::fflush(stdout);
    if (!ended) return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("SIGTERM to exit: n=%zu min %ld ms  median %ld ms  max %ld ms\n", ms.size(), ms.front(), ms[ms.size() / 2],
              ms.back());
  rig.stop();
  return 0;
}
