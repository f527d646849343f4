/*
 * Runs the prize draw and its side jobs on five worker threads that Start launches and Stop joins,
 * each waking once a second through sleepMs, the only wait, so that a stop ends every loop within
 * one wake. The draw worker first restores state from storage. Each pass it reloads the task list
 * when the config's task stamp moves, asks the TRewardList for one step and acts on it: collecting
 * sign-ups, telling seats and consoles, recording winners, speaking through the voice helper and
 * queueing the result post. The other workers mark silent seats offline, announce web-address and
 * image changes, speak lucky-wheel wins and deliver the queued result posts.
 */
#include "coreservice/activities/TRewardObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TDrawLevelRec.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/TDllHttp.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cmath>

namespace quorvan::core {

namespace {

constexpr const char* kSource = "TRewardObject";

// A leading decimal number is taken and trailing text ignored, so "12abc" gives 12; text that does
// not start with a number, or whose number is out of range, gives 0.
std::int32_t toInt(const std::string& s) {
  try {
    return static_cast<std::int32_t>(std::stol(s));
  } catch (...) {
    return 0;
  }
}

// Same rule as toInt for reals: "3.5x" gives 3.5, and unparsable text gives 0.
double toReal(const std::string& s) {
  try {
    return std::stod(s);
  } catch (...) {
    return 0;
  }
}

// The status the result report carries for the event that ended the draw.
int reportStatus(DrawEvent event) {
  // finish calls this for DrawEnded, EndedByOperator, NoSignupData and TooFewSignups, so DrawEnded
  // reports 2 through the default branch.
  switch (event) {
    case DrawEvent::TooFewSignups:
      return 3;
    case DrawEvent::EndedByOperator:
      return 4;
    case DrawEvent::NoSignupData:
      return 5;
    default:
      return 2;
  }
}

}  // namespace

// The constructor dereferences the clock, and the voice callbacks use the config, so both links
// must be set. The callbacks read m_links each time they run.
TRewardObject::TRewardObject(Links links)
    : m_links(std::move(links)),
      m_voice([this](const std::string& p) { if (m_links.sendToVoice) m_links.sendToVoice(p); },
              [this] { return m_links.config->GetVolumes(); }, *m_links.clock) {}

// The workers capture this, so they are stopped and joined before any member goes away.
TRewardObject::~TRewardObject() { Stop(); }

void TRewardObject::log(int level, std::string_view text) {
  if (m_links.log) m_links.log(level, kSource, text);
}

// Waits up to ms or until Stop and returns false once stopping. With ms <= 0 it only reads the
// flag. The predicate form means a stop set before the wait begins is not missed.
bool TRewardObject::sleepMs(int ms) {
  std::unique_lock lock(m_stopLock);
  if (ms > 0) m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
  return !m_stop;
}

// The stop flag is cleared under the same lock the workers wait on, before any worker starts.
void TRewardObject::Start() {
  {
    std::lock_guard guard(m_stopLock);
    m_stop = false;
  }
  m_threads.emplace_back([this] {
    // Restore runs on the draw worker before its first pass, so no step is taken before the
    // unfinished task is back in the list.
    Restore();
    // Each draw pass is wrapped so that a throwing pass is logged and skipped rather than ending
    // the thread.
    while (sleepMs(1000)) {
      try {
        OperatePass();
      } catch (const std::exception& e) {
        log(2, std::string("draw pass failed: ") + e.what());
      } catch (...) {
        log(2, "draw pass failed");
      }
    }
  });
  m_threads.emplace_back([this] {
    // The check is due once a minute; a look a second follows a clock that is set.
    while (sleepMs(1000)) OnlineCheck();
  });
  m_threads.emplace_back([this] {
    while (sleepMs(1000)) WebUrlPass();
  });
  // Prepare runs once. Pass gets sleepMs, so its own waits also end at the stop.
  m_threads.emplace_back([this] {
    if (m_links.pages) m_links.pages->Prepare();
    while (sleepMs(1000)) {
      try {
        LuckyWheelPass();
      } catch (...) {
        log(2, "lucky-wheel step failed");
      }
      if (m_links.pages) m_links.pages->Pass([this](int ms) { return sleepMs(ms); });
    }
  });
  m_threads.emplace_back([this] {
    while (sleepMs(1000)) PostOnce();
  });
}

// Setting the flag under the lock and then notifying wakes every sleepMs at once. The join
// therefore waits at most for the work in progress.
void TRewardObject::Stop() {
  {
    std::lock_guard guard(m_stopLock);
    m_stop = true;
  }
  m_wake.notify_all();
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  // A draw that no worker runs any more holds nothing; a restart resumes it and takes it again.
  m_links.config->SetActivityBusy(TActivityHolder::Draw, false);
}

// When storage is missing or fails, the fallbacks are no task, an empty finished list and "{}".
void TRewardObject::Restore() {
  TReward_Task task;
  std::vector<TRewardLevel> prizes;
  std::vector<TRewardWinner> winners;
  std::string overText;
  std::string lastJson = "{}";
  if (m_links.storage) {
    if (!m_links.storage->GetRewardTaskInfo(task, prizes, winners)) task = TReward_Task{}, task.Task_Id = 0;
    if (!m_links.storage->GetFinishedRewardTasks(overText)) overText.clear();
    if (!m_links.storage->GetLastRewardJson(lastJson)) lastJson = "{}";
  }
  // A resumed task's Status goes back to 0 before the list takes it.
  if (task.Task_Id > 0) task.Status = 0;
  std::vector<std::string> over;
  // Splits the comma text and skips empty items, so "12=3,,9=4" gives "12=3" and "9=4".
  for (std::size_t s = 0; s < overText.size();) {
    std::size_t e = overText.find(',', s);
    if (e == std::string::npos) e = overText.size();
    if (e > s) over.push_back(overText.substr(s, e - s));
    s = e + 1;
  }
  // Sign-ups are not restored; an empty list is handed over.
  m_links.rewards->RestoreState(task, over, {}, prizes, winners);
  m_links.rewards->SetLastRewardJson(lastJson);
  if (task.Task_Id > 0) log(0, "draw " + std::to_string(task.Task_Id) + " resumed after a restart");
}

// Sends to each seat that is not marked offline (lastSeen 0), in registration order.
void TRewardObject::toSeats(const std::string& packet) {
  std::vector<TSeatEntry> seats;
  if (!m_links.sendToSeat || !m_links.rewards->GetClientList(seats)) return;
  for (const auto& seat : seats) {
    if (seat.lastSeen == 0) continue;
    {
      std::lock_guard guard(m_stopLock);
      // Looked at before every send, so a stop does not wait for the rest of a long seat list.
      if (m_stop) return;
    }
    m_links.sendToSeat(seat.ip, packet);
  }
}

void TRewardObject::toConsoles(const std::string& packet) {
  if (m_links.sendToConsoles) m_links.sendToConsoles(packet);
}

// A fetch happens only while the list is idle and the stamp is non-zero and differs from the last
// one accepted.
void TRewardObject::fetchTasks() {
  const std::int32_t stamp = m_links.config->GetChangeTimes().task_time;
  if (!m_links.rewards->IsIdle() || stamp == 0 || stamp == m_acceptedTaskTime) return;
  // The config's clock in ms. After a failure, a new attempt waits until 5000 ms have passed on
  // it.
  const std::int64_t kept = m_links.config->GetNowTime().toMSecsSinceEpoch();
  if (m_failedAtMs >= 0 && kept - m_failedAtMs < 5000) return;
  if (!m_links.config->GetIsWebLink() || !m_links.getTaskList) return;
  std::string reply;
  Json::Value root;
  if (!m_links.getTaskList(reply) || !platform::JsonRead(reply, root) || !root.isObject() ||
      root["status"].asString() != "1") {
    m_failedAtMs = kept;
    if (webapi::TDllHttp::LastCutByStop()) {
      log(0, "getTaskList abandoned at the stop");
    } else {
      log(1, "getTaskList failed or refused; retried in 5 s");
    }
    return;
  }
  const Json::Value& data = root["data"];
  // The data may be the array itself or a string holding it. Empty text and "null" both become
  // "[]".
  std::string text = data.isString() ? data.asString() : platform::JsonWrite(data);
  if (text.empty() || text == "null") text = "[]";
  if (!dropFinished(text)) {
    m_failedAtMs = kept;
    log(1, "storage could not tell which listed draws are finished; the task list is taken again in 5 s");
    return;
  }
  // The stamp is accepted only after a good reply and a good filter, so failures are retried. A
  // load that LoadTasks refuses waits for the next stamp change.
  m_acceptedTaskTime = stamp;
  m_failedAtMs = -1;
  // Identical text is not loaded again. Only a load that LoadTasks accepts tells the consoles and
  // seats to refresh.
  if (text != m_loadedText && m_links.rewards->LoadTasks(text)) {
    m_loadedText = text;
    toConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_REFRESH));
    toSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_START));
  }
}

// The web service goes on listing a draw after it ran, also across restarts of this service:
// storage, not the short list of finished draws in memory, tells which ones are done.
bool TRewardObject::dropFinished(std::string& text) {
  Json::Value list;
  // Without storage, or for text that is not a JSON array, the text passes unchanged and LoadTasks
  // decides.
  if (!m_links.storage || !platform::JsonRead(text, list) || !list.isArray()) return true;  // LoadTasks judges it
  Json::Value kept(Json::arrayValue);
  bool dropped = false;
  for (const auto& e : list) {
    const Json::Value id = e.isObject() ? e["task_id"] : Json::Value();
    // task_id may be a number or a numeric string. Anything else gives 0, which is not looked up
    // and is kept.
    const std::int32_t taskId = id.isIntegral() ? static_cast<std::int32_t>(id.asInt64())
                                : id.isString() ? toInt(id.asString())
                                                : 0;
    bool finished = false;
    // One failed lookup fails the whole filter, so the caller retries rather than load a draw that
    // may be finished.
    if (taskId > 0 && !m_links.storage->IsRewardTaskFinished(taskId, finished)) return false;
    if (finished) {
      dropped = true;
      log(0, "draw " + std::to_string(taskId) + " is listed by the web service but finished already: not run again");
      continue;
    }
    kept.append(e);
  }
  // The text is rewritten only when an entry was dropped, so an unchanged reply still equals
  // m_loadedText.
  if (dropped) text = platform::JsonWrite(kept);
  return true;
}

// At most one draw step per second, taken after the task list is brought up to date.
void TRewardObject::OperatePass() {
  fetchTasks();
  DrawStage stage{};
  TReward_Task task;
  std::string text;
  DrawEvent event = DrawEvent::None;
  if (m_links.rewards->NextStep(stage, task, text, event)) act(stage, task, text, event);
}

// Saves the task with its prizes, asks billing for the pool under a fresh tag, then polls the
// billing queue.
void TRewardObject::collectSignups(const TReward_Task& task) {
  std::vector<TRewardLevel> prizes;
  m_links.rewards->GetPrizesData(prizes);
  if (m_links.storage) m_links.storage->AddRewardTask(task, prizes);

  common::TPubwinListQueryRec query;
  query.tag = common::NewUniqueId("CPO", *m_links.clock);
  // The answer is kept only while this collection runs; whatever comes later is dropped.
  m_links.rewards->BeginBillingCollect(query.tag);
  if (m_links.sendToBilling)
    m_links.sendToBilling(common::TPacketBuilder::MakeRec(
        task.User_Type == 1 ? common::MSG_BIL_DRAW_MEMBERS_QUERY : common::MSG_BIL_DRAW_POOL_QUERY, query));

  std::vector<std::string> wonNames;
  if (m_links.storage) m_links.storage->GetRewardWinPcNames(task.Task_Id, wonNames);
  // Seat names that have already won in this task are left out of the sign-ups.
  const std::set<std::string> won(wonNames.begin(), wonNames.end());

  bool set = false;
  bool stopped = false;
  std::string joined;
  std::int32_t lastPiece = 0;
  // Only every tenth turn, turn 0 included, sleeps m_collectPauseMs. An empty queue therefore
  // costs kCollectTurns/10 pauses before giving up.
  for (int turn = 0; turn < kCollectTurns && !set; ++turn) {
    if (turn % 10 == 0 && !sleepMs(m_collectPauseMs)) {
      stopped = true;
      break;
    }
    common::TPubwinChunkRec rec;
    if (!m_links.rewards->TakeBillingRewardInfo(rec)) continue;
    if (rec.tag != query.tag) continue;  // an answer to an earlier query
    // Pieces must come in order 1, 2, 3 and so on. An out-of-order piece is skipped: after 1, a
    // piece 3 is thrown away while piece 2 is awaited.
    if (rec.pieceNumber != lastPiece + 1) continue;
    lastPiece = rec.pieceNumber;
    joined += rec.pieceGbk;
    if (rec.flag != 1) continue;
    Json::Value list;
    // flag 1 marks the last piece. The joined GBK text is converted to UTF-8 and must be a
    // non-empty array. Otherwise the collection ends without sign-ups.
    if (platform::JsonRead(platform::GbkToUtf8(joined), list) && list.isArray() && !list.empty()) {
      std::vector<std::pair<std::string, std::string>> entries;
      for (const auto& e : list) {
        if (!e.isObject()) continue;
        const std::string name = e["pcname"].isString() ? e["pcname"].asString() : std::string();
        if (won.count(name)) continue;
        entries.emplace_back(name, e["cardid"].isString() ? e["cardid"].asString() : std::string());
      }
      // joinNum counts every listed entry, past winners included.
      m_links.rewards->SetSignups(entries, static_cast<std::int32_t>(list.size()));
      set = true;
    } else {
      log(1, "the billing interface's draw pool is empty or unreadable");
    }
    break;
  }
  m_links.rewards->EndBillingCollect();
  // Collection always ends first, so later pieces are dropped. Only a draw with User_Type other
  // than 1 that got no billing list falls back to the seats, and never after a stop.
  if (stopped || set || task.User_Type == 1) return;
  std::vector<TSeatEntry> seats;
  m_links.rewards->GetClientList(seats);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& seat : seats)
    if (seat.lastSeen != 0 && !won.count(seat.pcName)) entries.emplace_back(seat.pcName, "");
  // Online seats become sign-ups without a card id. The count passed is every registered seat,
  // offline ones included.
  m_links.rewards->SetSignups(entries, static_cast<std::int32_t>(seats.size()));
}

// Marks the task finished, reloads the last-draw JSON and this task's winners, and stops the
// voice. Only DrawEnded, TooFewSignups and NoSignupData are spoken.
void TRewardObject::finish(const TReward_Task& task, DrawEvent event) {
  std::string lastJson = "{}";
  std::string winners = "[]";
  if (m_links.storage) {
    m_links.storage->FinishRewardTask(task.Task_Id);
    if (!m_links.storage->GetLastRewardJson(lastJson)) lastJson = "{}";
    if (!m_links.storage->GetRewardWinJson(task.Task_Id, true, winners)) winners = "[]";
  }
  m_links.rewards->SetLastRewardJson(lastJson);
  const TConfigInfo config = m_links.config->GetConfigInfo();
  m_voice.Stop("");
  m_musicId.clear();
  if (event == DrawEvent::DrawEnded) m_voice.DrawSpeech(TActivityVoice::Draw::Ended, config, task.User_Type, 0, "");
  if (event == DrawEvent::TooFewSignups)
    m_voice.DrawSpeech(TActivityVoice::Draw::TooFewSignups, config, task.User_Type, 0, "");
  if (event == DrawEvent::NoSignupData)
    m_voice.DrawSpeech(TActivityVoice::Draw::NoSignupData, config, task.User_Type, 0, "");
  toConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_END));
  m_links.config->SetActivityBusy(TActivityHolder::Draw, false);
  // Queued for PostOnce. TooFewSignups, for example, is posted with status 3.
  m_links.rewards->AddPostText(platform::JsonObjectWriter()
                                   .add("task_id", task.Task_Id)
                                   .add("status", reportStatus(event))
                                   .add("join_num", task.JoinNum)
                                   .addRaw("result_list", winners)
                                   .str());
  log(0, "draw " + std::to_string(task.Task_Id) + " ended (event " + std::to_string(static_cast<int>(event)) + ")");
}

void TRewardObject::act(DrawStage stage, const TReward_Task& task, const std::string& text, DrawEvent event) {
  const TConfigInfo config = m_links.config->GetConfigInfo();
  switch (stage) {
    // The notice stage only warns the consoles, and only for a User_Type 1 draw while billing is
    // not ready.
    case DrawStage::Notice:
      if (task.User_Type == 1 && !(m_links.billingReady && m_links.billingReady()))
        toConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_BILLING_ERROR));
      return;
    case DrawStage::CollectSignups:
      collectSignups(task);
      return;
    // Marks the activity busy, starts music 1 and the preparation speech, and sends the step's
    // text to the seats as a kind-1 notice.
    case DrawStage::SignupsReady: {
      m_links.config->SetActivityBusy(TActivityHolder::Draw, true);
      m_voice.Stop("");
      m_musicId = m_voice.DrawMusic(1, config);
      m_voice.DrawSpeech(TActivityVoice::Draw::Preparation, config, task.User_Type, 0, "");
      common::TSeatNoticeRec notice;
      notice.kind = 1;
      notice.text = text;
      toSeats(common::TPacketBuilder::MakeRec(common::MSG_CLT_NOTICE, notice));
      return;
    }
    case DrawStage::Event:
      break;
  }
  switch (event) {
    case DrawEvent::LevelChosen:
      // A draw with a non-zero Draw_Type is begun in the list itself. Type 0 lets the console run
      // it: "2,3,5" sends level 2 with 3 remaining, and 5 goes as MakeRec's third argument.
      if (task.Draw_Type != 0) {
        m_links.rewards->SetRewardBegin();
      } else {
        const auto items = SplitCommaText(text);
        common::TDrawLevelRec rec;
        rec.prizeLevel = items.size() > 0 ? toInt(items[0]) : 0;
        rec.remaining = items.size() > 1 ? toInt(items[1]) : 0;
        toConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_DRAW_RUN, rec, items.size() > 2 ? toInt(items[2]) : 0));
      }
      return;
    // The text is the level number. Music 2 replaces any running draw music.
    case DrawEvent::LevelStarted: {
      const std::int32_t level = toInt(text);
      toSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_COUNT, level));
      if (!m_musicId.empty()) m_voice.Stop(m_musicId);
      m_musicId = m_voice.DrawMusic(2, config);
      m_voice.DrawSpeech(TActivityVoice::Draw::LevelStarted, config, task.User_Type, level, "");
      return;
    }
    case DrawEvent::WinnerDrawn:
    case DrawEvent::LevelComplete: {
      const auto items = SplitCommaText(text);
      // Seven items in order: task id, draw time, prize level, prize name, seat name, card number
      // and a real value handed to AddRewardWin.
      if (items.size() < 7) {
        log(2, "winner text without all its items: " + text);
        return;
      }
      common::TDrawWinnerRec rec;
      rec.taskId = toInt(items[0]);
      rec.drawTime = toInt(items[1]);
      rec.prizeLevel = toInt(items[2]);
      rec.prizeName = items[3];
      rec.seatName = items[4];
      rec.cardNumber = items[5];
      if (m_links.storage)
        m_links.storage->AddRewardWin(rec.taskId, rec.drawTime, rec.prizeLevel, rec.prizeName, rec.seatName,
                                      rec.cardNumber, toReal(items[6]), 0);
      const bool last = event == DrawEvent::LevelComplete;
      m_voice.DrawSpeech(last ? TActivityVoice::Draw::LastWinner : TActivityVoice::Draw::Winner, config,
                         task.User_Type, rec.prizeLevel, rec.seatName);
      // Consoles always get levelComplete 0. Seats get 1 on the level's last winner.
      rec.levelComplete = 0;
      toConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_DRAW_WINNER, rec));
      rec.levelComplete = last ? 1 : 0;
      toSeats(common::TPacketBuilder::MakeRec(common::MSG_CLT_DRAW_RESULT, rec));
      return;
    }
    case DrawEvent::NextTask:
      toConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_DRAW_REFRESH));
      toSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_START));
      return;
    case DrawEvent::DrawEnded:
    case DrawEvent::EndedByOperator:
    case DrawEvent::NoSignupData:
    case DrawEvent::TooFewSignups:
      finish(task, event);
      return;
    default:
      return;
  }
}

void TRewardObject::OnlineCheck() {
  const std::int64_t nowMs = m_links.clock->localNow().toMSecsSinceEpoch();
  // The check runs at most once per 60 s of local clock, though the worker looks each second.
  if (m_lastOnlineCheckMs >= 0 && nowMs - m_lastOnlineCheckMs < 60'000) return;
  m_lastOnlineCheckMs = nowMs;
  const std::int64_t now = common::LocalUnixNow(*m_links.clock);
  std::vector<TSeatEntry> seats;
  if (!m_links.rewards->GetClientList(seats)) return;
  for (const auto& seat : seats)
    if (seat.lastSeen != 0 && seat.lastSeen + kOfflineAfterSeconds < now) m_links.rewards->SetSeatOffline(seat.ip);
}

// Returns false only when nothing was queued. A taken post is never put back: it is delivered or
// dropped.
bool TRewardObject::PostOnce() {
  std::string text;
  if (!m_links.rewards->TakePostText(text)) return false;
  // Up to three attempts with m_retryPauseMs between them. A stop, a missing web link or a missing
  // sender ends the tries at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      std::lock_guard guard(m_stopLock);
      if (m_stop) break;
    }
    if (!m_links.config->GetIsWebLink() || !m_links.updateTaskStatus) break;
    if (m_links.updateTaskStatus(text)) return true;
    if (attempt < 2 && !sleepMs(m_retryPauseMs)) break;
  }
  log(1, "draw result not delivered, dropped: " + text);
  return true;
}

void TRewardObject::WebUrlPass() {
  if (m_links.config->GetWebUrlIsChg()) toSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_WEB_URL_CHANGED));
}

// The voice list is fetched when the lw_voice stamp is new, at most once per 5 s after a failure.
void TRewardObject::LuckyWheelPass() {
  if (!m_links.config->GetIsWebLink()) return;
  const TChangeTimes times = m_links.config->GetChangeTimes();
  const std::int64_t kept = m_links.config->GetNowTime().toMSecsSinceEpoch();
  if (times.lw_voice != 0 && times.lw_voice != m_acceptedLwVoice && m_links.getLwVoiceList &&
      (m_lwVoiceFailedAtMs < 0 || kept - m_lwVoiceFailedAtMs >= 5000)) {
    std::string reply;
    Json::Value root;
    const bool ok = m_links.getLwVoiceList(reply) && platform::JsonRead(reply, root) && root.isObject();
    const std::string status = ok ? root["status"].asString() : std::string();
    // Both "1" and "-1" accept the stamp, but only "1" with an array of wins is spoken.
    if (status == "1" || status == "-1") {
      m_acceptedLwVoice = times.lw_voice;
      m_lwVoiceFailedAtMs = -1;
      const TConfigInfo config = m_links.config->GetConfigInfo();
      if (status == "1" && root["data"].isArray()) {
        for (const auto& win : root["data"]) {
          if (!win.isObject()) continue;
          const auto num = [&](const char* key) {
            const Json::Value& v = win[key];
            return v.isNumeric() ? v.asDouble() : v.isString() ? toReal(v.asString()) : 0.0;
          };
          const std::string pcName = win["pc_name"].isString() ? win["pc_name"].asString() : std::string();
          // type and price may be numbers or numeric strings. The price is truncated, so "12.9"
          // speaks 12.
          m_voice.LuckyWheelWin(static_cast<int>(num("type")), pcName, std::trunc(num("price")), config);
        }
      }
    } else {
      m_lwVoiceFailedAtMs = kept;
      if (webapi::TDllHttp::LastCutByStop()) {
        log(0, "getLwVoiceList abandoned at the stop");
      } else {
        log(1, "getLwVoiceList failed or refused; retried in 5 s");
      }
    }
  }
  // Seats hear of an image change once per new lw_time stamp.
  if (times.lw_time != 0 && times.lw_time != m_acceptedLwTime) {
    m_acceptedLwTime = times.lw_time;
    toSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_IMAGES_CHANGED));
  }
}

// Splits on commas and spaces. A quoted item keeps its separators, and text after its closing
// quote up to the next separator is skipped. So `a,"b,c""d" x,` gives a, `b,c"d` and x, while
// "a,,b" gives a, an empty item and b.
std::vector<std::string> TRewardObject::SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      // A doubled quote inside a quoted item is one quote.
      for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
          item.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          item.push_back('"');
          ++i;
        } else {
          ++i;
          break;
        }
      }
      while (i < text.size() && text[i] != ',' && text[i] != ' ') ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != ',' && text[i] != ' ') ++i;
      item = std::string(text.substr(start, i - start));
    }
    items.push_back(item);
    // A trailing separator adds no empty last item.
    if (i < text.size()) ++i;  // the separator
  }
  return items;
}

}  // namespace quorvan::core
