#include "coreservice/voice/TVolumeFileWriter.h"

namespace quorvan::core {

TVolumeFileWriter::TVolumeFileWriter(WriteFn write, FailedFn failed)
    : m_write(std::move(write)), m_failed(std::move(failed)) {}

TVolumeFileWriter::~TVolumeFileWriter() { Stop(); }

void TVolumeFileWriter::Start() {
  // The worker only writes when woken; its tick is the idle poll.
  m_thread.Start(TTickThread::kIdlePollMs, [this] { writeWaiting(); });
}

void TVolumeFileWriter::Stop() {
  m_thread.Stop();
  writeWaiting();
}

void TVolumeFileWriter::Queue(std::uint8_t call, std::uint8_t broadcast, std::uint8_t music) {
  bool wasWaiting = false;
  {
    std::lock_guard guard(m_lock);
    wasWaiting = m_hasWaiting;
    m_waiting = Volumes{call, broadcast, music};
    m_hasWaiting = true;
  }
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
  Volumes volumes;
  {
    std::lock_guard guard(m_lock);
    if (!m_hasWaiting) return;
    volumes = m_waiting;
    m_hasWaiting = false;
  }
  const bool written = !m_write || m_write(volumes.call, volumes.broadcast, volumes.music);
  {
    std::lock_guard guard(m_lock);
    ++m_writes;
  }
  if (!written && m_failed) m_failed("the volumes could not be written to the settings file");
}

}  // namespace quorvan::core
