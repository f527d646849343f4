/*
 * Builds the sales query's JSON from the window's filters and turns the core's reply into display
 * rows with totals. QueryJson trims each text filter, sends the all-classes choice as an empty
 * type and converts the local begin and end times to Unix seconds. ReadReply reads the status
 * first and parses JSON only for status 1. It then formats each element's time, count, price and
 * sum as the texts the list shows.
 */
#include "console/cashier/TSalesQuery.h"

#include "common/UPublic.h"
#include "console/JsonFields.h"
#include "console/THttp.h"
#include "platform/Json.h"

#include <cstdio>

namespace quorvan::console {

namespace {

// An empty or all-blank text returns early, because find_first_not_of gives npos and the substr
// arithmetic would not hold.
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Two decimals, so 3.5 becomes "3.50".
std::string money(double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", amount);
  return buf;
}

}  // namespace

std::string TSalesQuery::QueryJson(const TSalesFilter& f) {
  std::string type = trim(f.goodsType);
  // "全部" is the all-classes choice; the core gets it as an empty type.
  if (type == "全部") type.clear();
  // Written by the JSON writer: a quote or backslash in a filter stays inside its text.
  platform::JsonObjectWriter query;
  query.add("CounterId", f.counterId)
      .add("User", trim(f.user))
      .add("GoodsName", trim(f.goodsName))
      .add("GoodsCode", trim(f.goodsCode))
      .add("GoodsPY", trim(f.goodsPY))
      .add("GoodsType", type)
      .add("BeginTime", common::LocalToUnix(f.begin))
      .add("EndTime", common::LocalToUnix(f.end));
  return query.str();
}

bool TSalesQuery::ReadReply(const std::string& reply, std::vector<TSalesRow>& rows, long long& countTotal,
                            double& sumTotal) {
  // The outputs are reset first, so every return, false ones included, leaves empty rows and zero
  // totals behind.
  rows.clear();
  countTotal = 0;
  sumTotal = 0;
  int status = 0;
  if (!THttp::ReplyStatus(reply, status)) return false;
  // Nothing found comes as {"status":2,"data":}, no JSON: no rows.
  if (status != 1) return true;
  Json::Value root;
  if (!platform::JsonRead(reply, root) || !root.isObject()) return false;
  const Json::Value& data = root["data"];
  if (!data.isArray()) return true;
  for (const Json::Value& e : data) {
    // This is break, not continue: the rows after the first malformed element are neither shown
    // nor totalled. Price is not checked here and is read through JsonReal.
    if (!e.isObject() || !e["SellTime"].isNumeric() || !e["Count"].isNumeric() || !e["Sum"].isNumeric()) break;
    TSalesRow row;
    row.id = JsonText(e["ID"]);
    row.userName = JsonText(e["UserName"]);
    row.sellTime = common::UnixToLocal(e["SellTime"].asInt64()).toString("yyyy-MM-dd hh:mm:ss").toStdString();
    row.goodsName = JsonText(e["GoodsName"]);
    const long long count = e["Count"].asInt64();
    row.count = std::to_string(count);
    row.price = money(JsonReal(e["Price"]));
    row.sum = money(e["Sum"].asDouble());
    countTotal += count;
    // The total adds the unrounded doubles, so it can differ from the sum of the two-decimal texts
    // shown.
    sumTotal += e["Sum"].asDouble();
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace quorvan::console
