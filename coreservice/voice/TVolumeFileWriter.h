#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quorvan::core {

// Writes the volumes a console or the voice program set to the settings file, off the main
// thread: each change is kept as the latest values and a worker writes them in one write; a burst
// of changes while a write runs ends in one more write of the last values. A synced write takes
// milliseconds, and one a packet on the main thread let a console flooding volume packets hold up
// every seat.
// Threads: Start, Stop and Queue on the owner's (main) thread; the writes run on its own thread
// between Start and Stop, and on the owner's outside them (Stop writes what is still waiting),
// so two writes never run at once. Owned by the window.
class TVolumeFileWriter {
 public:
  // write: the three keys in one write, false when the file could not be written.
  using WriteFn = std::function<bool(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music)>;
  using FailedFn = std::function<void(const std::string& line)>;

  TVolumeFileWriter(WriteFn write, FailedFn failed);
  ~TVolumeFileWriter();
  TVolumeFileWriter(const TVolumeFileWriter&) = delete;
  TVolumeFileWriter& operator=(const TVolumeFileWriter&) = delete;

  void Start();
  // Ends the worker, then writes the values still waiting.
  void Stop();
  void Queue(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music);
  // Writes done so far (one per change written, not one per change queued).
  int Writes() const;

 private:
  struct Volumes {
    std::uint8_t call = 0;
    std::uint8_t broadcast = 0;
    std::uint8_t music = 0;
  };
  // Writes the waiting values, if any.
  void writeWaiting();

  WriteFn m_write;
  FailedFn m_failed;
  // Guards m_waiting, m_hasWaiting and m_writes: Queue sets the values, the writer takes them.
  mutable std::mutex m_lock;
  Volumes m_waiting;
  bool m_hasWaiting = false;
  int m_writes = 0;
  TTickThread m_thread;
};

}  // namespace quorvan::core
