#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvan::voice {

// Whether the sound server (PulseAudio, or PipeWire's PulseAudio service) can be reached the way
// the players reach it: a PulseAudio sink of GStreamer is opened and closed again. Without a
// server the players' automatic sink falls back to a sink nobody hears, and every announcement
// would still count as played; the window says so instead.
//
// A server that is there but does not answer (stopped, or hung) holds the probe for as long as it
// does not answer, so the probe runs on a thread of its own and the main thread only hears of
// its result. A probe held past kAnswerLimitMs is reported as no answer; the thread is left to
// end with the server's answer (or with the program) and the real result follows then.
//
// Probes are numbered. A check asked for while a probe runs is answered by the next one, begun
// once that ends: the running one may have had its answer before the server stopped answering.
class TSoundServer : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAnswerLimitMs = 1500;
  static constexpr const char* kNoAnswer = "the sound server does not answer";

  explicit TSoundServer(QObject* parent = nullptr);
  ~TSoundServer() override;

  // Starts a probe, or asks for another after the one that runs. Returns the number of the probe
  // that answers this check: answered() with that number or a higher one. Main thread.
  std::uint64_t Check();
  bool Probing() const { return m_probing; }

  // The probe itself: true when a sound server answered. Otherwise false, and why (when asked)
  // says what failed. Blocks for as long as a server that accepted the connection does not answer.
  static bool Reachable(std::string* why = nullptr);

 signals:
  // reachable false: why says what failed (kNoAnswer while a probe is held). probe: the checks
  // answered are those Check() gave a number up to it (a probe held past the limit answers all).
  void answered(bool reachable, const QString& why, std::uint64_t probe);

 private:
  struct Guard;
  void startProbe();
  // The probe whose answer settles every check made so far: the next one once a check came during
  // the running one.
  std::uint64_t answeringProbe() const { return m_askedAgain ? m_probe + 1 : m_probe; }
  void probeEnded(bool reachable, const std::string& why);

  std::shared_ptr<Guard> m_guard;
  QTimer m_limit;
  bool m_probing = false;
  std::uint64_t m_probe = 0;  // the number of the running or last probe
  bool m_askedAgain = false;  // a check came while the running probe was under way
};

}  // namespace quorvan::voice
