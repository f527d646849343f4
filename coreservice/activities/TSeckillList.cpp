/*
 * Holds the flash sale's shared state in four groups (the current sale, the activity text, the
 * task start pair and the submit queue), each copied whole under its own lock, so a reader sees
 * either the old or the new value of a group and never a mix. The submit queue is first in, first
 * out: TakeSubmitId hands out the oldest id. ParseSale builds a sale from a settings reply, and
 * NoticeJson gives it the notice text the seats show. The active-list file pair stores the
 * settings text as one GBK script line and reads it back as UTF-8.
 */
#include "coreservice/activities/TSeckillList.h"

#include "common/UPublic.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <QString>

#include <fstream>
#include <iterator>

namespace quorvan::core {

// Unsigned subtraction keeps elapsed right across a wrap: tick 4294967000 and nowTick 704 give
// 1000 ms. Elapsed is cut to whole seconds and the result goes negative after the start, e.g.
// distanceTime 60 and 61500 ms elapsed give 60 - 61 = -1.
std::int64_t TSeckillTaskInfo::SecondsToStart(std::uint32_t nowTick) const {
  const std::uint32_t elapsed = nowTick - tick;  // modulo 2^32
  return static_cast<std::int64_t>(distanceTime) - static_cast<std::int64_t>(elapsed / 1000);
}

// Always returns true. The sale is copied under its lock, and a default sale (seckillId 0) means
// there is no current sale.
bool TSeckillList::GetSeckillTaskInfo(TSeckillTaskInfo& info) const {
  std::lock_guard lock(m_saleLock);
  info = m_sale;
  return true;
}

void TSeckillList::SetSeckillTaskInfo(const TSeckillTaskInfo& info) {
  std::lock_guard lock(m_saleLock);
  m_sale = info;
}

// Changes only the state and leaves every other field of the stored sale as it was.
void TSeckillList::SetSeckillState(std::int32_t state) {
  std::lock_guard lock(m_saleLock);
  m_sale.state = state;
}

void TSeckillList::ClearSeckillTaskInfo() {
  std::lock_guard lock(m_saleLock);
  m_sale = TSeckillTaskInfo{};
}

std::string TSeckillList::GetActiveListJson() const {
  std::lock_guard lock(m_textLock);
  return m_activeText;
}

void TSeckillList::SetActiveListJson(const std::string& text) {
  std::lock_guard lock(m_textLock);
  m_activeText = text;
}

void TSeckillList::GetTaskStart(std::int32_t& taskStart, std::int32_t& taskTime) const {
  std::lock_guard lock(m_taskLock);
  taskStart = m_taskStart;
  taskTime = m_taskTime;
}

void TSeckillList::SetTaskStart(std::int32_t taskStart, std::int32_t taskTime) {
  std::lock_guard lock(m_taskLock);
  m_taskStart = taskStart;
  m_taskTime = taskTime;
}

void TSeckillList::AddSubmitId(std::int64_t id) {
  std::lock_guard lock(m_submitLock);
  m_submit.push_back(id);
}

// Takes the oldest id. On an empty queue it returns false and leaves id untouched.
bool TSeckillList::TakeSubmitId(std::int64_t& id) {
  std::lock_guard lock(m_submitLock);
  if (m_submit.empty()) return false;
  id = m_submit.front();
  m_submit.pop_front();
  return true;
}

namespace {
// Accepts a number or numeric text with blanks around it, e.g. " 12.50" gives 12.5. Text that does
// not parse, null and other types give 0, so a bad price shows as 0.00 instead of failing the
// parse.
double realOf(const Json::Value& v) {
  if (v.isNumeric()) return v.asDouble();
  if (v.isString()) {
    bool ok = false;
    const double d = QString::fromStdString(v.asString()).trimmed().toDouble(&ok);
    return ok ? d : 0;
  }
  return 0;
}
std::int32_t int32Of(const Json::Value& v) { return static_cast<std::int32_t>(TWebReply::IntOf(v)); }
}  // namespace

std::optional<TSeckillTaskInfo> TSeckillList::ParseSale(const Json::Value& data, std::uint32_t tick) {
  // Only the first goods element is used. A missing, empty or non-object array gives nullopt.
  // Fields missing from that element read as 0 or as empty text.
  if (!data.isObject()) return std::nullopt;
  const Json::Value& goods = data["SECKILL_GOODS"];
  if (!goods.isArray() || goods.empty() || !goods[0].isObject()) return std::nullopt;
  const Json::Value& g = goods[0];
  TSeckillTaskInfo s;
  s.seckillId = int32Of(g["seckill_id"]);
  s.beginDate = int32Of(g["begin_date"]);
  s.goodsName = TWebReply::TextOf(g["goods_name"]);
  s.number = int32Of(g["number"]);
  s.price = realOf(g["price"]);
  s.seckillPrice = realOf(g["seckill_price"]);
  s.distanceTime = int32Of(g["distance_time"]);
  s.isAuto = int32Of(g["is_auto"]);
  s.tick = tick;
  std::string image1 = TWebReply::TextOf(g["image1"]);
  s.notice = NoticeJson(s, image1);
  return s;
}

std::string TSeckillList::NoticeJson(const TSeckillTaskInfo& sale, const std::string& image1) {
  const QString when = common::UnixToLocal(sale.beginDate).toString("MM-dd HH:mm");
  const std::string url =
      image1.empty() || image1 == "null" ? std::string() : "ServerIpAndPort/Client/Image/smallImages/" + image1;
  return platform::JsonObjectWriter()
      .add("content", "本网吧将于" + when.toStdString() + "举行秒杀活动")
      .add("url", url)
      .add("skillname", sale.goodsName)
      .add("costprice", QString::number(sale.price, 'f', 2).toStdString() + "元")
      .add("skillprice", QString::number(sale.seckillPrice, 'f', 2).toStdString() + "元")
      .add("skillsum", std::to_string(sale.number))
      .str();
}

namespace {
constexpr std::string_view kActiveListPrefix = "var json=";
}

bool TSeckillList::WriteActiveListFile(const std::filesystem::path& file, const std::string& text) {
  // Truncates any earlier file. The whole line is converted to GBK in one step, and any failed
  // write shows up in the flush result.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << platform::Utf8ToGbk(std::string(kActiveListPrefix) + text + "\r\n");
  return static_cast<bool>(out.flush());
}

std::optional<std::string> TSeckillList::ReadActiveListFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The file is read raw, in binary, so the CR LF written by WriteActiveListFile stays at the end
  // of the text.
  std::string text = platform::GbkToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
  // The prefix is removed only at the very start. A file without it comes back whole.
  if (text.rfind(kActiveListPrefix, 0) == 0) text.erase(0, kActiveListPrefix.size());
  return text;
}

}  // namespace quorvan::core
