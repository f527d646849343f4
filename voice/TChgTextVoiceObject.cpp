/*
 * Runs one worker thread that takes queued texts one at a time, has the outside converter write
 * each text's speech file, and hands the outcome to OnChgOver on the main thread. AddChg feeds the
 * job deque, and Stop wakes the worker. m_lock guards both the deque and m_stop, and the same
 * condition variable serves as the worker's sleep and as its stop signal.
 */
#include "voice/TChgTextVoiceObject.h"

#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "voice/VoicePaths.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace quorvan::voice {

TChgTextVoiceObject::TChgTextVoiceObject(platform::MainThread& main, std::filesystem::path programFolder)
    : m_main(main), m_folder(std::move(programFolder)) {}

// Stop comes first so that the worker's sleeps return at once. The worker sets m_finished on every
// way out of run, and that ends serveUntil.
TChgTextVoiceObject::~TChgTextVoiceObject() {
  Stop();
  if (m_thread.joinable()) {
    // The worker may be waiting for the main thread to take its report.
    m_main.serveUntil([this] { return m_finished.load(); });
    m_thread.join();
  }
}

void TChgTextVoiceObject::Start() {
  // A second Start while the worker exists does nothing.
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { run(); });
}

bool TChgTextVoiceObject::AddChg(const std::string& id, const std::string& text, const std::string& userInfo) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The job is refused, and nothing is queued, once kMaxJobs are waiting.
  if (m_jobs.size() >= kMaxJobs) return false;
  m_jobs.push_back(TChgInfo{id, text, userInfo});
  return true;
}

void TChgTextVoiceObject::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
}

// Sleeps one kPassSleepMs step, or less if Stop comes. Returns false once stopping.
bool TChgTextVoiceObject::sleepStep() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_wake.wait_for(guard, std::chrono::milliseconds(kPassSleepMs), [this] { return m_stop; });
  return !m_stop;
}

std::filesystem::path TChgTextVoiceObject::ConverterPath() const {
  return m_folder / kConverterFolder / kConverterName;
}

bool TChgTextVoiceObject::IsConverterRunning() const { return platform::IsProcessRunning(ConverterPath()); }

bool TChgTextVoiceObject::ConvertText(const std::string& text) {
  const auto file = SpeechFileOf(m_folder, text);
  std::error_code ec;
  // A speech file already there means the text was converted before, so no converter is started.
  if (std::filesystem::exists(file, ec)) return true;
  // One argument, no shell: a text that starts with "-" or holds quotes stays text.
  platform::SpawnOptions options;
  options.quiet = true;
  if (platform::SpawnDetached(ConverterPath(), {text}, options) <= 0) return false;
  // The first five steps (about 0.5 s) give the converter time to start before it is looked for.
  // The 80 checks that follow add up to about 8 s more.
  for (int i = 0; i < kFirstWaitSteps; ++i)
    if (!sleepStep()) break;
  for (int i = 0; i < kCheckSteps; ++i) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_stop) return false;
    }
    // A converter that ended without writing the file has failed.
    if (!IsConverterRunning()) return std::filesystem::exists(file, ec);
    sleepStep();
  }
  // The converter was still running after every check, so the job counts as failed.
  return false;
}

void TChgTextVoiceObject::run() {
  // The guard sets m_finished on return and on an exception leaving the loop alike.
  struct Finished {
    std::atomic<bool>& flag;
    ~Finished() { flag = true; }
  } finished{m_finished};
  for (;;) {
    // Every pass sleeps first, so a full deque is drained at one job per 100 ms or slower.
    if (!sleepStep()) return;
    try {
      TChgInfo job;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_jobs.empty()) continue;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      const bool result = ConvertText(job.Text);
      m_main.synchronize([&] {
        if (OnChgOver) OnChgOver(job.ID, result, job.UserInfo, job.Text);
      });
    } catch (const std::exception&) {
      // A failed pass loses only its own job.
    }
  }
}

}  // namespace quorvan::voice
