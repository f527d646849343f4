#pragma once

#include <string>
#include <vector>

namespace quorvan::test {

// Reads each text (one JSON document, no line break in it) with Python's json module, as strict
// as the web's readers: no bare decimal point, no NaN or Infinity, nothing after the value. For
// each text the answer is Python's ascii() of expression evaluated with the document as `value`
// ("value['data']['rebate']"), or "not JSON: " and the reader's complaint. Empty when Python
// could not be run.
std::vector<std::string> StrictJsonRead(const std::vector<std::string>& texts, const std::string& expression);

}  // namespace quorvan::test
