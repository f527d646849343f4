#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::console {

// The filters of a sales query as the window holds them.
struct TSalesFilter {
  int counterId = 0;
  std::string user;
  std::string goodsName;
  std::string goodsCode;
  std::string goodsPY;
  std::string goodsType;  // "全部" stands for every class
  QDateTime begin;        // local wall-clock times
  QDateTime end;
};

// One sale line of the reply, as the list shows it.
struct TSalesRow {
  std::string id;
  std::string userName;
  std::string sellTime;  // "yyyy-MM-dd hh:mm:ss", local
  std::string goodsName;
  std::string count;
  std::string price;
  std::string sum;
};

// The sales query without widgets: the query text sent to the core and the rows of its reply.
class TSalesQuery {
 public:
  // The query's JSON text, keys in the order the core expects, texts trimmed.
  static std::string QueryJson(const TSalesFilter& filter);
  // The rows of a reply with status 1 and an array "data", in order, with the count and amount
  // totals; a malformed element ends the rows there. Any other status gives no rows. False when
  // the reply has no status, or has status 1 and is no JSON object.
  static bool ReadReply(const std::string& reply, std::vector<TSalesRow>& rows, long long& countTotal,
                        double& sumTotal);
};

}  // namespace quorvan::console
