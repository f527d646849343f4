// What the core's stop abandons is logged as abandoned, once, and not as a failure with a retry
// that can no longer come: a picture download stalled at a picture server, activity requests
// and the web link's own requests waiting on a web service that does not answer.

#include "ActivityCoreRig.h"

#include "support/LogReader.h"
#include "support/TestFileServer.h"

#include <algorithm>
#include <csignal>

namespace quorvan::test {
namespace {

// Well past the stop: the peers must still be waiting when the signal comes.
constexpr int kHoldMs = 30000;

class StopAbandonEndToEnd : public ActivityCoreRig {};

TEST_F(StopAbandonEndToEnd, WhatTheStopCutsIsLoggedAsAbandonedOnce) {
  TestFileServer pictures;
  pictures.setStalling("/active/banner.jpg", "part", kHoldMs);
  const std::string pictureUrl = pictures.base() + "/active/banner.jpg";
  service.setAnswer("getImageList", R"({"status":1,"data":[{"image":"banner.jpg","image_url":")" + pictureUrl + R"("}]})");
  service.setDelayMs("getMovieList", kHoldMs);  // the page lists' thread waits here
  service.setDelayMs("getTaskList", kHoldMs);
  service.setDelayMs("activityConfig", kHoldMs);
  setStamps({{"image_time", 5}, {"movie_time", 5}, {"task_time", 5}, {"activity_time", 5}});
  startCore();
  ASSERT_TRUE(waitFor([&] { return pictures.count("GET /active/banner.jpg") == 1; })) << core.output();
  for (const char* action : {"getMovieList", "getTaskList", "activityConfig"})
    ASSERT_TRUE(waitFor([&] { return service.count(action) >= 1; })) << action;

  ASSERT_TRUE(core.terminate(kChildWaitMs, SIGTERM));
  EXPECT_EQ(core.exitCode(), 0) << core.output();

  const std::vector<std::string> lines = readLogLines(dir.path());
  const auto stopping = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.find("stopping") != std::string::npos; });
  ASSERT_NE(stopping, lines.end());
  const auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  for (const std::string& abandoned :
       {"download abandoned at the stop: " + pictureUrl, std::string("getMovieList abandoned at the stop"),
        std::string("getTaskList abandoned at the stop"), std::string("activityConfig abandoned at the stop")})
    EXPECT_EQ(count(abandoned), 1) << abandoned;
  // No retry promised after the stop.
  EXPECT_TRUE(std::none_of(stopping, lines.end(), [](const std::string& l) { return l.find("retried") != std::string::npos; }));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Data" / "activeImages" / "banner.jpg"));
}

// The web link's first requests (the address lookup, the version file) wait on a silent service
// when the stop comes: each is logged once as abandoned, none as an error, and the stop starts no
// log-in after the cut lookup.
TEST_F(StopAbandonEndToEnd, TheWebLinksRequestsTheStopCutsAreAbandonedAndNoneFollows) {
  service.setDelayMs("getServerUrl", kHoldMs);
  service.setDelayMs("update", kHoldMs);
  ASSERT_TRUE(core.start({"--home", dir.str()}));
  ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
  ASSERT_TRUE(waitFor([&] { return service.count("getServerUrl") == 1 && service.count("update") == 1; }))
      << core.output();

  ASSERT_TRUE(core.terminate(kChildWaitMs, SIGTERM));
  EXPECT_EQ(core.exitCode(), 0) << core.output();

  const std::vector<std::string> lines = readLogLines(dir.path());
  const auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("server address lookup abandoned at the stop"), 1);
  EXPECT_EQ(count("version file abandoned at the stop"), 1);
  EXPECT_EQ(count("cut short"), 0);
  EXPECT_EQ(count("netbarLogin"), 0);
  EXPECT_EQ(service.count("netbarLogin"), 0u);
}

}  // namespace
}  // namespace quorvan::test
