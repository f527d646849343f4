#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::standin {

// How each web action travels and which parameter names it may carry, in request order. The
// parameter text joins name=value with "," and escapes nothing, so a value may itself hold ","
// or "="; only the known names of the action tell where the next parameter starts.
class TWebActionKeys {
 public:
  enum class Form { Get, GetNoParams, Post, TimedGet, Unknown };

  static Form FormOf(std::string_view action);
  static const std::vector<std::string>& KeysOf(std::string_view action);
  // Splits a parameter text by the action's names. A text that does not start with a known
  // name gives false and no pairs.
  static bool Split(std::string_view action, std::string_view text,
                    std::vector<std::pair<std::string, std::string>>& params);
};

}  // namespace quorvan::standin
