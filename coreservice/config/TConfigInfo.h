#pragma once

#include <cstdint>
#include <string>

namespace quorvan::core {

// The cafe's configuration from the web service (the document of getConfig and Config.fg),
// one member per key, spelled as the key. Integers are signed 32-bit; texts are UTF-8; a
// JSON object or array is kept as its JSON text. The initialisers are the defaults. Switches
// count as on only when they hold 2.

// Object SPEECH (texts), SYSTEM (integers) and the speaking members of SPEECH/BROADCAST.
struct TVoice_CurrentInfo {
  std::string CLIENT_URL_ADDR;
  std::string CLOUND_SERVER_DIR;
  std::string CENTER_SERVER_DIR;
  std::string CLIENT_SHOW_MODEL = "[]";
  std::int32_t CLIENT_MODAL = 1;
  std::int32_t CLIENT_SHOW_INDEX = 1;
  std::int32_t CLIENT_SKIN = 1;
  std::int32_t BROADCAST_TYPE = 2;         // 1..3
  std::int32_t BROADCAST_NUMBER_TYPE = 2;  // 1..2
  std::string BROADCAST_FILTER_VALUE;
  std::string BROADCAST_VOIC_TYPE = "xiaoyan";
  std::int32_t MUSIC_LOCAL_OPEN = 0;
  std::int32_t MUSIC_LIBRARY = 0;
  std::int32_t ALL_ALERT_START = 0;
};

// SPEECH/BROADCAST: calls for service.
struct TVoice_CallInfo {
  std::int32_t CALL_INTERVAL = 30;
  std::int32_t CALL_STAND_INTERVAL = 30;
  std::string CALL_TYPETEXT_LIST;
  // CALL_TYPETEXT_LIST.call_custom joined: each text in double quotes, separated by commas.
  std::string call_custom;
  std::string CALL_TYPE = "[\"call_admin\",\"call_waiter\"]";
  std::string CALL_CUSTOM_SELECTED;
  std::string CALL_DATE_LIST;
  std::int32_t CALL_DATE_START = 0;
  std::int32_t CALL_REPEAT_COUNT = 0;  // 0..4
};

// SPEECH/BROADCAST: goods orders.
struct TVoice_GoodsInfo {
  std::string GOODS_DATE_LIST;
  std::int32_t GOODS_DATE_START = 0;
  std::int32_t GOODS_REPEAT_COUNT = 0;  // 0..4
};

// SPEECH/BROADCAST: song requests.
struct TVoice_MusicOneManInfo {
  std::int32_t MUSIC_INTERVAL_MIN = 20;
  std::int32_t MUSIC_INTERVAL_START = 0;
  std::int32_t MUSIC_MAX_COUNT = 3;  // at least 1
  std::int32_t MUSIC_MAX_START = 0;
  std::int32_t MUSIC_BOBAO_START = 2;
  std::string MUSIC_PERSONAL_PRE;
  std::string MUSIC_BLESSING_PRE;
  std::string MUSIC_DATE_LIST;
  std::int32_t MUSIC_DATE_START = 0;
};

// SPEECH/BOYIN: the broadcast themes (JSON array).
struct TVoice_BoYinInfo {
  std::string BOYIN_MUSIC_LIST;
};

// SPEECH/TIMING: the timed announcements (JSON array).
struct TVoice_TimingInfo {
  std::string TIMING_MUSIC_LIST;
};

// DRAWCONFIG: prize draws.
struct TRewardInfo {
  std::int32_t NOT_ENOUGH = 3;
  std::int32_t DELAY_MIN = 10;
  std::int32_t SEND_NOTICE = 0;
  std::int32_t DELAY_HOURS = 1;
  std::int32_t SEND_NOTICE_MIN = 0;
  std::int32_t SEND_NOTICE_COUNT = 2;
  std::int32_t INFORM_BRO = 0;
  std::int32_t INFORM_WINDOW = 0;
  std::int32_t BROADCAST_MIN = 10;
  std::int32_t BRO_INTERVAL_MIN = 5;
  std::string TASK_BROADCAST = "xiaoyan";
  std::string BG_APPLYVOIC_BEGIN;
  std::string BG_APPLYVOIC_REMIND;
  std::string BG_APPLYVOIC_STOP;
  std::string BG_APPLYVOIC_ING;
  std::string BG_APPLYVOIC_SELECT;
  std::string BG_APPLYVOIC_ENGENDER;
  std::string BG_APPLYVOIC_OVER;
  std::string BG_APPLYVOIC_ACCIDENT;
  std::int32_t INFORM_MESG = 0;
};

// GOODLUCK: luck points.
struct TGoodLuckInfo {
  std::int32_t OPEN_START = 0;
  std::int32_t OPEN_POINT = 0;
  std::int32_t SPACE_START = 0;
  std::int32_t SPACE_POINT = 0;
  std::int32_t AMOUNT_START = 0;
  std::int32_t AMOUNT_POINT = 0;
  std::int32_t AMOUNT_BOUNTY = 0;
  std::int32_t AMOUNT_MIN = 0;
  std::int32_t TEMP_CARD_BIND = 0;
  std::int32_t OVERDUE_CLEAR_DAY = 3;  // below 1 becomes 3
  std::int32_t UPDATETIME = 0;
};

// SECKILL: flash sales.
struct TSeckillInfo {
  std::int32_t SECKILL_START = 0;
  std::int32_t WINDOW_START = 0;
  std::int32_t WINDOW_MIN = 0;
  std::int32_t BRO_START = 0;
};

// SMS: the daily report.
struct TVoice_SMSInfo {
  std::int32_t SEND_TIME = 0;  // seconds after midnight
  std::int32_t SMS_START = 0;
  std::string SMS_PHONE;
  std::int32_t EMAIL_START = 0;
  std::string EMAIL_ADDRESS;
};

// BQ: protection of the seat PCs.
struct TVoice_ProtectInfo {
  std::int32_t OPEN_START = 0;
  std::int32_t DETECTION_MIN = 2;  // at least 2
  std::int32_t DETECTION_NUM = 3;  // at least 3
  std::int32_t CONSOLE_START = 0;
  std::int32_t VOICE_START = 0;
  std::int32_t LOG_START = 0;
  std::int32_t EX_PRO = 1;
  std::string UNLOCK_PASS;  // a secret: never logged
  std::string HL_IPLIST;    // upper case
};

// SPEECH/ACTIVITY_VOICE: spoken activity announcements.
struct TVoice_ActiveSpeechInfo {
  std::string IN_TIME = "08:00-00:00";
  std::int32_t LW_AHEAD_OPEN = 2;
  std::int32_t LW_AHEAD_DAY = 3;
  std::int32_t LW_AHEAD_MINUTE = 120;
  std::int32_t LW_ING_OPEN = 2;
  std::int32_t LW_ING_MINUTE = 120;
  std::int32_t SECKILL_AHEAD_OPEN = 2;
  std::int32_t SECKILL_AHEAD_DAY = 3;
  std::int32_t SECKILL_AHEAD_MINUTE = 120;
  std::int32_t SECKILL_BEGIN_OPEN = 2;
  std::int32_t SECKILL_BEGIN_TIME = 1;
  std::int32_t SECKILL_BEGIN_MINUTE = 15;
  std::int32_t DRAW_AHEAD_OPEN = 2;
  std::int32_t DRAW_AHEAD_DAY = 3;
  std::int32_t DRAW_AHEAD_MINUTE = 120;
  std::int32_t DRAW_BEGIN_OPEN = 2;
  std::int32_t DRAW_BEGIN_TIME = 1;
  std::int32_t DRAW_BEGIN_MINUTE = 15;
  std::int32_t SCORE_AHEAD_OPEN = 2;
  std::int32_t SCORE_AHEAD_DAY = 3;
  std::int32_t SCORE_AHEAD_MINUTE = 120;
  std::int32_t SCORE_ING_OPEN = 2;
  std::int32_t SCORE_ING_MINUTE = 120;
  std::int32_t TASK_ING_OPEN = 2;
  std::int32_t TASK_ING_MINUTE = 120;
  std::int32_t QUIZZES_ING_OPEN = 2;
  std::int32_t QUIZZES_ING_MINUTE = 120;
  std::int32_t PASS_ING_OPEN = 2;     // taken only when present and not 0
  std::int32_t PASS_ING_MINUTE = 120;
  std::int32_t GAME_AHEAD_OPEN = 2;   // the GAME_ keys are taken only when this is present and not 0
  std::int32_t GAME_AHEAD_DAY = 3;
  std::int32_t GAME_AHEAD_MINUTE = 120;
  std::int32_t GAME_ING_OPEN = 2;
  std::int32_t GAME_ING_MINUTE = 120;
};

struct TConfigInfo {
  TVoice_CurrentInfo CurrentInfo;
  TVoice_CallInfo CallInfo;
  TVoice_GoodsInfo GoodsInfo;
  TVoice_MusicOneManInfo MusicInfo;
  TVoice_BoYinInfo BoYinInfo;
  TVoice_TimingInfo TimingInfo;
  TRewardInfo RewardInfo;
  TGoodLuckInfo GoodLuckInfo;
  TSeckillInfo SeckillInfo;
  TVoice_SMSInfo SMSInfo;
  TVoice_ProtectInfo ProtectInfo;
  std::int32_t HW_OPEN_START = 0;           // object HW, key OPEN_START
  std::int32_t TEMPERATURE_OPEN_START = 0;  // object TEMPERATURE, key OPEN_START
  TVoice_ActiveSpeechInfo ActiveSpeechInfo;

  // Not keys: TIMING_MUSIC_LIST changed (read and cleared by GetTimingListIfChanged); one of
  // the voice files' sources changed (read and cleared by GetConfigInfoIfChanged).
  bool TimingChanged = false;
  bool VoiceFilesChanged = true;
};

}  // namespace quorvan::core
