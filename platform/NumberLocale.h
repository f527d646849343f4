#pragma once

namespace quorvan::platform {

// Stands in for Windows' fixed decimal point in the programs' number formatting: switches the
// process's number formatting and reading (printf, strtod, stod) to the C locale whatever LANG
// says, since sale amounts, hand-over money and JSON numbers are wire data. Qt's application
// object adopts LANG when it is built, so each main() calls this right after creating it; texts,
// dates and character classes keep following LANG. Never fails (the C locale always exists).
void UseCNumberLocale();

}  // namespace quorvan::platform
