/*
 * Builds the voice program's play requests for activity announcements and music. Static builders
 * turn a draw event, a lucky-wheel win, a schedule announcement or a start time into an ordered
 * list of wave file names. PlayInfo joins that list under a configured folder into the play-info
 * text. speech or music wraps the text in a TVoicePlayRec and sends it as MSG_VOI_PLAY through the
 * injected send function. Volumes are read fresh from the volumes function on every request, one
 * byte per role. Nothing is cached between calls.
 */
#include "coreservice/activities/TActivityVoice.h"

#include "common/TDownLoadObject.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoicePlayRec.h"
#include "coreservice/activities/TActiveSpeechSchedule.h"
#include "coreservice/config/TConfigInfo.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

#include <cmath>

namespace quorvan::core {

namespace {

// Limit in GBK bytes for the play-info text: speech refuses any text this long or longer, so the
// longest text it accepts is 1800 bytes.
constexpr std::size_t kPlayInfoBytes = 1801;

// Spells a seat name as wave files, using the broadcast type, number style and filter value of the
// current configuration.
std::vector<std::string> pcNameFiles(const std::string& pcName, const TConfigInfo& config) {
  std::vector<std::string> files;
  common::PcNameToWavList(pcName, config.CurrentInfo.BROADCAST_TYPE, config.CurrentInfo.BROADCAST_NUMBER_TYPE, config.CurrentInfo.BROADCAST_FILTER_VALUE,
                          files);
  return files;
}

// Passes n as decimal text, so 15 goes in as "15".
std::vector<std::string> numberFiles(long long n) {
  std::vector<std::string> files;
  common::NumberToWavList(std::to_string(n), 1, files);
  return files;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

TActivityVoice::TActivityVoice(SendFn send, VolumesFn volumes, const platform::Clock& clock)
    : m_send(std::move(send)), m_volumes(std::move(volumes)), m_clock(clock) {}

// The result is the kind, the quoted items, an empty field and the pause. For example, kind 3,
// folder F, files a.wav and b.wav and pause 1000 give 3,"F\a.wav|F\b.wav",,1000. An empty list
// gives an empty quoted item.
std::string TActivityVoice::PlayInfo(int kind, const std::string& folder, const std::vector<std::string>& files,
                                     int pauseMs) {
  std::string items;
  for (const auto& file : files) {
    if (!items.empty()) items += "|";
    items += folder + "\\" + file;
  }
  return std::to_string(kind) + ",\"" + items + "\",," + std::to_string(pauseMs);
}

std::vector<std::string> TActivityVoice::MoneyFiles(double amount) {
  // Truncates toward zero before speaking, so 12.9 is spoken as 12 followed by the currency file;
  // the fraction is never spoken.
  auto files = numberFiles(static_cast<long long>(std::trunc(amount)));
  files.push_back("元.wav");
  return files;
}

std::vector<std::string> TActivityVoice::DrawFiles(Draw kind, const TConfigInfo& config, std::int32_t userType,
                                                   std::int32_t level, const std::string& pcName) {
  // Indexed by level 0 to 7. The range check below means any other level speaks only the opening
  // file.
  static const char* const kLevels[] = {"特等奖.wav", "一等奖.wav", "二等奖.wav", "三等奖.wav",
                                        "四等奖.wav", "五等奖.wav", "六等奖.wav", "幸运奖.wav"};
  std::vector<std::string> files;
  switch (kind) {
    case Draw::Preparation:
      // userType 1 picks the second variant of the middle file; every other value picks the first.
      return {"抽奖准备1.wav", userType == 1 ? "抽奖准备2_2.wav" : "抽奖准备2_1.wav", "抽奖准备3.wav"};
    case Draw::LevelStarted:
      files.push_back("抽奖开始1.wav");
      if (level >= 0 && level <= 7) files.push_back(kLevels[level]);
      return files;
    case Draw::Winner:
    // Winner and LastWinner share the opening file and the seat name; only LastWinner adds a
    // closing file.
    case Draw::LastWinner:
      files.push_back("抽奖开始2.wav");
      append(files, pcNameFiles(pcName, config));
      if (kind == Draw::LastWinner) files.push_back("抽奖开始3.wav");
      return files;
    case Draw::Ended:
      return {"抽奖结束.wav"};
    case Draw::TooFewSignups:
      return {"人数不足2.wav"};
    case Draw::NoSignupData:
      return {"抽奖结束1.wav"};
  }
  // Reached only for a value outside the enumerators. The empty list it returns makes speech send
  // nothing.
  return files;
}

std::vector<std::string> TActivityVoice::LuckyWheelFiles(int type, const std::string& pcName, double price,
                                                         const TConfigInfo& config) {
  std::vector<std::string> files{"恭喜.wav"};
  append(files, pcNameFiles(pcName, config));
  // Only type 1 wraps the amount in two extra files; other types speak the greeting, the seat name
  // and the amount.
  if (type == 1) files.push_back("幸运转盘中奖1.wav");
  append(files, MoneyFiles(price));
  if (type == 1) files.push_back("幸运转盘中奖2.wav");
  return files;
}

std::vector<std::string> TActivityVoice::StartTimeFiles(const QDateTime& start, const QDateTime& now) {
  std::vector<std::string> files;
  // Seconds from now to start; zero or negative once the start has passed.
  const qint64 ahead = now.secsTo(start);
  auto hourAndMinute = [&] {
    append(files, numberFiles(start.time().hour()));
    files.push_back("点.wav");
    if (start.time().minute() != 0) {
      append(files, numberFiles(start.time().minute()));
      files.push_back("分.wav");
    } else {
      files.push_back("整.wav");
    }
  };
  // Within the next hour it speaks whole minutes: 150 seconds ahead gives 2, and 30 seconds ahead
  // gives 0.
  if (ahead > 0 && ahead <= 3600) {
    append(files, numberFiles(ahead / 60));
    files.push_back("分钟后.wav");
  } else if (ahead > 0 && now.date().daysTo(start.date()) <= 1) {
    files.push_back(start.date() != now.date() ? "明天.wav" : "今天.wav");
    hourAndMinute();
  } else {
    append(files, numberFiles(start.date().month()));
    files.push_back("月.wav");
    append(files, numberFiles(start.date().day()));
    files.push_back("号.wav");
    files.push_back("星期.wav");
    const int weekday = start.date().dayOfWeek();  // 1 Monday .. 7 Sunday
    // Sunday (7) has its own file; Monday to Saturday use a digit file such as 3.wav.
    files.push_back(weekday == 7 ? std::string("天.wav") : std::to_string(weekday) + ".wav");
    hourAndMinute();
  }
  return files;
}

bool TActivityVoice::speech(const std::string& prefix, int kind, const std::string& folder,
                            const std::vector<std::string>& files, int pauseMs, std::uint8_t backgroundVolume,
                            std::uint8_t playType, int volumeByte) const {
  try {
    // A folder that is not a plain name, or an empty list, sends nothing and returns false.
    if (!common::IsPlainName(folder) || files.empty()) return false;
    common::TVoicePlayRec rec;
    rec.id = common::NewUniqueId(prefix, m_clock);
    rec.playPriority = 4;
    rec.playType = playType;
    rec.isBreak = 0;
    // volumeByte picks one byte of the volume word: with word 0x00302010, volumeByte 1 gives 0x20.
    rec.volume = static_cast<std::uint8_t>((m_volumes() >> (8 * volumeByte)) & 0xFF);
    rec.backgroundVolume = backgroundVolume;
    rec.playInfo = PlayInfo(kind, folder, files, pauseMs);
    // A sequence that would not fit the field is not sent rather than cut mid-item.
    if (platform::Utf8ToGbk(rec.playInfo).size() >= kPlayInfoBytes) return false;
    m_send(common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, rec));
    return true;
  } catch (...) {
    return false;
  }
}

// One request with priority 10, play type 2 and isBreak 1, at the byte-0 volume, under the EXEPATH
// DefaultVoice path. The returned ID is what Stop takes later; the result is empty when the folder
// is rejected or a step throws.
std::string TActivityVoice::music(const std::string& folder, const std::string& file) const {
  try {
    if (!common::IsPlainName(folder)) return {};
    common::TVoicePlayRec rec;
    rec.id = common::NewUniqueId("RVT", m_clock);
    rec.playPriority = 10;
    rec.playType = 2;
    rec.isBreak = 1;
    rec.volume = static_cast<std::uint8_t>(m_volumes() & 0xFF);
    rec.playInfo = "2,\"EXEPATH\\DefaultVoice\\" + folder + "\\" + file + "\",,1000";
    m_send(common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY, rec));
    return rec.id;
  } catch (...) {
    return {};
  }
}

void TActivityVoice::DrawSpeech(Draw kind, const TConfigInfo& config, std::int32_t userType, std::int32_t level,
                                const std::string& pcName) const {
  // The three single-file kinds use kind 2 (one item) and the rest use kind 3. Winner
  // announcements pause 500 ms between items, the others 1000 ms.
  const bool single = kind == Draw::Ended || kind == Draw::TooFewSignups || kind == Draw::NoSignupData;
  const int pause = kind == Draw::Winner || kind == Draw::LastWinner ? 500 : 1000;
  speech("RVT", single ? 2 : 3, config.RewardInfo.TASK_BROADCAST, DrawFiles(kind, config, userType, level, pcName), pause,
         static_cast<std::uint8_t>((m_volumes() >> 16) & 0xFF));
}

std::string TActivityVoice::DrawMusic(int which, const TConfigInfo& config) const {
  return music(config.RewardInfo.TASK_BROADCAST, which == 1 ? "抽奖背景.wav" : "抽奖音乐1.wav");
}

void TActivityVoice::FlashSaleSpeech(FlashSale kind, const TConfigInfo& config) const {
  // Indexed by the FlashSale enumerator, so these five entries must stay in the enum's order.
  static const char* const kFiles[] = {"miaosha3.wav", "miaosha2.wav", "seckill2_1.wav", "seckill2_2.wav", "秒杀结束1.wav"};
  speech("RVT", 2, config.CurrentInfo.BROADCAST_VOIC_TYPE, {kFiles[static_cast<int>(kind)]}, 1000,
         static_cast<std::uint8_t>((m_volumes() >> 16) & 0xFF));
}

std::string TActivityVoice::FlashSaleMusic(int which, const TConfigInfo& config) const {
  return music(config.CurrentInfo.BROADCAST_VOIC_TYPE, which == 1 ? "miaosha1_1.wav" : "miaosha1_2.wav");
}

void TActivityVoice::LuckyWheelWin(int type, const std::string& pcName, double price, const TConfigInfo& config) const {
  // Prefix CHT, background volume 0, and the default play type 1 and volume byte 0.
  speech("CHT", 3, config.CurrentInfo.BROADCAST_VOIC_TYPE, LuckyWheelFiles(type, pcName, price, config), 1000, 0);
}

std::vector<std::string> TActivityVoice::ActivityFiles(const TSpeechAnnouncement& a, const QDateTime& now) {
  // Ahead and Starting both use the ahead wording; only Running uses the running wording.
  const bool ahead = a.call != TSpeechCall::Running;
  std::vector<std::string> files;
  auto greetingAhead = [&] {
    files.insert(files.end(), {"问候.wav", "活动前1.wav"});
    append(files, StartTimeFiles(a.windowStart, now));
  };
  switch (a.activity) {
    case TSpeechActivity::LuckyWheel:
      if (ahead) {
        greetingAhead();
        files.push_back("活动_幸运大转盘1_1.wav");
      } else {
        files.insert(files.end(), {"问候.wav", "活动_幸运大转盘2_1.wav"});
      }
      if (a.value == 1) files.push_back("100中奖.wav");
      files.push_back(ahead ? "活动_幸运大转盘1_2.wav" : "活动_幸运大转盘2_2.wav");
      break;
    case TSpeechActivity::Seckill:
      // Seckill keys on value rather than on the call: value 1 speaks the running form even for an
      // Ahead call.
      if (a.value != 1) {
        greetingAhead();
        files.push_back("活动_秒杀活动1_1.wav");
      } else {
        files.insert(files.end(), {"问候.wav", "活动_秒杀活动2_1.wav"});
      }
      break;
    case TSpeechActivity::Draw:
      // Draw always speaks the ahead form with its start time, whatever the call.
      greetingAhead();
      files.push_back("活动_在线抽奖1_1.wav");
      append(files, MoneyFiles(static_cast<double>(a.prizeMoney)));
      files.insert(files.end(), {"活动_在线抽奖1_2.wav", a.value == 1 ? "会员.wav" : "顾客.wav", "活动_在线抽奖1_3.wav"});
      break;
    case TSpeechActivity::Integral:
      if (ahead) {
        greetingAhead();
        files.push_back("活动_积分兑换1_1.wav");
      } else {
        files.insert(files.end(), {"问候.wav", "活动_积分兑换2_1.wav"});
      }
      files.push_back(a.value == 1 ? "幸运点.wav" : "上网积分.wav");
      files.push_back(ahead ? "活动_积分兑换1_2.wav" : "活动_积分兑换2_2.wav");
      break;
    case TSpeechActivity::Task:
      // Task, Quizzes and Pass ignore the call and speak one fixed sequence each.
      files.push_back("活动_收集图案任务.wav");
      break;
    case TSpeechActivity::Quizzes:
      files.push_back("活动_有奖竞猜.wav");
      break;
    case TSpeechActivity::Pass:
      files.insert(files.end(), {"问候.wav", "活动_闯关达人1_1.wav"});
      break;
    case TSpeechActivity::Game:
      if (ahead) {
        greetingAhead();
        files.push_back("活动_游戏任务1_1.wav");
      } else {
        files.insert(files.end(), {"问候.wav", "活动_游戏任务2_1.wav"});
      }
      break;
  }
  return files;
}

void TActivityVoice::ActivitySpeech(const TSpeechAnnouncement& a, const TConfigInfo& config, const QDateTime& now) const {
  // Play type 3 and volume byte 1 replace speech's defaults.
  speech("RVT", 3, config.CurrentInfo.BROADCAST_VOIC_TYPE, ActivityFiles(a, now), 1000,
         static_cast<std::uint8_t>((m_volumes() >> 16) & 0xFF), 3, 1);
}

void TActivityVoice::Stop(const std::string& id) const {
  // Unlike speech and music this has no catch, so an exception from the send function reaches the
  // caller.
  common::TVoiceIdRec rec;
  rec.id = id;
  rec.kind = 2;
  m_send(common::TPacketBuilder::MakeRec(common::MSG_VOI_STOP, rec));
}

}  // namespace quorvan::core
