#pragma once

#include <cstdint>
#include <string>

namespace quorvan::voice {

// One announcement as it travels between the window, the queue and the player.
struct TPlayTTsInfo {
  std::string ID;
  std::uint16_t PlayPriority = 0;  // smaller is more urgent
  std::int16_t PlayType = 0;       // 1 call, 2 music, 3 broadcast or other spoken announcement
  bool IsBreak = false;
  std::uint16_t Volume = 0;        // low byte: main or music volume; high byte: background volume
  std::string BindID;
  std::string UserInfo;            // "connNo,handle,port,ip" of the requester
  std::string PlayInfo;            // groups of four comma-separated fields
};

// One step of an announcement: one group of its PlayInfo.
struct TOneTTsInfo : TPlayTTsInfo {
  std::int16_t StepType = 0;   // 1 text, 2 or 3 voice file, other values a wave list
  std::string Content;
  std::string BgFile;
  std::uint16_t PauseMs = 0;
  double SavedPos = 0;         // seconds from which a parked step resumes
  std::int64_t ParkedAt = 0;   // monotonic ms when it was parked for a more urgent one; 0 when not
  std::int64_t PausedMs = 0;   // how long it stood parked so far
  std::int64_t WaitSince = 0;  // monotonic ms when the sound was seen finished; 0 until then
  bool IsLast = false;
};

}  // namespace quorvan::voice
