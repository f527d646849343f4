// The member's time task and game quest as state: which request each tick asks for and what the
// site's and the core's answers change.

#include "seatclient/member/TMemberActivities.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvan::seat {
namespace {

using Act = TMemberActivities;

TEST(MemberTimeTask, AsksAtTheFirstTickThenCountsTheOnLineTimeEveryInterval) {
  Act a;
  a.Start(2);
  EXPECT_EQ(a.TaskTick(1000).request, Act::kGetMyTask);
  // One request at a time.
  EXPECT_EQ(a.TaskTick(2000).request, 0);
  a.TaskReply(Act::kGetMyTask, true, R"({"status":1,"data":"77"})", 1005);
  EXPECT_EQ(a.TaskState(), Act::TTaskState::Running);
  EXPECT_EQ(a.ChildId(), "77");
  EXPECT_EQ(a.TaskTick(1005 + 599).request, 0);
  const Act::TStep step = a.TaskTick(1005 + 600);
  EXPECT_EQ(step.request, Act::kAddTotalTime);
  EXPECT_EQ(step.totalSeconds, 600);

  // The same interval twice gives one notice.
  EXPECT_EQ(a.TaskReply(Act::kAddTotalTime, true, R"({"status":1,"data":"300"})", 1605).notifySeconds, 300);
  ASSERT_EQ(a.TaskTick(2205).request, Act::kAddTotalTime);
  EXPECT_EQ(a.TaskReply(Act::kAddTotalTime, true, R"({"status":1,"data":300})", 2205).notifySeconds, 0);
  // Status 2 sets the next interval.
  ASSERT_EQ(a.TaskTick(2805).request, Act::kAddTotalTime);
  a.TaskReply(Act::kAddTotalTime, true, R"({"status":2,"data":"120"})", 2805);
  EXPECT_EQ(a.TaskInterval(), 120);
  EXPECT_EQ(a.TaskTick(2924).request, 0);
  EXPECT_EQ(a.TaskTick(2925).totalSeconds, 120);
  // Status -1 ends the task.
  a.TaskReply(Act::kAddTotalTime, true, R"({"status":-1})", 2925);
  EXPECT_EQ(a.TaskState(), Act::TTaskState::None);
  EXPECT_EQ(a.TaskTick(99999).request, 0);
}

TEST(MemberTimeTask, RepliesActOnlyWhenTheirTypeMatchesTheStateAndBadOnesChangeNothing) {
  Act a;
  a.Start(1);
  EXPECT_EQ(a.TaskTick(100).request, 0);  // taskstart other than 2: no task
  a.Start(2);
  ASSERT_EQ(a.TaskTick(100).request, Act::kGetMyTask);
  // An answer of another type is not this request's.
  a.TaskReply(Act::kAddTotalTime, true, R"({"status":-1})", 100);
  EXPECT_EQ(a.TaskState(), Act::TTaskState::Ask);
  EXPECT_TRUE(a.TaskInFlight());
  // A failed or unreadable reply frees the next request and changes nothing else.
  for (const char* reply : {"", "<html>", R"({"status":1,"data":"  "})", "[1]"}) {
    a.TaskReply(Act::kGetMyTask, reply[0] != '\0', reply, 100);
    EXPECT_EQ(a.TaskState(), Act::TTaskState::Ask) << reply;
    EXPECT_FALSE(a.TaskInFlight()) << reply;
    ASSERT_EQ(a.TaskTick(100 + Act::kTaskIntervalSeconds).request, Act::kGetMyTask);
    a.Start(2);
    ASSERT_EQ(a.TaskTick(100).request, Act::kGetMyTask);
  }
  a.TaskReply(Act::kGetMyTask, true, R"({"status":2,"data":"30"})", 100);
  EXPECT_EQ(a.TaskInterval(), 30);
  EXPECT_EQ(a.TaskTick(130).request, Act::kGetMyTask);
}

TEST(MemberTimeTask, ThePageTakesAndCancelsTasks) {
  Act a;
  a.Start(0);
  EXPECT_FALSE(a.TaskTaken("abc", 50));
  ASSERT_TRUE(a.TaskTaken("0012", 50));
  EXPECT_EQ(a.ChildId(), "12");
  EXPECT_EQ(a.TaskTick(649).request, 0);
  EXPECT_EQ(a.TaskTick(650).totalSeconds, 600);
  a.TaskCancelled();
  EXPECT_EQ(a.TaskState(), Act::TTaskState::None);
  EXPECT_TRUE(a.ChildId().empty());
  // The reply of the request that was in flight comes to nothing.
  a.TaskReply(Act::kAddTotalTime, true, R"({"status":1,"data":5})", 700);
  EXPECT_EQ(a.TaskState(), Act::TTaskState::None);
}

TEST(MemberGameQuest, AsksEveryThreeMinutesUntilAQuestComesThenReportsPlayInMinutes) {
  Act a;
  a.Start(0);
  std::int64_t now = 200000;
  bool running = true;
  int scans = 0;
  const auto game = [&] {
    ++scans;
    return running;
  };
  EXPECT_EQ(a.QuestTick(now, game).request, Act::kGetMyGameTask);
  EXPECT_EQ(a.QuestTick(now + 179999, game).request, 0);
  EXPECT_EQ(a.QuestTick(now + 180000, game).request, Act::kGetMyGameTask);
  now += 180000;
  // Status 2: ask again after the site's wait.
  a.QuestReply(true, R"({"status":2,"data":-400})", now);
  EXPECT_EQ(a.NextQuestAsk(), now + 400000);
  EXPECT_TRUE(a.QuestNoticeDone());
  EXPECT_EQ(a.QuestTick(now + 300000, game).request, 0);
  EXPECT_EQ(a.QuestTick(now + 400001, game).request, Act::kGetMyGameTask);
  now += 400001;
  a.QuestReply(true, R"({"status":1,"data":"9"})", now);
  ASSERT_EQ(a.QuestState(), Act::TQuestState::Active);
  EXPECT_EQ(a.QuestId(), "9");
  EXPECT_EQ(scans, 0);

  // Checks more than a minute apart: the first sees the game start, then a minute each.
  EXPECT_EQ(a.QuestTick(now, game).questSeconds, 0);
  EXPECT_EQ(a.QuestTick(now + 30000, game).questSeconds, 0);  // not due: no scan
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(a.QuestTick(now + 61000, game).questSeconds, 60);
  EXPECT_EQ(a.PlayedSeconds(), 1);  // the rest is kept
  EXPECT_EQ(a.QuestTick(now + 122000, game).questSeconds, 60);
  EXPECT_EQ(a.PlayedSeconds(), 2);
  // The game closed: the count starts again from the next check that sees it.
  running = false;
  EXPECT_EQ(a.QuestTick(now + 183000, game).questSeconds, 0);
  running = true;
  EXPECT_EQ(a.QuestTick(now + 244000, game).questSeconds, 0);
  EXPECT_EQ(a.QuestTick(now + 290000, game).questSeconds, 0);
  EXPECT_EQ(a.QuestTick(now + 305000, game).questSeconds, 60);
  EXPECT_EQ(a.PlayedSeconds(), 2 + 61 - 60);
}

// Shortened intervals (a seat's settings in tests) hold across members and give the same rules.
TEST(MemberGameQuest, ShortenedIntervalsOutliveTheMemberAndReportTheirPortionKeepingTheRest) {
  Act a;
  a.SetIntervals({.taskSeconds = 5, .questCheckMs = 999, .questAskMs = 1999, .questReportSeconds = 2});
  a.Start(2);
  a.Clear();
  a.Start(2);
  EXPECT_EQ(a.TaskTick(100).request, Act::kGetMyTask);
  EXPECT_EQ(a.TaskInterval(), 5);
  const std::int64_t now = 500000;
  ASSERT_EQ(a.QuestTick(now, [] { return true; }).request, Act::kGetMyGameTask);
  EXPECT_EQ(a.QuestTick(now + 1999, [] { return true; }).request, 0);
  a.QuestReply(true, R"({"status":1,"data":"q7"})", now);
  EXPECT_EQ(a.QuestTick(now + 1000, [] { return true; }).questSeconds, 0);
  EXPECT_EQ(a.QuestTick(now + 4500, [] { return true; }).questSeconds, 2);
  EXPECT_EQ(a.PlayedSeconds(), 1);
}

// Once the site answered a quest request the game notice stays away for the run: neither a
// log-out nor the next member's start brings it back.
TEST(MemberGameQuest, TheGameNoticesSilenceOutlivesLogOutsAndTheNextMember) {
  Act a;
  a.Start(0);
  EXPECT_FALSE(a.QuestNoticeDone());
  a.QuestReply(true, R"({"status":2,"data":60})", 1000);
  ASSERT_TRUE(a.QuestNoticeDone());
  a.Clear();
  EXPECT_TRUE(a.QuestNoticeDone());
  a.Start(2);
  EXPECT_TRUE(a.QuestNoticeDone());
  EXPECT_EQ(a.QuestState(), Act::TQuestState::Ask);
}

TEST(MemberGameQuest, TheCoresStateCountsOnlyForThisQuestAndMember) {
  Act a;
  a.Start(0);
  a.QuestStarted("9");
  EXPECT_FALSE(a.QuestStateReport(R"({"status":1,"questid":"8","userid":"u1","dt":60})", "u1", 1000));
  EXPECT_FALSE(a.QuestStateReport(R"({"status":1,"questid":"9","userid":"u2","dt":60})", "u1", 1000));
  EXPECT_FALSE(a.QuestStateReport("junk", "u1", 1000));
  EXPECT_EQ(a.QuestState(), Act::TQuestState::Active);
  // Done: ask for the next one after dt seconds.
  EXPECT_TRUE(a.QuestStateReport(R"({"status":1,"questid":9,"userid":"u1","dt":60})", "u1", 1000));
  EXPECT_EQ(a.QuestState(), Act::TQuestState::Ask);
  EXPECT_EQ(a.NextQuestAsk(), 61000);
  a.QuestStarted("9");
  EXPECT_TRUE(a.QuestStateReport(R"({"status":2,"questid":"9","userid":"u1"})", "u1", 1000));
  EXPECT_EQ(a.QuestState(), Act::TQuestState::None);
  EXPECT_EQ(a.QuestTick(999999, [] { return true; }).request, 0);
  a.QuestStarted("3");
  a.QuestEnded();
  EXPECT_EQ(a.QuestState(), Act::TQuestState::None);
}

}  // namespace
}  // namespace quorvan::seat
