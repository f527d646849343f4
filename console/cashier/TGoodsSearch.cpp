/*
 * Finds goods in a goods table for the cashier's choice list by matching typed text against the
 * initials, the code and the barcode, with letters compared case-insensitively. Matches come back
 * in table order, and -1 marks a single exact barcode hit.
 */
#include "console/cashier/TGoodsSearch.h"

#include "console/TGoodsTable.h"

#include <algorithm>
#include <cctype>

namespace quorvan::console {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
bool sameChar(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool contains(const std::string& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), sameChar) != hay.end();
}

bool startsWith(const std::string& hay, const std::string& prefix) {
  return hay.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), hay.begin(), sameChar);
}

}  // namespace

int TGoodsSearch::Search(const TGoodsTable& goods, const std::string& text, std::vector<TChoiceRow>& rows) {
  rows.clear();
  if (text.empty()) return 0;
  const bool byBarcode = text.size() >= kBarcodeMinChars;
  for (const TGoodsRow& g : goods.Rows()) {
    if (contains(g.goods_letter, text) || startsWith(g.goods_code, text) || (byBarcode && contains(g.goods_bar, text)))
      rows.push_back({g.goods_name, g.goods_rebate, g.goods_id, g.goods_bar, g.goods_letter, g.goods_classe});
  }
  // Typing a full barcode "6901234" that matches only one row whose barcode is exactly "6901234"
  // returns -1 rather than 1.
  if (rows.size() == 1 && rows.front().barcode == text) return -1;
  return static_cast<int>(rows.size());
}

}  // namespace quorvan::console
