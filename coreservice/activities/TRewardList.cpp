/*
 * Keeps the draw state under m_lock: the tasks sorted by draw time, the current task with its
 * prize levels, signups and winners, and a JSON document rebuilt after each change for readers. A
 * caller polls NextStep, which moves Status and m_drawStep on by at most one step per call and
 * says what to announce. SetSignups, SetRewardBegin and SetRewardEnd feed that machine from
 * outside. Apart from that, and each under its own lock, it keeps a bounded seat registry by
 * address and name, billing pieces collected for one tag, bounded goods order lines and post
 * texts. The clock can be replaced through SetClock.
 */
#include "coreservice/activities/TRewardList.h"

#include "common/UPublic.h"
#include "coreservice/TakeFirst.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>

namespace quorvan::core {

namespace {

// Compares byte by byte, ignoring case, so "pc01" and "PC01" count as the same seat name.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The key of a seat name: equal keys exactly when sameName holds.
std::string nameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Web data sends numbers as numbers or as texts; anything else counts as 0.
std::int32_t intOf(const Json::Value& v) {
  // A text is read from its leading digits by from_chars: "12abc" gives 12, while "abc" or " 12"
  // give 0. A double is cut toward zero, so 3.9 gives 3.
  try {
    if (v.isInt() || v.isUInt() || v.isInt64()) return static_cast<std::int32_t>(v.asInt64());
    if (v.isDouble()) return static_cast<std::int32_t>(v.asDouble());
    if (v.isString()) {
      const std::string s = v.asString();
      std::int32_t out = 0;
      std::from_chars(s.data(), s.data() + s.size(), out);
      return out;
    }
  } catch (...) {
  }
  return 0;
}

// A text that stod cannot read gives 0.
double realOf(const Json::Value& v) {
  if (v.isNumeric()) return v.asDouble();
  if (v.isString()) {
    try {
      return std::stod(v.asString());
    } catch (...) {
    }
  }
  return 0;
}

// An array or object comes back as JSON text. That is how a goods_list sent as an array still
// reaches setCurrentTask, which parses it again.
std::string textOf(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNull()) return {};
  if (v.isArray() || v.isObject()) return platform::JsonWrite(v);
  return v.asString();
}

// to_chars writes the shortest text that reads back as the same double, for example 12.5 as
// "12.5".
std::string shortestReal(double d) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string noticeOf(const TReward_Task& task) {
  char money[64];
  // The money always shows two decimals: 88.5 becomes "88.50".
  std::snprintf(money, sizeof money, "%.2f", task.Prize_Money);
  return "本网吧在线抽奖活动即将开始/N中奖名额" + std::to_string(task.Prize_Count) + "名,奖品总价值" + money + "元";
}

// A quoted comma-text item (the prize, the seat name, the card number): inner quotes doubled,
// so a text with quotes, commas or blanks comes back whole.
std::string commaQuoted(const std::string& s) {
  // For example, a"b becomes "a""b".
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

const platform::SystemClock& systemClock() {
  static const platform::SystemClock clock;
  return clock;
}

}  // namespace

// The pointer is not owned, and null goes back to the system clock. now() gives seconds and
// tickMs() gives milliseconds, both from this clock.
void TRewardList::SetClock(const platform::Clock* clock) { m_clock = clock; }

void TRewardList::SetDataFolder(const std::filesystem::path& folder) {
  std::lock_guard guard(m_lock);
  m_dataFolder = folder;
}

std::int64_t TRewardList::now() const { return common::LocalUnixNow(m_clock ? *m_clock : systemClock()); }

std::int64_t TRewardList::tickMs() const {
  return (m_clock ? *m_clock : static_cast<const platform::Clock&>(systemClock())).localNow().toMSecsSinceEpoch();
}

// This is the same test LoadTasks uses to refuse a new list while a draw is running.
bool TRewardList::IsIdle() const {
  std::lock_guard guard(m_lock);
  return m_current.Task_Id < 1 || m_current.Status < 0;
}

// The JSON is parsed before the lock is taken. A draw in progress or a parsed non-array leaves
// everything unchanged and returns false. Text that cannot be parsed, or an empty array, clears
// the list. Each task is inserted before the first one that is due later, so dates 300, 100, 200
// end up as 100, 200, 300, and equal dates keep the order they came in.
bool TRewardList::LoadTasks(const std::string& utf8Json) {
  try {
    Json::Value root;
    const bool parsed = platform::JsonRead(utf8Json, root);
    std::lock_guard guard(m_lock);
    if (!(m_current.Task_Id < 1 || m_current.Status < 0)) return false;
    if (parsed && !root.isArray()) return false;
    if (!parsed || root.empty()) {
      m_current.Task_Id = 0;
      m_tasks.clear();
      rebuildJson();
      return true;
    }
    m_tasks.clear();
    for (const auto& e : root) {
      if (!e.isObject()) continue;
      TReward_Task task;
      task.Task_Id = intOf(e["task_id"]);
      task.Bill_Date = intOf(e["bill_date"]);
      task.Toff = intOf(e["toff"]);
      task.Min_Peoplecount = intOf(e["min_peoplecount"]);
      task.Prize_Count = intOf(e["prize_count"]);
      task.User_Type = intOf(e["user_type"]);
      task.Prize_Money = realOf(e["prize_money"]);
      // Each flag is 1 only when the text equals that literal exactly; anything else gives 0.
      task.BroadCast_Open = textOf(e["broadcast_open"]) == "开启" ? 1 : 0;
      task.Draw_Type = textOf(e["draw_type"]) == "自动" ? 1 : 0;
      task.Title = textOf(e["title"]);
      task.Scroll_Text = textOf(e["scroll_text"]);
      task.GoodsList = textOf(e["goods_list"]);
      const auto later = std::find_if(m_tasks.begin(), m_tasks.end(),
                                      [&](const TReward_Task& t) { return t.Bill_Date > task.Bill_Date; });
      m_tasks.insert(later, task);
    }
    // The earliest task is current, so that the end of a draw (which drops the list's first
    // task) agrees with it also for a reply out of draw-time order.
    if (m_tasks.empty()) {
      m_current.Task_Id = 0;
    } else {
      setCurrentTask(m_tasks.front());
    }
    rebuildJson();
    return true;
  } catch (...) {
    return false;
  }
}

// The notice flag is only reset for a new task id, so loading the same task again does not
// announce it again. A GoodsList that is not a JSON array leaves the task with no levels.
void TRewardList::setCurrentTask(const TReward_Task& task) {
  if (task.Task_Id != m_current.Task_Id) m_isSendNotice = false;
  m_notice = noticeOf(task);
  m_current = task;
  m_levels.clear();
  Json::Value goods;
  if (!platform::JsonRead(task.GoodsList, goods) || !goods.isArray()) return;
  for (const auto& g : goods) {
    if (!g.isObject()) continue;
    TRewardLevel row;
    row.Task_Id = task.Task_Id;
    row.Bill_Date = task.Bill_Date;
    row.Awardsseleted_Name = intOf(g["awardsseleted_name"]);
    row.Prizeseleted_Name = textOf(g["prizeseleted_name"]);
    row.Winning_Number = intOf(g["winning_number"]);
    row.Goods_Price = realOf(g["goods_price"]);
    row.Goods_Remark = textOf(g["goods_remark"]);
    row.Goods_Image = textOf(g["goods_image"]);
    m_levels.push_back(row);
  }
  m_winners.clear();
  m_signups.clear();
  m_signupsReady = false;
}

// Picks the highest level number that still has winners left. Example: level 1 with 3 of 3 drawn,
// level 2 with 1 of 5, level 3 with 2 of 2 gives level 2 with 4 remaining. -1 means no level is
// left.
void TRewardList::findNextLevel(std::int32_t& level, std::int32_t& remaining) const {
  level = -1;
  remaining = 0;
  for (const auto& row : m_levels) {
    if (row.Over_Number < row.Winning_Number && row.Awardsseleted_Name > level) {
      level = row.Awardsseleted_Name;
      remaining = row.Winning_Number - row.Over_Number;
    }
  }
}

// With no current task, data is null. Winners are listed newest first. Each over-list entry is
// split at its first '=', and an entry without one gets an empty Time.
void TRewardList::rebuildJson() {
  using platform::JsonArrayWriter;
  using platform::JsonObjectWriter;
  JsonObjectWriter root;
  if (m_current.Task_Id < 1) {
    root.addNull("data");
  } else {
    JsonArrayWriter levels, winners, tasks;
    for (const auto& r : m_levels)
      levels.addRaw(JsonObjectWriter()
                        .add("Awardsseleted_Name", r.Awardsseleted_Name)
                        .add("Prizeseleted_Name", r.Prizeseleted_Name)
                        .add("Winning_Number", r.Winning_Number)
                        .add("Goods_Price", r.Goods_Price)
                        .add("Over_Number", r.Over_Number)
                        .add("Goods_Image", r.Goods_Image)
                        .str());
    for (auto it = m_winners.rbegin(); it != m_winners.rend(); ++it)
      winners.addRaw(JsonObjectWriter()
                         .add("Awardsseleted_Name", it->Awardsseleted_Name)
                         .add("Prizeseleted_Name", it->Prizeseleted_Name)
                         .add("Goods_Price", it->Goods_Price)
                         .add("PcName", it->PcName)
                         .add("CardId", it->CardId)
                         .add("IsGet", it->IsGet)
                         .str());
    for (const auto& t : m_tasks)
      tasks.addRaw(JsonObjectWriter()
                       .add("Bill_Date", t.Bill_Date)
                       .add("Min_Peoplecount", t.Min_Peoplecount)
                       .add("Prize_Count", t.Prize_Count)
                       .add("Prize_Money", t.Prize_Money)
                       .str());
    const auto& c = m_current;
    root.addRaw("data", JsonObjectWriter()
                            .add("Task_Id", c.Task_Id)
                            .add("Bill_Date", c.Bill_Date)
                            .add("Toff", c.Toff)
                            .add("Min_Peoplecount", c.Min_Peoplecount)
                            .add("Prize_Count", c.Prize_Count)
                            .add("Prize_Money", c.Prize_Money)
                            .add("Status", c.Status)
                            .add("IsSendNotice", m_isSendNotice ? 1 : 0)
                            .add("Title", c.Title)
                            .add("Scroll_Text", c.Scroll_Text)
                            .add("NowSelectAwards", c.NowSelectAwards)
                            .add("User_Type", c.User_Type)
                            .add("Draw_Type", c.Draw_Type != 0 ? 1 : 0)
                            .addRaw("RewardsList", levels.str())
                            .addRaw("RewardGetList", winners.str())
                            .addRaw("RewardTaskList", tasks.str())
                            .str());
  }
  JsonArrayWriter ids, idsNew;
  for (const auto& entry : m_overList) {
    const auto eq = entry.find('=');
    const std::string id = entry.substr(0, eq);
    const std::string time = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    ids.add(id);
    idsNew.addRaw(JsonObjectWriter().add("Id", id).add("Time", time).str());
  }
  root.addRaw("RewardOverList", ids.str()).addRaw("RewardOverListNew", idsNew.str());
  // Until a task was ever current the document keeps its initial form.
  if (!m_notice.empty()) root.add("Notice", m_notice);
  m_rewardJson = root.str();
}

// Returns true only when the caller has something to announce, given by stage, event and text.
// task always gets the current task then, and for NextTask it gets the task that just ended. A new
// current task is first announced as Notice, and the draw steps start only on the next call.
bool TRewardList::NextStep(DrawStage& stage, TReward_Task& task, std::string& text, DrawEvent& event) {
  try {
    std::lock_guard guard(m_lock);
    auto ret = [&](DrawEvent e) {
      stage = DrawStage::Event;
      event = e;
      task = m_current;
      return true;
    };
    auto plain = [&](DrawStage s) {
      rebuildJson();
      stage = s;
      text = m_notice;
      task = m_current;
      return true;
    };
    if (m_current.Task_Id < 1) return false;
    if (!m_isSendNotice) {
      m_isSendNotice = true;
      return plain(DrawStage::Notice);
    }
    const std::int64_t nowSec = now();
    const std::int64_t tick = tickMs();
    switch (m_current.Status) {
      case -1:
      case 0:
        // Example with Bill_Date 1000: at 1900 the time is 900 s past, so the draw ends. At 925 it
        // is 75 s ahead, within 80, so signups are collected. Any time after Bill_Date but within
        // 899 s also starts collecting.
        if (nowSec - m_current.Bill_Date > 899) {
          m_current.Status = 3;
          m_drawStep = 3;
          return ret(DrawEvent::DrawEnded);
        }
        if (m_current.Bill_Date - nowSec <= 80) {
          m_current.Status = 1;
          return plain(DrawStage::CollectSignups);
        }
        return false;
      case 1:
        // The next call after CollectSignups decides. If SetSignups has not come by then, the draw
        // ends with NoSignupData. A Min_Peoplecount of 0 sets no minimum.
        if (m_signupsReady) {
          if (m_current.Min_Peoplecount > 0 && static_cast<std::int64_t>(m_signups.size()) < m_current.Min_Peoplecount) {
            m_current.Status = 3;
            m_drawStep = 3;
            return ret(DrawEvent::TooFewSignups);
          }
          m_current.Status = 2;
          return plain(DrawStage::SignupsReady);
        }
        m_stampMs = tick;
        m_current.Status = 3;
        m_drawStep = 3;
        return ret(DrawEvent::NoSignupData);
      case 2: {
        // The first level is chosen only once the draw time has come. The text is
        // "level,remaining,1", and the 1 marks the first level of the draw.
        if (nowSec < m_current.Bill_Date) return false;
        std::int32_t level = 0, remaining = 0;
        findNextLevel(level, remaining);
        m_current.Status = 3;
        if (level < 0) {
          m_drawStep = 3;
          rebuildJson();
          return ret(DrawEvent::DrawEnded);
        }
        m_level = level;
        m_drawStep = 1;
        rebuildJson();
        text = std::to_string(level) + "," + std::to_string(remaining) + ",1";
        return ret(DrawEvent::LevelChosen);
      }
      case 3:
        // Step 1 waits for SetRewardBegin and falls through to default. Step 4 starts the level,
        // step 2 draws, step 5 comes from SetRewardEnd, and step 3 finishes the task.
        switch (m_drawStep) {
          case 2: {
            // A winner is drawn only when more than 10,000 ms have passed since the last stamp.
            // When no signups are left, the draw ends early.
            if (tick - m_stampMs <= 10000) return false;
            m_stampMs = tick;
            if (m_signups.empty()) {
              m_drawStep = 3;
              return ret(DrawEvent::DrawEnded);
            }
            // drawOne is false only when the current level has no rows left to draw. The next
            // level is then chosen, with text ending in ",0".
            if (drawOne(stage, task, text, event)) return true;
            std::int32_t level = 0, remaining = 0;
            findNextLevel(level, remaining);
            if (level < 0) {
              m_drawStep = 3;
              return ret(DrawEvent::DrawEnded);
            }
            m_level = level;
            m_drawStep = 1;
            text = std::to_string(level) + "," + std::to_string(remaining) + ",0";
            return ret(DrawEvent::LevelChosen);
          }
          case 3: {
            // The end waits more than 10 s after m_stampMs as it was last set. The over list keeps
            // the 10 newest entries, for example "7=1000". The list's first task is dropped, which
            // only matches the current task because the earliest task is always current.
            if (tick - m_stampMs <= 10000) return false;
            if (m_overList.size() > 9) m_overList.pop_back();
            m_overList.push_front(std::to_string(m_current.Task_Id) + "=" + std::to_string(m_current.Bill_Date));
            m_current.Status = 0;
            task = m_current;
            event = DrawEvent::NextTask;
            stage = DrawStage::Event;
            m_current.Task_Id = 0;
            if (!m_tasks.empty()) m_tasks.erase(m_tasks.begin());
            if (!m_tasks.empty()) setCurrentTask(m_tasks.front());
            rebuildJson();
            return true;
          }
          case 4:
            m_stampMs = tick;
            m_current.NowSelectAwards = m_level;
            m_drawStep = 2;
            text = std::to_string(m_level);
            rebuildJson();
            return ret(DrawEvent::LevelStarted);
          case 5:
            m_drawStep = 3;
            return ret(DrawEvent::EndedByOperator);
          default:
            return false;
        }
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

// Draws one winner of the current level (main lock held); false when the level has none left.
bool TRewardList::drawOne(DrawStage& stage, TReward_Task& task, std::string& text, DrawEvent& event) {
  // Rows of one level are drawn one after the other.
  auto row = std::find_if(m_levels.begin(), m_levels.end(), [&](const TRewardLevel& r) {
    return r.Awardsseleted_Name == m_level && r.Over_Number < r.Winning_Number;
  });
  if (row == m_levels.end()) return false;
  // Each thread seeds its own generator once, from random_device.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, m_signups.size() - 1);
  const std::size_t r = pick(random);
  const TRewardSignup chosen = m_signups[r];
  m_signups.erase(m_signups.begin() + static_cast<std::ptrdiff_t>(r));
  ++row->Over_Number;
  m_winners.push_back(TRewardWinner{m_current.Task_Id, m_current.Bill_Date, row->Awardsseleted_Name,
                                    row->Prizeseleted_Name, row->Goods_Price, chosen.PcName, chosen.CardId, 0});
  m_drawStep = 2;
  event = row->Over_Number < row->Winning_Number ? DrawEvent::WinnerDrawn : DrawEvent::LevelComplete;
  text = std::to_string(m_current.Task_Id) + "," + std::to_string(m_current.Bill_Date) + "," +
         std::to_string(row->Awardsseleted_Name) + "," + commaQuoted(row->Prizeseleted_Name) + "," + commaQuoted(chosen.PcName) +
         "," + commaQuoted(chosen.CardId) + "," + shortestReal(row->Goods_Price) + ",0";
  m_current.Status = 3;
  rebuildJson();
  stage = DrawStage::Event;
  task = m_current;
  return true;
}

// Each getter copies its vector under the lock.
void TRewardList::GetPrizesData(std::vector<TRewardLevel>& levels) const {
  std::lock_guard guard(m_lock);
  levels = m_levels;
}

void TRewardList::GetSignupsData(std::vector<TRewardSignup>& signups) const {
  std::lock_guard guard(m_lock);
  signups = m_signups;
}

void TRewardList::GetWinnersData(std::vector<TRewardWinner>& winners) const {
  std::lock_guard guard(m_lock);
  winners = m_winners;
}

// Replaces the signups and marks them ready for NextStep. The page script is then written outside
// the lock, as GBK with a CRLF line end. An empty data folder skips the file, and a failure to
// create the directory is ignored.
void TRewardList::SetSignups(const std::vector<std::pair<std::string, std::string>>& list, std::int32_t joinNum) {
  std::filesystem::path folder;
  {
    std::lock_guard guard(m_lock);
    m_signups.clear();
    for (const auto& [name, card] : list) m_signups.push_back(TRewardSignup{name, card, {}});
    m_current.JoinNum = joinNum;
    m_signupsReady = true;
    folder = m_dataFolder;
  }
  if (folder.empty()) return;
  // Names and cards go into a page script, so they are written as JSON string literals.
  platform::JsonArrayWriter items;
  for (const auto& [name, card] : list)
    items.addRaw(platform::JsonObjectWriter().add("pcname", name).add("cardid", card).str());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder / "rewardlist.js", std::ios::binary | std::ios::trunc);
  out << platform::Utf8ToGbk(items.str()) << "\r\n";
}

// A task is only restored when its Task_Id is positive. The signups count as ready only when some
// were saved. The notice flag is cleared, so the next NextStep announces the task again. Of the
// over list, the first 10 entries are kept.
void TRewardList::RestoreState(const TReward_Task& task, const std::vector<std::string>& overList,
                               const std::vector<TRewardSignup>& signups, const std::vector<TRewardLevel>& prizes,
                               const std::vector<TRewardWinner>& winners) {
  std::lock_guard guard(m_lock);
  if (task.Task_Id > 0) {
    m_current = task;
    m_signups = signups;
    m_signupsReady = !signups.empty();
    m_levels = prizes;
    m_winners = winners;
    m_tasks.push_back(task);
    m_notice = noticeOf(m_current);
    m_isSendNotice = false;
  }
  m_overList.assign(overList.begin(), overList.end());
  while (m_overList.size() > 10) m_overList.pop_back();
  rebuildJson();
}

void TRewardList::SetLastRewardJson(const std::string& text) {
  std::lock_guard guard(m_lock);
  m_lastRewardJson = text;
}

// When there is no task, billDate is left as the caller passed it. secondsLeft never goes below 0,
// and now() is read before taking the lock.
bool TRewardList::GetRewardInfo(std::int32_t& signupCount, std::int32_t& billDate, std::int32_t& secondsLeft,
                                std::string& rewardJson, std::string& lastRewardJson) const {
  const std::int64_t nowSec = now();
  std::lock_guard guard(m_lock);
  if (m_current.Task_Id > 0) {
    signupCount = static_cast<std::int32_t>(m_signups.size());
    billDate = m_current.Bill_Date;
    secondsLeft = static_cast<std::int32_t>(std::max<std::int64_t>(0, m_current.Bill_Date - nowSec));
  } else {
    signupCount = 0;
    secondsLeft = 0;
  }
  rewardJson = m_rewardJson;
  lastRewardJson = m_lastRewardJson;
  return true;
}

// Only works once a level has been chosen (step 1). The next NextStep then reports LevelStarted
// and starts the 10 s draw timer from that call.
bool TRewardList::SetRewardBegin() {
  const std::int64_t tick = tickMs();
  std::lock_guard guard(m_lock);
  if (m_current.Task_Id < 1 || m_current.Status != 3 || m_drawStep != 1) return false;
  m_stampMs = tick;
  m_drawStep = 4;
  return true;
}

// Refused only while signups are being collected. At any other status it forces step 5, so the
// next NextStep that gets past the notice reports EndedByOperator, and the task then ends after 10
// s.
bool TRewardList::SetRewardEnd() {
  const std::int64_t tick = tickMs();
  std::lock_guard guard(m_lock);
  if (m_current.Task_Id < 1 || m_current.Status == 1) return false;
  m_stampMs = tick;
  m_current.Status = 3;
  m_drawStep = 5;
  return true;
}

TReward_Task TRewardList::CurrentTask() const {
  std::lock_guard guard(m_lock);
  return m_current;
}

std::vector<std::string> TRewardList::OverList() const {
  std::lock_guard guard(m_lock);
  return {m_overList.begin(), m_overList.end()};
}

// Returns true only for a new address. A known address gets its name and lastSeen updated, and
// moves to another name bucket when the name differs beyond case. When the registry is full, it
// evicts the offline entry silent longest: one that is marked 0, or whose lastSeen plus
// kOfflineAfterSeconds is below this handshake's lastSeen. The log lines are written after the
// lock is released.
bool TRewardList::AddApply(const std::string& ip, const std::string& pcName, std::int32_t lastSeen, bool* refused) {
  if (refused) *refused = false;
  std::string gaveWay;
  bool added = false;
  {
    std::lock_guard guard(m_seatLock);
    const auto it = m_seatIndex.find(ip);
    if (it != m_seatIndex.end()) {
      TSeatEntry& entry = m_seats[it->second];
      if (!sameName(entry.pcName, pcName)) {
        const auto old = m_seatsByName.find(nameKey(entry.pcName));
        if (old != m_seatsByName.end()) {
          std::erase(old->second, ip);
          if (old->second.empty()) m_seatsByName.erase(old);
        }
        m_seatsByName[nameKey(pcName)].push_back(ip);
      }
      entry.pcName = pcName;
      entry.lastSeen = lastSeen;
      return false;
    }
    if (m_seats.size() >= kMaxSeats) {
      // The entry silent longest among those that count as offline; marked ones (0) first.
      std::size_t pick = m_seats.size();
      for (std::size_t i = 0; i < m_seats.size(); ++i) {
        const std::int32_t seen = m_seats[i].lastSeen;
        const bool offline = seen == 0 || static_cast<std::int64_t>(seen) + kOfflineAfterSeconds < lastSeen;
        if (offline && (pick == m_seats.size() || seen < m_seats[pick].lastSeen)) pick = i;
      }
      if (pick < m_seats.size()) {
        gaveWay = m_seats[pick].ip;
        removeSeat(pick);
      }
    }
    if (m_seats.size() >= kMaxSeats) {
      if (refused) *refused = true;
    } else {
      m_seatIndex.emplace(ip, m_seats.size());
      m_seats.push_back(TSeatEntry{ip, pcName, lastSeen});
      m_seatsByName[nameKey(pcName)].push_back(ip);
      added = true;
    }
  }
  const auto full = [] { return "seat registry full (" + std::to_string(kMaxSeats) + " addresses"; };
  if (!added) {
    dropLine(m_seatRefusedLog, full() + ", all of them live): handshake from " + ip + " refused");
  } else if (!gaveWay.empty()) {
    dropLine(m_seatGiveWayLog, full() + "): " + gaveWay + ", offline, gave way to " + ip);
  }
  return added;
}

// Erasing shifts the later entries down, so each of their indexes in m_seatIndex is written again.
void TRewardList::removeSeat(std::size_t pos) {
  const TSeatEntry& entry = m_seats[pos];
  const auto name = m_seatsByName.find(nameKey(entry.pcName));
  if (name != m_seatsByName.end()) {
    std::erase(name->second, entry.ip);
    if (name->second.empty()) m_seatsByName.erase(name);
  }
  m_seatIndex.erase(entry.ip);
  m_seats.erase(m_seats.begin() + static_cast<std::ptrdiff_t>(pos));
  for (std::size_t i = pos; i < m_seats.size(); ++i) m_seatIndex[m_seats[i].ip] = i;
}

// Without a log function, nothing is counted or written.
void TRewardList::dropLine(common::TRateLimit& limit, const std::string& text) {
  std::uint64_t suppressed = 0;
  if (m_dropLog && limit.Hit(suppressed)) m_dropLog(text + common::NotLoggedSuffix(suppressed));
}

// A seat marked 0 gives way first in AddApply and never counts as live in LiveAddressOfName.
void TRewardList::SetSeatOffline(const std::string& ip) {
  std::lock_guard guard(m_seatLock);
  const auto it = m_seatIndex.find(ip);
  if (it != m_seatIndex.end()) m_seats[it->second].lastSeen = 0;
}

bool TRewardList::GetClientList(std::vector<TSeatEntry>& list) const {
  list.clear();
  std::lock_guard guard(m_seatLock);
  if (m_seats.empty()) return false;
  list = m_seats;
  return true;
}

bool TRewardList::IsKnownSeat(const std::string& ip) const {
  std::lock_guard guard(m_seatLock);
  return m_seatIndex.count(ip) != 0;
}

// A name that no address holds is open to anyone. Otherwise only the addresses registered under
// that name may speak for it.
bool TRewardList::MaySpeakFor(const std::string& pcName, const std::string& ip) const {
  const std::string key = nameKey(pcName);
  std::lock_guard guard(m_seatLock);
  const auto it = m_seatsByName.find(key);
  if (it == m_seatsByName.end()) return true;
  return std::find(it->second.begin(), it->second.end(), ip) != it->second.end();
}

// Returns another address that holds the same name and was seen at or after seenSince, or an empty
// text when there is none.
std::string TRewardList::LiveAddressOfName(const std::string& pcName, const std::string& ip,
                                           std::int32_t seenSince) const {
  const std::string key = nameKey(pcName);
  std::lock_guard guard(m_seatLock);
  const auto it = m_seatsByName.find(key);
  if (it == m_seatsByName.end()) return {};
  for (const std::string& other : it->second) {
    if (other == ip) continue;
    const auto at = m_seatIndex.find(other);
    if (at == m_seatIndex.end()) continue;
    const std::int32_t seen = m_seats[at->second].lastSeen;
    if (seen != 0 && seen >= seenSince) return other;
  }
  return {};
}

void TRewardList::SetClientUdpPort(int port) {
  std::lock_guard guard(m_portLock);
  m_clientUdpPort = port;
}

int TRewardList::ClientUdpPort() const {
  std::lock_guard guard(m_portLock);
  return m_clientUdpPort;
}

void TRewardList::SetDropLog(DropLogFn log) { m_dropLog = std::move(log); }

// A new tag drops any pieces left from an earlier collection.
void TRewardList::BeginBillingCollect(const std::string& tag) {
  std::lock_guard guard(m_billingLock);
  m_billingTag = tag;
  m_billing.clear();
}

void TRewardList::EndBillingCollect() {
  std::lock_guard guard(m_billingLock);
  m_billingTag.clear();
  m_billing.clear();
}

// A piece counts as stale when no collection is running or its tag differs. m_billingDropped is
// counted outside the lock.
bool TRewardList::SetBillingRewardInfo(const common::TPubwinChunkRec& rec) {
  bool stale = false;
  {
    std::lock_guard guard(m_billingLock);
    stale = m_billingTag.empty() || rec.tag != m_billingTag;
    if (!stale && m_billing.size() < kMaxBillingPieces) {
      m_billing.push_back(rec);
      return true;
    }
  }
  // An answer to a query no draw waits for any more, or far more pieces than a draw takes.
  ++m_billingDropped;
  if (stale) {
    dropLine(m_staleLog, "draw pool piece dropped: no draw collects the answer to " + common::LogSafeText(rec.tag));
  } else {
    dropLine(m_fullLog, "draw pool piece dropped: " + std::to_string(kMaxBillingPieces) + " pieces wait already");
  }
  return false;
}

std::uint64_t TRewardList::DroppedBillingPieces() const { return m_billingDropped.load(); }

bool TRewardList::TakeBillingRewardInfo(common::TPubwinChunkRec& rec) { return takeFirst(m_billingLock, m_billing, rec); }

// The byte test subtracts instead of adding, and m_goodsBytes never goes above
// kMaxGoodsOrderBytes, so the comparison cannot overflow. A text that would bring the total past
// the limit is refused whole.
bool TRewardList::AddGoodsOrderLine(const std::string& text) {
  std::size_t lines = 0;
  {
    std::lock_guard guard(m_goodsLock);
    lines = m_goodsLines.size();
    if (lines < kMaxGoodsOrderLines && text.size() <= kMaxGoodsOrderBytes - m_goodsBytes) {
      m_goodsLines.push_back(text);
      m_goodsBytes += text.size();
      return true;
    }
  }
  dropLine(m_goodsFullLog, "goods order of " + std::to_string(text.size()) + " bytes refused: " + std::to_string(lines) +
                               " orders wait to be stored (at most " + std::to_string(kMaxGoodsOrderLines) + " and " +
                               std::to_string(kMaxGoodsOrderBytes / (1024 * 1024)) + " MiB)");
  return false;
}

// Hands out lines first in, first out. The byte count drops by the size of the line handed out.
bool TRewardList::TakeGoodsOrderLine(std::string& text) {
  std::lock_guard guard(m_goodsLock);
  if (m_goodsLines.empty()) return false;
  text = std::move(m_goodsLines.front());
  m_goodsLines.pop_front();
  m_goodsBytes -= text.size();
  return true;
}

std::size_t TRewardList::GoodsOrderLinesWaiting() const {
  std::lock_guard guard(m_goodsLock);
  return m_goodsLines.size();
}

void TRewardList::AddPostText(const std::string& text) {
  std::lock_guard guard(m_postLock);
  m_posts.push_back(text);
}

bool TRewardList::TakePostText(std::string& text) { return takeFirst(m_postLock, m_posts, text); }

}  // namespace quorvan::core
