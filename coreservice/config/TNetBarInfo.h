#pragma once

#include <cstdint>
#include <string>

namespace quorvan::core {

// The cafe account of the last successful log-in to the web service. Workers pass netbar_id
// and db_name to their web actions. Texts are UTF-8.
struct TNetBarInfo {
  std::int32_t netbar_id = 0;
  std::string username;
  std::string netbar_name;
  std::string area;
  std::string db_name;
  std::string pre_username;
  std::string netbar_type;
  std::string netbar_time;

  bool operator==(const TNetBarInfo&) const = default;
};

}  // namespace quorvan::core
