#include "platform/NumberLocale.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary runs with a Qt application object so that event loops, timers and
// socket notifiers work as they do in the programs.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QCoreApplication app(argc, argv);
  quorvan::platform::UseCNumberLocale();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
