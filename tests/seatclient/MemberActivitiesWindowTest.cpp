// The time task and the game quest in the window: a logged-in member's requests at the stand-in
// member site, the task notice, the quest's play time to the core for a running game process,
// and the core's quest state.

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <cstdlib>

#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvan::seat {
namespace {

using test::waitFor;

class MemberActivitiesWindow : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web.start());
    writeSettings(fakeCore.port(), coreUdp.port(), test::freePort());
    fakeCore.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":\"12\",\"ip\":\"127.0.0.1\",\"taskstart\":2,"
                                                 "\"clienturl\":\"" + web.base() + "site/\"}"));
    std::filesystem::create_directories(dir / "Data");
    std::ofstream(dir / "Data" / "msg1.wav") << "RIFF";
    web.setAnswer("User.login", R"({"status":1,"data":{"user_id":"7","email":"m@test.cn","info":{"realname":"张三"},)"
                                R"("account":{"card_number":"C1","istempcard":"0","score":"1","consume_score":"0"}}})");
    web.setAnswer("User.getMyTask", R"({"status":1,"data":"77"})");
    web.setAnswer("User.addTotalTime", R"({"status":1,"data":"300"})");
    web.setAnswer("User.getMyGameTask", R"({"status":1,"data":"9"})");
    startWindow();
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
    window->Members().SetActivityTickMs(20);
    ASSERT_EQ(window->Members().MemberLogin("m@test.cn", "pw", -1), 1);
  }
  void TearDown() override {
    if (game.state() != QProcess::NotRunning) {
      game.kill();
      game.waitForFinished();
    }
    test::SeatWindowFixture::TearDown();
  }

  std::size_t taskNotices() const {
    const auto& calls = window->PageCalls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("notice(7,{\"time\":", 0) == 0; }));
  }

  test::StandInWebService web;
  test::SeatFakeCore fakeCore;
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
  QProcess game;
};

constexpr qint64 kClockSlackSeconds = 5;

TEST_F(MemberActivitiesWindow, TheTaskIsAskedForAtTheFirstTickThenItsTimeIsCountedAndANewIntervalShownOnce) {
  ASSERT_TRUE(waitFor([&] { return window->Members().Activities().TaskState() == TMemberActivities::TTaskState::Running; }));
  EXPECT_EQ(web.count("User.getMyTask"), 1u);
  EXPECT_EQ(window->Members().Activities().ChildId(), "77");

  clock.advanceMs(600 * 1000);
  ASSERT_TRUE(waitFor([&] { return taskNotices() == 1; }));
  // The notice's time is the clock's, as the notice window shows it (in the cafe's zone); the
  // clock runs on meanwhile, so a busy machine may read it a second or two later.
  const auto& calls = window->PageCalls();
  const auto notice =
      std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("notice(7,", 0) == 0; });
  Json::Value noticed;
  ASSERT_TRUE(platform::JsonRead(notice->substr(9, notice->size() - 10), noticed)) << *notice;
  const QDateTime shown = common::UnixToLocal(noticed["time"].asInt64());
  EXPECT_LE(std::abs(shown.secsTo(clock.localNow())), kClockSlackSeconds)
      << shown.toString("yyyy-MM-dd hh:mm:ss").toStdString() << " against "
      << clock.localNow().toString("yyyy-MM-dd hh:mm:ss").toStdString();
  const auto added = web.records("User.addTotalTime");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0]["path"].asString().find("seconds=600&chlid_id=77"), std::string::npos) << added[0]["path"].asString();
  EXPECT_EQ(window->LastSound(), 2);

  // The same interval again: no second notice.
  clock.advanceMs(600 * 1000);
  ASSERT_TRUE(waitFor([&] { return web.count("User.addTotalTime") == 2 && !window->Members().Activities().TaskInFlight(); }));
  test::serveEventsFor(100);
  EXPECT_EQ(taskNotices(), 1u);
}

TEST_F(MemberActivitiesWindow, AGameRunningAcrossChecksReportsItsPlayTimeAndTheCoreEndsTheQuest) {
  clock.advanceMs(180 * 1000);
  ASSERT_TRUE(waitFor([&] { return window->Members().Activities().QuestState() == TMemberActivities::TQuestState::Active; }));
  EXPECT_EQ(window->Members().Activities().QuestId(), "9");

  // A process that goes by the game's name.
  const std::filesystem::path program = dir / "League of Legends.exe";
  std::filesystem::copy_file("/bin/sleep", program);
  game.start(QString::fromStdString(program.string()), {"60"});
  ASSERT_TRUE(game.waitForStarted());

  clock.advanceMs(60 * 1000);
  ASSERT_TRUE(waitFor([&] { return window->Members().Activities().GameSeen(); }));
  clock.advanceMs(61 * 1000);
  // Read between the window's events: its timers run on this thread.
  std::string datagram;
  const bool reported = waitFor([&] {
    return coreUdp.receive(datagram, 10) && datagram.find(R"("userid":"7","questid":"9","time":60)") != std::string::npos;
  });
  EXPECT_TRUE(reported);
  EXPECT_EQ(window->Members().Activities().PlayedSeconds(), 1);

  // The core's state for another quest changes nothing; for this one it ends the quest.
  const auto state = [](const std::string& json) {
    common::TShortTextRec<255> rec;
    rec.text = json;
    return common::TPacketBuilder::MakeRec(common::MSG_CLT_QUEST_STATE, rec);
  };
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), state(R"({"status":2,"questid":"8","userid":"7"})")));
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), state(R"({"status":2,"questid":"9","userid":"7"})")));
  EXPECT_TRUE(waitFor([&] { return window->Members().Activities().QuestState() == TMemberActivities::TQuestState::None; }));
}

}  // namespace
}  // namespace quorvan::seat
