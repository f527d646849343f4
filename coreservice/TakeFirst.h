#pragma once

#include <mutex>
#include <utility>

namespace quorvan::core {

// Moves the front of a queue that lock guards into out; false when the queue is empty. The
// lists of the core service hand work over to their workers this way.
template <typename Queue, typename Value>
bool takeFirst(std::mutex& lock, Queue& queue, Value& out) {
  std::lock_guard guard(lock);
  if (queue.empty()) return false;
  out = std::move(queue.front());
  queue.pop_front();
  return true;
}

}  // namespace quorvan::core
