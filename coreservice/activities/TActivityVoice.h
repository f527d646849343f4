#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

struct TConfigInfo;
struct TSpeechAnnouncement;

// The announcements and music the activity workers (prize draw, flash sale, lucky wheel,
// activity schedule) queue on the voice program: one MSG_VOI_PLAY per request, naming stock wave
// files of a voice folder from the configuration. A request that cannot be built sends nothing.
//
// Threads: any; the object keeps no state beyond what the constructor got.
class TActivityVoice {
 public:
  using SendFn = std::function<void(const std::string& packet)>;
  // volumes: the configuration cache's volume word (byte 0 call, 1 broadcast, 2 background).
  using VolumesFn = std::function<std::int32_t()>;

  enum class Draw { Preparation, LevelStarted, Winner, LastWinner, Ended, TooFewSignups, NoSignupData };
  enum class FlashSale { ThreeMinutes, TwoMinutes, AutoAhead, AutoOver, Over };

  TActivityVoice(SendFn send, VolumesFn volumes, const platform::Clock& clock);

  void DrawSpeech(Draw kind, const TConfigInfo& config, std::int32_t userType, std::int32_t level,
                  const std::string& pcName) const;
  // which: 1 background, 2 draw music. Returns the request's ID (empty when nothing was sent).
  std::string DrawMusic(int which, const TConfigInfo& config) const;
  void FlashSaleSpeech(FlashSale kind, const TConfigInfo& config) const;
  // which: 1 the last minute, 2 the last seconds.
  std::string FlashSaleMusic(int which, const TConfigInfo& config) const;
  void LuckyWheelWin(int type, const std::string& pcName, double price, const TConfigInfo& config) const;
  // One announcement of the spoken activity schedule (PlayType 3, broadcast volume).
  void ActivitySpeech(const TSpeechAnnouncement& a, const TConfigInfo& config, const QDateTime& now) const;
  // Empties the voice program's queue (empty id) or stops one music request.
  void Stop(const std::string& id) const;

  // The file lists, for the builders and their tests.
  static std::vector<std::string> DrawFiles(Draw kind, const TConfigInfo& config, std::int32_t userType,
                                            std::int32_t level, const std::string& pcName);
  static std::vector<std::string> LuckyWheelFiles(int type, const std::string& pcName, double price,
                                                  const TConfigInfo& config);
  static std::vector<std::string> ActivityFiles(const TSpeechAnnouncement& a, const QDateTime& now);
  // The files that speak start relative to now: minutes ahead, today/tomorrow with the hour,
  // or month, day and weekday.
  static std::vector<std::string> StartTimeFiles(const QDateTime& start, const QDateTime& now);
  // kind 3: folder\file items joined by "|"; kind 2: the single item.
  static std::string PlayInfo(int kind, const std::string& folder, const std::vector<std::string>& files, int pauseMs);
  static std::vector<std::string> MoneyFiles(double amount);

 private:
  bool speech(const std::string& prefix, int kind, const std::string& folder, const std::vector<std::string>& files,
              int pauseMs, std::uint8_t backgroundVolume, std::uint8_t playType = 1, int volumeByte = 0) const;
  std::string music(const std::string& folder, const std::string& file) const;

  SendFn m_send;
  VolumesFn m_volumes;
  const platform::Clock& m_clock;
};

}  // namespace quorvan::core
