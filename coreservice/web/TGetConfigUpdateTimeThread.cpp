/*
 * Keeps the web link up and polls the change stamps. Each tick runs at most once per kCycleSeconds
 * of the kept clock. It looks the server address up again after more than kFailLimit failures,
 * which includes the first tick because m_failCount starts above the limit. It logs in when the
 * cache marks the link down, then calls getConfigTime and merges the changed stamps into the
 * cache, where the news and configuration threads read them. A changed address advances the
 * cache's URL generation and drops the link, and the first poll reply that sees the new generation
 * is discarded. Status kStatusRelogin drops the link to force a new log-in.
 */
#include "coreservice/web/TGetConfigUpdateTimeThread.h"

#include "common/webapi/ServerUrlLookup.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TGetConfigUpdateTimeThread.Execute";
}

TGetConfigUpdateTimeThread::TGetConfigUpdateTimeThread(TWebLinks links)
    : m_links(std::move(links)), m_seenGeneration(m_links.config->GetWebUrlGeneration()) {}

TGetConfigUpdateTimeThread::~TGetConfigUpdateTimeThread() { Stop(); }

void TGetConfigUpdateTimeThread::SetLoginInfo(std::string userName, std::string password, std::string version) {
  m_userName = std::move(userName);
  m_password = std::move(password);
  m_version = std::move(version);
}

void TGetConfigUpdateTimeThread::Start() {
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TGetConfigUpdateTimeThread::Stop() { m_loop.Stop(); }

bool TGetConfigUpdateTimeThread::lookup() {
  const webapi::TServerUrlLookup answer = webapi::LookupServerUrl(*m_links.web, m_links.lookupUrl);
  if (!answer.answered) {
    // Without an answer the thread goes on with the address it has, unless the stop ended it.
    return !m_links.LogFailed(kSource, "server address lookup");
  }
  if (!answer.Found()) {
    m_links.Log(1, kSource,
                answer.readable ? "server address lookup refused, status " + std::to_string(answer.status)
                                : "server address lookup: reply is not JSON");
    // m_failCount is left above the limit, so the next tick looks the address up again after this
    // wait.
    m_loop.Wait(m_retryWaitMs);
    return false;
  }
  const std::string& address = answer.address;
  m_links.web->SetBaseUrl(address);
  // Later ticks skip the lookup until failures pass kFailLimit again.
  m_failCount = 0;
  // The first lookup only records the address; a different one later invalidates the link and the
  // stamps fetched from the old server.
  if (!m_lastServerUrl.empty() && m_lastServerUrl != address) {
    m_links.config->NextWebUrlGeneration();
    m_links.config->SetIsWebLink(false);
    m_links.Log(0, kSource, "web API address changed to " + address);
  }
  m_lastServerUrl = address;
  return true;
}

bool TGetConfigUpdateTimeThread::login() {
  std::string body;
  // The version goes only with the first successful log-in; later log-ins send an empty string.
  if (!m_links.web->NetbarLogin(false, m_userName, m_password, m_loggedInOnce ? std::string() : m_version, body)) {
    m_links.LogFailed(kSource, "netbarLogin");
    return false;
  }
  const TWebReply reply = TWebReply::Read(body);
  if (!reply.readable) {
    m_links.Log(1, kSource, "netbarLogin: reply is not JSON");
    return false;
  }
  // Stored even on refusal: Tick stops all later work when this status is anything but 0, 1 or
  // kStatusRelogin.
  m_loginStatus = reply.status;
  if (reply.status != 1 || !reply.data.isObject()) {
    m_links.config->SetIsWebLink(false);
    m_links.Log(1, kSource, "netbarLogin refused, status " + std::to_string(reply.status));
    return false;
  }
  const Json::Value& d = reply.data;
  TNetBarInfo info;
  info.netbar_id = static_cast<std::int32_t>(TWebReply::IntOf(d["netbar_id"]));
  info.username = m_userName;
  info.netbar_name = TWebReply::TextOf(d["netbar_name"]);
  info.area = TWebReply::TextOf(d["area"]);
  info.db_name = TWebReply::TextOf(d["db_name"]);
  info.pre_username = TWebReply::TextOf(d["pre_username"]);
  info.netbar_type = TWebReply::TextOf(d["netbar_type"]);
  info.netbar_time = TWebReply::TextOf(d["netbar_time"]);
  m_links.config->SetNetBarInfo(info);
  // Set after SetNetBarInfo, so the link comes up only once the cafe info is in place.
  m_links.config->SetIsWebLink(true);
  m_loggedInOnce = true;
  m_links.Log(0, kSource, "logged in as cafe " + std::to_string(info.netbar_id));
  return true;
}

bool TGetConfigUpdateTimeThread::CompareStamps(const Json::Value& data, TChangeTimes& times) {
  Json::Value doc = data;
  // data may be a JSON object or a string holding JSON, which is parsed into doc; anything else
  // gives false.
  if (doc.isString() && !platform::JsonRead(data.asString(), doc)) return false;
  if (!doc.isObject()) return false;
  bool changed = false;
  const auto take = [&](const char* name, std::int32_t& stamp) {
    if (!doc.isMember(name)) return;
    const auto value = static_cast<std::int32_t>(TWebReply::IntOf(doc[name], 0));
    // A 0 value never clears a stamp. Example: with a stamp of 100, a value of 100 leaves it
    // alone, while 105 replaces it and marks the set changed.
    if (value == 0 || value == stamp) return;
    stamp = value;
    changed = true;
  };
  take("config_time", times.config_time);
  take("task_time", times.task_time);
  take("movie_time", times.movie_time);
  take("goods_time", times.goods_time);
  take("activity_time", times.activity_time);
  take("computer_time", times.computer_time);
  take("hardware_time", times.hardware_time);
  take("temperature_time", times.temperature_time);
  take("message_time", times.message_time);
  take("sys_time", times.sys_time);
  take("notice_time", times.notice_time);
  take("tsnotice_time", times.tsnotice_time);
  take("quizzes_time", times.quizzes_time);
  take("letter_time", times.letter_time);
  take("win_time", times.win_time);
  take("image_time", times.image_time);
  take("lw_time", times.lw_time);
  take("lw_voice", times.lw_voice);
  return changed;
}

void TGetConfigUpdateTimeThread::Tick() {
  TConfigCSList& config = *m_links.config;
  const QDateTime now = config.GetNowTime();
  if (m_lastCycle.isValid()) {
    const qint64 since = m_lastCycle.secsTo(now);
    if (since >= 0 && since < kCycleSeconds) return;
  }
  // A rejected log-in ends the synchronisation for the rest of the run.
  if (m_loginStatus != 0 && m_loginStatus != 1 && m_loginStatus != kStatusRelogin) return;

  // A false lookup ends the tick before m_lastCycle is set, so it is tried again on the next
  // one-second tick.
  if (m_failCount > kFailLimit && !lookup()) return;

  if (!config.GetIsWebLink()) {
    // Each failed log-in counts and waits. With kFailLimit 2, the third failure in a row makes the
    // count 3, and the next tick looks the address up first.
    if (!login()) {
      ++m_failCount;
      m_loop.Wait(m_retryWaitMs);
      return;
    }
    m_failCount = 0;
  }

  // Set only once the link is up, so log-in retries are not held back by the cycle.
  m_lastCycle = now;
  bool online = false;
  // The online flag is sent at most once per kOnlineSeconds, or again at once if the kept clock
  // went back.
  if (!m_lastOnline.isValid() || m_lastOnline.secsTo(now) >= kOnlineSeconds || m_lastOnline.secsTo(now) < 0) {
    online = true;
    m_lastOnline = now;
  }

  const TNetBarInfo cafe = config.GetNetBarInfo();
  std::string body;
  if (!m_links.web->GetConfigTime(false, std::to_string(cafe.netbar_id), cafe.db_name, online, body)) {
    // A true from LogFailed ends the tick without counting a failure.
    if (m_links.LogFailed(kSource, "getConfigTime")) return;
    ++m_failCount;
    // After three failed polls in a row the link is marked down, so the next tick logs in again.
    if (m_failCount > kFailLimit) config.SetIsWebLink(false);
    return;
  }
  m_failCount = 0;
  const TWebReply reply = TWebReply::Read(body);
  if (!reply.readable) {
    m_links.Log(1, kSource, "getConfigTime: reply is not JSON (" + std::to_string(body.size()) + " bytes)");
    return;
  }
  if (reply.status == kStatusRelogin) {
    config.SetIsWebLink(false);
    return;
  }
  if (reply.status != 1 || !reply.hasData()) return;
  const std::int32_t generation = config.GetWebUrlGeneration();
  // The first reply after a generation change is dropped, and the next poll is applied.
  if (generation != m_seenGeneration) {
    m_seenGeneration = generation;
    return;
  }
  TChangeTimes times = config.GetChangeTimes();
  // The whole stamp set is read, merged and written back, but only when a stamp changed.
  if (CompareStamps(reply.data, times)) config.SetChangeTimes(times);
}

}  // namespace quorvan::core
