/*
 * Lays out the preview strip's widgets and wires them both ways. User actions go to the bound
 * QMediaPlayer. The player's state, source, seekability, duration and position signals all lead to
 * refresh, which recomputes each control's enabled state, icon, tooltip and text from the player.
 * SetPlayer first drops the previous player's connections. The player is held through a QPointer,
 * so once it is destroyed it reads as null and the handlers do nothing.
 */
#include "console/songs/TPreviewBar.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

namespace quorvan::console {

namespace {

constexpr int kVolumeWidth = 70;

// Minutes are not wrapped into hours, and the leftover milliseconds are dropped. Example:
// 3,725,400 ms gives 3725 s, shown as "62:05".
QString clock(qint64 ms) {
  const qint64 seconds = ms / 1000;
  return QString("%1:%2").arg(seconds / 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

TPreviewBar::TPreviewBar(QWidget* parent) : QWidget(parent) {
  setObjectName("Pnl_WmpBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  m_playPause = new QToolButton(this);
  m_playPause->setObjectName("But_WmpPlay");
  m_stop = new QToolButton(this);
  m_stop->setObjectName("But_WmpStop");
  m_stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  m_stop->setToolTip(QString::fromUtf8("停止"));
  m_position = new QSlider(Qt::Horizontal, this);
  m_position->setObjectName("Tb_WmpPosition");
  // Reads "00:00 / --:--" until a player reports a length.
  m_time = new QLabel(TimeText(0, 0), this);
  m_time->setObjectName("Lbl_WmpTime");
  auto* speaker = new QLabel(this);
  speaker->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
  m_volume = new QSlider(Qt::Horizontal, this);
  m_volume->setObjectName("Tb_WmpVolume");
  m_volume->setRange(0, 100);
  m_volume->setFixedWidth(kVolumeWidth);
  m_volume->setToolTip(QString::fromUtf8("音量"));
  row->addWidget(m_playPause);
  row->addWidget(m_stop);
  row->addWidget(m_position, 1);
  row->addWidget(m_time);
  row->addWidget(speaker);
  row->addWidget(m_volume);

  connect(m_playPause, &QToolButton::clicked, this, &TPreviewBar::playPauseClicked);
  connect(m_stop, &QToolButton::clicked, this, [this] {
    if (m_player) m_player->stop();
  });
  // Seeks where the slider is let go (and at each step of the keyboard or a page click), not
  // at every pixel of a drag.
  connect(m_position, &QSlider::sliderReleased, this, [this] {
    if (m_player) m_player->setPosition(m_position->value());
  });
  connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
    // Single SliderMove steps come from dragging and are left to sliderReleased. sliderPosition is
    // read because actionTriggered fires before the new position reaches value.
    if (!m_player || action == QAbstractSlider::SliderMove) return;
    m_player->setPosition(m_position->sliderPosition());
  });
  connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
    // Maps 0..100 onto the output's 0.0..1.0; with no player or no audio output, moving the slider
    // has no effect.
    if (m_player && m_player->audioOutput()) m_player->audioOutput()->setVolume(value / 100.0f);
  });
  // Applies the no-player state, so every control but the volume slider starts out disabled.
  SetPlayer(nullptr);
}

void TPreviewBar::SetPlayer(QMediaPlayer* player) {
  // Drops every connection from the old player to this bar, including the five made below when it
  // was bound.
  if (m_player) disconnect(m_player, nullptr, this, nullptr);
  m_player = player;
  if (player) {
    connect(player, &QMediaPlayer::playbackStateChanged, this, &TPreviewBar::refresh);
    connect(player, &QMediaPlayer::sourceChanged, this, &TPreviewBar::refresh);
    connect(player, &QMediaPlayer::seekableChanged, this, &TPreviewBar::refresh);
    connect(player, &QMediaPlayer::durationChanged, this, &TPreviewBar::refresh);
    connect(player, &QMediaPlayer::positionChanged, this, &TPreviewBar::refresh);
    if (QAudioOutput* output = player->audioOutput()) {
      // Blocked so that copying the player's volume in (0.35 becomes 35) does not write it back to
      // the output through valueChanged.
      const QSignalBlocker quiet(m_volume);
      m_volume->setValue(qRound(output->volume() * 100));
    }
  }
  refresh();
}

void TPreviewBar::playPauseClicked() {
  if (!m_player) return;
  if (m_player->playbackState() == QMediaPlayer::PlayingState) m_player->pause();
  else m_player->play();
}

void TPreviewBar::refresh() {
  // An empty source counts as nothing loaded. That disables play/pause, stop and seeking, and the
  // time reads "00:00 / --:--".
  const bool loaded = m_player && !m_player->source().isEmpty();
  const bool playing = loaded && m_player->playbackState() == QMediaPlayer::PlayingState;
  m_playPause->setEnabled(loaded);
  m_playPause->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  m_playPause->setToolTip(playing ? QString::fromUtf8("暂停") : QString::fromUtf8("播放"));
  m_stop->setEnabled(loaded && m_player->playbackState() != QMediaPlayer::StoppedState);
  m_volume->setEnabled(m_player && m_player->audioOutput());
  const qint64 duration = loaded ? m_player->duration() : 0;
  const qint64 position = loaded ? m_player->position() : 0;
  // Seeking also needs a seekable source with a positive length; an unknown length keeps the
  // slider disabled.
  m_position->setEnabled(loaded && m_player->isSeekable() && duration > 0);
  // A slider held by the mouse is left where the user has it.
  if (!m_position->isSliderDown()) {
    // Signals are blocked while the slider follows the player, so these programmatic range and
    // value changes reach no listener.
    const QSignalBlocker quiet(m_position);
    m_position->setRange(0, static_cast<int>(duration));
    m_position->setValue(static_cast<int>(position));
  }
  m_time->setText(TimeText(position, duration));
}

QString TPreviewBar::TimeText(qint64 positionMs, qint64 durationMs) {
  // A zero or negative length is shown as unknown.
  return clock(positionMs) + " / " + (durationMs > 0 ? clock(durationMs) : QString("--:--"));
}

}  // namespace quorvan::console
