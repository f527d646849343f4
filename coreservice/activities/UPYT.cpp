/*
 * Converts the GBK text to UTF-8 and walks its UTF-16 units. Printable ASCII is kept, and each
 * ideograph in range becomes one letter from a table indexed by its offset from U+4E00.
 */
#include "coreservice/activities/UPYT.h"

#include "platform/TextCodec.h"

#include <QString>

namespace quorvan::core {

namespace pinyin_detail {
extern const char kInitials[20903];
}

std::string GetPyInitials(std::string_view gbkText) {
  std::string result;
  const std::string utf8 = platform::GbkToUtf8(gbkText);
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  for (const QChar unit : text) {
    const char16_t u = unit.unicode();
    if (u >= 33 && u <= 126) {
      result.push_back(static_cast<char>(u));
    } else if (u >= 0x4E00 && u <= 0x9FA4) {
      result.push_back(pinyin_detail::kInitials[u - 0x4E00]);
    }
  }
  return result;
}

}  // namespace quorvan::core
