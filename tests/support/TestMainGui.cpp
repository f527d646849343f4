#include "platform/NumberLocale.h"
#include "platform/WebEngineSetup.h"
#include <QApplication>
#include <gtest/gtest.h>

// Test main for widget code: a QApplication (offscreen unless the caller chose a platform, such
// as xcb under Xvfb for screenshots and X11 behaviour).
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Windows with an embedded browser (Qt WebEngine) are tested here too.
  quorvan::platform::PrepareWebEngineBeforeApplication();
  QApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
