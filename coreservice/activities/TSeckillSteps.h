#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::core {

// The flash sale's countdown as a pure rule: one pass over the current sale's state gives the
// actions to take and the next state. States: 0 new, 2 three-minute call given, 3 two-minute
// call given, 6 countdown, 4 started, 5 automatic armed, 1 finished.
struct TSeckillStepInput {
  std::int32_t state = 0;
  std::int64_t secondsToStart = 0;
  bool isAuto = false;
  bool windowOn = false;     // WINDOW_START is 2: the seats are noticed
  bool broadcastOn = false;  // BRO_START is 2: speech, music and stop go to the voice program
  bool noticed = false;      // this sale was noticed already
};

struct TSeckillStepResult {
  std::int32_t state = 0;
  std::vector<std::string> speech;  // flash-sale announcement files, in order
  // The sale holds the activity-busy flag after this pass: from its last minute to 10 s after its
  // start (the states 6 and 4); a sale bought automatically never does.
  bool busy = false;
  bool stopVoice = false;
  int music = 0;  // countdown music 1 or 2; 0 none
  bool notice = false;
  bool autoBuy = false;  // post autoSeckill (up to 3 attempts)
  bool finish = false;   // report and clear the sale
  bool mayFetch = false; // the activity settings may be fetched in this pass
  bool drop = false;     // seen only after its end: cleared without notice, speech or report
};

// A sale is over this many seconds after its start (the closing speech is due).
constexpr std::int64_t kEndedSeconds = -10;

TSeckillStepResult SeckillStep(const TSeckillStepInput& in);

}  // namespace quorvan::core
