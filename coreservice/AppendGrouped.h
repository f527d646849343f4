#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvan::core {

// Joins packets into texts of at most perText packets each (at least one), appended to list.
// The consoles and the voice program take long lists in such texts.
inline void appendGrouped(const std::vector<std::string>& packets, int perText, std::vector<std::string>& list) {
  const std::size_t group = perText < 1 ? 1 : static_cast<std::size_t>(perText);
  for (std::size_t i = 0; i < packets.size(); i += group) {
    std::string text;
    for (std::size_t k = i; k < packets.size() && k < i + group; ++k) text += packets[k];
    list.push_back(std::move(text));
  }
}

}  // namespace quorvan::core
