#pragma once

#include "common/TRateLimit.h"
#include "coreservice/web/TTickThread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quorvan::core {

// Writes what a console or the voice program changes in the settings file, off the main thread:
// the volumes and the automatic-music switch. Each change is kept as the latest value of its kind
// and a worker writes it; a burst of changes while a write runs ends in one more write of the last
// values, and a value the file holds already (as far as this writer wrote it) is not written
// again. A synced write takes milliseconds, and one a packet on the main thread let a console
// flooding these packets hold up every seat.
// Threads: Start, Stop and the Queue calls on the owner's (main) thread; the writes run on its own
// thread between Start and Stop, and on the owner's outside them (Stop writes what is still
// waiting), so two writes never run at once. Owned by the window.
class TVolumeFileWriter {
 public:
  // write: the three keys in one write, false when the file could not be written.
  using WriteFn = std::function<bool(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music)>;
  // writeAutoMusic: the switch's key, false when the file could not be written.
  using WriteAutoMusicFn = std::function<bool(bool autoMusic)>;
  using FailedFn = std::function<void(const char* source, const std::string& line)>;

  static constexpr const char* kVolumesSource = "TFrm_VexoServer.SetVolumes";
  static constexpr const char* kAutoMusicSource = "TFrm_VexoServer.SetAutoMusic";

  // autoMusicInFile: the switch as the file held it at start-up, so that setting it again writes
  // nothing.
  TVolumeFileWriter(WriteFn write, WriteAutoMusicFn writeAutoMusic, FailedFn failed,
                    std::optional<bool> autoMusicInFile = std::nullopt);
  ~TVolumeFileWriter();
  TVolumeFileWriter(const TVolumeFileWriter&) = delete;
  TVolumeFileWriter& operator=(const TVolumeFileWriter&) = delete;

  void Start();
  // Ends the worker, then writes the values still waiting.
  void Stop();
  void Queue(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music);
  void QueueAutoMusic(bool autoMusic);
  // Writes done so far, of either kind (one per change written, not one per change queued).
  int Writes() const;

 private:
  struct Volumes {
    std::uint8_t call = 0;
    std::uint8_t broadcast = 0;
    std::uint8_t music = 0;
    bool operator==(const Volumes&) const = default;
  };
  // Marks a value as waiting and wakes the worker unless a write is due anyway.
  void wake(bool wasWaiting);
  // Writes the waiting values, if any.
  void writeWaiting();
  void failed(const char* source, const std::string& line);

  WriteFn m_write;
  WriteAutoMusicFn m_writeAutoMusic;
  FailedFn m_failed;
  // Guards the waiting values and m_writes: the Queue calls set them, the writer takes them.
  mutable std::mutex m_lock;
  std::optional<Volumes> m_waiting;
  std::optional<bool> m_waitingAutoMusic;
  int m_writes = 0;
  // What the file holds as far as this writer knows; the writer's own thread only (or the
  // owner's once it has ended).
  std::optional<Volumes> m_written;
  std::optional<bool> m_writtenAutoMusic;
  // A file that cannot be written fails every write of a flood: a few lines a second, then a count.
  static constexpr int kFailedLinesPerSecond = 5;
  common::TRateLimit m_failedLog{std::chrono::seconds(1), kFailedLinesPerSecond};
  TTickThread m_thread;
};

}  // namespace quorvan::core
