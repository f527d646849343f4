/*
 * Answers the seat client's HTTP commands: each handler takes a THttpCommand, whose items from
 * index 3 are the arguments, checks their count and the caller's right to name a seat, calls the
 * linked config, store, billing and song objects, and returns the reply body, most often "-1" on
 * failure. Register binds every handler to its command name and wraps the POST upload so that an
 * exception becomes a status 0 reply. PostMp3 writes an upload to a part file beside its target
 * and syncs it. Under m_uploadLock it then checks for an existing file, renames the part and adds
 * the audit row. Refused requests are logged through a rate limit.
 */
#include "coreservice/seats/TSeatHttpCommands.h"

#include "coreservice/activities/TSeckillList.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpFileResolver.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <system_error>

namespace quorvan::core {

namespace {

// The reply most handlers give on a short command, a refused caller or a failed call.
constexpr const char* kFail = "-1";
// JSON statuses of PostMp3 and LockToLogin: 1 done, 2 already known (AddAuditMusic returned 2), 0
// failed or refused.
constexpr const char* kStatusOk = "{\"status\":1}";
constexpr const char* kStatusKnown = "{\"status\":2}";
constexpr const char* kStatusFailed = "{\"status\":0}";
// A path no longer than this prefix is refused; the JSON argument is whatever follows it.
constexpr std::size_t kAddClickPrefixChars = 27;  // "/Client/AddLocalMusicClick/"
// A config switch counts as on only at this value; any other value is off.
constexpr std::int32_t kSwitchOn = 2;
constexpr double kDelphiEpochDays = 25569.0;  // 1899-12-30 to 1970-01-01
constexpr double kMsPerDay = 86400000.0;

// Upper-cases ASCII only: bytes outside a-z, including multibyte GBK or UTF-8 text, pass
// unchanged.
std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Strips spaces, tabs, CR and LF at both ends; all-blank text gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Parses the whole string: "12" gives 12, while "12a" or "" fails (stol throws, caught). On
// failure value keeps what it held, which CallMusic uses to default the length to 0.
bool toInt(const std::string& text, std::int32_t& value) {
  try {
    std::size_t used = 0;
    const long v = std::stol(text, &used);
    if (used != text.size()) return false;
    value = static_cast<std::int32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

// Makes a new file beside target, ".<name>.XXXXXX" with six random characters in place of the X,
// with the mode the server's body files get (0644 less the umask), so that every upload is alike
// however it came: mkstemp would make it 0600. The descriptor, or -1 with errno set.
int createPart(const std::filesystem::path& target, std::string& path) {
  // 62 characters; sizeof counts the terminating NUL, hence the -1 below.
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kTries = 100;
  std::random_device random;
  // One random character per character of kPartTemplate, so six.
  const std::size_t suffix = std::strlen(TSeatHttpCommands::kPartTemplate);
  for (int i = 0; i < kTries; ++i) {
    // Rebuilt on each try: for the target /m/a-b.mp3 the prefix is /m/.a-b.mp3.
    path = (target.parent_path() / ("." + target.filename().string() + ".")).string();
    for (std::size_t k = 0; k < suffix; ++k) path += kChars[random() % (sizeof kChars - 1)];
    // O_EXCL fails with EEXIST when the name exists, so a collision is retried with new characters
    // and never opens another upload's part.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Any error other than a collision ends the tries at once, returning -1 with errno from open.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // After 100 collisions the result is -1 with errno still EEXIST.
  return -1;
}

// Writes data to a new temporary file beside target and flushes it to the disk; the temporary
// path, or empty with the reason in error.
std::filesystem::path writeWholeFile(const std::filesystem::path& target, const std::string& data, std::string& error) {
  std::string pattern;
  const int fd = createPart(target, pattern);
  if (fd < 0) {
    error = std::strerror(errno);
    return {};
  }
  // Short writes resume where they stopped and EINTR retries; a zero or any other error leaves the
  // loop with done short.
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // fsync runs only when every byte went out, so after a short write errno still holds the write's
  // error.
  const bool whole = done == data.size() && ::fsync(fd) == 0;
  if (!whole) error = std::string("write failed: ") + std::strerror(errno);
  // The descriptor is closed in every case; a failed close alone also discards the file.
  const bool closed = ::close(fd) == 0;
  if (whole && closed) return pattern;
  if (closed && error.empty()) error = "write failed";
  ::unlink(pattern.c_str());
  return {};
}

// The body file made whole on disk; its path, or empty (and error) when it cannot be.
std::filesystem::path syncedFile(const std::filesystem::path& path, std::string& error) {
  // Reopens the server's body file read-only just to fsync it; the data went in through another
  // descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  // errno here comes from open when fd < 0, otherwise from fsync.
  if (!synced) error = std::string("sync failed: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  // The same path comes back, so PostMp3 renames the server's own file into place.
  return synced ? path : std::filesystem::path();
}

// A name from a request that may become a file name: no path, no control characters.
bool isPlainName(std::string_view name) {
  // ".." anywhere is refused, so "a..b" fails as well as a parent reference.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Slash, backslash, control characters and DEL are refused; bytes from 0x80 up (non-ASCII
    // names) pass.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}


}  // namespace

TSeatHttpCommands::TSeatHttpCommands(Links links) : m_links(std::move(links)) {}

// Each command name is bound to a member of this object, so the object must outlive the table's
// calls.
void TSeatHttpCommands::Register(THttpCommandTable& table) {
  table.SetHandler("runstart", this, &TSeatHttpCommands::RunStart);
  table.SetHandler("callmusic", this, &TSeatHttpCommands::CallMusic);
  table.SetHandler("getgoodslist", this, &TSeatHttpCommands::GetGoodsList);
  table.SetHandler("getmovielist", this, &TSeatHttpCommands::GetMovieList);
  table.SetHandler("getmusiclist", this, &TSeatHttpCommands::GetMusicList);
  table.SetHandler("localmusicinterface", this, &TSeatHttpCommands::LocalMusicInterFace);
  table.SetHandler("addlocalmusicclick", this, &TSeatHttpCommands::AddLocalMusicClick);
  table.SetHandler("getservertime", this, &TSeatHttpCommands::GetServerTime);
  // Every seat polls it; it reads two values from memory.
  table.SetQuick("getservertime");
  table.SetHandler("setselfinfo", this, &TSeatHttpCommands::SetSelfInfo);
  table.SetHandler("locktologin", this, &TSeatHttpCommands::LockToLogin);
  table.SetHandler("setunlockbypwd", this, &TSeatHttpCommands::SetUnlockByPwd);
  // This handler catches every exception PostMp3 lets out (filesystem, storage) and answers status
  // 0.
  table.SetPostHandler([this](const THttpCommand& cmd) -> std::string {
    try {
      return PostMp3(cmd);
    } catch (...) {
      return kStatusFailed;
    }
  });
}

// The date and time fields are read as UTC, so no zone offset enters: 1970-01-01 12:00 gives 25569
// + 0.5 = 25569.5.
double TSeatHttpCommands::ToDayCount(const QDateTime& time) {
  const QDateTime asUtc(time.date(), time.time(), Qt::UTC);
  return kDelphiEpochDays + static_cast<double>(asUtc.toMSecsSinceEpoch()) / kMsPerDay;
}

bool TSeatHttpCommands::IsInHlIpList(std::string_view list, std::string_view name) {
  return TPcProtectSteps::IsInHlIpList(list, name);
}

// items[3] is a seat or card name and items[4] a mode: 0 answers "1," plus the startup JSON in
// GBK, 1 asks billing about the seat's member, 2 about a card's member; modes 1 and 2 answer only
// "1".
std::string TSeatHttpCommands::RunStart(const THttpCommand& cmd) {
  if (cmd.items.size() < 5) return kFail;
  const std::string& name = cmd.items[3];
  std::int32_t n = -1;
  if (!toInt(cmd.items[4], n)) return kFail;
  // Mode 0 skips the ownership check: it names no seat and only reads config.
  if (n == 0) return "1," + platform::Utf8ToGbk(startupJson(cmd.remoteAddr));
  if (n != 1 && n != 2) return kFail;
  if (n == 1) {
    // Mode 1 names a seat, so the caller must be the address that seat registered from.
    if (!maySpeakFor(cmd, name, "TSeatHttpCommands.RunStart")) return kFail;
    m_links.billing->AskSeatMember(name, cmd.remoteAddr);
  } else {
    // The card query names no seat: only a seat that has shaken hands may ask.
    if (!m_links.rewards->IsKnownSeat(cmd.remoteAddr)) {
      refused("TSeatHttpCommands.RunStart", "card query from the unregistered address " + cmd.remoteAddr + ": refused");
      return kFail;
    }
    m_links.billing->AskCardMember(name, cmd.remoteAddr);
  }
  return "1";
}

// Config and netbar info are each read once as values, so every field comes from one snapshot;
// optional keys appear only when their switches are on.
std::string TSeatHttpCommands::startupJson(const std::string& callerIp) const {
  const TConfigInfo config = m_links.config->GetConfigInfo();
  const TNetBarInfo netbar = m_links.config->GetNetBarInfo();
  const auto& current = config.CurrentInfo;
  platform::JsonObjectWriter json;
  json.add("netbarid", std::to_string(netbar.netbar_id))
      .add("netbarnumber", netbar.username)
      .add("netbardbname", netbar.db_name)
      .add("netbarname", netbar.netbar_name)
      .add("clienturl", current.CLIENT_URL_ADDR)
      .add("calltype", config.CallInfo.CALL_TYPE)
      .add("callclientlist", config.CallInfo.call_custom)
      .add("clientshowmodel", current.CLIENT_SHOW_MODEL)
      .add("client_modal", current.CLIENT_MODAL)
      .add("client_show_index", current.CLIENT_SHOW_INDEX)
      .add("client_skin", current.CLIENT_SKIN)
      .addReal("nowtime", ToDayCount(m_links.config->GetNowTime()))
      .add("ip", callerIp)
      .add("showlocalmusic", current.MUSIC_LOCAL_OPEN)
      .add("showmusictype", current.MUSIC_LIBRARY)
      .add("isweblink", m_links.config->GetIsWebLink() ? 1 : 0);
  // showgoodluckhelp is added when any of the three luck switches is on and left out otherwise.
  const auto& luck = config.GoodLuckInfo;
  if (luck.OPEN_START == kSwitchOn || luck.SPACE_START == kSwitchOn || luck.AMOUNT_START == kSwitchOn) {
    json.add("showgoodluckhelp", 1);
  }
  // With no seckill link both stay 0, so taskstart and tasktime are always present.
  std::int32_t taskStart = 0;
  std::int32_t taskTime = 0;
  if (m_links.seckill) m_links.seckill->GetTaskStart(taskStart, taskTime);
  json.add("taskstart", taskStart).add("tasktime", taskTime);
  TSeckillTaskInfo sale;
  // The null check comes first; the notice also needs both switches on, a task read, a positive id
  // and isAuto 0.
  if (m_links.seckill && config.SeckillInfo.SECKILL_START == kSwitchOn && config.SeckillInfo.WINDOW_START == kSwitchOn &&
      m_links.seckill->GetSeckillTaskInfo(sale) && sale.seckillId > 0 && sale.isAuto == 0) {
    json.add("seckillnotice", sale.notice);
  }
  // The update keys appear only when the client archive is present; runexe is always empty.
  if (m_links.clientArchive) {
    json.add("nowversions", ServerSettings::kPeerArchiveVersion)
        .add("httpport", m_links.httpPort)
        .add("updatdir", ServerSettings::kPeerUpdatePath)
        .add("updateexe", ServerSettings::archiveName("Client"))
        .add("runexe", "");
  }
  // Without a monitor link, hardwareconfig is an empty string but the key is still sent.
  if (config.HW_OPEN_START == kSwitchOn) {
    json.add("hardwareconfig", m_links.monitor ? m_links.monitor->GetHardwareProfile() : std::string())
        .add("hardwareopen", kSwitchOn);
  }
  return json.str();
}

// items[3..9] are the seat name, target seat, ip, song name, singer, length in seconds and url.
// The reply is -4 when the voice link is down, -3 with the allowed time ranges, AddRow's non-zero
// code as text, or "0," with the queue position.
std::string TSeatHttpCommands::CallMusic(const THttpCommand& cmd) {
  if (cmd.items.size() < 10) return kFail;
  // An empty voiceLinked function counts as down and is tested before it is called.
  if (!m_links.voiceLinked || !m_links.voiceLinked()) return "-4";
  const auto music = m_links.config->GetConfigInfo().MusicInfo;
  // The time ranges are checked against the clock only when the date switch is on.
  if (music.MUSIC_DATE_START == kSwitchOn && !common::IsInTimeRanges(music.MUSIC_DATE_LIST, *m_links.clock)) {
    return "-3," + platform::Utf8ToGbk(music.MUSIC_DATE_LIST);
  }
  TCallMusicRow row;
  row.id = common::NewUniqueId("CMT", *m_links.clock);
  row.pcname = cmd.items[3];
  row.topcname = cmd.items[4];
  row.ip = cmd.items[5];
  row.name = cmd.items[6];
  row.singer = cmd.items[7];
  std::int32_t seconds = 0;
  // An unreadable length leaves seconds at 0 instead of refusing the request.
  toInt(cmd.items[8], seconds);
  row.time = seconds;
  row.url = cmd.items[9];
  row.status = TCallMusicCSList::kStatusNew;
  row.createTime = static_cast<std::int32_t>(common::LocalUnixNow(*m_links.clock));
  // The cap is MUSIC_MAX_COUNT only when its switch is on, and 0 otherwise.
  const std::int32_t limit = music.MUSIC_MAX_START == kSwitchOn ? music.MUSIC_MAX_COUNT : 0;
  std::int32_t position = 0;
  const std::int32_t result = m_links.songs->AddRow(row, limit, position);
  if (result != 0) return std::to_string(result);
  // The click count rises only for a row that AddRow took.
  m_links.storage->AddMusicClick(row.singer, row.name);
  return "0," + std::to_string(position);
}

// Converted from UTF-8 to GBK on each request; a null link gives -1.
std::string TSeatHttpCommands::GetGoodsList(const THttpCommand&) {
  return m_links.config ? platform::Utf8ToGbk(m_links.config->GetGoodsListJson()) : kFail;
}

std::string TSeatHttpCommands::GetMovieList(const THttpCommand&) {
  return m_links.config ? platform::Utf8ToGbk(m_links.config->GetMovieListJson()) : kFail;
}

std::string TSeatHttpCommands::GetMusicList(const THttpCommand&) {
  return m_links.songs ? platform::Utf8ToGbk(m_links.songs->GetMusicListJson()) : kFail;
}

// items[3] picks the query, case-insensitive, and every query but top100 needs items[4] as its
// text. Name searches return at most 100 rows, the quick one at most 8; an unknown query gives -1.
std::string TSeatHttpCommands::LocalMusicInterFace(const THttpCommand& cmd) {
  if (cmd.items.size() < 4) return kFail;
  const std::string sub = THttpCommandTable::Lower(cmd.items[3]);
  const std::string& prefix = m_links.musicUrlPrefix;
  std::string reply;
  bool ok = false;
  if (sub == "top100") {
    ok = m_links.storage->GetTopMusic(prefix, reply);
  } else {
    if (cmd.items.size() < 5) return kFail;
    const std::string& text = cmd.items[4];
    if (sub == "singer") {
      ok = m_links.storage->GetMusicSingers(text, reply);
    } else if (sub == "singer_f") {
      ok = m_links.storage->GetMusicSingersByInitials(text, reply);
    } else if (sub == "getmusicbyname") {
      ok = m_links.storage->GetMusicByName(text, prefix, 100, reply);
    } else if (sub == "getmusicbyname_quick") {
      // This one answers UTF-8.
      return m_links.storage->GetMusicByNameQuick(text, prefix, 8, reply) ? reply : kFail;
    } else if (sub == "getmusicbysinger") {
      ok = m_links.storage->GetMusicBySinger(text, prefix, reply);
    } else {
      return kFail;
    }
  }
  return ok ? platform::Utf8ToGbk(reply) : kFail;
}

std::string TSeatHttpCommands::AddLocalMusicClick(const THttpCommand& cmd) {
  // The argument is read from cmd.path after the fixed prefix, not from items, e.g.
  // /Client/AddLocalMusicClick/{"name":"x","singer":"y"}.
  if (cmd.path.size() <= kAddClickPrefixChars) return kFail;
  Json::Value value;
  if (!platform::JsonRead(std::string_view(cmd.path).substr(kAddClickPrefixChars), value) || !value.isObject()) {
    return kFail;
  }
  const Json::Value& name = value["name"];
  const Json::Value& singer = value["singer"];
  // Both fields must be JSON strings; numbers or missing keys refuse.
  if (!name.isString() || !singer.isString()) return kFail;
  m_links.storage->AddMusicClick(singer.asString(), name.asString());
  return "1";
}

// Answers the stored web time advanced by the milliseconds the tick counter has counted since it
// was stored.
std::string TSeatHttpCommands::GetServerTime(const THttpCommand&) {
  QDateTime webTime;
  std::uint32_t tick = 0;
  m_links.config->GetWebTime(webTime, tick);
  // Unsigned 32-bit subtraction counts a wrap of the tick counter.
  const std::uint32_t elapsed = static_cast<std::uint32_t>(m_links.clock->tickMs()) - tick;
  // For example, one hour elapsed adds 3600000 / 86400000 ≈ 0.0417 day to the day count.
  const double now = ToDayCount(webTime) + static_cast<double>(elapsed) / kMsPerDay;
  platform::JsonObjectWriter json;
  json.add("status", 1).addReal("nowtime", now);
  return json.str();
}

// items[3] is the seat name, items[4] the mac, items[5] the lock flag and items[6] the seat flag;
// the ip is always the connection's address, never one the seat sends.
std::string TSeatHttpCommands::SetSelfInfo(const THttpCommand& cmd) {
  if (cmd.items.size() < 7) return kFail;
  const std::string given = upperAscii(cmd.items[3]);
  const std::string& mac = cmd.items[4];
  const std::string& ip = cmd.remoteAddr;
  const TConfigInfo config = m_links.config->GetConfigInfo();
  // A name on HL_IPLIST is dropped before any store or console update.
  if (IsInHlIpList(config.ProtectInfo.HL_IPLIST, given)) return kFail;
  if (!maySpeakFor(cmd, given, "TSeatHttpCommands.SetSelfInfo")) return kFail;
  // The name as the store keeps it: the consoles, the database and the web get that one too.
  const std::string name = TMonitorInfoList::CutPcName(given);

  // Local time as a count of seconds, one value t for the store, the console packets and the
  // anomaly close.
  const auto t = static_cast<std::int32_t>(common::LocalSecondsAsUtc(m_links.config->GetNowTime()));
  TMonitorInfoList& store = *m_links.monitor;
  std::int32_t protectStatus = 0;
  // ReportPcSeen picks the case below. Any value but 1 to 4 sends nothing and changes no record,
  // but the seat state is still reported after the switch.
  const std::int32_t seen = store.ReportPcSeen(name, ip, t, mac, protectStatus);
  const auto openSpace = TPcProtectSteps::OpenSpace;
  auto uploadSeat = [&] {
    platform::JsonObjectWriter info;
    info.add("pc_name", name).add("c_ip", ip).add("c_mac", mac);
    TPcProtectSteps::AddUpload(m_links.storage, store, "[" + info.str() + "]", TPcProtectSteps::kUploadUpdateComputerList);
  };
  platform::JsonObjectWriter json;
  switch (seen) {
    // Case 1 sends consoles the ip and mac, then rewrites the ip in the protect list and the pc
    // row in the database, with no upload.
    case 1:
      json.add("openspace", openSpace()).add("pcname", name).add("ip", ip).add("mac", mac);
      sendToConsoles(TPcProtectSteps::JsonPacket(common::MSG_CON_PC_ADDRESS, json.str()));
      store.SetProtectIp(name, ip);
      m_links.storage->UpdatePc(name, ip, mac);
      break;
    // Case 2 sends only an online-state packet and changes no record.
    case 2:
      json.add("openspace", openSpace()).add("pcname", name).add("logintime", t).add("onlinestatus", 1);
      sendToConsoles(TPcProtectSteps::JsonPacket(common::MSG_CON_PC_ONLINE_STATE, json.str()));
      break;
    // Case 3 sends a login packet, makes the same updates as case 1 and also uploads the computer
    // list.
    case 3:
      json.add("openspace", openSpace()).add("pcname", name).add("ip", ip).add("mac", mac).add("logintime", t)
          .add("onlinestatus", 1);
      sendToConsoles(TPcProtectSteps::JsonPacket(common::MSG_CON_PC_LOGIN, json.str()));
      store.SetProtectIp(name, ip);
      m_links.storage->UpdatePc(name, ip, mac);
      uploadSeat();
      break;
    // Case 4 adds the pc to the protect list with status 0 and to the database, then uploads it.
    case 4:
      json.add("openspace", openSpace()).add("pcname", name).add("ip", ip).add("mac", mac).add("logintime", t)
          .add("onlinestatus", 1).add("protectstatus", 0);
      sendToConsoles(TPcProtectSteps::JsonPacket(common::MSG_CON_PC_ADD, json.str()));
      store.AddProtectPc(name, ip, t);
      m_links.storage->AddPc(name, ip, mac);
      uploadSeat();
      break;
    default:
      break;
  }

  std::int32_t newStatus = 0;
  std::int32_t oldStatus = 0;
  std::string errorId;
  // Flag mapping: items[6] "1" gives 2 and anything else 0; items[5] "1" gives 0 and anything else
  // 1.
  const std::int32_t seatValue = cmd.items[6] == "1" ? 2 : 0;
  const std::int32_t locked = cmd.items[5] == "1" ? 0 : 1;
  if (store.ReportSeatState(name, seatValue, newStatus, oldStatus, errorId, t, locked)) {
    // Consoles hear the new status only when SetPcProtectStatus reports that it was set.
    if (store.SetPcProtectStatus(name, newStatus)) {
      TPcProtectSteps::SendProtectState(m_links.sendToConsoles, name, newStatus);
    }
    // An anomaly is closed only when the old status was -1 and an error id came back.
    if (oldStatus == -1 && !errorId.empty()) {
      TPcProtectSteps::CloseAnomaly(m_links.storage, store, m_links.sendToConsoles, errorId, name, t);
    }
  }
  return kFail;
}

// items[3] is the seat name; billing gets the check with the caller's address and the reply is
// status 1 at once.
std::string TSeatHttpCommands::LockToLogin(const THttpCommand& cmd) {
  if (cmd.items.size() < 4) return kFail;
  if (!maySpeakFor(cmd, cmd.items[3], "TSeatHttpCommands.LockToLogin")) return kFail;
  m_links.billing->AskProtectCheck(cmd.items[3], cmd.remoteAddr);
  return kStatusOk;
}

std::string TSeatHttpCommands::SetUnlockByPwd(const THttpCommand& cmd) {
  if (cmd.items.size() < 4) return kFail;
  // The password is read afresh on each request, so a change counts at once; the comparison is
  // exact and case-sensitive.
  const std::string pass = m_links.config->GetConfigInfo().ProtectInfo.UNLOCK_PASS;
  // An unset password unlocks nothing.
  return !pass.empty() && cmd.items[3] == pass ? kStatusOk : kFail;
}

// Lists only the audit folder itself, not subfolders; an unreadable folder ends the loop with the
// count so far.
int TSeatHttpCommands::RemoveLeftUploads(const std::filesystem::path& musicDir) {
  // A part name is a dot, a name, ".mp3." and six characters: ".a-b.mp3.Xy12Zq" matches, while
  // ".a-b.mp3" does not.
  const std::string tail = std::string(kUploadExtension) + ".";
  const std::size_t suffix = std::strlen(kPartTemplate);
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(musicDir / kAuditFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".<singer>-<song>.mp3.XXXXXX": a part an upload was writing when the service was killed.
    if (name.size() <= 1 + tail.size() + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix - tail.size(), tail.size(), tail) != 0)
      continue;
    std::error_code removeError;
    // Only regular files are removed; an error in either call skips the entry and leaves it out of
    // the count.
    if (it->is_regular_file(removeError) && std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

// items[3] is the singer, items[4] the song and the body the mp3. The reply is status 0 when
// failed or refused, 2 when already known, and 1 when new, with the consoles told.
std::string TSeatHttpCommands::PostMp3(const THttpCommand& cmd) {
  constexpr const char* kSource = "TSeatHttpCommands.PostMp3";
  // Register binds the POST handler to no command name, so the name is checked here.
  if (cmd.items.size() < 5 || cmd.BodySize() == 0 || THttpCommandTable::Lower(cmd.items[2]) != "postmp3") {
    return kStatusFailed;
  }
  // The size is checked before anything is written to disk.
  if (cmd.BodySize() > m_links.maxUploadBytes) {
    refused(kSource, "upload from " + cmd.remoteAddr + " over the size cap: refused");
    return kStatusFailed;
  }
  // Trimmed and lower-cased, so " Abc " and "abc" give one file and one audit row.
  const std::string singer = THttpCommandTable::Lower(trim(cmd.items[3]));
  const std::string song = THttpCommandTable::Lower(trim(cmd.items[4]));
  // For example, singer "a" and song "b" give "a-b.mp3".
  const std::string fileName = singer + "-" + song + kUploadExtension;
  if (singer.empty() || song.empty() || !isPlainName(fileName)) {
    refused(kSource, "upload from " + cmd.remoteAddr + " with a name that is no plain file name: refused");
    return kStatusFailed;
  }
  // The audit takes a song by its singer and its name, each a plain name of its own: a song it
  // could not take (a singer ".") would wait for it for ever and be shown to every console.
  if (!THttpFileResolver::IsPlainName(singer) || !THttpFileResolver::IsPlainName(song)) {
    refused(kSource, "upload from " + cmd.remoteAddr + " whose singer or song name is \".\" or \"..\": refused");
    return kStatusFailed;
  }
  // The time is stamped before the write; the same value goes to the audit row and to the console
  // packet.
  const auto time = static_cast<std::int32_t>(common::LocalUnixNow(*m_links.clock));
  const std::filesystem::path file = m_links.musicDir / kAuditFolder / fileName;

  // The file is whole on disk before its audit row is committed: a crash in between leaves at
  // most a file without a row (removed at the next start), never a row without a file.
  std::string error;
  // A large body was written to a file of the server's as it arrived: that file is renamed into
  // place (the server removes it if it is left).
  const std::filesystem::path part =
      cmd.bodyFile.empty() ? writeWholeFile(file, cmd.body, error) : syncedFile(cmd.bodyFile, error);
  if (part.empty()) {
    log(1, kSource, file.string() + ": " + error);
    return kStatusFailed;
  }
  std::error_code ec;
  {
    // The look for the file, the rename and the audit entry are one step: two uploads whose
    // names join to one file ("a-b" / "c" and "a" / "b-c") would otherwise both find no file,
    // and the second rename would put its body under the first song's entry.
    std::lock_guard<std::mutex> guard(m_uploadLock);
    // An error while checking, as opposed to a plain absence, refuses the upload and drops the
    // part.
    const bool there = std::filesystem::exists(file, ec);
    if (ec) {
      log(1, kSource, file.string() + ": " + ec.message());
      std::filesystem::remove(part, ec);
      return kStatusFailed;
    }
    // An existing file is never overwritten: the new part is dropped and the audit entry decides
    // below.
    if (there) {
      std::filesystem::remove(part, ec);
    } else {
      std::filesystem::rename(part, file, ec);
      // A failed rename drops the part and refuses the upload.
      if (ec) {
        log(1, kSource, file.string() + ": " + ec.message());
        std::filesystem::remove(part, ec);
        return kStatusFailed;
      }
    }
    // AddAuditMusic returns 1 for a new row and 2 for a song already known; any other value is a
    // failure.
    const std::int32_t added = m_links.storage->AddAuditMusic(singer, song, time);
    if (added == 2) {
      // A song waiting for audit whose file was lost has it again; one already in the library
      // needs no new file here.
      if (!there && !m_links.storage->IsAuditMusic(singer, song)) std::filesystem::remove(file, ec);
      return kStatusKnown;
    }
    if (added != 1) {
      // A failed entry removes only the file this upload put there, never one that was there
      // before.
      if (!there) std::filesystem::remove(file, ec);
      return kStatusFailed;
    }
    if (there) {
      // A file no waiting song of these names owns: another song's whose names join to the same
      // file name, or one audited or rejected (the audit leaves the file). The upload never takes
      // it: its entry goes again and no console hears of it.
      if (!m_links.storage->DeleteAuditMusic(singer, song)) {
        log(1, kSource, fileName + ": the audit entry of a refused upload could not be taken back");
      }
      refused(kSource, "upload of " + fileName + " from " + cmd.remoteAddr +
                           ": the file is there already, another song's or one audited: refused");
      return kStatusFailed;
    }
  }
  platform::JsonObjectWriter json;
  // Consoles get the singer, song and time as s, m and t, sent after the lock is released.
  json.add("s", singer).add("m", song).add("t", time);
  sendToConsoles(TPcProtectSteps::JsonPacket(common::MSG_CON_SONG_AUDIT, json.str()));
  return kStatusOk;
}

// True when rewards lets the caller's address speak for that seat name; a refusal is logged with
// the name made log-safe.
bool TSeatHttpCommands::maySpeakFor(const THttpCommand& cmd, const std::string& pcName, const char* source) const {
  if (m_links.rewards->MaySpeakFor(pcName, cmd.remoteAddr)) return true;
  refused(source, cmd.remoteAddr + " names the seat " + common::LogSafeText(pcName) + " registered elsewhere: refused");
  return false;
}

// Lines beyond the rate are dropped; when Hit lets one through with a count of dropped lines, that
// count is appended, e.g. " (12 such lines left out before)".
void TSeatHttpCommands::refused(const char* source, const std::string& line) const {
  std::uint64_t suppressed = 0;
  if (!m_refusedLog.Hit(suppressed)) return;
  log(1, source, suppressed == 0 ? line : line + " (" + std::to_string(suppressed) + " such lines left out before)");
}

// An empty function sends nothing.
void TSeatHttpCommands::sendToConsoles(const std::string& packet) const {
  if (m_links.sendToConsoles) m_links.sendToConsoles(packet);
}

void TSeatHttpCommands::log(int level, std::string_view source, std::string_view text) const {
  if (m_links.log) m_links.log(level, source, text);
}

}  // namespace quorvan::core
