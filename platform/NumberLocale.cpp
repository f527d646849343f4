#include "platform/NumberLocale.h"

#include <clocale>

namespace quorvan::platform {

// The C++ global locale stays the classic one (nothing here sets it), so streams already write
// numbers with a decimal point; only the C library's number category follows LANG.
void UseCNumberLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace quorvan::platform
