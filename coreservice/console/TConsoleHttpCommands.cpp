/*
 * Answers the console's and configuration tool's HTTP commands by parsing positional items from
 * the request path, calling the linked services and turning their results into reply bodies.
 * Register binds each command name to one handler; every handler checks the item count first, then
 * parses numbers, then acts, so a short or malformed request fails before anything changes. Most
 * failures answer kFail; text from storage or the web service goes out converted to GBK. Events
 * that other consoles must see, such as call state and song audits, are pushed through
 * sendToConsoles after the local change succeeds. Web failures all go through webFailed, which
 * logs the reason.
 */
#include "coreservice/console/TConsoleHttpCommands.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TCallReplyRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/console/TConsoleWebApi.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpFileResolver.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/voice/TVoiceChgObject.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quorvan::core {

namespace {

// The generic failure answer, shared by almost every handler for short requests, unparsable
// numbers and failed lookups.
constexpr const char* kFail = "-1";
constexpr const char* kStatusOk = "{\"status\":1}";
constexpr const char* kStatusBusy = "{\"status\":2}";
constexpr const char* kStatusNoVoice = "{\"status\":-4}";
constexpr std::size_t kSellPrefixChars = 31;    // "/Iapplication/setonesellofjson/"
constexpr std::size_t kSelectPrefixChars = 25;  // "/Iapplication/selectsell/"
// Gap in milliseconds handed to PlayGroup between repeats of the empty-seat broadcast.
constexpr int kPauseMs = 2000;
constexpr const char* kEmptySeatWave = "空机提醒.wav";
constexpr const char* kPauseWave = "Pause.wav";
// Serves twice: as the help kind that builds the empty-seat broadcast, and as the callType for
// text replies to a seat.
constexpr std::int32_t kTextMessageKind = 4;
constexpr std::int32_t kGoodsReplyKind = 5;

// A whole decimal number, or false.
bool toInt(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  // from_chars takes no leading spaces or plus sign, and the end check rejects trailing text: "12"
  // passes, " 12", "+12" and "12a" fail, and an out-of-range value fails through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A decimal number with an optional fraction, or false.
bool toReal(const std::string& text, double& value) {
  if (text.empty()) return false;
  // Same whole-text rule as toInt: "3.50" passes, "3.50 " fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // A text of only whitespace gives an empty string, which GetApplicationData then replaces with
  // its fixed memo.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string gbk(const std::string& utf8) { return platform::Utf8ToGbk(utf8); }

std::string statusJson(std::int32_t status) { return "{\"status\":" + std::to_string(status) + "}"; }

// The "status" member of a JSON object as an integer (a number or a numeric text); false when
// there is none.
bool statusOf(const Json::Value& object, std::int32_t& status) {
  // Accepts both {"status":1} and {"status":"1"}; a missing member or text such as "ok" yields
  // false, which callers treat as not succeeded.
  const Json::Value& value = object["status"];
  if (value.isIntegral()) {
    status = value.asInt();
    return true;
  }
  return value.isString() && toInt(value.asString(), status);
}

std::string jsonPacket(std::uint32_t code, const std::string& json) {
  common::TJsonTextRec rec;
  rec.text = json;
  return common::TPacketBuilder::MakeRec(code, rec);
}

// Copies source to target without ever replacing a file there: the copy is made under a
// temporary name and linked into place, which fails when target exists.
bool copyNoReplace(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error) {
  std::error_code ec;
  // The temporary sits in the target's own directory so that link, which cannot cross file
  // systems, can join it to the target name.
  const std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".copying");
  // Clears a temporary left by an earlier interrupted copy; with copy_options::none copy_file
  // would fail if one were still there.
  std::filesystem::remove(temp, ec);
  if (!std::filesystem::copy_file(source, temp, std::filesystem::copy_options::none, ec)) {
    error = ec.message();
    return false;
  }
  // link fails with EEXIST when target already exists, so even a file created after the caller's
  // exists check is never overwritten; on success target and temp share one file.
  const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
  if (!linked) error = std::strerror(errno);
  // Removing the temporary name leaves the linked target in place; on failure it discards the
  // partial copy.
  std::filesystem::remove(temp, ec);
  return linked;
}


}  // namespace

TConsoleHttpCommands::TConsoleHttpCommands(Links links) : m_links(std::move(links)) {}

void TConsoleHttpCommands::Register(THttpCommandTable& table) {
  using C = TConsoleHttpCommands;
  table.SetHandler("getcallinfobycardid", this, &C::GetCallInfoByCardId);
  table.SetHandler("returncallinfo", this, &C::ReturnCallInfo);
  table.SetHandler("returngoodsorder", this, &C::ReturnGoodsOrder);
  table.SetHandler("consolecallmusic", this, &C::ConsoleCallMusic);
  table.SetHandler("consoleauditmusic", this, &C::ConsoleAuditMusic);
  table.SetHandler("consolecallhelp", this, &C::ConsoleCallHelp);
  table.SetHandler("controlcustomcall", this, &C::ControlCustomCall);
  table.SetHandler("clientcontrol", this, &C::ClientControl);
  table.SetHandler("getpcstatuslist", this, &C::GetPcStatusList);
  table.SetHandler("checklogin", this, &C::CheckLogin);
  table.SetHandler("locallogin", this, &C::LocalLogin);
  table.SetHandler("refreshgoods", this, &C::RefreshGoods);
  table.SetHandler("getapplicationdata", this, &C::GetApplicationData);
  table.SetHandler("setonesellofjson", this, &C::SetOneSellOfJson);
  table.SetHandler("selectsell", this, &C::SelectSell);
  table.SetHandler("getsell", this, &C::GetSell);
  table.SetHandler("getbacklogin", this, &C::GetBackLogin);
  table.SetHandler("getrewardinfo", this, &C::GetRewardInfo);
  table.SetHandler("setrewardbegin", this, &C::SetRewardBegin);
  table.SetHandler("setrewardend", this, &C::SetRewardEnd);
  table.SetHandler("getrewardoverinfo", this, &C::GetRewardOverInfo);
  table.SetHandler("getupdateinfo", this, &C::GetUpdateInfo);
  table.SetHandler("startcheckmusic", this, &C::StartCheckMusic);
  table.SetHandler("startcheckupdate", this, &C::StartCheckUpdate);
}

// --- Calls, songs, voice and seats -------------------------------------------------------------

std::string TConsoleHttpCommands::GetCallInfoByCardId(const THttpCommand& cmd) {
  // Needs items 3 (card) and 4 (kind); five items is the minimum.
  if (cmd.items.size() < 5) return kFail;
  const std::string& card = cmd.items[3];
  std::int32_t kind = 0;
  if (!toInt(cmd.items[4], kind)) return kFail;
  std::string text;
  if (!m_links.calls->GetCallInfoByCardId(card, kind, text)) return kFail;
  // Every console shows the caller as being handled.
  sendToConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, common::TCallStateRec{card}));
  // The state packet goes out only after the lookup succeeded; a failed lookup answers kFail and
  // tells no console.
  return gbk(text);
}

std::string TConsoleHttpCommands::replyToSeat(const THttpCommand& cmd, std::int32_t callType, std::uint32_t code) {
  // Callers have already checked for at least nine items, since items 5 to 8 are read here
  // unchecked.
  const std::string& card = cmd.items[5];
  const std::string& computer = cmd.items[6];
  const std::string& seatIp = cmd.items[7];
  const std::string& text = cmd.items[8];
  const auto now = static_cast<std::int32_t>(common::LocalUnixNow(*m_links.clock));
  // Goods replies are stored with AddGoodsReturn and succeed on true; other replies need
  // AddReturnCall to return exactly 1. Nothing is sent to the seat unless storing succeeded.
  const bool stored = callType == kGoodsReplyKind
                          ? m_links.calls->AddGoodsReturn(card, text, computer, now)
                          : m_links.calls->AddReturnCall(card, text, computer, callType, now) == 1;
  if (!stored) return kFail;
  common::TCallReplyRec rec;
  rec.time = now;
  rec.text = text;
  const bool acknowledged =
      m_links.sendToSeatWaitAck && m_links.sendToSeatWaitAck(seatIp, common::TPacketBuilder::MakeRec(code, rec));
  // "2" means stored but not acknowledged, including when no acknowledging sender is linked; the
  // console can tell this apart from "-1", where nothing was stored.
  return acknowledged ? "1" : "2";
}

std::string TConsoleHttpCommands::ReturnCallInfo(const THttpCommand& cmd) {
  if (cmd.items.size() < 9) return kFail;
  std::int32_t type = 0;
  if (!toInt(cmd.items[3], type)) return kFail;
  // items[3] must parse as a number for the command to proceed, but the reply is always stored as
  // kTextMessageKind.
  return replyToSeat(cmd, kTextMessageKind, common::MSG_CLT_CALL_REPLY);
}

std::string TConsoleHttpCommands::ReturnGoodsOrder(const THttpCommand& cmd) {
  if (cmd.items.size() < 9) return kFail;
  std::int32_t type = 0;
  if (!toInt(cmd.items[3], type)) return kFail;
  // Any type other than 1 is a text answer to the seat; type 1 marks the order in items[4] as
  // returned instead.
  if (type != 1) return replyToSeat(cmd, kGoodsReplyKind, common::MSG_CLT_GOODS_REPLY);

  const std::string& callId = cmd.items[4];
  std::string computer = cmd.items[6];
  const std::int32_t result = m_links.calls->SetCallReturned(callId, computer);
  if (result == 1) {
    sendToConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, common::TCallStateRec{callId}));
    return "1";
  }
  // The answer is "0," followed by the GBK text of computer as it stands after SetCallReturned;
  // any result other than 0 or 1 is a failure.
  if (result == 0) return "0," + gbk(computer);
  return kFail;
}

std::string TConsoleHttpCommands::ConsoleCallMusic(const THttpCommand& cmd) {
  if (cmd.items.size() < 7) return kFail;
  std::int32_t seconds = 0;
  if (!toInt(cmd.items[5], seconds)) return kFail;
  // The song is not queued while the voice link is down, so the console sees status -4 rather than
  // a silent wait.
  if (!voiceLinked()) return kStatusNoVoice;
  TCallMusicRow row;
  row.id = common::NewUniqueId(TVoiceLink::kSongPrefix, *m_links.clock);
  row.name = cmd.items[3];
  row.singer = cmd.items[4];
  row.time = seconds;
  row.url = cmd.items[6];
  row.status = TCallMusicCSList::kStatusNew;
  row.createTime = static_cast<std::int32_t>(common::LocalUnixNow(*m_links.clock));
  const std::int32_t result = m_links.songs->AddSystemMusic(row);
  // AddSystemMusic's 0 becomes status 1; any other result goes out as the status unchanged, e.g. a
  // result of 3 answers {"status":3}.
  return statusJson(result == 0 ? 1 : result);
}

std::string TConsoleHttpCommands::ConsoleAuditMusic(const THttpCommand& cmd) {
  constexpr const char* kSource = "TConsoleHttpCommands.ConsoleAuditMusic";
  if (cmd.items.size() < 6) return kFail;
  const std::string& singer = cmd.items[3];
  const std::string& song = cmd.items[4];
  std::int32_t decision = 0;
  if (!toInt(cmd.items[5], decision)) return kFail;
  const std::string fileName = singer + "-" + song + ".mp3";
  // Singer, song and the joined file name must each be a plain name, so no request can reach
  // outside the music folders; refusals are logged at most kRefusedLinesPerSecond times a second.
  if (singer.empty() || song.empty() || !THttpFileResolver::IsPlainName(singer) ||
      !THttpFileResolver::IsPlainName(song) || !THttpFileResolver::IsPlainName(fileName)) {
    std::uint64_t suppressed = 0;
    if (m_refusedLog.Hit(suppressed))
      log(1, kSource,
          "a song name that is no plain file name from " + cmd.remoteAddr + ": refused" +
              common::NotLoggedSuffix(suppressed));
    return kFail;
  }

  // Only decision 1 approves: the file is copied from the audit folder to the upload folder and
  // entered in the library. An empty resolved source or an existing target skips the copy without
  // a log line.
  if (decision == 1) {
    const std::filesystem::path source = THttpFileResolver::Resolve(m_links.musicDir / kAuditFolder, {fileName});
    const std::filesystem::path folder = m_links.musicDir / kUploadFolder;
    const std::filesystem::path target = folder / fileName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string error;
    if (!source.empty() && !std::filesystem::exists(target, ec)) {
      if (copyNoReplace(source, target, error)) {
        if (!m_links.storage->AddMusic(singer, initials(singer), song, initials(song),
                                       std::string(kUploadFolder) + "/" + fileName, 0)) {
          // The file stays in the upload folder even when the library refuses the entry; only the
          // log records it.
          log(1, kSource, fileName + ": copied, but the music library did not take it");
        }
      } else {
        log(1, kSource, target.string() + ": " + error);
      }
    }
  }
  // Whatever the decision, the song leaves the audit list.
  m_links.storage->DeleteAuditMusic(singer, song);
  platform::JsonObjectWriter json;
  // Consoles are told the song left the audit list; "d" is 1 whatever the decision was.
  json.add("s", singer).add("m", song).add("d", 1);
  sendToConsoles(jsonPacket(common::MSG_CON_SONG_AUDIT, json.str()));
  return kStatusOk;
}

std::string TConsoleHttpCommands::ConsoleCallHelp(const THttpCommand& cmd) {
  if (cmd.items.size() < 5) return kFail;
  std::int32_t kind = 0;
  if (!toInt(cmd.items[3], kind)) return kFail;
  if (!voiceLinked()) return kStatusNoVoice;
  const TConfigInfo config = m_links.config->GetConfigInfo();
  const std::uint8_t callVolume = TConfigCSList::CallVolumeOf(m_links.config->GetVolumes());
  const std::string id = common::NewUniqueId(TVoiceLink::kCallPrefix, *m_links.clock);
  common::TVoicePlayRec rec;
  // The empty-seat broadcast plays kEmptySeatWave, then for each seat name from items[4] on its
  // spoken wave files followed by kPauseWave. Seats "A1" and "A2" give empty-seat, waves of A1,
  // pause, waves of A2, pause.
  if (kind == kTextMessageKind) {
    const auto& current = config.CurrentInfo;
    std::vector<std::string> files{kEmptySeatWave};
    for (std::size_t i = 4; i < cmd.items.size(); ++i) {
      common::PcNameToWavList(cmd.items[i], current.BROADCAST_TYPE, current.BROADCAST_NUMBER_TYPE,
                              current.BROADCAST_FILTER_VALUE, files);
      files.push_back(kPauseWave);
    }
    rec.id = id;
    rec.playPriority = TVoiceLink::kCallPriority;
    rec.playType = 1;
    rec.volume = callVolume;
    rec.playInfo = TVoiceLink::PlayGroup(3, TVoiceLink::WaveList(current.BROADCAST_VOIC_TYPE, files), "", kPauseMs);
  } else {
    // Any other kind announces the single seat in items[4] as BuildSeatCall builds it.
    rec = TVoiceLink::BuildSeatCall(config, callVolume, id, cmd.items[4], kind);
  }
  m_links.voice->SendPlay(rec);
  return kStatusOk;
}

std::string TConsoleHttpCommands::ControlCustomCall(const THttpCommand& cmd) {
  if (cmd.items.size() < 7) return kFail;
  // A broadcast held while nobody can convert it would only block the next one.
  if (!voiceLinked()) return kFail;
  const std::int32_t word = m_links.config->GetVolumes();
  // The volume word packs bytes: bits 8-15 are the broadcast volume and bits 16-23 the background.
  // A word of 0x00324B00 gives broadcast 75 and background 50.
  const auto broadcast = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  const auto background = static_cast<std::uint8_t>((word >> 16) & 0xFF);
  const std::string& text = cmd.items[5];
  std::string jobId;
  // "0" means the job was not queued; only a queued job gets its text sent for speech.
  if (!m_links.voiceChg->AddVoiceChg(cmd.items[3], broadcast, background, text, cmd.items[6], jobId)) return "0";
  m_links.voice->SendTts(jobId, text);
  return "1";
}

std::string TConsoleHttpCommands::ClientControl(const THttpCommand& cmd) {
  if (cmd.items.size() < 6) return kFail;
  std::int32_t command = 0;
  if (!toInt(cmd.items[5], command)) return kFail;
  platform::JsonObjectWriter json;
  json.add("pcname", cmd.items[3]).add("status", command);
  // The reply is status 1 even when no sender is linked or the datagram fails; no acknowledgement
  // is awaited here.
  if (m_links.sendToSeat) m_links.sendToSeat(cmd.items[4], jsonPacket(common::MSG_CLT_PC_CONTROL, json.str()));
  return kStatusOk;
}

std::string TConsoleHttpCommands::GetPcStatusList(const THttpCommand&) {
  std::string list;
  if (!m_links.monitor->GetPcStatusListJson(list)) return kFail;
  // The list is embedded raw as the info member, so it must already be valid JSON.
  return gbk("{\"status\":1,\"info\":" + list + "}");
}

// --- Log-in, sales, draws and tools ----------------------------------------------------------

std::string TConsoleHttpCommands::CheckLogin(const THttpCommand& cmd) {
  // Eleven items are required although only items 4 (user) and 6 (password) are read.
  if (cmd.items.size() < 11 || !m_links.web) return kFail;
  const std::string& user = cmd.items[4];
  const std::string& password = cmd.items[6];
  const TNetBarInfo netbar = m_links.config->GetNetBarInfo();
  std::string reply;
  if (!m_links.web->ConsoleLogin(user, password, netbar.netbar_id, cmd.remoteAddr, reply))
    return webFailed("TConsoleHttpCommands.CheckLogin", "consoleLogin");
  Json::Value object;
  // A reply that is not a JSON object goes back to the console unchanged apart from the GBK
  // conversion.
  if (!platform::JsonRead(reply, object) || !object.isObject()) return gbk(reply);
  object["Ip"] = cmd.remoteAddr;
  std::int32_t status = 0;
  if (statusOf(object, status) && status == 1) {
    // Kept for the offline log-in while the web service cannot be reached.
    if (!m_links.storage->SaveUserInfo(user, password)) {
      log(1, "TConsoleHttpCommands.CheckLogin", "the operator could not be stored for the offline log-in");
    }
    const TConfigInfo config = m_links.config->GetConfigInfo();
    object["NetBar"] = netbar.netbar_name;
    object["ClientUrl"] = config.CurrentInfo.CLIENT_URL_ADDR;
    object["IsAutoAlert"] = config.CurrentInfo.ALL_ALERT_START;
  }
  return gbk(platform::JsonWrite(object));
}

std::string TConsoleHttpCommands::LocalLogin(const THttpCommand& cmd) {
  if (cmd.items.size() < 5) return kFail;
  // CheckUserInfo's 1 is a match and 0 a refusal; any other value answers status -1.
  const std::int32_t result = m_links.storage->CheckUserInfo(cmd.items[3], cmd.items[4]);
  if (result == 1) {
    platform::JsonObjectWriter json;
    json.add("status", 1).addRaw("data", "{}").add("Ip", cmd.remoteAddr);
    return json.str();
  }
  if (result == 0) return R"({"status":0,"data":{}})";
  return R"({"status":-1,"data":{}})";
}

std::string TConsoleHttpCommands::RefreshGoods(const THttpCommand& cmd) {
  if (cmd.items.size() < 11 || !m_links.web) return kFail;
  std::string reply;
  // The same consoleLogin action as CheckLogin, but its reply is passed through untouched with no
  // Ip or settings added.
  if (!m_links.web->ConsoleLogin(cmd.items[4], cmd.items[6], m_links.config->GetNetBarInfo().netbar_id,
                                 cmd.remoteAddr, reply)) {
    return webFailed("TConsoleHttpCommands.RefreshGoods", "consoleLogin");
  }
  return gbk(reply);
}

std::string TConsoleHttpCommands::GetApplicationData(const THttpCommand& cmd) {
  if (cmd.items.size() < 45 || !m_links.web) return kFail;
  const auto& items = cmd.items;
  TConsoleHandOver handOver;
  handOver.user = items[4];
  handOver.password = items[6];
  handOver.netbarId = m_links.config->GetNetBarInfo().netbar_id;
  handOver.marketIp = cmd.remoteAddr;
  handOver.goodsList = items[14];
  handOver.memo = trim(items[18]);
  if (handOver.memo.empty()) handOver.memo = "无";
  handOver.billCode = items[34];
  handOver.beginDate = items[36];
  handOver.callInfo = items[42];
  std::int32_t counterId = 0;
  // Every number must parse before the web service is called; one bad field fails the whole
  // hand-over with kFail.
  const bool numbersRead =
      toInt(items[16], handOver.nextRelief) && toInt(items[32], counterId) && toReal(items[20], handOver.money) &&
      toReal(items[22], handOver.balanceMoney) && toReal(items[24], handOver.turnMoney) &&
      toReal(items[26], handOver.remainingMoney) && toReal(items[28], handOver.realityMoney) &&
      toReal(items[30], handOver.errorMoney) && toReal(items[38], handOver.otherMoney) &&
      toReal(items[40], handOver.swMoney) && toReal(items[44], handOver.cardMoney);
  if (!numbersRead) return kFail;

  std::string reply;
  if (!m_links.web->ConsoleHandOver(handOver, reply))
    return webFailed("TConsoleHttpCommands.GetApplicationData", "consoleLogin (hand-over)");
  Json::Value object;
  std::int32_t status = 0;
  // Open sales of the counter are deleted only when the reply is a JSON object whose status is 1;
  // a delete failure is logged while the reply still goes out.
  if (platform::JsonRead(reply, object) && object.isObject() && statusOf(object, status) && status == 1) {
    // The web service took the shift: the counter's open sales are done with.
    if (!m_links.storage->DeleteSell(counterId)) {
      log(1, "TConsoleHttpCommands.GetApplicationData", "counter " + std::to_string(counterId) + ": open sales not cleared");
    }
  }
  return gbk(reply);
}

std::string TConsoleHttpCommands::SetOneSellOfJson(const THttpCommand& cmd) {
  // The sale JSON is everything after the first kSellPrefixChars characters of the raw path; a
  // path of exactly that length carries no sale and fails.
  if (cmd.path.size() <= kSellPrefixChars) return kFail;
  return m_links.storage->AddSellOfJson(cmd.path.substr(kSellPrefixChars)) ? "1" : kFail;
}

std::string TConsoleHttpCommands::SelectSell(const THttpCommand& cmd) {
  // These texts go out exactly so, even where they are not valid JSON.
  constexpr const char* kFailed = R"({"status":-1,"data":})";
  constexpr const char* kNone = R"({"status":2,"data":})";
  if (cmd.path.size() <= kSelectPrefixChars) return kFailed;
  std::string result;
  if (!m_links.storage->SelectSell(cmd.path.substr(kSelectPrefixChars), result)) return kFailed;
  // An empty selection answers status 2, apart from a storage failure's status -1.
  if (result.empty()) return kNone;
  return gbk("{\"status\":1,\"data\":" + result + "}");
}

std::string TConsoleHttpCommands::GetSell(const THttpCommand& cmd) {
  if (cmd.items.size() < 6) return kFail;
  std::int32_t counterId = 0;
  std::int32_t shiftStart = 0;
  if (!toInt(cmd.items[3], counterId) || !toInt(cmd.items[4], shiftStart)) return kFail;
  double sum = 0;
  std::string text;
  const auto now = static_cast<std::int32_t>(common::LocalUnixNow(*m_links.clock));
  // Totals cover the counter from shiftStart up to the current local time.
  if (!m_links.storage->GetSellTotal(counterId, shiftStart, now, sum, text)) return kFail;
  return gbk(text);
}

std::string TConsoleHttpCommands::GetBackLogin(const THttpCommand& cmd) {
  if (cmd.items.size() < 6 || !m_links.web) return kFail;
  std::int32_t target = 0;
  if (!toInt(cmd.items[5], target)) return kFail;
  std::string reply;
  if (!m_links.web->BuildLoginKey(m_links.config->GetNetBarInfo().pre_username, cmd.items[3], cmd.items[4], target,
                                  reply)) {
    return webFailed("TConsoleHttpCommands.GetBackLogin", "buildLoginKey");
  }
  return gbk(reply);
}

std::string TConsoleHttpCommands::GetRewardInfo(const THttpCommand&) {
  TRewardInfoReply info;
  info.rewardJson = kNoDrawRewardJson;
  info.lastRewardJson = kNoDrawLastRewardJson;
  // With no draw desk linked the answer still succeeds, carrying zero counts and the no-draw JSON
  // defaults.
  if (m_links.rewardInfo && !m_links.rewardInfo(info)) return kFail;
  // Pipe-separated fields: "1", sign-up count, seconds left clamped at zero, bill date, then the
  // two JSON texts. A secondsLeft of -30 is sent as "0".
  return gbk("1|" + std::to_string(info.signupCount) + "|" + std::to_string(std::max(info.secondsLeft, 0)) + "|" +
             std::to_string(info.billDate) + "|" + info.rewardJson + "|" + info.lastRewardJson);
}

std::string TConsoleHttpCommands::SetRewardBegin(const THttpCommand&) {
  // "0" covers both no linked draw desk and a refused start.
  return m_links.rewardBegin && m_links.rewardBegin() ? "1" : "0";
}

std::string TConsoleHttpCommands::SetRewardEnd(const THttpCommand&) {
  return m_links.rewardEnd && m_links.rewardEnd() ? "1" : "0";
}

std::string TConsoleHttpCommands::GetRewardOverInfo(const THttpCommand& cmd) {
  if (cmd.items.size() < 4) return kFail;
  std::int32_t taskId = 0;
  if (!toInt(cmd.items[3], taskId)) return kFail;
  std::string json;
  if (!m_links.storage->GetRewardWinJson(taskId, false, json)) return kFail;
  return gbk(json);
}

std::string TConsoleHttpCommands::GetUpdateInfo(const THttpCommand&) {
  platform::JsonObjectWriter data;
  // Without the console archive, data carries none of the update members, which tells the console
  // there is nothing to fetch.
  if (m_links.consoleArchive) {
    data.add("nowversions", ServerSettings::kPeerArchiveVersion)
        .add("httpport", m_links.httpPort)
        .add("updatdir", ServerSettings::kPeerUpdatePath)
        .add("updateexe", ServerSettings::archiveName("Console"));
  }
  platform::JsonObjectWriter json;
  json.add("status", 1).addRaw("data", data.str());
  return json.str();
}

std::string TConsoleHttpCommands::StartCheckMusic(const THttpCommand&) {
  // Status 2 answers when StartLibraryScan returns false, e.g. while a scan is already running.
  return m_links.songs->StartLibraryScan() ? kStatusOk : kStatusBusy;
}

std::string TConsoleHttpCommands::StartCheckUpdate(const THttpCommand&) {
  // Always answers status 1; the check itself runs through checkUpdateNow, and nothing is done
  // when none is linked.
  if (m_links.checkUpdateNow) m_links.checkUpdateNow();
  return kStatusOk;
}

// --- helpers ---------------------------------------------------------------------------------

std::string TConsoleHttpCommands::AsciiInitials(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Keeps bytes 33 to 126, dropping spaces, controls and every byte of multibyte UTF-8: "Jay
    // Chou 周" gives "JayChou".
    if (u >= 33 && u <= 126) out += c;
  }
  return out;
}

std::string TConsoleHttpCommands::initials(const std::string& text) const {
  // Used for the library's search initials of singer and song when an audited song is approved.
  return m_links.pyInitials ? m_links.pyInitials(text) : AsciiInitials(text);
}

void TConsoleHttpCommands::sendToConsoles(const std::string& packet) const {
  if (m_links.sendToConsoles) m_links.sendToConsoles(packet);
}

bool TConsoleHttpCommands::voiceLinked() const { return m_links.voiceLinked && m_links.voiceLinked(); }

std::string TConsoleHttpCommands::webFailed(std::string_view source, std::string_view action) const {
  // Callers have already checked that m_links.web is set; LastError describes the calling thread's
  // last failed request, so the reason belongs to this command.
  const std::string why = m_links.web->LastError();
  // The reason is appended only when known, e.g. "consoleLogin failed: timeout" or just
  // "consoleLogin failed".
  log(1, source, std::string(action) + " failed" + (why.empty() ? std::string() : ": " + why));
  return kFail;
}

void TConsoleHttpCommands::log(int level, std::string_view source, std::string_view text) const {
  // Logging is skipped silently when no log function is linked.
  if (m_links.log) m_links.log(level, source, text);
}

}  // namespace quorvan::core
