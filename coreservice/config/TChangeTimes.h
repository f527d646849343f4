#pragma once

#include <cstdint>

namespace quorvan::core {

// The change stamps of the web action getConfigTime, in the web service's order. A worker
// that mirrors web data fetches again when its stamp differs from the one it handled last
// and is not 0.
struct TChangeTimes {
  std::int32_t config_time = 0;
  std::int32_t task_time = 0;
  std::int32_t movie_time = 0;
  std::int32_t goods_time = 0;
  std::int32_t activity_time = 0;
  std::int32_t computer_time = 0;
  std::int32_t hardware_time = 0;
  std::int32_t temperature_time = 0;
  std::int32_t message_time = 0;
  std::int32_t sys_time = 0;
  std::int32_t notice_time = 0;
  std::int32_t tsnotice_time = 0;
  std::int32_t quizzes_time = 0;
  std::int32_t letter_time = 0;
  std::int32_t win_time = 0;
  std::int32_t image_time = 0;
  std::int32_t lw_time = 0;
  std::int32_t lw_voice = 0;

  bool operator==(const TChangeTimes&) const = default;
};

}  // namespace quorvan::core
