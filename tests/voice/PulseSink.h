#pragma once

#include "support/TempDir.h"

#include <QProcess>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::test {

// A private PulseAudio server for one test: its own runtime folder and socket, one null sink
// ("rec") that everything plays to, and a recorder on that sink's monitor. Clients of this
// process and its children find it through PULSE_SERVER, which start() sets.
class PulseSink {
 public:
  struct Sound {
    double startS = 0;
    double lengthS = 0;
  };

  PulseSink() = default;
  ~PulseSink();
  PulseSink(const PulseSink&) = delete;
  PulseSink& operator=(const PulseSink&) = delete;

  static constexpr int kDefaultRecordRate = 8000;

  // Starts the server and the recorder (mono, recordRate samples a second); false (with output()
  // saying why) when either fails.
  bool start(int recordRate = kDefaultRecordRate);
  // Stops the recorder and reads what it took: each stretch of sound, gaps under 150 ms joined.
  std::vector<Sound> stopRecording();
  // The recording, once stopped.
  std::filesystem::path recording() const { return m_dir.path() / "rec.wav"; }
  void stop();
  // Freezes the server (SIGSTOP to its own process), as a hung server: clients' connections are
  // taken by the kernel and never answered. resume() lets it go on; stop() resumes it first.
  bool hold();
  bool resume();
  // The most audio the server holds queued for one of the named program's sounding streams, in
  // seconds (0 when none sounds): what it plays on from while the program is held up.
  double queuedSeconds(const std::string& application) const;
  // The named program's streams the server lists, sounding or paused (corked); -1 when it cannot
  // be asked.
  int streams(const std::string& application) const;
  std::string output() const { return m_output; }
  std::string serverAddress() const;

 private:
  TempDir m_dir;
  std::unique_ptr<QProcess> m_server;
  std::unique_ptr<QProcess> m_recorder;
  std::string m_output;
  bool m_held = false;
};

// Stretches of sound in a 16-bit PCM wave file (10 ms windows above a small level), gaps shorter
// than joinGapS joined.
std::vector<PulseSink::Sound> soundsInWave(const std::filesystem::path& file, double joinGapS = 0.15);
// Stretches in which a tone of hz sounds (10 ms windows holding it above the same small level),
// whatever else sounds beside it; the file's rate must be well above twice hz.
std::vector<PulseSink::Sound> toneInWave(const std::filesystem::path& file, double hz, double joinGapS = 0.15);
// The length of a PCM wave file from its header, 0 when it is none.
double waveSeconds(const std::filesystem::path& file);
// A 16-bit mono tone of the given length, by default loud enough to tell from silence after
// mixing.
void writeToneMs(const std::filesystem::path& file, int ms, int hz = 440, std::uint32_t sampleRate = 22050,
                 double amplitude = 8000.0);

}  // namespace quorvan::test
