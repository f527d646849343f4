#pragma once

#include <string>

namespace quorvan::voice {

// Whether the sound server (PulseAudio, or PipeWire's PulseAudio service) can be reached the way
// the players reach it: a PulseAudio sink of GStreamer is opened and closed again. Without a
// server the players' automatic sink falls back to a sink nobody hears, and every announcement
// would still count as played; the window says so instead. Main thread; a few ms when a server
// answers.
class TSoundServer {
 public:
  // True when a sound server answered. Otherwise false, and why (when asked) says what failed.
  static bool Reachable(std::string* why = nullptr);
};

}  // namespace quorvan::voice
