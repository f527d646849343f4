#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::voice {

// One conversion job.
struct TChgInfo {
  std::string ID;
  std::string Text;
  std::string UserInfo;
};

// Turns texts into speech files through the outside converter (Converter/Phonarch), one job at
// a time on a worker thread, and reports each outcome on the main thread. A text whose file
// CustomVoice/<MD5>.wav exists is reported at once; otherwise the converter is started with the
// text as its one argument (never through a shell) and watched for up to about 8.5 seconds.
// The result is true when the converter ended in time and the file is there.
class TChgTextVoiceObject {
 public:
  using ChgOverFn = std::function<void(const std::string& id, bool result, const std::string& userInfo,
                                       const std::string& text)>;
  static constexpr int kPassSleepMs = 100;
  static constexpr int kFirstWaitSteps = 5;
  static constexpr int kCheckSteps = 80;
  // Jobs that may wait; a conversion takes seconds, so more is a peer gone wrong.
  static constexpr std::size_t kMaxJobs = 500;

  TChgTextVoiceObject(platform::MainThread& main, std::filesystem::path programFolder);
  ~TChgTextVoiceObject();
  TChgTextVoiceObject(const TChgTextVoiceObject&) = delete;
  TChgTextVoiceObject& operator=(const TChgTextVoiceObject&) = delete;

  void Start();
  // False (the job dropped) when kMaxJobs are waiting.
  bool AddChg(const std::string& id, const std::string& text, const std::string& userInfo);
  void Stop();

  // Raised on the main thread after each job; assign before Start.
  ChgOverFn OnChgOver;

  std::filesystem::path ConverterPath() const;
  // True while any process runs the converter's exact executable file.
  bool IsConverterRunning() const;

 private:
  void run();
  bool ConvertText(const std::string& text);
  bool sleepStep();

  platform::MainThread& m_main;
  const std::filesystem::path m_folder;
  std::mutex m_lock;  // guards m_jobs and m_stop
  std::condition_variable m_wake;
  std::deque<TChgInfo> m_jobs;
  bool m_stop = false;
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

}  // namespace quorvan::voice
