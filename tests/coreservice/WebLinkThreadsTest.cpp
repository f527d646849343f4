/*
 * Drives the web workers one tick at a time on the test thread through WebLinkRig, so each web
 * call and its effect on the configuration cache can be checked between ticks.
 * TGetConfigUpdateTimeThread does the lookup, the log-in and the ten-second stamp poll.
 * TGetTimePlayInfoThread fetches and saves the configuration only while the link is up, so each
 * test using it ticks the link first. Time moves only through rig.advance, which moves the manual
 * clock and the cache's kept time together. A last test runs TTickThread on its own thread to
 * check how wakes and waits behave.
 */
#include "WebLinkRig.h"

#include "coreservice/web/TGetConfigUpdateTimeThread.h"
#include "coreservice/web/TGetTimePlayInfoThread.h"
#include "coreservice/web/TTickThread.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

namespace quorvan::test {
namespace {

using core::TGetConfigUpdateTimeThread;
using core::TGetTimePlayInfoThread;

// Joins each record as action(text); so that a whole call sequence compares as one string.
std::string texts(const std::vector<Json::Value>& records) {
  std::string out;
  for (const auto& r : records) out += r["action"].asString() + "(" + r["text"].asString() + ");";
  return out;
}

class WebLinkThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.start());
    // The password contains a comma, and the records show it sent unchanged inside the
    // comma-joined text.
    link.SetLoginInfo("cafe1", "secret,1", "2.0.0.1");
    // The retry wait is set to 0 so ticks never pause between attempts.
    link.SetRetryWaitMs(0);
  }
  WebLinkRig rig;
  TGetConfigUpdateTimeThread link{rig.links()};
};

TEST_F(WebLinkThreadsTest, LooksUpLogsInOnceWithVersionAndPollsEveryTenSecondsOnlineEvery300) {
  // The first tick does the lookup, a log-in with the version, and a poll with update_online. It
  // then applies the bar name from the log-in and the config_time stamp from the poll.
  link.Tick();
  EXPECT_TRUE(rig.config.GetIsWebLink());
  EXPECT_EQ(rig.config.GetNetBarInfo().netbar_name, "测试网吧");
  EXPECT_EQ(rig.config.GetChangeTimes().config_time, 1700000000);
  EXPECT_EQ(texts(rig.service.records()),
            "getServerUrl(versions=2);netbarLogin(username=cafe1,password=secret,1,version=2.0.0.1);"
            "getConfigTime(netbar_id=1001,db_name=db1001,update_online=1);");
  // Nine seconds on there is no poll; at ten seconds comes the second poll, without update_online.
  rig.advance(9);
  link.Tick();
  EXPECT_EQ(rig.service.count("getConfigTime"), 1u);
  rig.advance(1);
  link.Tick();
  ASSERT_EQ(rig.service.count("getConfigTime"), 2u);
  EXPECT_EQ(rig.service.records("getConfigTime")[1]["text"].asString(), "netbar_id=1001,db_name=db1001");
  // -777 drops the link: the next cycle logs in again, without the version.
  rig.service.setAnswer("getConfigTime", R"({"status":-777})");
  rig.advance(10);
  link.Tick();
  EXPECT_FALSE(rig.config.GetIsWebLink());
  rig.service.setAnswer("getConfigTime", "");
  // The third poll, the one answered -777, was at 20 s. These 28 cycles add polls at 30 s through
  // 300 s, making 31 in all, and the re-login in the first of them leaves out the version.
  for (int i = 0; i < 28; ++i) {
    rig.advance(10);
    link.Tick();
  }
  const auto logins = rig.service.records("netbarLogin");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1]["text"].asString(), "username=cafe1,password=secret,1");
  // 30 cycles of 10 s: update_online in the first and in the one 300 s later.
  const auto polls = rig.service.records("getConfigTime");
  ASSERT_EQ(polls.size(), 31u);
  int online = 0;
  for (const auto& p : polls) online += p["params"].isMember("update_online") ? 1 : 0;
  EXPECT_EQ(online, 2);
  // The poll at index 30, 300 s after the first, carries update_online again.
  EXPECT_TRUE(polls[30]["params"].isMember("update_online"));
}

TEST_F(WebLinkThreadsTest, LoginAnswersRefusedLookupsAndFailedPolls) {
  // A refused lookup repeats without logging in.
  rig.service.setAnswer("getServerUrl", R"({"status":0})");
  link.Tick();
  link.Tick();
  EXPECT_EQ(texts(rig.service.records()), "getServerUrl(versions=2);getServerUrl(versions=2);");
  rig.service.setAnswer("getServerUrl", "");
  // Status 0: retried every cycle.
  rig.service.setAnswer("netbarLogin", R"({"status":0})");
  link.Tick();
  link.Tick();
  EXPECT_EQ(rig.service.count("netbarLogin"), 2u);
  EXPECT_FALSE(rig.config.GetIsWebLink());
  // A reply that is not JSON, or a 500, fails the log-in and changes nothing.
  rig.service.setAnswer("netbarLogin", "<html>oops");
  link.Tick();
  rig.service.setStatus("netbarLogin", 500);
  link.Tick();
  rig.service.clearControls("netbarLogin");
  EXPECT_FALSE(rig.config.GetIsWebLink());
  rig.service.setAnswer("netbarLogin", "");
  link.Tick();
  ASSERT_TRUE(rig.config.GetIsWebLink());
  // Three failing polls drop the link; the next cycle looks the address up and logs in again.
  const auto lookups = rig.service.count("getServerUrl");
  rig.service.setStatus("getConfigTime", 500);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rig.config.GetIsWebLink());
    rig.advance(10);
    link.Tick();
  }
  EXPECT_FALSE(rig.config.GetIsWebLink());
  rig.service.clearControls("getConfigTime");
  rig.advance(10);
  link.Tick();
  EXPECT_EQ(rig.service.count("getServerUrl"), lookups + 1);
  EXPECT_TRUE(rig.config.GetIsWebLink());
  // Status -1 stops every cycle for the run.
  rig.service.setAnswer("getConfigTime", R"({"status":-777})");
  rig.advance(10);
  link.Tick();
  rig.service.setAnswer("netbarLogin", R"({"status":-1})");
  const auto before = rig.service.records().size();
  for (int i = 0; i < 5; ++i) {
    rig.advance(10);
    link.Tick();
  }
  EXPECT_EQ(rig.service.records().size(), before + 1);
  EXPECT_EQ(link.lastLoginStatus(), -1);
}

// A stamp is taken only when its field is present, non-zero and different, and a numeric string
// counts as its number. Here config_time 0 is skipped, "9" replaces task_time 6, movie_time 3 is
// new, and lw_voice 7 is unchanged. The call returns true because something changed, and false
// when run again on the same data.
TEST(WebLinkStampsTest, PresentNonZeroChangedValuesReplaceStamps) {
  core::TChangeTimes times;
  times.config_time = 5;
  times.task_time = 6;
  times.lw_voice = 7;
  Json::Value data;
  ASSERT_TRUE(platform::JsonRead(R"({"config_time":0,"task_time":"9","movie_time":3,"lw_voice":7})", data));
  EXPECT_TRUE(TGetConfigUpdateTimeThread::CompareStamps(data, times));
  EXPECT_EQ(times.config_time, 5);
  EXPECT_EQ(times.task_time, 9);
  EXPECT_EQ(times.movie_time, 3);
  EXPECT_EQ(times.lw_voice, 7);
  EXPECT_FALSE(TGetConfigUpdateTimeThread::CompareStamps(data, times));
  // A text holding the object serves as well.
  EXPECT_TRUE(TGetConfigUpdateTimeThread::CompareStamps(Json::Value(R"({"win_time":4})"), times));
  EXPECT_EQ(times.win_time, 4);
  EXPECT_FALSE(TGetConfigUpdateTimeThread::CompareStamps(Json::Value("[1]"), times));
}

TEST_F(WebLinkThreadsTest, ConfigurationFetchWritesConfigFgOnceAndRunsOnItAfterARestart) {
  const std::string document =
      R"({"SPEECH":{"CLIENT_URL_ADDR":"http://网吧/c","BROADCAST":{"CALL_TYPETEXT_LIST":{}}},"SYSTEM":{"CLIENT_SKIN":3}})";
  rig.service.setAnswer("getConfig", R"({"status":1,"data":)" + document + "}");
  TGetTimePlayInfoThread fetch(rig.links());
  // The link tick must come first; one fetch tick then saves the document and applies it to the
  // cache.
  link.Tick();
  fetch.Tick();
  const auto configFg = rig.folder / "Config.fg";
  ASSERT_TRUE(std::filesystem::exists(configFg));
  EXPECT_EQ(readFile(configFg), platform::Utf8ToGbk(document));
  EXPECT_EQ(std::filesystem::status(configFg).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(rig.config.GetConfigInfo().CurrentInfo.CLIENT_URL_ADDR, "http://网吧/c");
  EXPECT_EQ(texts(rig.service.records("getConfig")), "getConfig(netbar_id=1001,db_name=db1001);");

  // A new stamp with the same document: fetched, file left alone.
  std::filesystem::remove(configFg);
  rig.service.setAnswer("getConfigTime", R"({"status":1,"data":{"config_time":1700000001}})");
  rig.advance(10);
  link.Tick();
  fetch.Tick();
  EXPECT_EQ(rig.service.count("getConfig"), 2u);
  EXPECT_FALSE(std::filesystem::exists(configFg));
  fetch.Tick();
  EXPECT_EQ(rig.service.count("getConfig"), 2u);

  // A restart reads the last document before the web answers.
  writeFile(configFg, platform::Utf8ToGbk(document));
  // A fresh rig with its own folder plays the restarted process. LoadConfigFile fills its cache
  // from the copied Config.fg without any web call.
  WebLinkRig restarted;
  TGetTimePlayInfoThread again(restarted.links());
  std::filesystem::copy_file(configFg, restarted.folder / "Config.fg");
  EXPECT_TRUE(again.LoadConfigFile());
  EXPECT_EQ(restarted.config.GetConfigInfo().CurrentInfo.CLIENT_SKIN, 3);
}

TEST_F(WebLinkThreadsTest, BadConfigurationRepliesApplyNothingAndRetryAfterFiveSeconds) {
  TGetTimePlayInfoThread fetch(rig.links());
  link.Tick();
  // The five bad replies are text that is not JSON, status 0, empty data, a 500 reply, and a data
  // string of 5u << 20 = 5242880 bytes.
  const std::vector<std::pair<std::string, int>> bad = {
      {"not json at all", 200}, {R"({"status":0})", 200}, {R"({"status":1,"data":""})", 200},
      {R"({"status":1,"data":{"SPEECH":{}}})", 500}, {"{\"status\":1,\"data\":\"" + std::string(5u << 20, 'x') + "\"}", 200}};
  std::size_t asked = 0;
  for (const auto& [answer, status] : bad) {
    rig.service.setAnswer("getConfig", answer);
    if (status != 200) rig.service.setStatus("getConfig", status);
    fetch.Tick();
    ++asked;
    EXPECT_EQ(rig.service.count("getConfig"), asked);
    // Each bad reply is asked once. A second tick within five seconds asks nothing, and advancing
    // 5 s allows exactly one more request.
    fetch.Tick();  // within 5 s of kept clock: not asked again
    EXPECT_EQ(rig.service.count("getConfig"), asked);
    rig.service.clearControls("getConfig");
    rig.advance(5);
  }
  EXPECT_FALSE(std::filesystem::exists(rig.folder / "Config.fg"));
  EXPECT_EQ(rig.config.GetConfigInfo().CurrentInfo.CLIENT_URL_ADDR, "");
  // None of the bad replies applied or saved anything; the default answer then saves Config.fg.
  rig.service.setAnswer("getConfig", "");
  fetch.Tick();
  EXPECT_TRUE(std::filesystem::exists(rig.folder / "Config.fg"));
}

TEST_F(WebLinkThreadsTest, AnotherApiAddressDropsTheLinkSkipsOneComparisonAndFlagsTheNextFetch) {
  TGetTimePlayInfoThread fetch(rig.links());
  link.Tick();
  fetch.Tick();
  EXPECT_FALSE(rig.config.GetWebUrlIsChg());
  const auto generation = rig.config.GetWebUrlGeneration();
  // Three failed polls send the next cycle to the lookup, which now answers another address.
  rig.service.setStatus("getConfigTime", 500);
  for (int i = 0; i < 3; ++i) {
    rig.advance(10);
    link.Tick();
  }
  rig.service.clearControls("getConfigTime");
  // After three failed polls, the next tick looks the address up again and gets a different one.
  // The URL generation goes up by one and the poll goes to the new path, but the new config_time
  // is not taken in that cycle.
  rig.service.setAnswer("getServerUrl", R"({"status":1,"data":"${BASE}index.php?moved=1&"})");
  rig.service.setAnswer("getConfigTime", R"({"status":1,"data":{"config_time":1700000002}})");
  rig.advance(10);
  link.Tick();
  EXPECT_EQ(rig.config.GetWebUrlGeneration(), generation + 1);
  EXPECT_TRUE(rig.config.GetIsWebLink());
  EXPECT_EQ(rig.config.GetChangeTimes().config_time, 1700000000);  // not compared in this cycle
  EXPECT_EQ(rig.service.records().back()["path"].asString().rfind("/index.php?moved=1&m=ServerIapp&a=getConfigTime", 0), 0u);
  rig.advance(10);
  // The following cycle takes the stamp, and the fetch after it reports that the address changed.
  link.Tick();
  EXPECT_EQ(rig.config.GetChangeTimes().config_time, 1700000002);
  fetch.Tick();
  EXPECT_TRUE(rig.config.GetWebUrlIsChg());
}

TEST(TickThread, EachWakeRunsOneTickAtOnceAndAWaitInsideATickIsNotCut) {
  core::TTickThread loop;
  std::atomic<int> ticks{0};
  std::atomic<bool> pauseWhole{false};
  // An hour's tick: only wakes can run it within the test.
  loop.Start(3600000, [&] {
    ++ticks;
    if (ticks == 1) {
      const auto start = std::chrono::steady_clock::now();
      loop.Wait(300);
      pauseWhole = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(290);
    }
  });
  loop.Wake();
  loop.Wake();
  loop.Wake();
  ASSERT_TRUE(waitFor([&] { return ticks == 3; }));
  EXPECT_TRUE(pauseWhole);
  // After Stop no further tick runs, so the count stays at three.
  loop.Stop();
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace quorvan::test
