#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/storage/TSqliteConnection.h"

namespace quorvan::platform {
class Clock;
}

namespace quorvan::storage {

// Cashier sales in Cashier.db: the open sales of each counter's shift (Tb_Sell_Main,
// Tb_Sell_Sub) and their history copies (Tb_Sell_Main_B, Tb_Sell_Sub_B). Every operation holds
// the cashier connection's lock for its whole database work; any thread may call. JSON texts in
// and out are UTF-8.
class TDMSellStore {
 public:
  TDMSellStore(TSqliteConnection& cashier, const platform::Clock& clock);

  // Stores one sale (heads and lines, open and history) in one transaction, stamped now. A sale
  // already open under its counter and id is true only when its content is the same.
  bool AddSellOfJson(const std::string& json);
  // Searches the history lines; an empty result when nothing matched, else a JSON array.
  bool SelectSell(const std::string& json, std::string& result);
  // The counter's open sum, and "goodsId,count,sum;...|callType,count;..." for the period.
  bool GetSellTotal(std::int32_t counterId, std::int32_t fromTime, std::int32_t toTime, double& sum,
                    std::string& text);
  // Clears the counter's open shift; the history stays.
  bool DeleteSell(std::int32_t counterId);

 private:
  bool heldSaleIsSame(const std::vector<SqlValue>& head, const std::vector<std::vector<SqlValue>>& lines);

  TSqliteConnection& m_cashier;
  const platform::Clock& m_clock;
};

}  // namespace quorvan::storage
