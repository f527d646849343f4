/*
 * Turns the web service's goods array into TGoodsRow values and finds rows by id.
 */
#include "console/TGoodsTable.h"

#include "console/JsonFields.h"

namespace quorvan::console {

// The row is reset first so no field of an earlier row survives. Any exception from the field
// readers turns into false, and Fill then drops the partly filled row.
bool TGoodsTable::RowOf(const Json::Value& e, TGoodsRow& row) {
  if (!e.isObject()) return false;
  try {
    row = TGoodsRow{};
    row.goods_id = JsonInt(e["goods_id"]);
    row.goods_classe = JsonText(e["goods_classe"]);
    row.goods_name = JsonText(e["goods_name"]);
    row.goods_code = JsonText(e["codenumber"]);
    row.goods_bar = JsonText(e["codebar"]);
    row.goods_letter = JsonText(e["letter"]);
    row.goods_rebate = JsonReal(e["rebate"]);
    row.goods_number = JsonInt(e["goods_number"]);
    row.goods_order = JsonInt(e["goods_order"]);
    row.goods_memo = JsonText(e["memo"]);
    return true;
  } catch (...) {
    return false;
  }
}

// Clearing comes first, so input that is not an array leaves the table empty and returns 0.
int TGoodsTable::Fill(const Json::Value& goodsList) {
  m_rows.clear();
  if (!goodsList.isArray()) return 0;
  for (const Json::Value& element : goodsList) {
    TGoodsRow row;
    if (RowOf(element, row)) m_rows.push_back(std::move(row));
  }
  return static_cast<int>(m_rows.size());
}

// A linear scan; with duplicate ids the first in service order wins.
const TGoodsRow* TGoodsTable::FindById(int id) const {
  for (const TGoodsRow& row : m_rows)
    if (row.goods_id == id) return &row;
  return nullptr;
}

}  // namespace quorvan::console
