#pragma once

#include <QObject>

#include <memory>
#include <string>

class QAudioOutput;
class QMediaPlayer;

namespace quorvan::voice {

// One media player as the announcement player drives it: a file path or web address, play,
// pause, close, position, volume, play count, and the play state in the numbers the player's
// rules are written in. Over Qt Multimedia (GStreamer); without a sound card GStreamer plays to
// its fallback sink in real time, so ends and positions are real. Main thread only.
class TMediaPlayer : public QObject {
  Q_OBJECT
 public:
  enum PlayStateValue { Undefined = 0, Stopped = 1, Paused = 2, Playing = 3, Buffering = 6, Ready = 10 };

  explicit TMediaPlayer(QObject* parent = nullptr);
  ~TMediaPlayer() override;

  // A local path, or an address with a scheme ("http://..."); empty closes.
  void SetUrl(const std::string& url);
  const std::string& Url() const { return m_url; }
  int PlayState() const;
  // Undefined, stopped or ready: nothing is sounding any more.
  bool Finished() const;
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
  void applyPendingSeek();

  std::unique_ptr<QMediaPlayer> m_player;
  std::unique_ptr<QAudioOutput> m_output;
  std::string m_url;
  int m_volume = 100;
  qint64 m_pendingSeekMs = -1;
};

}  // namespace quorvan::voice
