#pragma once

#include <string>

namespace quorvan::platform {

// Whether the desktop programs have a usable media player: Qt Multimedia with its back end
// (GStreamer here, or the one QT_MEDIA_BACKEND names) available and able to decode MP3, the
// songs' format. why receives the reason when not. Main thread; needs the application object.
bool MediaPlayerUsable(std::string* why = nullptr);

}  // namespace quorvan::platform
