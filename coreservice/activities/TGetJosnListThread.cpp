/*
 * Keeps the web service's activity pictures, film list and goods list up to date, and moves goods
 * orders from the reward queue into storage and then to the web. Pass runs each step in turn, and
 * each step is guarded so that one that throws does not stop the rest. A list is fetched when its
 * change stamp differs from the accepted one, and retried 5 s after a failure. A changed list is
 * stored in the config, written to its file and announced to the online seats, and its pictures
 * are queued. Prepare loads the kept files and texts that later replies are compared with.
 */
#include "coreservice/activities/TGetJosnListThread.h"

#include "common/TDownLoadObject.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/TDllHttp.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Json.h"
#include "platform/NewFile.h"
#include "platform/TextCodec.h"

#include <filesystem>
#include <thread>

namespace quorvan::core {

namespace {

constexpr const char* kSource = "TGetJosnListThread";
// List files kept in dataFolder, read back by Prepare and replaced when a list changes.
constexpr const char* kGoodsFile = "goodslist.js";
constexpr const char* kMovieFile = "movielist.js";

std::string textOf(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNumeric()) return v.asString();
  return {};
}

// The text "null" counts as blank, as does the empty string.
bool isBlank(const std::string& s) { return s.empty() || s == "null"; }

// What a log line shows of a goods order: a line from a console PC may hold many thousand pairs.
constexpr std::size_t kShownPairsBytes = 1024;
// The first malformed pair is shown with at most this many bytes.
constexpr std::size_t kShownPairBytes = 64;

std::string pairsText(const std::vector<std::pair<int, int>>& pairs) {
  std::string text;
  for (const auto& [goods, count] : pairs)
    text += (text.empty() ? "" : ",") + std::to_string(goods) + "," + std::to_string(count);
  // Pairs are joined as goods,count,goods,count and then cut to kShownPairsBytes.
  return common::TextHead(text, kShownPairsBytes);
}

bool pauseFor(const TGetJosnListThread::PauseFn& pause, int ms) {
  // With a pause function set, its answer decides whether to go on; without one, the thread sleeps
  // and always goes on. A 0 ms call therefore only asks whether a stop is under way.
  if (pause) return pause(ms);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

}  // namespace

TGetJosnListThread::TGetJosnListThread(Links links) : m_links(std::move(links)) {}

void TGetJosnListThread::log(int level, std::string_view text) {
  if (m_links.log) m_links.log(level, kSource, text);
}

void TGetJosnListThread::Prepare() {
  std::error_code ec;
  // Errors are ignored here; a folder that cannot be made shows up when the files are written.
  std::filesystem::create_directories(m_links.dataFolder, ec);
  m_links.config->LoadGoodsListFile(m_links.dataFolder / kGoodsFile);
  m_links.config->LoadMovieListFile(m_links.dataFolder / kMovieFile);
  // The kept texts are what later replies are compared with, so an unchanged list is not sent to
  // the seats again.
  m_goodsText = m_links.config->GetGoodsListJson();
  m_movieText = m_links.config->GetMovieListJson();
}

bool TGetJosnListThread::due(std::int32_t stamp, std::int32_t accepted, std::int64_t failedAt, std::int64_t kept) const {
  // A list is due when its stamp is set, differs from the accepted one, and at least 5000 ms have
  // passed since a failed fetch. With accepted 7, stamp 8 and a failure at 100000 ms, it is not
  // due at 103000 but is due at 105000.
  return stamp != 0 && stamp != accepted && (failedAt < 0 || kept - failedAt >= 5000);
}

bool TGetJosnListThread::fetch(const std::function<bool(std::string&)>& action, const char* name, std::string& data) {
  std::string reply;
  Json::Value root;
  // A reply counts only when it is a JSON object whose status reads "1"; anything else fails the
  // fetch.
  if (!action || !action(reply) || !platform::JsonRead(reply, root) || !root.isObject() ||
      root["status"].asString() != "1") {
    // A request cut short by the stop is logged at level 0 rather than as a failure.
    if (webapi::TDllHttp::LastCutByStop()) {
      log(0, std::string(name) + " abandoned at the stop");
    } else {
      log(1, std::string(name) + " failed or refused; retried in 5 s");
    }
    return false;
  }
  const Json::Value& d = root["data"];
  // A string in data is taken as it stands, null becomes empty, and anything else is written back
  // as JSON text.
  data = d.isString() ? d.asString() : d.isNull() ? std::string() : platform::JsonWrite(d);
  return true;
}

// The file is written as GBK text ending in CRLF.
void TGetJosnListThread::writeList(const char* file, const std::string& text) {
  // Replaced whole: the seats fetch these files at any moment, and one truncated in place is read
  // empty or cut while it is being written.
  if (!platform::ReplaceFile(m_links.dataFolder / file, platform::Utf8ToGbk(text) + "\r\n"))
    log(1, std::string(file) + " could not be written");
}

void TGetJosnListThread::images(std::int32_t stamp, std::int64_t kept) {
  if (!due(stamp, m_imageTime, m_imageFailed, kept)) return;
  std::string data;
  if (!fetch(m_links.getImageList, "getImageList", data)) {
    m_imageFailed = kept;
    return;
  }
  // The stamp is accepted before the list is read, so a malformed list is not fetched again until
  // the stamp changes.
  m_imageTime = stamp;
  m_imageFailed = -1;
  Json::Value list;
  if (!platform::JsonRead(data, list) || !list.isArray()) return;
  for (const auto& e : list) {
    if (!e.isObject() || isBlank(textOf(e["image"]))) continue;
    // Entries with a blank image are skipped; each picture is queued from its image_url into
    // Data\activeImages.
    if (m_links.addDownload) m_links.addDownload("Data\\activeImages", textOf(e["image_url"]));
  }
}

void TGetJosnListThread::movies(std::int32_t stamp, std::int64_t kept) {
  if (!due(stamp, m_movieTime, m_movieFailed, kept)) return;
  std::string data;
  if (!fetch(m_links.getMovieList, "getMovieList", data)) {
    m_movieFailed = kept;
    return;
  }
  m_movieTime = stamp;
  m_movieFailed = -1;
  // The first list of a run queues its pictures even when it is the kept one (a blank reply: the
  // kept list's): a picture the last run did not fetch, or one deleted meanwhile, would otherwise
  // wait for the list to change. The seats and the list file still follow only a changed text.
  const bool first = std::exchange(m_moviePicturesDue, false);
  // A blank reply keeps the kept list.
  if (isBlank(data) || data == m_movieText) {
    if (first) moviePictures(m_movieText);
    return;
  }
  // For a changed list, the kept text and the config come first, then the seats are told, then the
  // file is replaced and the pictures are queued.
  m_movieText = data;
  m_links.config->SetMovieListJson(data);
  if (m_links.sendToOnlineSeats) m_links.sendToOnlineSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_MOVIES_CHANGED));
  writeList(kMovieFile, data);
  moviePictures(data);
}

void TGetJosnListThread::moviePictures(const std::string& text) {
  Json::Value root;
  if (!m_links.addDownload || !platform::JsonRead(text, root) || !root.isObject() || !root["y_list"].isArray()) return;
  for (const auto& e : root["y_list"])
    if (e.isObject()) m_links.addDownload("Data", textOf(e["image_url"]) + textOf(e["image"]));
}

void TGetJosnListThread::goods(std::int32_t stamp, std::int64_t kept) {
  if (!due(stamp, m_goodsTime, m_goodsFailed, kept)) return;
  std::string data;
  if (!fetch(m_links.getGoodsList, "getGoodsList", data)) {
    m_goodsFailed = kept;
    return;
  }
  m_goodsTime = stamp;
  // As for the films, the stamp is accepted before the text is compared.
  m_goodsFailed = -1;
  // As the films': a kept picture costs the download queue one HEAD request.
  const bool first = std::exchange(m_goodsPicturesDue, false);
  if (isBlank(data) || data == m_goodsText) {
    if (first) goodsPictures(m_goodsText);
    return;
  }
  m_goodsText = data;
  m_links.config->SetGoodsListJson(data);
  if (m_links.sendToOnlineSeats) m_links.sendToOnlineSeats(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_GOODS_CHANGED));
  writeList(kGoodsFile, data);
  goodsPictures(data);
}

void TGetJosnListThread::goodsPictures(const std::string& text) {
  Json::Value root;
  if (!m_links.addDownload || !platform::JsonRead(text, root) || !root.isObject() || !root["goods_list"].isArray()) return;
  for (const auto& e : root["goods_list"]) {
    if (!e.isObject()) continue;
    const std::string dir = textOf(e["image_dir"]);
    // A non-blank image_dir adds a subfolder under both smallImages and bigImages; each item
    // queues two downloads.
    const std::string sub = isBlank(dir) ? std::string() : dir + "/";
    const std::string base = textOf(e["image_url"]);
    const std::string image = textOf(e["image"]);
    m_links.addDownload("Data\\smallImages", base + "smallImages/" + sub + image);
    m_links.addDownload("Data\\bigImages", base + "bigImages/" + sub + image);
  }
}

// Pairs are stored in order until one fails or a stop is signalled, and the stored ones are
// removed from the front. The result is false only when a store failed, which leaves the failed
// pair and the rest in pairs.
bool TGetJosnListThread::storeOrders(std::vector<std::pair<int, int>>& pairs, bool fresh, const PauseFn& pause) {
  std::size_t stored = 0;
  std::string error;
  bool stopped = false;
  for (; stored < pairs.size(); ++stored) {
    bool refused = false;
    // A pair refused because kMaxOrderedGoods is reached still counts as handled; only a false
    // answer ends the loop.
    if (!m_links.storage->AddGoodsDng(pairs[stored].first, pairs[stored].second, &error, kMaxOrderedGoods, &refused))
      break;
    std::uint64_t suppressed = 0;
    // A refusal is logged only when m_goodsFullLog lets it through, with the number of refusals
    // not logged.
    if (refused && m_goodsFullLog.Hit(suppressed))
      log(1, "goods orders full (" + std::to_string(kMaxOrderedGoods) + " goods until the upload): goods " +
                 std::to_string(pairs[stored].first) + " x " + std::to_string(pairs[stored].second) + " refused" +
                 common::NotLoggedSuffix(suppressed));
    // Only a fresh line pauses, after every kOrderPairsPerPause pairs and never after its last
    // pair; held pairs are stored without pauses.
    const bool pauseDue = fresh && (stored + 1) % kOrderPairsPerPause == 0 && stored + 1 < pairs.size();
    if (pauseDue && !pauseFor(pause, kOrderPauseMs)) {
      // The pair just stored is counted before stopping, so it is not listed as abandoned.
      ++stored;
      stopped = true;
      break;
    }
  }
  if (stored == pairs.size()) {
    if (!fresh && !pairs.empty()) log(0, "goods orders kept from an earlier pass stored");
    pairs.clear();
    return true;
  }
  const std::size_t total = pairs.size();
  pairs.erase(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(stored));
  // At a stop the rest is logged and dropped, and the true result keeps it from being held.
  if (stopped) {
    const std::size_t waiting = m_links.rewards->GoodsOrderLinesWaiting();
    log(0, "goods order of " + std::to_string(total) + " pairs: " + std::to_string(pairs.size()) + " not stored" +
               (waiting == 0 ? std::string() : " (orders still waiting: " + std::to_string(waiting) + ")") +
               ", abandoned at the stop: " + pairsText(pairs));
    pairs.clear();
    return true;
  }
  // The rest of the line waits with the failed pair: one wait for a held database per pass.
  if (fresh) log(1, "goods orders not stored (" + error + "), kept for a later pass: " + pairsText(pairs));
  return false;
}

void TGetJosnListThread::goodsOrders(const PauseFn& pause) {
  // Held pairs go first, and while they cannot be stored no new line is taken, so the orders keep
  // their order.
  if (!m_heldOrders.empty() && !storeOrders(m_heldOrders, false, pause)) return;
  // A line taken at the stop would only be abandoned.
  if (!pauseFor(pause, 0)) return;
  std::string line;
  if (!m_links.rewards->TakeGoodsOrderLine(line)) return;
  std::vector<std::string> items;
  // Splits at every comma and keeps empty items: "5,2,7,1" gives four items; "5,2,7" gives three,
  // and its lone 7 is dropped below because a pair needs item i+1.
  for (std::size_t s = 0; s <= line.size();) {
    std::size_t e = line.find(',', s);
    if (e == std::string::npos) e = line.size();
    items.push_back(line.substr(s, e - s));
    s = e + 1;
  }
  std::vector<std::pair<int, int>> pairs;
  std::size_t bad = 0;
  std::string firstBad;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    try {
      // A pair whose items do not read as integers is counted and skipped; the other pairs are
      // still stored.
      pairs.emplace_back(std::stoi(items[i]), std::stoi(items[i + 1]));
    } catch (...) {
      if (bad++ == 0) firstBad = items[i] + "," + items[i + 1];
    }
  }
  std::uint64_t suppressed = 0;
  if (bad > 0 && m_badOrderLog.Hit(suppressed)) {
    log(1, "goods order with " + std::to_string(bad) + " of " + std::to_string(items.size() / 2) +
               " pairs that are not two numbers, those not stored (the first: " +
               common::LogSafeText(common::TextHead(firstBad, kShownPairBytes)) + ")" + common::NotLoggedSuffix(suppressed));
  }
  // Pairs left after a failed store are held for the next pass.
  if (!storeOrders(pairs, true, pause)) m_heldOrders = std::move(pairs);
}

void TGetJosnListThread::upload(std::int64_t kept) {
  const QDateTime now = m_links.config->GetNowTime();
  const std::int64_t today = now.date().toJulianDay();
  // The upload is tried once a day from 08:00 in the config's time, and at most every 10 s.
  if (today == m_uploadedDay || now.time().hour() < 8) return;
  if (m_uploadTriedMs >= 0 && kept - m_uploadTriedMs < 10'000) return;
  m_uploadTriedMs = kept;
  std::string json;
  // The store answers false when it holds no orders: today counts as done.
  if (!m_links.storage->GetGoodsDngJson(json) || json.empty() || json == "[]") {
    m_uploadedDay = today;
    return;
  }
  std::string reply;
  Json::Value root;
  if (m_links.addGoodsDng && m_links.addGoodsDng(json, reply) && platform::JsonRead(reply, root) && root.isObject() &&
      root["status"].asString() == "1") {
    m_uploadedDay = today;
    // Stored orders are cleared only after the service answers with status 1.
    m_links.storage->ClearGoodsDng();
    m_goodsTime = 0;  // the list is fetched again at the next pass
  } else {
    log(1, "addGoodsDng failed; tried again in 10 s");
  }
}

void TGetJosnListThread::Pass(const PauseFn& pause) {
  if (!m_links.config->GetIsWebLink()) return;
  const TChangeTimes times = m_links.config->GetChangeTimes();
  // One time value, in ms since the epoch, serves every step of the pass for its retry timing.
  const std::int64_t kept = m_links.config->GetNowTime().toMSecsSinceEpoch();
  // Each step is wrapped so that an exception is logged at level 2 and the next step still runs.
  const auto guarded = [this](const char* step, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      log(2, std::string(step) + ": " + e.what());
    } catch (...) {
      log(2, step);
    }
  };
  // The lists are fetched before the orders are stored, and the upload comes last.
  guarded("activity pictures", [&] { images(times.image_time, kept); });
  guarded("films", [&] { movies(times.movie_time, kept); });
  guarded("goods", [&] { goods(times.goods_time, kept); });
  guarded("goods orders", [&] { goodsOrders(pause); });
  guarded("goods-order upload", [&] { upload(kept); });
}

}  // namespace quorvan::core
