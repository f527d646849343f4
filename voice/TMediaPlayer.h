#pragma once

#include <QObject>

#include <memory>
#include <string>

class QAudioOutput;
class QMediaPlayer;

namespace quorvan::voice {

// One media player as the announcement player drives it: a file path or web address, play,
// pause, close, position, volume, play count, and the play state in the numbers the player's
// rules are written in. Over Qt Multimedia (GStreamer). Main thread only.
//
// How the Qt player is driven matters on a real sound server. Playing before the media has
// prerolled lets the audio sink join a pipeline whose clock already runs, and the sink then
// skips the "late" start (a 3 s file was heard for 1.9 s on PulseAudio). A second play of the
// same source after its end goes through a seek on a drained sink and at times never sounds
// while it reads as finished. So every SetUrl loads the media afresh, Play waits until the
// media is loaded, and the player counts as started only once its position moved or its end
// came from the stream.
class TMediaPlayer : public QObject {
  Q_OBJECT
 public:
  enum PlayStateValue { Undefined = 0, Stopped = 1, Paused = 2, Playing = 3, Buffering = 6, Ready = 10 };

  explicit TMediaPlayer(QObject* parent = nullptr);
  ~TMediaPlayer() override;

  // Whether the media back end could make a player at all.
  bool Available() const;
  // A local path, or an address with a scheme ("http://..."); empty closes.
  void SetUrl(const std::string& url);
  const std::string& Url() const { return m_url; }
  int PlayState() const;
  // Undefined, stopped or ready: nothing is sounding any more.
  bool Finished() const;
  // Since the last play request: sound really went out (the position moved, or the stream ended).
  bool Started() const { return m_started; }
  // The media could not be loaded or played (missing file, no decoder, sink error).
  bool Failed() const { return m_failed; }
  // The media's length in ms, 0 while unknown.
  qint64 DurationMs() const;
  void Play();
  void Pause();
  void Close();
  double Position() const;
  // Seconds; applied once the media is loaded when it is not yet.
  void SetPosition(double seconds);
  void SetVolume(int volume);
  int Volume() const { return m_volume; }
  void SetPlayCount(int count);

 private:
  bool loaded() const;
  void onStatus(int status);
  void onPosition(qint64 ms);
  void startWhenLoaded();

  std::unique_ptr<QMediaPlayer> m_player;
  std::unique_ptr<QAudioOutput> m_output;
  std::string m_url;
  int m_volume = 100;
  qint64 m_pendingSeekMs = -1;
  // A play request waits for the media to load; reset by SetUrl, Pause and the end.
  bool m_wantPlay = false;
  // Position at the play request: movement past it proves sound.
  qint64 m_playFromMs = 0;
  bool m_positionSet = false;
  bool m_started = false;
  bool m_ended = false;
  bool m_failed = false;
};

}  // namespace quorvan::voice
