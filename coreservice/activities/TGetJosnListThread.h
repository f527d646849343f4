#pragma once

#include "common/TRateLimit.h"
#include "coreservice/Required.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;
class TRewardList;

// The seats' goods and film pages and the activity pictures follow the web service's change
// stamps: a moved stamp fetches the list, stores it (configuration cache and Data/*.js), tells
// the online seats and queues the pictures. Goods-order lines are stored and their counts
// uploaded once a day after 08:00; pairs that could not be stored (the database held by another
// process) are kept and stored at a later pass, since the seat was told the order was taken.
//
// A line's pairs are stored with a short pause after every tenth (the database is shared with
// the cashier); the pause ends at the worker's stop, and what the stop left unstored is said in
// one line. Threads: the prize-draw component's page-list thread calls Prepare once and Pass
// once a second with its stop-aware pause; tests call them directly under a set clock.
class TGetJosnListThread {
 public:
  struct Links {
    Required<TConfigCSList*> config;
    Required<TRewardList*> rewards;
    Required<storage::TDMOperate*> storage;
    std::filesystem::path dataFolder;  // the program's Data folder
    // The web actions (cafe account filled in by the caller); false when the request failed.
    Required<std::function<bool(std::string& reply)>> getGoodsList;
    Required<std::function<bool(std::string& reply)>> getMovieList;
    Required<std::function<bool(std::string& reply)>> getImageList;
    Required<std::function<bool(const std::string& body, std::string& reply)>> addGoodsDng;
    // Queues a picture download into a folder under the program folder ("Data\smallImages").
    Required<std::function<void(const std::string& subDir, const std::string& url)>> addDownload;
    Required<std::function<void(const std::string& packet)>> sendToOnlineSeats;
    Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;
  };

  explicit TGetJosnListThread(Links links);

  // Creates Data and loads both list files as the comparison bases.
  void Prepare();
  // Waits ms (0: only looks); false once the worker is told to stop.
  using PauseFn = std::function<bool(int ms)>;
  static constexpr int kOrderPauseMs = 30;  // after every kOrderPairsPerPause pairs stored
  static constexpr std::size_t kOrderPairsPerPause = 10;
  // Ordered goods wait for the day's upload one row per goods. Any address can send orders, so
  // the rows have a bound: a cafe's goods list holds a few hundred goods, and a goods not yet
  // ordered today in a table of this many is refused (a counted line) until the upload empties
  // it. Rows carry no time, so none gives way: the goods ordered first keep their counts.
  static constexpr std::size_t kMaxOrderedGoods = 4096;

  // One pass: pictures, films, goods, one goods-order line, the daily upload. Without a pause
  // function the store pauses with a plain sleep and never stops early.
  void Pass(const PauseFn& pause = {});

 private:
  bool due(std::int32_t stamp, std::int32_t accepted, std::int64_t failedAt, std::int64_t kept) const;
  // Fetches a list: true with the reply object when "status" is 1.
  bool fetch(const std::function<bool(std::string&)>& action, const char* name, std::string& data);
  void images(std::int32_t stamp, std::int64_t kept);
  void movies(std::int32_t stamp, std::int64_t kept);
  void goods(std::int32_t stamp, std::int64_t kept);
  // Queue the pictures a list text names (nothing for a text that is no such list).
  void moviePictures(const std::string& text);
  void goodsPictures(const std::string& text);
  void goodsOrders(const PauseFn& pause);
  // Stores pairs from the front; false when one failed, with it and those after it kept, or
  // when the stop came (pairs then holds those not stored).
  bool storeOrders(std::vector<std::pair<int, int>>& pairs, bool fresh, const PauseFn& pause);
  void upload(std::int64_t kept);
  void writeList(const char* file, const std::string& text);
  void log(int level, std::string_view text);

  Links m_links;
  std::int32_t m_imageTime = 0, m_movieTime = 0, m_goodsTime = 0;
  std::int64_t m_imageFailed = -1, m_movieFailed = -1, m_goodsFailed = -1;
  std::string m_goodsText, m_movieText;
  // Until the first list of the run is accepted: its pictures are queued even when it is the
  // kept one (a blank reply: the kept list's).
  bool m_goodsPicturesDue = true, m_moviePicturesDue = true;
  std::int64_t m_uploadedDay = -1;  // Julian day of the last upload
  std::int64_t m_uploadTriedMs = -1;
  // Goods-order pairs whose storing failed, stored before the next queued line is taken.
  std::vector<std::pair<int, int>> m_heldOrders;
  // Orders with pairs that are not two numbers: a seat (or a page) can send them at speed.
  common::TRateLimit m_badOrderLog{std::chrono::seconds(1), 5};
  common::TRateLimit m_goodsFullLog{std::chrono::seconds(1), 5};
};

}  // namespace quorvan::core
