#include "voice/TMediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace quorvan::voice {
namespace {

// Position movement that counts as sound having gone out (the position is sampled every 100 ms).
constexpr qint64 kMovedMs = 20;

}  // namespace

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent), m_player(std::make_unique<QMediaPlayer>()), m_output(std::make_unique<QAudioOutput>()) {
  m_player->setAudioOutput(m_output.get());
  connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this,
          [this](QMediaPlayer::MediaStatus status) { onStatus(static_cast<int>(status)); });
  connect(m_player.get(), &QMediaPlayer::positionChanged, this, [this](qint64 ms) { onPosition(ms); });
  connect(m_player.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error == QMediaPlayer::NoError || m_url.empty()) return;
    m_failed = true;
    m_wantPlay = false;
  });
}

TMediaPlayer::~TMediaPlayer() {
  m_player->stop();
  m_player->setAudioOutput(nullptr);
}

bool TMediaPlayer::Available() const { return m_player->isAvailable(); }

void TMediaPlayer::SetUrl(const std::string& url) {
  m_wantPlay = false;
  m_started = false;
  m_ended = false;
  m_failed = false;
  m_pendingSeekMs = -1;
  m_playFromMs = 0;
  m_positionSet = false;
  m_url = url;
  if (url.empty()) {
    m_player->setSource(QUrl());
    return;
  }
  const QString text = QString::fromStdString(url);
  const QUrl source = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
  // The same source again would be kept as it is, ended or half played: load it afresh.
  if (m_player->source() == source) m_player->setSource(QUrl());
  m_player->setSource(source);
}

bool TMediaPlayer::loaded() const {
  const auto status = m_player->mediaStatus();
  return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
         status == QMediaPlayer::BufferingMedia || m_player->playbackState() == QMediaPlayer::PausedState;
}

int TMediaPlayer::PlayState() const {
  if (m_url.empty() || m_player->source().isEmpty()) return Undefined;
  if (m_failed || m_ended) return Stopped;
  const auto status = m_player->mediaStatus();
  switch (m_player->playbackState()) {
    case QMediaPlayer::PlayingState:
      if (status == QMediaPlayer::InvalidMedia) return Stopped;
      if (!m_started || status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::StalledMedia)
        return Buffering;
      return Playing;
    case QMediaPlayer::PausedState:
      return Paused;
    case QMediaPlayer::StoppedState:
      // Asked to play, still loading.
      if (m_wantPlay) return Buffering;
      if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::NoMedia) return Ready;
      return Stopped;
  }
  return Undefined;
}

bool TMediaPlayer::Finished() const {
  const int state = PlayState();
  return state == Undefined || state == Stopped || state == Ready;
}

qint64 TMediaPlayer::DurationMs() const { return m_player->duration(); }

void TMediaPlayer::Play() {
  if (m_url.empty() || m_failed) return;
  // Played again after its end: from a fresh load, not through a seek on a drained sink.
  if (m_ended) SetUrl(std::string(m_url));
  m_wantPlay = true;
  m_started = false;
  if (!m_positionSet) m_playFromMs = m_player->position();
  m_positionSet = false;
  startWhenLoaded();
}

void TMediaPlayer::startWhenLoaded() {
  if (!m_wantPlay || !loaded() || m_player->playbackState() == QMediaPlayer::PlayingState) return;
  if (m_pendingSeekMs >= 0) {
    m_player->setPosition(m_pendingSeekMs);
    m_pendingSeekMs = -1;
  }
  m_player->play();
}

void TMediaPlayer::onStatus(int value) {
  const auto status = static_cast<QMediaPlayer::MediaStatus>(value);
  switch (status) {
    case QMediaPlayer::LoadedMedia:
      startWhenLoaded();
      break;
    case QMediaPlayer::EndOfMedia:
      // The stream's own end reaches the bus only after the sink rendered it.
      if (m_wantPlay) {
        m_started = true;
        m_ended = true;
        m_wantPlay = false;
      }
      break;
    case QMediaPlayer::InvalidMedia:
      if (!m_url.empty()) {
        m_failed = true;
        m_wantPlay = false;
      }
      break;
    default:
      break;
  }
}

void TMediaPlayer::onPosition(qint64 ms) {
  if (m_wantPlay && !m_started && m_player->playbackState() == QMediaPlayer::PlayingState && ms > m_playFromMs + kMovedMs)
    m_started = true;
}

void TMediaPlayer::Pause() {
  m_wantPlay = false;
  m_player->pause();
}

void TMediaPlayer::Close() { SetUrl(std::string()); }

double TMediaPlayer::Position() const {
  if (m_pendingSeekMs >= 0) return static_cast<double>(m_pendingSeekMs) / 1000.0;
  return static_cast<double>(m_player->position()) / 1000.0;
}

void TMediaPlayer::SetPosition(double seconds) {
  const qint64 ms = seconds <= 0 ? 0 : static_cast<qint64>(seconds * 1000.0);
  if (loaded()) {
    m_player->setPosition(ms);
    m_pendingSeekMs = -1;
  } else {
    m_pendingSeekMs = ms;
  }
  m_playFromMs = ms;
  m_positionSet = true;
}

void TMediaPlayer::SetVolume(int volume) {
  m_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
  m_output->setVolume(static_cast<float>(m_volume) / 100.0f);
}

void TMediaPlayer::SetPlayCount(int count) { m_player->setLoops(count <= 0 ? 1 : count); }

}  // namespace quorvan::voice
