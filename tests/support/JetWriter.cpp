/*
 * Writes a minimal Jet 4 database file from table descriptions, one 4096-byte page after another.
 * WriteJetFile first numbers the pages: each table's definition page followed by its data pages,
 * then the system catalogue's data, then the usage-map pages. layoutOf fixes each table's column
 * positions, encodeRow turns a row into bytes and dataPages packs the rows. Definitions are built
 * last because they need the usage-map pointers. All numbers are little-endian. Over-wide rows,
 * over-long text or definitions, and a failed write throw std::runtime_error.
 */
#include "tests/support/JetWriter.h"

#include <QDateTime>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quorvan::test {

namespace {

// A page's file offset is its number times this size.
constexpr std::size_t kPage = 4096;
// The row-offset table begins right after this header, at byte 14, with 2 bytes per row.
constexpr std::size_t kDataHeader = 14;  // type, 1, free space, definition page, stamp, row count
// The catalogue's definition has a fixed page; its data pages point back to it.
constexpr std::uint32_t kCatalogPage = 2;

using Page = std::array<std::uint8_t, kPage>;

// Low byte first; bits above 16 are dropped, so 0x1234 is stored as 34 12.
void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}
void append16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  append16(out, value);
  append16(out, value >> 16);
}
void append64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  append32(out, static_cast<std::uint32_t>(value));
  append32(out, static_cast<std::uint32_t>(value >> 32));
}
// UTF-16 code units, 2 bytes each, with no length or terminator: "Id" takes 4 bytes.
void appendText(std::vector<std::uint8_t>& out, const QString& text) {
  for (const QChar c : text) append16(out, c.unicode());
}

// The stream cipher that masks part of the database definition page.
void rc4(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* data, std::size_t length) {
  // Key schedule: the identity permutation, then swaps driven by the key bytes repeated
  // cyclically.
  std::array<std::uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLength]) & 0xff;
    std::swap(s[i], s[j]);
  }
  // Each byte is XORed with the next keystream byte, so running it twice over the same bytes
  // restores them.
  for (std::size_t n = 0, i = 0, j = 0; n < length; ++n) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 0xff];
  }
}

// The type byte stored in a column's definition block; a value outside the switch gives 0.
std::uint8_t typeCode(JetType type) {
  switch (type) {
    case JetType::Boolean: return 0x01;
    case JetType::Integer: return 0x03;
    case JetType::Long: return 0x04;
    case JetType::Currency: return 0x05;
    case JetType::Double: return 0x07;
    case JetType::DateTime: return 0x08;
    case JetType::Text: return 0x0a;
  }
  return 0;
}

// Bytes a fixed column takes in a row; 0 for Text (variable) and Boolean (kept in the null mask).
std::size_t fixedSize(JetType type) {
  switch (type) {
    case JetType::Integer: return 2;
    case JetType::Long: return 4;
    case JetType::Currency:
    case JetType::Double:
    case JetType::DateTime: return 8;
    default: return 0;
  }
}

// Only Text columns live in a row's variable area.
bool isVariable(JetType type) { return type == JetType::Text; }

// Days since 30 December 1899, the time of day as the fraction.
double accessDate(const QDateTime& time) {
  // Dates before the base give negative days. Noon on 31 December 1899 gives 1 + 43200000 /
  // 86400000 = 1.5.
  const qint64 days = QDate(1899, 12, 30).daysTo(time.date());
  return static_cast<double>(days) + time.time().msecsSinceStartOfDay() / 86400000.0;
}

// The raw IEEE bits, so append64 can store the double little-endian.
std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Computed once per table and shared by encodeRow and definitionPage, so row bytes and the
// definition agree.
struct Layout {
  std::vector<std::size_t> fixedOffset;  // per column, after the column count
  std::vector<int> varIndex;             // per column, -1 for fixed ones
  std::size_t fixedBytes = 0;
  int varColumns = 0;
};

// Example: Long, Text, Integer give fixedOffset 0, 4, 4, varIndex -1, 0, -1, fixedBytes 6 and
// varColumns 1. Text adds no fixed bytes, so it shares the next column's offset.
Layout layoutOf(const std::vector<JetColumn>& columns) {
  Layout layout;
  for (const auto& column : columns) {
    layout.fixedOffset.push_back(layout.fixedBytes);
    layout.varIndex.push_back(isVariable(column.type) ? layout.varColumns++ : -1);
    layout.fixedBytes += fixedSize(column.type);
  }
  return layout;
}

// One row: column count, fixed columns, variable columns, then (with variable columns) the end of
// the data, their offsets last to first and their count, then the null mask.
std::vector<std::uint8_t> encodeRow(const JetTable& table, const Layout& layout, const std::vector<QVariant>& values) {
  const std::size_t count = table.columns.size();
  // Each row must give exactly one value per column.
  if (values.size() != count) throw std::runtime_error("a row of " + table.name.toStdString() + " has the wrong width");
  std::vector<std::uint8_t> row;
  append16(row, static_cast<std::uint32_t>(count));
  // The fixed area is zero-filled, so absent fixed values stay zero.
  row.resize(2 + layout.fixedBytes, 0);
  // One bit per column, rounded up: 9 columns need 2 bytes.
  std::vector<std::uint8_t> mask((count + 7) / 8, 0);
  std::vector<std::uint32_t> varOffsets;
  for (std::size_t i = 0; i < count; ++i) {
    const JetColumn& column = table.columns[i];
    const QVariant& value = values[i];
    const bool present = value.isValid() && !value.isNull();
    // A variable column's offset is recorded even when the value is absent, so an absent text has
    // zero length.
    if (isVariable(column.type)) varOffsets.push_back(static_cast<std::uint32_t>(row.size()));
    if (!present) continue;
    // A Boolean lives only in the mask: true sets the bit, and false leaves it clear, as null
    // does.
    bool set = true;
    std::vector<std::uint8_t> bytes;
    switch (column.type) {
      case JetType::Boolean: set = value.toBool(); break;
      case JetType::Integer: append16(bytes, static_cast<std::uint32_t>(value.toInt())); break;
      case JetType::Long: append32(bytes, static_cast<std::uint32_t>(value.toLongLong())); break;
      case JetType::Currency:
        // Stored as a count of ten-thousandths, rounded: "12.34" becomes 123400.
        append64(bytes, static_cast<std::uint64_t>(std::llround(value.toString().toDouble() * 10000.0)));
        break;
      case JetType::Double: append64(bytes, bitsOf(value.toDouble())); break;
      case JetType::DateTime: append64(bytes, bitsOf(accessDate(value.toDateTime()))); break;
      case JetType::Text: {
        const QString text = value.toString();
        // textLength counts characters; the stored bytes are twice that.
        if (text.size() > column.textLength)
          throw std::runtime_error("a value is longer than column " + column.name.toStdString());
        appendText(bytes, text);
        break;
      }
    }
    // Variable bytes are appended in column order. Fixed bytes overwrite their zeroed slot,
    // skipping the 2-byte column count.
    if (isVariable(column.type))
      row.insert(row.end(), bytes.begin(), bytes.end());
    else
      std::copy(bytes.begin(), bytes.end(), row.begin() + 2 + static_cast<std::ptrdiff_t>(layout.fixedOffset[i]));
    if (set) mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  // Example: Long 7 and Text "ab" give count (2 bytes), fixed (4), text at 6 (4 bytes, size 10),
  // then end 10, offset 6, count 1 and mask 0x03: 17 bytes.
  if (layout.varColumns > 0) {
    append16(row, static_cast<std::uint32_t>(row.size()));  // end of the variable data
    for (auto it = varOffsets.rbegin(); it != varOffsets.rend(); ++it) append16(row, *it);
    append16(row, static_cast<std::uint32_t>(varOffsets.size()));
  }
  row.insert(row.end(), mask.begin(), mask.end());
  return row;
}

// Rows packed onto data pages from the end of each page, as the format keeps them.
std::vector<Page> dataPages(const std::vector<std::vector<std::uint8_t>>& rows, std::uint32_t definitionPage,
                            std::uint8_t pageType = 0x01) {
  std::vector<Page> pages;
  std::size_t next = 0;
  // Each pass fills one page, so a table without rows gets no data pages.
  while (next < rows.size()) {
    Page page{};
    std::size_t end = kPage;
    std::size_t count = 0;
    while (next < rows.size()) {
      const std::size_t size = rows[next].size();
      // A row that cannot fit, with its slot, on an empty page would never be placed, so it is
      // refused.
      if (size + 2 > kPage - kDataHeader) throw std::runtime_error("a row is too long for a page");
      // Stops when the row would overlap the offset table grown by its own slot; rows fill
      // downward from the page end.
      if (size + kDataHeader + 2 * (count + 1) > end) break;
      end -= size;
      std::memcpy(page.data() + end, rows[next].data(), size);
      put16(page.data() + kDataHeader + 2 * count, static_cast<std::uint32_t>(end));
      ++count;
      ++next;
    }
    page[0] = pageType;
    page[1] = 0x01;
    // Free space is the gap between the offset table and the lowest row: one 17-byte row leaves
    // 4079 - 14 - 2 = 4063.
    put16(page.data() + 2, static_cast<std::uint32_t>(end - kDataHeader - 2 * count));
    put32(page.data() + 4, definitionPage);
    // WriteJetFile reads this count back to build the usage-map pointers.
    put16(page.data() + 12, static_cast<std::uint32_t>(count));
    pages.push_back(page);
  }
  return pages;
}

// The table definition page: header, one 25-byte block per column, the column names, and the
// end of the (empty) list of variable-column usage maps.
Page definitionPage(const JetTable& table, const Layout& layout, bool system, std::uint32_t usageMap) {
  // A zeroed fixed header; only the fields set below carry values.
  std::vector<std::uint8_t> out(63, 0);
  out[0] = 0x02;
  out[1] = 0x01;
  put32(out.data() + 16, static_cast<std::uint32_t>(table.rows.size()));
  // One byte marks the catalogue's definition differently from a user table's.
  out[40] = system ? 0x53 : 0x4e;
  const auto count = static_cast<std::uint32_t>(table.columns.size());
  // The column count is written twice, with the variable-column count between.
  put16(out.data() + 41, count);
  put16(out.data() + 43, static_cast<std::uint32_t>(layout.varColumns));
  put16(out.data() + 45, count);
  // The same usage-map pointer goes in both slots.
  put32(out.data() + 55, usageMap);
  put32(out.data() + 59, usageMap);
  for (std::uint32_t i = 0; i < count; ++i) {
    const JetColumn& column = table.columns[i];
    std::uint8_t block[25] = {};
    block[0] = typeCode(column.type);
    put16(block + 5, i);
    // The variable index for a Text column, 0 for fixed ones.
    put16(block + 7, layout.varIndex[i] < 0 ? 0 : static_cast<std::uint32_t>(layout.varIndex[i]));
    put16(block + 9, i);
    if (column.type == JetType::Text) put16(block + 11, 0x409);
    block[15] = isVariable(column.type) ? 0x02 : 0x03;
    put16(block + 21, static_cast<std::uint32_t>(layout.fixedOffset[i]));
    // The declared length: 2 bytes per Text character, 1 for Boolean although rows hold none, and
    // the fixed size otherwise.
    const std::size_t length = column.type == JetType::Text ? 2 * static_cast<std::size_t>(column.textLength)
                               : column.type == JetType::Boolean ? 1
                                                                  : fixedSize(column.type);
    put16(block + 23, static_cast<std::uint32_t>(length));
    out.insert(out.end(), block, block + 25);
  }
  for (const auto& column : table.columns) {
    // Each name is its byte length followed by its UTF-16 code units.
    append16(out, static_cast<std::uint32_t>(2 * column.name.size()));
    appendText(out, column.name);
  }
  append16(out, 0xffff);
  if (out.size() > kPage) throw std::runtime_error("the definition of " + table.name.toStdString() + " is too long");
  // The definition's length can only be written once everything has been appended.
  put32(out.data() + 8, static_cast<std::uint32_t>(out.size()));
  Page page{};
  std::memcpy(page.data(), out.data(), out.size());
  put16(page.data() + 2, static_cast<std::uint32_t>(kPage - out.size() - 8));
  return page;
}

// Page 0: the signature and version, then a block written in plain values and masked with rc4 over
// 128 bytes from 0x18, which covers the fields set at 0x3c, 0x3e and 0x6e.
Page databasePage() {
  Page page{};
  page[1] = 0x01;
  std::memcpy(page.data() + 4, "Standard Jet DB", 15);
  put32(page.data() + 0x14, 1);  // Jet 4
  // Plain values of the masked block: code page, no page key, the general sort order.
  put16(page.data() + 0x3c, 1252);
  put32(page.data() + 0x3e, 0);
  put16(page.data() + 0x6e, 0x409);
  const std::uint8_t key[4] = {0xc7, 0xda, 0x39, 0x6b};
  rc4(key, sizeof key, page.data() + 0x18, 128);
  return page;
}

}  // namespace

void WriteJetFile(const std::filesystem::path& path, const std::vector<JetTable>& tables) {
  // Pages: 0 the database, 1.. usage maps (placed last, page numbers known), 2 the catalogue's
  // definition, then each table's definition and data, then the catalogue's data, then the maps.
  struct Placed {
    const JetTable* table;
    Layout layout;
    std::uint32_t definition = 0;
    std::vector<Page> data;
    std::uint32_t firstData = 0;
  };
  // The catalogue's columns; its rows are added once every table has a definition page.
  const JetTable catalogue{"MSysObjects",
                           {{"Id", JetType::Long},
                            {"ParentId", JetType::Long},
                            {"Name", JetType::Text, 128},
                            {"Type", JetType::Integer},
                            {"Flags", JetType::Long},
                            {"LvProp", JetType::Text, 10}},
                           {}};
  std::vector<Placed> placed;
  // Pages 0 to 2 are taken, so the first table's definition is page 3.
  std::uint32_t nextPage = 3;
  for (const auto& table : tables) {
    Placed p{&table, layoutOf(table.columns), 0, {}, 0};
    // Example: a table with one data page, then one with two, gives definitions 3 and 5, data 4
    // and 6 to 7, and catalogue data from 8.
    p.definition = nextPage++;
    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(table.rows.size());
    for (const auto& row : table.rows) rows.push_back(encodeRow(table, p.layout, row));
    p.data = dataPages(rows, p.definition);
    p.firstData = nextPage;
    nextPage += static_cast<std::uint32_t>(p.data.size());
    placed.push_back(std::move(p));
  }
  // The catalogue: one row per table (type 1, a user table).
  JetTable catalogueRows = catalogue;
  for (const auto& p : placed)
    catalogueRows.rows.push_back({static_cast<qlonglong>(p.definition), 0x0f000001LL, p.table->name, 1, 0LL, QVariant()});
  const Layout catalogueLayout = layoutOf(catalogue.columns);
  std::vector<std::vector<std::uint8_t>> encoded;
  for (const auto& row : catalogueRows.rows) encoded.push_back(encodeRow(catalogueRows, catalogueLayout, row));
  const std::vector<Page> catalogueData = dataPages(encoded, kCatalogPage);
  const std::uint32_t catalogueFirst = nextPage;
  nextPage += static_cast<std::uint32_t>(catalogueData.size());

  // Usage maps: a bitmap from page 0 of the pages that hold each table's rows, one row each.
  const std::uint32_t lastDataPage = nextPage;
  // Five zero bytes, then one bit per page from page 0, enough bytes for lastDataPage + 1 bits.
  // With lastDataPage 9 there are 2 bytes, and page 8 sets bit 0 of byte 6.
  auto usageRow = [&](std::uint32_t first, std::size_t count) {
    std::vector<std::uint8_t> map(5 + (lastDataPage + 8) / 8, 0);
    for (std::uint32_t pg = first; pg < first + count; ++pg) map[5 + pg / 8] |= static_cast<std::uint8_t>(1u << (pg % 8));
    return map;
  };
  std::vector<std::vector<std::uint8_t>> maps;
  // The catalogue's map comes first and the tables follow in order, which is what mapPointer[0]
  // and mapPointer[i + 1] rely on.
  maps.push_back(usageRow(catalogueFirst, catalogueData.size()));
  for (const auto& p : placed) maps.push_back(usageRow(p.firstData, p.data.size()));
  // Map rows are packed like table rows, on pages that point to page 0.
  const std::vector<Page> mapPages = dataPages(maps, 0);
  const std::uint32_t mapFirst = nextPage;
  // Each map's page and row, as "page << 8 | row".
  std::vector<std::uint32_t> mapPointer;
  {
    std::size_t index = 0;
    for (std::size_t pg = 0; pg < mapPages.size(); ++pg) {
      // Page 9, row 2 gives the pointer 0x902.
      const std::uint32_t rowsOnPage = mapPages[pg][12] | (mapPages[pg][13] << 8);
      for (std::uint32_t r = 0; r < rowsOnPage; ++r, ++index)
        mapPointer.push_back((mapFirst + static_cast<std::uint32_t>(pg)) << 8 | r);
    }
  }

  // Pages start zeroed; any page not filled below stays empty.
  std::vector<Page> file(mapFirst + mapPages.size());
  file[0] = databasePage();
  file[1][0] = 0x01;  // an empty data page of no table
  file[1][1] = 0x01;
  // The catalogue's definition takes the first map pointer.
  file[kCatalogPage] = definitionPage(catalogueRows, catalogueLayout, true, mapPointer[0]);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    file[p.definition] = definitionPage(*p.table, p.layout, false, mapPointer[i + 1]);
    for (std::size_t d = 0; d < p.data.size(); ++d) file[p.firstData + d] = p.data[d];
  }
  for (std::size_t d = 0; d < catalogueData.size(); ++d) file[catalogueFirst + d] = catalogueData[d];
  for (std::size_t d = 0; d < mapPages.size(); ++d) file[mapFirst + d] = mapPages[d];

  // A failed open or write shows in the stream state, which is checked once the stream is closed.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& page : file) out.write(reinterpret_cast<const char*>(page.data()), kPage);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quorvan::test
