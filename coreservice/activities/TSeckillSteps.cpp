/*
 * Decides one countdown pass for the current flash sale from its state and its seconds to start,
 * with no side effects. The caller carries out the returned speech, music, notice, purchase and
 * report flags and keeps the returned state for the next pass.
 */
#include "coreservice/activities/TSeckillSteps.h"

namespace quorvan::core {

// A new sale jumps straight to the state that matches its time left. A sale first seen at 90 s
// gets only the two-minute call and state 3, and later passes step on as each threshold is
// crossed.
TSeckillStepResult SeckillStep(const TSeckillStepInput& in) {
  TSeckillStepResult r;
  r.state = in.state;
  const std::int64_t s = in.secondsToStart;
  auto speak = [&](const char* file) {
    if (in.broadcastOn) r.speech.emplace_back(file);
  };
  auto countdown = [&] {  // the last minute: stop what plays, first countdown music
    if (in.broadcastOn) {
      r.stopVoice = true;
      r.music = 1;
    }
  };
  auto finalSeconds = [&] {
    // Music 2 needs more than 8 s left, so a sale first seen at 5 s goes to state 4 without music.
    if (s > 8 && in.broadcastOn) {
      r.stopVoice = true;
      r.music = 2;
    }
  };
  switch (in.state) {
    case 0:
      if (s <= kEndedSeconds) {
        // First seen after its end (the web service still lists it when this service starts
        // again): it ran, or passed unseen, already.
        r.drop = true;
        r.mayFetch = true;
        break;
      }
      if (s > 180) {
        r.mayFetch = true;
        r.notice = in.windowOn && !in.noticed;
        break;
      }
      if (in.isAuto) {
        if (s > 120) speak("seckill2_1.wav");
        r.state = 5;
      } else if (s > 120) {
        speak("miaosha3.wav");
        r.state = 2;
      } else if (s > 60) {
        speak("miaosha2.wav");
        r.state = 3;
      } else if (s > 11) {
        countdown();
        r.state = 6;
      } else {
        finalSeconds();
        r.state = 4;
      }
      r.notice = in.windowOn;
      break;
    case 2:
      if (s <= 120) {
        speak("miaosha2.wav");
        r.state = 3;
      }
      break;
    case 3:
      if (s <= 60) {
        countdown();
        r.state = 6;
      }
      break;
    case 6:
      if (s <= 11) {
        finalSeconds();
        r.state = 4;
      }
      break;
    case 4:
      if (s <= kEndedSeconds) {
        speak(in.isAuto ? "seckill2_2.wav" : "秒杀结束1.wav");
        r.state = 1;
      }
      break;
    case 5:
      if (s <= 0) {
        r.autoBuy = true;
        r.state = 4;
      }
      break;
    case 1:
      r.finish = true;
      r.mayFetch = true;
      break;
    default:
      break;
  }
  // busy follows the new state, so the flag rises in the pass that enters state 6 and drops in the
  // pass that leaves state 4.
  r.busy = !r.drop && !in.isAuto && (r.state == 6 || r.state == 4);
  return r;
}

}  // namespace quorvan::core
