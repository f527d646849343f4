#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

namespace quorvan::console {

// The song preview's control strip under the audit list: play or pause, stop, the position
// (following the song, dragged to seek), the time played of the length, and the volume. It
// drives the console's preview player and is disabled while no song is loaded. Main thread.
class TPreviewBar : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewBar(QWidget* parent = nullptr);

  // The player it drives; null unbinds it.
  void SetPlayer(QMediaPlayer* player);

  // "mm:ss / mm:ss" (hours counted into the minutes); an unknown length reads "--:--".
  static QString TimeText(qint64 positionMs, qint64 durationMs);

  QToolButton* PlayPauseButton() const { return m_playPause; }
  QToolButton* StopButton() const { return m_stop; }
  QSlider* PositionSlider() const { return m_position; }
  QSlider* VolumeSlider() const { return m_volume; }
  QLabel* TimeLabel() const { return m_time; }

 private:
  void playPauseClicked();
  void refresh();

  QPointer<QMediaPlayer> m_player;
  QToolButton* m_playPause = nullptr;
  QToolButton* m_stop = nullptr;
  QSlider* m_position = nullptr;
  QSlider* m_volume = nullptr;
  QLabel* m_time = nullptr;
};

}  // namespace quorvan::console
