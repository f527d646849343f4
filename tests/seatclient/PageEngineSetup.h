#pragma once

// The cafe pages' scheme and the web engine's flags must be set before the test main builds the
// application; a test of the pages asserts kPageEngineReady, which does it once per program.

#include "seatclient/pages/TPageBridge.h"

#include <QCoreApplication>

namespace quorvan::test {

inline const bool kPageEngineReady = [] {
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  seat::TPageBridge::RegisterScheme();
  return true;
}();

}  // namespace quorvan::test
