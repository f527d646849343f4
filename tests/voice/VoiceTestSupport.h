#pragma once

#include "support/PacketRecorder.h"
#include "support/RawSocket.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvan::test {

// A canonical PCM wave (44-byte header): 8 kHz, mono, 16 bit, so 16,000 bytes a second.
inline constexpr int kWaveBytesPerSecond = 16000;
std::string waveBytes(std::size_t dataBytes, std::uint32_t sampleRate = 8000, std::uint16_t channels = 1);
void writeWave(const std::filesystem::path& file, std::size_t dataBytes);
// A wave of the given length in milliseconds.
void writeWaveMs(const std::filesystem::path& file, int ms);
// An mp3 song of the given length, made with sox and lame; false when they fail.
bool writeMp3(const std::filesystem::path& file, double seconds);

// One record of the queue file TtsSaveList.tsl (volume 100, no requester).
struct QueueFileEntry {
  QueueFileEntry(std::string id, int priority, int playType, std::string playInfo, int status = 0)
      : id(std::move(id)), priority(priority), playType(playType), playInfo(std::move(playInfo)), status(status) {}
  std::string id;
  int priority;
  int playType;
  std::string playInfo;
  int status;
};
// Writes the queue file as the program's first layout has it (magic, version 1, the records),
// whatever the records hold: what an earlier build may have left behind.
void writeQueueFile(const std::filesystem::path& file, const std::vector<QueueFileEntry>& entries);

// The core service's end of a link to the voice program: connects to it, frames what the voice
// program sends with the core's table and records it.
class VoiceLinkClient {
 public:
  VoiceLinkClient();
  ~VoiceLinkClient();
  // From fromIp (a loopback address) when given.
  bool connect(int port, const char* fromIp = nullptr);
  bool send(const std::string& bytes);
  void close();
  PacketRecorder& received() { return m_received; }

 private:
  PacketRecorder m_received;
  RawSocket m_socket;
  std::thread m_reader;
  std::atomic<bool> m_stop{false};
};

// Sends bytes from another thread, again and again until forMs have passed (once with 0),
// while this one serves the event loop, which reads the program's output: a program that writes
// much of it while it reads the flood is not held. Returns how often they were sent whole.
std::size_t sendServingEvents(VoiceLinkClient& client, const std::string& bytes, int forMs = 0);

// Copies the built converter into <programFolder>/Converter, where the voice program looks.
bool installConverter(const std::filesystem::path& programFolder);

// Installs a converter that waits while converterHoldFile(programFolder) exists (a few seconds at
// most) before it converts as the built one does, running under the converter's path throughout.
bool installHeldConverter(const std::filesystem::path& programFolder);
std::filesystem::path converterHoldFile(const std::filesystem::path& programFolder);

}  // namespace quorvan::test
