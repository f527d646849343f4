/*
 * Sets the process-wide Qt and Chromium switches that must come before the application object; a
 * root user gets Chromium's sandbox turned off.
 */
#include "platform/WebEngineSetup.h"

#include <QCoreApplication>

#include <unistd.h>

namespace quorvan::platform {

void PrepareWebEngineBeforeApplication() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
}

}  // namespace quorvan::platform
