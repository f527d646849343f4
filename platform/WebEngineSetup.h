#pragma once

namespace quorvan::platform {

// What a program with an embedded browser (Qt WebEngine) must do before its application object
// exists: shared OpenGL contexts, and no Chromium sandbox for root (it does not start there).
// A QTWEBENGINE_CHROMIUM_FLAGS the caller set is kept.
void PrepareWebEngineBeforeApplication();

}  // namespace quorvan::platform
