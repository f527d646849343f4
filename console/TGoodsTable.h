#pragma once

#include <jsoncpp/json/value.h>

#include <string>
#include <vector>

namespace quorvan::console {

// One goods record as the cashier works with it.
struct TGoodsRow {
  int goods_id = 0;
  std::string goods_classe;
  std::string goods_name;
  std::string goods_code;    // "codenumber"
  std::string goods_bar;     // "codebar"
  std::string goods_letter;  // "letter", the pinyin initials
  double goods_rebate = 0.0; // selling price
  int goods_number = 0;      // stock count
  int goods_order = 0;
  std::string goods_memo;    // "memo"
  double user_data = 0.0;
};

// The console's goods table: the log-in fills it and the stock refresh reloads it, each time
// whole, in the order of the web service's "goods_list". Main thread.
class TGoodsTable {
 public:
  // Empties the table, then adds one row per element; an element that is not an object is
  // skipped. A number field that is missing or no number reads 0. Returns the rows added.
  int Fill(const Json::Value& goodsList);
  // The one row of an element; false when it does not convert.
  static bool RowOf(const Json::Value& element, TGoodsRow& row);

  void Clear() { m_rows.clear(); }
  const std::vector<TGoodsRow>& Rows() const { return m_rows; }
  std::vector<TGoodsRow>& Rows() { return m_rows; }
  const TGoodsRow* FindById(int id) const;

 private:
  std::vector<TGoodsRow> m_rows;
};

}  // namespace quorvan::console
