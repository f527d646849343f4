#include "platform/MainThread.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qp = quorvan::platform;

namespace {

constexpr int kDeadlineMs = 3000;

TEST(MainThreadTest, PostedTasksRunOnMainThreadInOrder) {
  qp::MainThread main;
  std::vector<int> seen;  // touched on the main thread only
  std::atomic<bool> offMain{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      main.post([&, i] {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMain = true;
        seen.push_back(i);
      });
    }
  });
  worker.join();
  // A task posted from a task runs after the ones already queued.
  main.post([&] { main.post([&] { seen.push_back(1000); }); });
  main.post([&] { seen.push_back(200); });
  ASSERT_TRUE(quorvan::test::waitFor([&] { return seen.size() == 202; }, kDeadlineMs));
  for (int i = 0; i <= 200; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_EQ(seen.back(), 1000);
  EXPECT_FALSE(offMain);
}

TEST(MainThreadTest, SynchronizeWaitsForTheMainThread) {
  qp::MainThread main;
  int value = 0;  // written on the main thread, read by the worker after the hand-over
  std::atomic<bool> result{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = main.synchronize([&] {
      QThread::msleep(20);
      value = 42;
    });
    result = result && value == 42;
    finished = true;
  });
  EXPECT_TRUE(main.serveUntil([&] { return finished.load(); }, kDeadlineMs));
  worker.join();
  EXPECT_TRUE(result);

  // On the main thread the task runs at once; a throwing task is contained.
  bool ran = false;
  EXPECT_TRUE(main.synchronize([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(main.synchronize([] { throw std::runtime_error("boom"); }));
}

// The stop sequence of a worker that hands results to the main thread: the owner sets the stop
// flag and joins while the worker is (or is about to be) blocked in synchronize().
TEST(MainThreadTest, StopJoiningAWorkerBlockedInSynchronizeDoesNotDeadlock) {
  qp::MainThread main;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<int> handed{0};
  std::atomic<bool> finalHandOver{false};
  std::thread worker([&] {
    while (!stop) {
      main.synchronize([&] { ++handed; });
      QThread::usleep(200);
    }
    // Reports its end to the main thread, as workers do when they stop.
    finalHandOver = main.synchronize([&] { ++handed; });
    finished = true;
  });
  ASSERT_TRUE(quorvan::test::waitFor([&] { return handed.load() >= 5; }, kDeadlineMs));
  stop = true;
  // Joining directly here would deadlock: the worker waits for this thread.
  EXPECT_TRUE(main.serveUntil([&] { return finished.load(); }, kDeadlineMs));
  worker.join();
  EXPECT_TRUE(finalHandOver);
}

TEST(MainThreadTest, CloseReleasesWaitersAndDropsNewWork) {
  qp::MainThread main;
  std::atomic<bool> ran{false};
  std::atomic<bool> entering{false};
  std::atomic<int> result{-1};
  std::thread worker([&] {
    entering = true;
    result = main.synchronize([&] { ran = true; }) ? 1 : 0;
  });
  // The main thread does not serve, so the worker stays blocked until close().
  while (!entering) std::this_thread::yield();
  QThread::msleep(20);
  main.close();
  worker.join();
  EXPECT_EQ(result, 0);

  bool posted = false;
  main.post([&] { posted = true; });
  EXPECT_FALSE(main.synchronize([&] { ran = true; }));
  main.runPending();
  QCoreApplication::processEvents();
  EXPECT_FALSE(posted);
  EXPECT_FALSE(ran);
}

TEST(MainThreadTest, CloseFromATaskStopsTheRestOfTheQueue) {
  qp::MainThread main;
  std::vector<int> seen;
  main.post([&] { seen.push_back(1); });
  main.post([&] {
    seen.push_back(2);
    main.close();
  });
  main.post([&] { seen.push_back(3); });
  main.runPending();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(MainThreadTest, ServeUntilGivesUpAtItsDeadline) {
  qp::MainThread main;
  EXPECT_FALSE(main.serveUntil([] { return false; }, 30));
  EXPECT_TRUE(main.serveUntil([] { return true; }, 0));
}

}  // namespace
