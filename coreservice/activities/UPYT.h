#pragma once

#include <string>
#include <string_view>

namespace quorvan::core {

// The first letters of the Mandarin readings of a GBK text, for the seats' song search: printable
// ASCII other than the blank (33..126) is kept, an ideograph from U+4E00 to U+9FA4 becomes its
// letter ("U" where no reading is known), everything else is dropped. 中国 gives "ZG".
std::string GetPyInitials(std::string_view gbkText);

}  // namespace quorvan::core
