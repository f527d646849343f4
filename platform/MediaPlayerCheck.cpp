/*
 * Builds a throwaway media player to ask whether Qt's back end is available, then checks that its
 * decodable audio codecs include MP3.
 */
#include "platform/MediaPlayerCheck.h"

#include <QMediaFormat>
#include <QMediaPlayer>

namespace quorvan::platform {

bool MediaPlayerUsable(std::string* why) {
  // Sets why only when a pointer was given, so each check needs just one return statement.
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  const QMediaPlayer probe;
  if (!probe.isAvailable()) return fail("the media back end is not available");
  QMediaFormat format;
  if (!format.supportedAudioCodecs(QMediaFormat::Decode).contains(QMediaFormat::AudioCodec::MP3))
    return fail("the media back end does not decode MP3");
  return true;
}

}  // namespace quorvan::platform
