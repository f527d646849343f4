#include "voice/TMediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace quorvan::voice {

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent), m_player(std::make_unique<QMediaPlayer>()), m_output(std::make_unique<QAudioOutput>()) {
  m_player->setAudioOutput(m_output.get());
  connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) applyPendingSeek();
  });
}

TMediaPlayer::~TMediaPlayer() {
  m_player->stop();
  m_player->setAudioOutput(nullptr);
}

void TMediaPlayer::SetUrl(const std::string& url) {
  m_url = url;
  m_pendingSeekMs = -1;
  if (url.empty()) {
    m_player->stop();
    m_player->setSource(QUrl());
    return;
  }
  const QString text = QString::fromStdString(url);
  QUrl source = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
  m_player->setSource(source);
}

int TMediaPlayer::PlayState() const {
  if (m_url.empty() || m_player->source().isEmpty()) return Undefined;
  const auto status = m_player->mediaStatus();
  switch (m_player->playbackState()) {
    case QMediaPlayer::PlayingState:
      if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) return Stopped;
      if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::BufferingMedia ||
          status == QMediaPlayer::StalledMedia)
        return Buffering;
      return Playing;
    case QMediaPlayer::PausedState:
      return Paused;
    case QMediaPlayer::StoppedState:
      if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::NoMedia) return Ready;
      return Stopped;
  }
  return Undefined;
}

bool TMediaPlayer::Finished() const {
  const int state = PlayState();
  return state == Undefined || state == Stopped || state == Ready;
}

void TMediaPlayer::Play() {
  if (m_url.empty()) return;
  m_player->play();
}

void TMediaPlayer::Pause() { m_player->pause(); }

void TMediaPlayer::Close() { SetUrl(std::string()); }

double TMediaPlayer::Position() const {
  if (m_pendingSeekMs >= 0) return static_cast<double>(m_pendingSeekMs) / 1000.0;
  return static_cast<double>(m_player->position()) / 1000.0;
}

void TMediaPlayer::SetPosition(double seconds) {
  const qint64 ms = seconds <= 0 ? 0 : static_cast<qint64>(seconds * 1000.0);
  const auto status = m_player->mediaStatus();
  if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
      status == QMediaPlayer::BufferingMedia) {
    m_player->setPosition(ms);
    m_pendingSeekMs = -1;
  } else if (ms > 0) {
    m_pendingSeekMs = ms;
  }
}

void TMediaPlayer::applyPendingSeek() {
  if (m_pendingSeekMs < 0) return;
  const qint64 ms = m_pendingSeekMs;
  m_pendingSeekMs = -1;
  m_player->setPosition(ms);
}

void TMediaPlayer::SetVolume(int volume) {
  m_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
  m_output->setVolume(static_cast<float>(m_volume) / 100.0f);
}

void TMediaPlayer::SetPlayCount(int count) { m_player->setLoops(count <= 0 ? 1 : count); }

}  // namespace quorvan::voice
