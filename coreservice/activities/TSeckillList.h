#pragma once

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quorvan::core {

// The current flash sale, as the last activity settings gave it.
struct TSeckillTaskInfo {
  std::int32_t seckillId = 0;  // 0: no current sale
  std::int32_t beginDate = 0;  // seconds since 1970 (UTC)
  std::string goodsName;
  std::int32_t number = 0;
  std::int32_t sold = 0;
  double price = 0;
  double seckillPrice = 0;
  std::string notice;            // the notice JSON the seats show
  std::int32_t distanceTime = 0; // seconds from the reply to the start
  std::uint32_t tick = 0;        // tick count (ms) when the reply was parsed
  std::int32_t state = 0;
  std::int32_t isAuto = 0;

  bool operator==(const TSeckillTaskInfo&) const = default;

  // Seconds left to the start at tick count nowTick (the counter may have wrapped).
  std::int64_t SecondsToStart(std::uint32_t nowTick) const;
};

// The flash sale's shared state: the current sale, the activity settings text, the ids of
// finished sales still to report, and the task-activity pair. Each group has its own lock and
// no method holds two. Thread-safe.
class TSeckillList {
 public:
  bool GetSeckillTaskInfo(TSeckillTaskInfo& info) const;
  void SetSeckillTaskInfo(const TSeckillTaskInfo& info);
  void SetSeckillState(std::int32_t state);
  void ClearSeckillTaskInfo();

  std::string GetActiveListJson() const;
  void SetActiveListJson(const std::string& text);

  void GetTaskStart(std::int32_t& taskStart, std::int32_t& taskTime) const;
  void SetTaskStart(std::int32_t taskStart, std::int32_t taskTime);

  void AddSubmitId(std::int64_t id);
  bool TakeSubmitId(std::int64_t& id);

  // The sale of an activity settings "data" object (element 0 of SECKILL_GOODS); nullopt when
  // there is none. tick is stored as given; state and sold start at 0.
  static std::optional<TSeckillTaskInfo> ParseSale(const Json::Value& data, std::uint32_t tick);
  // The notice JSON of a sale. Values are escaped, so a quote in a goods name cannot break it.
  static std::string NoticeJson(const TSeckillTaskInfo& sale, const std::string& image1);

  // Data/activelist.js: "var json=" + the activity text, one line ending in CR LF, in GBK.
  // Write: false when the file could not be written (the caller goes on). Read: the text after
  // a leading "var json=", line break kept, as UTF-8; nullopt when there is no readable file.
  static bool WriteActiveListFile(const std::filesystem::path& file, const std::string& text);
  static std::optional<std::string> ReadActiveListFile(const std::filesystem::path& file);

 private:
  mutable std::mutex m_saleLock;
  TSeckillTaskInfo m_sale;
  mutable std::mutex m_textLock;
  std::string m_activeText;
  mutable std::mutex m_taskLock;
  std::int32_t m_taskStart = 0;
  std::int32_t m_taskTime = 0;
  mutable std::mutex m_submitLock;
  std::deque<std::int64_t> m_submit;
};

}  // namespace quorvan::core
