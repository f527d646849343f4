/*
 * Runs the flash sale on three timed workers plus the quiz thread. The operate worker loads the
 * saved activity list once. After that, each pass marks a due timed task as started, rereads the
 * sale switches, feeds the current sale's state to SeckillStep and carries out the result: speech,
 * music, the speaker hold, seat notices, auto-buy and finishing. It then fetches new activity
 * settings when the change stamp moves. A finished sale goes to storage and to the shared submit
 * queue. The submit worker loads the stored ids once, then posts one id per pass and queues
 * failures again. The schedule worker speaks the timed activity calls.
 */
#include "coreservice/activities/TSeckillObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "common/protocol/TShortTextRec.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/TDllHttp.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/activities/TSeckillSteps.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include <map>
#include <vector>

namespace quorvan::core {

namespace {

constexpr const char* kSource = "TSeckillObject";

// An invalid last time means the check has never run, so it is due at once. Otherwise it is due
// once ms have passed, e.g. 4999 ms gone with ms 5000 is not yet due.
bool elapsed(const QDateTime& last, const QDateTime& now, std::int64_t ms) {
  if (!last.isValid()) return true;
  const qint64 gone = last.msecsTo(now);
  return gone >= ms || gone < 0;  // a kept clock set back counts as due
}

}  // namespace

// The voice sender checks sendToVoice on each call, so an empty link drops speech. Volumes are
// asked of the config each time the voice needs them.
TSeckillObject::TSeckillObject(Links links)
    : m_links(std::move(links)),
      m_voice([this](const std::string& p) { if (m_links.sendToVoice) m_links.sendToVoice(p); },
              [this] { return m_links.config->GetVolumes(); }, *m_links.clock),
      m_quiz(std::make_unique<TGuessOutThread>(m_links.quiz)) {}

TSeckillObject::~TSeckillObject() { Stop(); }

void TSeckillObject::log(int level, std::string_view text) {
  if (m_links.log) m_links.log(level, kSource, text);
}

void TSeckillObject::Start() {
  auto failed = [this](const char* what) { log(2, std::string("pass failed: ") + what); };
  bool operateLoaded = false;
  // The load flags are captured by value in mutable lambdas, so each load runs once, on its own
  // worker's thread, before that worker's first pass.
  m_operate.Start(kTickMs, [this, operateLoaded]() mutable {
    if (!operateLoaded) {
      operateLoaded = true;
      LoadActiveList();
    }
    OperatePass();
  }, failed);
  bool submitLoaded = false;
  m_submit.Start(kTickMs, [this, submitLoaded]() mutable {
    if (!submitLoaded) {
      submitLoaded = true;
      LoadSubmitQueue();
    }
    SubmitOnce();
  }, failed);
  m_quiz->Start();
  m_schedule.Start(kTickMs, [this] { SchedulePass(); }, failed);
}

// Every worker stops first, so no pass can take the speakers again after the busy flag below is
// cleared.
void TSeckillObject::Stop() {
  m_operate.Stop();
  m_submit.Stop();
  m_quiz->Stop();
  m_schedule.Stop();
  // A sale that no worker counts down any more holds nothing.
  m_speakersFor = 0;
  m_links.config->SetActivityBusy(TActivityHolder::FlashSale, false);
}

// A missing or unreadable file changes nothing. Setting m_base means an identical fetched reply is
// neither written again nor announced again.
void TSeckillObject::LoadActiveList() {
  const auto text = TSeckillList::ReadActiveListFile(m_links.dataFolder / kActiveListName);
  if (!text) return;
  m_links.seckill->SetActiveListJson(*text);
  m_base = *text;
}

void TSeckillObject::toOnlineSeats(const std::string& packet) {
  if (!m_links.sendToSeat) return;
  std::vector<TSeatEntry> seats;
  m_links.rewards->GetClientList(seats);
  for (const auto& seat : seats) {
    // Seats never seen (lastSeen 0) are skipped. The stop check between sends cuts a long
    // broadcast short.
    if (seat.lastSeen == 0) continue;
    if (m_operate.Stopping()) return;
    m_links.sendToSeat(seat.ip, packet);
  }
}

void TSeckillObject::timedNotice(std::int32_t start, std::int32_t time) {
  common::TShortTextRec<255> rec;
  rec.text = platform::JsonObjectWriter().add("start", start).add("time", time).str();
  toOnlineSeats(common::TPacketBuilder::Make(common::MSG_CLT_TIMED_NOTICE, rec.Encode()));
}

void TSeckillObject::noticeSale(const TSeckillTaskInfo& sale) {
  // Set before sending, so the next step input sees noticed as true and the notice goes out once
  // per sale id.
  m_noticedId = sale.seckillId;
  common::TSeatNoticeRec rec;
  rec.kind = sale.seckillId;
  rec.text = sale.notice;
  toOnlineSeats(common::TPacketBuilder::MakeRec(common::MSG_CLT_SECKILL_NOTICE, rec));
}

void TSeckillObject::OperatePass() {
  TConfigCSList& config = *m_links.config;
  const QDateTime now = config.GetNowTime();

  if (elapsed(m_lastTaskCheck, now, kCheckMs)) {
    m_lastTaskCheck = now;
    std::int32_t taskStart = 0;
    std::int32_t taskTime = 0;
    m_links.seckill->GetTaskStart(taskStart, taskTime);
    // A task not yet marked started (2) whose time has come is marked 2 and announced. The
    // comparison uses the now value as UTC seconds, moved by the cafe offset.
    if (taskStart != 2 && taskTime != 0 && taskTime <= common::LocalSecondsAsUtc(now) + common::kCafeUtcOffsetSeconds) {
      m_links.seckill->SetTaskStart(2, taskTime);
      timedNotice(2, taskTime);
    }
  }
  // The three switches are cached and reread at most once per kCheckMs. The value 2 means on.
  if (elapsed(m_lastConfigRead, now, kCheckMs)) {
    m_lastConfigRead = now;
    const TConfigInfo info = config.GetConfigInfo();
    m_seckillStart = info.SeckillInfo.SECKILL_START;
    m_windowStart = info.SeckillInfo.WINDOW_START;
    m_broStart = info.SeckillInfo.BRO_START;
  }

  bool mayFetch = true;
  std::int32_t holder = 0;  // the sale that holds the speakers after this pass
  TSeckillTaskInfo sale;
  m_links.seckill->GetSeckillTaskInfo(sale);
  if (m_seckillStart == 2 && sale.seckillId != 0) {
    TSeckillStepInput in;
    in.state = sale.state;
    // The tick is cut to 32 bits to match the stored tick, so the wrap arithmetic in
    // SecondsToStart holds.
    in.secondsToStart = sale.SecondsToStart(static_cast<std::uint32_t>(m_links.clock->tickMs()));
    in.isAuto = sale.isAuto != 0;
    in.windowOn = m_windowStart == 2;
    in.broadcastOn = m_broStart == 2;
    in.noticed = m_noticedId == sale.seckillId;
    const TSeckillStepResult r = SeckillStep(in);
    mayFetch = r.mayFetch;
    // A dropped sale releases the speakers and is cleared without finishing, so it is neither
    // stored nor reported.
    if (r.drop) {
      holdSpeakers(0);
      m_links.seckill->ClearSeckillTaskInfo();
      log(0, "flash sale " + std::to_string(sale.seckillId) + " is over already (" +
                 std::to_string(-in.secondsToStart) + " s after its start): not noticed or announced again");
      if (mayFetch) fetch(now.toMSecsSinceEpoch());
      return;
    }
    const TConfigInfo info = config.GetConfigInfo();
    // Only these five file names from the step result become speech. Any other name is ignored.
    static const std::map<std::string, TActivityVoice::FlashSale> kSpeech = {
        {"miaosha3.wav", TActivityVoice::FlashSale::ThreeMinutes},
        {"miaosha2.wav", TActivityVoice::FlashSale::TwoMinutes},
        {"seckill2_1.wav", TActivityVoice::FlashSale::AutoAhead},
        {"seckill2_2.wav", TActivityVoice::FlashSale::AutoOver},
        {"秒杀结束1.wav", TActivityVoice::FlashSale::Over}};
    for (const auto& file : r.speech) {
      const auto it = kSpeech.find(file);
      if (it != kSpeech.end()) m_voice.FlashSaleSpeech(it->second, info);
    }
    if (r.busy) {
      holder = sale.seckillId;
      holdSpeakers(holder);  // before the stop: no song slips in between
    }
    if (r.stopVoice) m_voice.Stop("");
    if (r.music != 0) m_voice.FlashSaleMusic(r.music, info);
    if (r.notice) noticeSale(sale);
    if (r.autoBuy) {
      bool done = false;
      // Tries up to kAutoAttempts times and stops at the first success or at a stop. A failure is
      // only logged.
      for (int attempt = 0; attempt < kAutoAttempts && !done && !m_operate.Stopping(); ++attempt) done = buy(sale.seckillId);
      if (!done) log(1, "autoSeckill " + std::to_string(sale.seckillId) + " not done; the sale goes on");
    }
    // Finishing clears the sale, so no state is written back. Otherwise the state is written only
    // when it changed.
    if (r.finish) {
      finishSale(sale);
    } else if (r.state != sale.state) {
      m_links.seckill->SetSeckillState(r.state);
    }
  }
  // Switched off, cleared or over, the sale lets the speakers go: nothing else would.
  holdSpeakers(holder);
  if (mayFetch) fetch(now.toMSecsSinceEpoch());
}

// The flash sale's hold of the activity-busy flag; a draw holds its own.
void TSeckillObject::holdSpeakers(std::int32_t saleId) {
  // The same id is a no-op, so the busy flag is written only on a change. The log line appears
  // only when the sales switch, not the end of a sale, caused the release.
  if (saleId == m_speakersFor) return;
  if (m_speakersFor != 0 && saleId == 0 && m_seckillStart != 2)
    log(0, "flash sales switched off in the countdown of sale " + std::to_string(m_speakersFor) +
               ": calls, songs and the schedule are spoken again");
  m_speakersFor = saleId;
  m_links.config->SetActivityBusy(TActivityHolder::FlashSale, saleId != 0);
}

// False when the link is missing, the request failed, the reply is unreadable or its status is 0.
// Any other status counts as bought.
bool TSeckillObject::buy(std::int32_t id) {
  std::string reply;
  if (!m_links.autoSeckill || !m_links.autoSeckill("seckill_id=" + std::to_string(id), reply)) return false;
  const TWebReply r = TWebReply::Read(reply);
  return r.readable && r.status != 0;
}

void TSeckillObject::finishSale(const TSeckillTaskInfo& sale) {
  // A zero m_accepted makes fetch ask again even though the change stamp has not moved. A failed
  // store is only logged, and the id still goes into the in-memory queue.
  m_accepted = 0;  // fetch the settings again at the next pass
  m_links.seckill->ClearSeckillTaskInfo();
  if (m_links.storage && !m_links.storage->AddSeckill(sale.seckillId, 0, 0, 0, std::string()))
    log(1, "flash sale " + std::to_string(sale.seckillId) + " not stored for its report");
  m_links.seckill->AddSubmitId(sale.seckillId);
  log(0, "flash sale " + std::to_string(sale.seckillId) + " finished");
}

void TSeckillObject::fetch(std::int64_t keptMs) {
  TConfigCSList& config = *m_links.config;
  const std::int32_t stamp = config.GetChangeTimes().activity_time;
  // Stamp 0 means there are no settings. A stamp already accepted needs no fetch.
  if (stamp == 0 || stamp == m_accepted) return;
  // Waits kRetryMs after a failure. If the kept clock went back (keptMs below the failure time),
  // it fetches at once.
  if (m_failedAtMs >= 0 && keptMs - m_failedAtMs < kRetryMs && keptMs >= m_failedAtMs) return;
  if (!config.GetIsWebLink() || !m_links.activityConfig) return;
  std::string text;
  if (!m_links.activityConfig(text)) {
    m_failedAtMs = keptMs;
    if (webapi::TDllHttp::LastCutByStop()) {
      log(0, "activityConfig abandoned at the stop");
    } else {
      log(1, "activityConfig failed; retried in 5 s");
    }
    return;
  }
  const TWebReply reply = TWebReply::Read(text);
  if (!reply.readable || reply.status != 1) {
    m_failedAtMs = keptMs;
    log(1, "activityConfig refused; retried in 5 s");
    return;
  }
  m_accepted = stamp;
  m_failedAtMs = -1;
  // An unchanged reply still accepts the stamp, but nothing is written, parsed or announced.
  if (text == m_base) return;
  m_base = text;

  if (!TSeckillList::WriteActiveListFile(m_links.dataFolder / kActiveListName, text))
    log(1, std::string(kActiveListName) + " could not be written");
  m_links.seckill->SetActiveListJson(text);

  Json::Value data = reply.data;
  // The data may come as a JSON string and is parsed from dataText. Text that does not parse
  // becomes null, which ParseSale rejects, so the sale is cleared.
  if (data.isString() && !platform::JsonRead(reply.dataText, data)) data = Json::Value();
  const auto sale = TSeckillList::ParseSale(data, static_cast<std::uint32_t>(m_links.clock->tickMs()));
  if (!sale) {
    m_links.seckill->ClearSeckillTaskInfo();
    // Reset so that a later sale, even one with the same id, is noticed again.
    m_noticedId = 0;
  } else {
    // ParseSale succeeded, so element 0 exists and is an object.
    const Json::Value& goods = data["SECKILL_GOODS"][0];
    const std::string base = TWebReply::TextOf(goods["image_url"]);
    const std::string image = TWebReply::TextOf(goods["image"]);
    if (m_links.addDownload && !image.empty()) {
      m_links.addDownload("Data\\smallImages", base + "smallImages/" + image);
      m_links.addDownload("Data\\bigImages", base + "bigImages/" + image);
    }
    m_links.seckill->SetSeckillTaskInfo(*sale);
  }
  // The seats are told of the change whether or not a sale exists.
  toOnlineSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_ACTIVITY_CHANGED));

  if (data.isObject()) {
    const auto c = static_cast<std::int32_t>(TWebReply::IntOf(data["TASK_SERVER_START"]));
    const auto e = static_cast<std::int32_t>(TWebReply::IntOf(data["TASK_EARLY_TIME"]));
    std::int32_t taskStart = 0;
    std::int32_t taskTime = 0;
    m_links.seckill->GetTaskStart(taskStart, taskTime);
    if (c != taskStart || e != taskTime) {
      m_links.seckill->SetTaskStart(c, e);
      // The seats hear of it only when the early time is nonzero and new. A change to the start
      // value alone is stored without a notice.
      if (e != 0 && e != taskTime) timedNotice(c, e);
    }
    const std::string title = TWebReply::TextOf(data["QUIZZES_TITLE"]);
    // Each distinct title is sent once. An empty title never is.
    if (!title.empty() && title != m_lastQuizTitle) {
      m_lastQuizTitle = title;
      m_quiz->SendQuizTitle(title);
    }
  }
}

void TSeckillObject::LoadSubmitQueue() {
  if (!m_links.storage) return;
  std::vector<std::string> ids;
  if (!m_links.storage->GetSeckillList(ids)) return;
  int queued = 0;
  for (const auto& id : ids) {
    try {
      m_links.seckill->AddSubmitId(std::stoll(id));
    } catch (...) {
      log(1, "stored flash-sale id unreadable: " + id);
      continue;
    }
    // Waits 50 ms after every fifth queued id. A false Wait means the worker is stopping, and the
    // rest of the load is dropped. Unreadable ids are skipped and stay in storage.
    if (++queued % 5 == 0 && !m_submit.Wait(50)) return;
  }
}

bool TSeckillObject::SubmitOnce() {
  std::int64_t id = 0;
  // Returns false only when the queue is empty, which is the worker's sign that there was nothing
  // to post.
  if (!m_links.seckill->TakeSubmitId(id)) return false;
  std::string reply;
  const bool sent = m_links.seckillRecord && m_links.seckillRecord("seckill_id=" + std::to_string(id), reply);
  const TWebReply r = TWebReply::Read(reply);
  if (sent && r.readable && r.status == 1) {
    // The stored copy is deleted only after the service accepts the id (status 1). Until then the
    // next start loads it again.
    if (m_links.storage) m_links.storage->DeleteSeckill(static_cast<std::int32_t>(id));
    return true;
  }
  // Goes to the back of the queue, so one failing id does not hold up the ids behind it.
  m_links.seckill->AddSubmitId(id);  // retried until accepted
  return true;
}

void TSeckillObject::SchedulePass() {
  TConfigCSList& config = *m_links.config;
  const QDateTime now = config.GetNowTime();
  const TConfigInfo info = config.GetConfigInfo();
  // The calls due now come from the schedule settings, the busy flag and the activity text. They
  // are spoken one at a time, and a stop cuts the rest short.
  const auto calls = m_speech.Pass(now, config.GetActivityBusy(), info.ActiveSpeechInfo, m_links.seckill->GetActiveListJson());
  for (const auto& call : calls) {
    if (m_schedule.Stopping()) return;
    m_voice.ActivitySpeech(call, info, now);
  }
}

}  // namespace quorvan::core
