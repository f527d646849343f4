/*
 * Moves settings-file writes of the volumes and the automatic-music switch onto a tick thread.
 * Queue and QueueAutoMusic overwrite the latest waiting value under m_lock and wake the worker
 * only if nothing was waiting. writeWaiting swaps both waiting values out under the lock, then
 * calls the write callbacks outside it, skipping any value equal to the one last known written. A
 * failed write forgets the known value and reports through a rate-limited callback. While the
 * thread is not running, the Queue calls write at once on the caller's thread.
 */
#include "coreservice/voice/TVolumeFileWriter.h"

#include "common/UPublic.h"

namespace quorvan::core {

// m_written starts empty, so the first volumes queued are always written even if the file holds
// them; only the switch can start as known.
TVolumeFileWriter::TVolumeFileWriter(WriteFn write, WriteAutoMusicFn writeAutoMusic, FailedFn failed,
                                     std::optional<bool> autoMusicInFile)
    : m_write(std::move(write)),
      m_writeAutoMusic(std::move(writeAutoMusic)),
      m_failed(std::move(failed)),
      m_writtenAutoMusic(autoMusicInFile) {}

TVolumeFileWriter::~TVolumeFileWriter() { Stop(); }

void TVolumeFileWriter::Start() {
  // The worker only writes when woken; its tick is the idle poll.
  m_thread.Start(TTickThread::kIdlePollMs, [this] { writeWaiting(); });
}

void TVolumeFileWriter::Stop() {
  m_thread.Stop();
  // Runs after the thread has ended, so values queued after its last tick are still written and
  // only one writer ever runs.
  writeWaiting();
}

void TVolumeFileWriter::Queue(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music) {
  bool wasWaiting = false;
  {
    std::lock_guard guard(m_lock);
    // Both kinds count, since one writeWaiting takes both: a switch queued while volumes wait does
    // not wake the worker again.
    wasWaiting = m_waiting.has_value() || m_waitingAutoMusic.has_value();
    m_waiting = Volumes{call, broadcast, music};
  }
  wake(wasWaiting);
}

void TVolumeFileWriter::QueueAutoMusic(bool autoMusic) {
  bool wasWaiting = false;
  {
    std::lock_guard guard(m_lock);
    wasWaiting = m_waiting.has_value() || m_waitingAutoMusic.has_value();
    m_waitingAutoMusic = autoMusic;
  }
  wake(wasWaiting);
}

void TVolumeFileWriter::wake(bool wasWaiting) {
  // Before Start or after Stop there is no worker, so the write happens synchronously here.
  if (!m_thread.IsRunning()) {
    writeWaiting();
    return;
  }
  // Values already waiting are taken with these by the write that is due anyway.
  if (!wasWaiting) m_thread.Wake();
}

int TVolumeFileWriter::Writes() const {
  std::lock_guard guard(m_lock);
  return m_writes;
}

void TVolumeFileWriter::writeWaiting() {
  std::optional<Volumes> volumes;
  std::optional<bool> autoMusic;
  {
    std::lock_guard guard(m_lock);
    volumes.swap(m_waiting);
    autoMusic.swap(m_waitingAutoMusic);
  }
  int writes = 0;
  // An empty m_written compares unequal to any volumes, so after a failure the next queued volumes
  // are written even if they repeat.
  if (volumes && volumes != m_written) {
    ++writes;
    // An empty callback counts as success: the value is recorded as written and no file is
    // touched.
    if (!m_write || m_write(volumes->call, volumes->broadcast, volumes->music)) {
      m_written = volumes;
    } else {
      // Unknown now: the next change is written whatever it is.
      m_written.reset();
      failed(kVolumesSource, "the volumes could not be written to the settings file");
    }
  }
  if (autoMusic && autoMusic != m_writtenAutoMusic) {
    ++writes;
    if (!m_writeAutoMusic || m_writeAutoMusic(*autoMusic)) {
      m_writtenAutoMusic = autoMusic;
    } else {
      m_writtenAutoMusic.reset();
      failed(kAutoMusicSource, "the automatic-music switch could not be written to the settings file");
    }
  }
  // Writes() reads the counter from other threads, so it is added under the lock; it is raised
  // before each callback, so failed attempts count too.
  std::lock_guard guard(m_lock);
  m_writes += writes;
}

void TVolumeFileWriter::failed(const char* source, const std::string& line) {
  std::uint64_t suppressed = 0;
  // Only lines the rate limit lets through reach m_failed, each followed by the count of
  // suppressed lines from NotLoggedSuffix.
  if (m_failed && m_failedLog.Hit(suppressed)) m_failed(source, line + common::NotLoggedSuffix(suppressed));
}

}  // namespace quorvan::core
