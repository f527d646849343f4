#pragma once

#include "common/TRateLimit.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/storage/TReward_Task.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

// The draw task and its rows are the storage's records, handed around unchanged.
using storage::TReward_Task;
using TRewardLevel = storage::TRewardPrizeRow;
using TRewardWinner = storage::TRewardWinRow;

struct TRewardSignup {
  std::string PcName;
  std::string CardId;
  std::string Ip;  // always empty
};

// What one NextStep did: a notice, sign-up collection, sign-ups ready or a draw event.
enum class DrawStage : std::int32_t { Notice = 0, CollectSignups = 1, SignupsReady = 2, Event = 3 };
enum class DrawEvent : std::int32_t {
  None = 0,
  LevelChosen = 1,
  WinnerDrawn = 2,
  DrawEnded = 3,
  NextTask = 4,
  LevelStarted = 5,
  LevelComplete = 6,
  EndedByOperator = 7,
  NoSignupData = 8,
  TooFewSignups = 9,
};

// One known seat: its address, its computer name and the time of its last handshake (local
// Unix seconds; 0 once it counts as offline).
struct TSeatEntry {
  std::string ip;
  std::string pcName;
  std::int32_t lastSeen = 0;

  bool operator==(const TSeatEntry&) const = default;
};

// The prize-draw store: the draw tasks, the current task with its levels, sign-ups and winners,
// the step machine that moves a draw from its notice to its last winner, the reward JSON that
// the seats and consoles read; beside that the registry of known seats, the seats' datagram
// port, and three hand-over queues (billing list answers, goods-order lines, result posts).
//
// Threads: any thread calls any method. One lock per group below; each method takes exactly one
// and calls nothing out while holding it. Lifetime: owned by the main window for the service's run.
class TRewardList {
 public:
  static constexpr int kDefaultClientUdpPort = 10001;
  // A seat without a handshake for this long counts as offline.
  static constexpr int kOfflineAfterSeconds = 180;

  // The clock every time rule reads (nullptr: the machine's); set before use.
  void SetClock(const platform::Clock* clock);
  // Where rewardlist.js is written (the program's Data folder); empty: not written.
  void SetDataFolder(const std::filesystem::path& folder);

  // Replaces the task list from getTaskList's JSON array; false while a draw is under way or
  // when the text is JSON but not an array.
  bool LoadTasks(const std::string& utf8Json);
  bool IsIdle() const;
  // Advances the draw by one step; true when something happened (see DrawStage/DrawEvent).
  bool NextStep(DrawStage& stage, TReward_Task& task, std::string& text, DrawEvent& event);
  void GetPrizesData(std::vector<TRewardLevel>& levels) const;
  void GetSignupsData(std::vector<TRewardSignup>& signups) const;
  void GetWinnersData(std::vector<TRewardWinner>& winners) const;
  // Sign-ups as (seat name, card id) pairs; also writes Data/rewardlist.js.
  void SetSignups(const std::vector<std::pair<std::string, std::string>>& list, std::int32_t joinNum);
  // After a restart: the unfinished task (Task_Id > 0) with its tables (each level's count
  // already recounted from the winners by the storage), and the finished draws as
  // "id=billdate" texts, newest first.
  void RestoreState(const TReward_Task& task, const std::vector<std::string>& overList,
                    const std::vector<TRewardSignup>& signups, const std::vector<TRewardLevel>& prizes,
                    const std::vector<TRewardWinner>& winners);
  void SetLastRewardJson(const std::string& text);
  // The JSON texts in UTF-8 (the HTTP reply converts). BillDate is untouched without a task.
  bool GetRewardInfo(std::int32_t& signupCount, std::int32_t& billDate, std::int32_t& secondsLeft,
                     std::string& rewardJson, std::string& lastRewardJson) const;
  bool SetRewardBegin();
  bool SetRewardEnd();
  TReward_Task CurrentTask() const;
  std::vector<std::string> OverList() const;

  // The registry keeps at most this many addresses: a cafe's seats (a few hundred; the console
  // lists 1,000) several times over, so that handshakes from ever new addresses (any PC can make
  // them up) can neither grow the core's memory nor the datagrams sent to every live seat.
  static constexpr std::size_t kMaxSeats = 4096;

  // Registers a seat: true when the address was not known yet; a known address takes the new
  // name and time (false). A new address in a full registry takes the place of the entry that
  // counts as offline longest (offline mark, or no handshake for kOfflineAfterSeconds before
  // lastSeen), whose name claim goes with it until its next handshake; when every entry is live
  // the new address is refused (false, *refused set) rather than a live seat dropped. Either is
  // told by the drop log, a few lines a second with the count.
  bool AddApply(const std::string& ip, const std::string& pcName, std::int32_t lastSeen, bool* refused = nullptr);
  // The seat counts as offline (its entry stays).
  void SetSeatOffline(const std::string& ip);
  // Every entry in registration order; false (list empty) when none is known.
  bool GetClientList(std::vector<TSeatEntry>& list) const;

  // True when a handshake came from this address.
  bool IsKnownSeat(const std::string& ip) const;
  // Whether a caller at ip may speak for the seat pcName (names compared without case): false
  // only when the name is registered under other addresses and not under ip. A name nobody
  // registered yet passes (the core may have restarted before the seat's next handshake).
  bool MaySpeakFor(const std::string& pcName, const std::string& ip) const;
  // Another address under which the seat name pcName (without case) is registered and whose seat
  // was seen at or after seenSince (local Unix seconds, not offline); empty when there is none.
  std::string LiveAddressOfName(const std::string& pcName, const std::string& ip, std::int32_t seenSince) const;

  void SetClientUdpPort(int port);
  int ClientUdpPort() const;

  // Billing list answers for the draw (0x20618, 0x20620), first in, first out. Only the pieces of
  // the query a draw collects for are kept, and at most kMaxBillingPieces of them (the collection
  // takes no more in one draw); any other piece is dropped (false) with a counted log line.
  static constexpr std::size_t kMaxBillingPieces = 2000;
  using DropLogFn = std::function<void(const std::string& text)>;
  // Set once before the seats and the billing link deliver; at most five lines a second per
  // kind of drop (billing pieces, seat registry, goods orders).
  void SetDropLog(DropLogFn log);
  // The tag of the query whose answer a draw now collects; earlier pieces are dropped.
  void BeginBillingCollect(const std::string& tag);
  // Nothing is collected any more: the queue is emptied and later pieces are dropped.
  void EndBillingCollect();
  bool SetBillingRewardInfo(const common::TPubwinChunkRec& rec);
  bool TakeBillingRewardInfo(common::TPubwinChunkRec& rec);
  std::uint64_t DroppedBillingPieces() const;
  // Goods-order lines for the web service, stored one a second while the web link is up and
  // kept only in memory until then. At most kMaxGoodsOrderLines lines of kMaxGoodsOrderBytes
  // together wait: a busy cafe's orders of a day in lines, while a few long lines from a
  // console PC (whose requests may be 768 KiB) meet the bytes. A line past either is refused
  // (false) with a counted line in the drop log; the seat's answer does not change.
  static constexpr std::size_t kMaxGoodsOrderLines = 2000;
  static constexpr std::size_t kMaxGoodsOrderBytes = 4 * 1024 * 1024;
  bool AddGoodsOrderLine(const std::string& text);
  bool TakeGoodsOrderLine(std::string& text);
  std::size_t GoodsOrderLinesWaiting() const;
  // Result posts for the web service.
  void AddPostText(const std::string& text);
  bool TakePostText(std::string& text);

 private:
  std::int64_t now() const;
  std::int64_t tickMs() const;
  void setCurrentTask(const TReward_Task& task);
  void findNextLevel(std::int32_t& level, std::int32_t& remaining) const;
  void rebuildJson();
  bool drawOne(DrawStage& stage, TReward_Task& task, std::string& text, DrawEvent& event);

  const platform::Clock* m_clock = nullptr;
  std::filesystem::path m_dataFolder;

  mutable std::mutex m_lock;  // main lock: everything of the draw below
  std::vector<TReward_Task> m_tasks;  // ascending Bill_Date
  TReward_Task m_current{};
  std::vector<TRewardLevel> m_levels;
  std::vector<TRewardSignup> m_signups;
  bool m_signupsReady = false;
  std::vector<TRewardWinner> m_winners;
  std::deque<std::string> m_overList;  // "id=billdate", newest first
  std::string m_notice;
  bool m_isSendNotice = false;
  std::string m_rewardJson = R"({"data":null,"RewardOverList":[],"RewardOverListNew":[]})";
  std::string m_lastRewardJson = "{}";
  std::int32_t m_drawStep = 0;
  std::int32_t m_level = -1;
  std::int64_t m_stampMs = 0;  // local clock (ms) of the last draw action

  // Removes the entry at pos from the three seat indexes (seat lock held).
  void removeSeat(std::size_t pos);
  void dropLine(common::TRateLimit& limit, const std::string& text);

  mutable std::mutex m_seatLock;  // guards the three below; handshake writes, senders read
  std::vector<TSeatEntry> m_seats;
  std::unordered_map<std::string, std::size_t> m_seatIndex;  // ip -> position in m_seats
  // Name in upper case -> the addresses registered under it: every status report asks.
  std::unordered_map<std::string, std::vector<std::string>> m_seatsByName;
  common::TRateLimit m_seatGiveWayLog{std::chrono::seconds(1), 5};
  common::TRateLimit m_seatRefusedLog{std::chrono::seconds(1), 5};

  mutable std::mutex m_portLock;  // guards m_clientUdpPort; set at start-up, senders read
  int m_clientUdpPort = kDefaultClientUdpPort;

  std::mutex m_billingLock;  // guards the two below; billing dispatch appends, draw worker takes
  std::deque<common::TPubwinChunkRec> m_billing;
  std::string m_billingTag;  // the query a draw collects for; empty: none
  DropLogFn m_dropLog;
  std::atomic<std::uint64_t> m_billingDropped{0};
  common::TRateLimit m_staleLog{std::chrono::seconds(1), 5};
  common::TRateLimit m_fullLog{std::chrono::seconds(1), 5};

  mutable std::mutex m_goodsLock;  // guards the two below; call command appends, list worker takes
  std::deque<std::string> m_goodsLines;
  std::size_t m_goodsBytes = 0;
  common::TRateLimit m_goodsFullLog{std::chrono::seconds(1), 5};

  std::mutex m_postLock;  // guards m_posts; draw worker appends, post worker takes
  std::deque<std::string> m_posts;
};

}  // namespace quorvan::core
