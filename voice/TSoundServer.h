#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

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
class TSoundServer : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAnswerLimitMs = 1500;
  static constexpr const char* kNoAnswer = "the sound server does not answer";

  explicit TSoundServer(QObject* parent = nullptr);
  ~TSoundServer() override;

  // Starts a probe unless one runs; its result comes as answered(). Main thread.
  void Check();
  bool Probing() const { return m_probing; }

  // The probe itself: true when a sound server answered. Otherwise false, and why (when asked)
  // says what failed. Blocks for as long as a server that accepted the connection does not answer.
  static bool Reachable(std::string* why = nullptr);

 signals:
  // reachable false: why says what failed (kNoAnswer while a probe is held).
  void answered(bool reachable, const QString& why);

 private:
  struct Guard;
  void probeEnded(bool reachable, const std::string& why);

  std::shared_ptr<Guard> m_guard;
  QTimer m_limit;
  bool m_probing = false;
};

}  // namespace quorvan::voice
