#pragma once

#include <string>
#include <vector>

namespace quorvan::console {

class TGoodsTable;

// One row of the cashier's choice list.
struct TChoiceRow {
  std::string name;
  double price = 0.0;
  int goodsId = 0;
  std::string barcode;
  std::string letter;
  std::string classe;
};

// Finds goods by typed text: initials containing it, a code starting with it and, from four
// characters on, a barcode containing it. The text is matched as it stands ("%" and "_" are
// plain characters); letters compare without case, as the initials are typed in capitals.
class TGoodsSearch {
 public:
  static constexpr std::size_t kBarcodeMinChars = 4;

  // Fills rows in table order. Returns -1 for a single row whose barcode is the text exactly,
  // else the number of rows (0 for an empty text).
  static int Search(const TGoodsTable& goods, const std::string& text, std::vector<TChoiceRow>& rows);
};

}  // namespace quorvan::console
