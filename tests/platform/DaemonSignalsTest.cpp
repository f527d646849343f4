#include "platform/DaemonSignals.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <vector>

using quorvan::platform::DaemonSignals;

namespace {

void ignoreSignal(int) {}

}  // namespace

TEST(DaemonSignals, StopSignalsBecomeQueuedCallsAndOldHandlersReturn) {
  struct sigaction before {};
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &action, &before), 0);

  std::vector<int> received;
  {
    DaemonSignals stopSignals;
    ASSERT_TRUE(stopSignals.install());
    QObject::connect(&stopSignals, &DaemonSignals::stopRequested, [&](int n) { received.push_back(n); });

    // A second instance would steal the first one's pipe.
    DaemonSignals other;
    std::string error;
    EXPECT_FALSE(other.install(&error));
    EXPECT_FALSE(error.empty());

    ::raise(SIGTERM);
    ::raise(SIGINT);
    // Nothing runs inside the handler: the calls arrive through the event loop.
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(quorvan::test::waitFor([&] { return received.size() == 2; }, 2000));
    EXPECT_EQ(received[0], SIGTERM);
    EXPECT_EQ(received[1], SIGINT);
  }

  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, &ignoreSignal);
  ::sigaction(SIGTERM, &before, nullptr);

  // Installable again once the first instance is gone.
  DaemonSignals again;
  EXPECT_TRUE(again.install());
}

// A program's handlers stay held to its end: a second stop signal after its loop, once the
// handlers' object is gone, is only recorded and the program ends with its own exit code (the
// old handlers put back let the default action end it: killed by the signal).
TEST(DaemonSignals, HeldHandlersOutliveTheirObjectSoALateSignalCannotCutTheEndShort) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  {
    DaemonSignals stopSignals;
    stopSignals.HoldUntilExit();
    ASSERT_TRUE(stopSignals.install());
  }
  // With the default action this ends the test program.
  ::raise(SIGTERM);
  EXPECT_TRUE(DaemonSignals::Received());
  ::sigaction(SIGTERM, &before, nullptr);

  // Installable again: the next instance takes over the held handlers.
  DaemonSignals again;
  EXPECT_TRUE(again.install());
}

// After the program's loop has ended, a stop signal reaches no one: the program destroys its
// windows then, and a late SIGTERM handed to one of them would act on a half-destroyed object.
TEST(DaemonSignals, ASignalAfterTheLoopEndedIsOnlyRecorded) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  int delivered = 0;
  {
    DaemonSignals stopSignals;
    ASSERT_TRUE(stopSignals.install());
    QObject::connect(&stopSignals, &DaemonSignals::stopRequested, [&](int) { ++delivered; });
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    ::raise(SIGTERM);
    quorvan::test::waitFor([] { return false; }, 300);
    EXPECT_TRUE(DaemonSignals::Received());
  }
  EXPECT_EQ(delivered, 0);
  ::sigaction(SIGTERM, &before, nullptr);
}
