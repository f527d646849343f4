#include "platform/SettingsReports.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace quorvan::platform {

namespace {

struct Reports {
  // Guards every member: Report, Attach and Detach write, Report and Attach read.
  std::mutex lock;
  std::condition_variable idle;
  std::shared_ptr<SettingsReports::Sink> sink;
  std::deque<std::string> kept;
  std::size_t lost = 0;
  int handing = 0;  // hand-overs under way outside the lock
};

Reports& reports() {
  static Reports instance;
  return instance;
}

// Calls the sink outside the lock (the log takes its own), counted so that Detach can wait.
void handOver(Reports& r, const std::shared_ptr<SettingsReports::Sink>& sink, const std::string& line) {
  try {
    (*sink)(line);
  } catch (...) {
  }
  std::lock_guard<std::mutex> guard(r.lock);
  if (--r.handing == 0) r.idle.notify_all();
}

}  // namespace

void SettingsReports::Report(const std::string& line) {
  Reports& r = reports();
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.sink) {
      if (r.kept.size() < kMaxKept) r.kept.push_back(line);
      else ++r.lost;
      return;
    }
    sink = r.sink;
    ++r.handing;
  }
  handOver(r, sink, line);
}

bool SettingsReports::Attach(Sink sink) {
  Reports& r = reports();
  auto shared = std::make_shared<Sink>(std::move(sink));
  std::deque<std::string> kept;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.sink) return false;
    r.sink = shared;
    kept.swap(r.kept);
    if (r.lost > 0) kept.push_back(std::to_string(r.lost) + " more settings lines before the log was open are not kept");
    r.lost = 0;
    r.handing += static_cast<int>(kept.size());
  }
  for (const auto& line : kept) handOver(r, shared, line);
  return true;
}

void SettingsReports::Detach() {
  Reports& r = reports();
  std::unique_lock<std::mutex> guard(r.lock);
  r.sink.reset();
  r.idle.wait(guard, [&r] { return r.handing == 0; });
}

}  // namespace quorvan::platform
