// The billing-client watch under a test's own Xvfb with the stand-in billing seat program
// ("pubwinclient.exe" and its "LockDlg" window) as a real child process: the process scan and
// the lock test, the watch's member lookups and log-in report with the settling time (clock
// moved by hand), the seat status, the notice window kept behind the lock window; and the whole
// road through the real core: seat status and lock state at the core, the core's member lookup
// answered by a fake billing interface, the automatic log-in at the stand-in web service, the
// protection mark.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/control/TBillingWatch.h"
#include "seatclient/pages/TFrm_Notice.h"
#include "standins/webservice/StandInWebService.h"
#include "support/CoreServicePorts.h"
#include "support/FakeBilling.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "BillingLockProgram.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"
#include "XvfbDisplay.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::BillingLockProgram;
using test::serveEventsFor;
using test::waitFor;

constexpr int kTicksMs = 1200;  // long enough for two ticks of the 500 ms watch

// Makes the top-level window titled title the foreground (_NET_ACTIVE_WINDOW, as a window
// manager would); false when there is none.
bool activateWindowTitled(const std::string& title) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool done = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [&](const char* name) {
      xcb_intern_atom_reply_t* r =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
      const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(r);
      return a;
    };
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    const int count = tree ? xcb_query_tree_children_length(tree) : 0;
    for (int i = 0; i < count && !done; ++i) {
      const xcb_window_t w = xcb_query_tree_children(tree)[i];
      xcb_get_property_reply_t* name = xcb_get_property_reply(
          c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
      if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                              static_cast<std::size_t>(xcb_get_property_value_length(name))) == title) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        done = true;
      }
      std::free(name);
    }
    std::free(tree);
  }
  xcb_disconnect(c);
  return done;
}

TEST(BillingScreen, ScanFindsTheStandInAndItsLockWindowCountsOnlyOverTheWholeScreen) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  EXPECT_EQ(FindBillingProduct(), 0);
  EXPECT_TRUE(IsBillingScreenFree(1));

  BillingLockProgram lock;
  ASSERT_TRUE(lock.start());
  EXPECT_EQ(FindBillingProduct(), 1);
  EXPECT_FALSE(IsBillingScreenFree(1));
  // Other products look for other windows; an unknown product is never locked.
  for (const int product : {0, 2, 3, 4, 6, 8}) EXPECT_TRUE(IsBillingScreenFree(product)) << product;

  ASSERT_TRUE(lock.hide());
  EXPECT_TRUE(IsBillingScreenFree(1));
  EXPECT_EQ(FindBillingProduct(), 1);
  // A lock window one row short of the screen still covers it; a smaller one does not.
  {
    BillingLockProgram almost;
    ASSERT_TRUE(almost.start({"--size", "1280x799"}));
    EXPECT_FALSE(IsBillingScreenFree(1));
  }
  {
    BillingLockProgram small;
    ASSERT_TRUE(small.start({"--size", "1280x700"}));
    EXPECT_TRUE(IsBillingScreenFree(1));
  }
  ASSERT_TRUE(lock.show());
  EXPECT_FALSE(IsBillingScreenFree(1));

  // Product 5 is locked while no window holds the foreground.
  EXPECT_FALSE(IsBillingScreenFree(5));
  ASSERT_TRUE(activateWindowTitled("LockDlg"));
  EXPECT_TRUE(IsBillingScreenFree(5));
  // Product 7: the foreground window of a process named "rsclient.exe" over the whole screen
  // (the stand-in started through a link of that name: its first argument names it so).
  EXPECT_TRUE(IsBillingScreenFree(7));
  test::TempDir dir;
  std::filesystem::create_symlink(test::ChildProgram::BinaryPath("pubwinclient.exe"), dir / "RSClient.exe");
  {
    QProcess other;
    other.start(QString::fromStdString((dir / "RSClient.exe").string()), {"--title", "rs"});
    ASSERT_TRUE(waitFor([&] { return other.canReadLine(); }));
    ASSERT_TRUE(activateWindowTitled("rs"));
    EXPECT_FALSE(IsBillingScreenFree(7));
    other.terminate();
    other.waitForFinished(test::kChildWaitMs);
  }

  // Another desktop's billing program is not this seat's, and without a display nothing is locked.
  const QByteArray ours = qgetenv("DISPLAY");
  // A display no X server serves: past the numbers the tests' own servers take.
  int none = 900;
  while (none < 999 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(none))) ++none;
  qputenv("DISPLAY", QByteArray::fromStdString(":" + std::to_string(none)));
  EXPECT_EQ(FindBillingProduct(), 0);
  EXPECT_TRUE(IsBillingScreenFree(1));
  EXPECT_TRUE(IsBillingScreenFree(5));
  qputenv("DISPLAY", ours);

  // SIGTERM ends it cleanly; so does the end of its input.
  EXPECT_TRUE(lock.stop());
  EXPECT_EQ(lock.exitCode(), 0);
  BillingLockProgram quiet;
  ASSERT_TRUE(quiet.start({"--hidden"}));
  quiet.closeInput();
  EXPECT_TRUE(quiet.waitForExit());
  EXPECT_EQ(FindBillingProduct(), 0);
}

// A seat window configured by a scripted core, its clock moved by hand.
class BillingWatchTest : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    if (!display.running()) GTEST_SKIP() << "no Xvfb";
    // Window mode "minimised": the main window stays in the tray (it is not the foreground).
    core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":12,\"netbarname\":\"星空网吧\",\"client_modal\":2,"
                                             "\"ip\":\"127.0.0.1\"}"));
    writeSettings(core.port(), coreUdp.port(), test::freePort());
  }
  void start() {
    startWindow();
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->BillingWatch()->SeatReports() == 1; }));
  }
  std::size_t lookups() const { return core.countOf("/Client/RunStart/PC07/1"); }
  std::size_t lockReports() const { return core.countOf("/Client/LockToLogin/PC07"); }
  // The lock state and the protection flag of the last seat status.
  std::string lastStatus() const {
    std::string last;
    for (const auto& t : core.targets())
      if (t.rfind("/Client/SetSelfInfo/PC07/", 0) == 0) last = t.substr(t.size() - 6);
    return last;
  }

  test::XvfbDisplay display;
  test::SeatFakeCore core;
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
  BillingLockProgram lock;
};

TEST_F(BillingWatchTest, LookupsOnlyOnceTheLockWindowHasStayedAwayAndTheStatusFollows) {
  start();
  // No billing program: nothing locked, nothing asked.
  const TLocalInfo& info = window->LocalInfo();
  EXPECT_EQ(info.billingProduct, 0);
  EXPECT_EQ(info.lockState, 1);
  EXPECT_EQ(lastStatus(), "/1/0/0");
  serveEventsFor(kTicksMs);
  EXPECT_EQ(lookups(), 0u);

  // The program starts with nobody to lock out: found at the next scan, 5 s on, and one lookup.
  ASSERT_TRUE(lock.start({"--hidden"}));
  serveEventsFor(kTicksMs);
  EXPECT_EQ(info.billingProduct, 0);
  clock.advanceMs(TBillingWatch::kRescanMs);
  ASSERT_TRUE(waitFor([&] { return info.billingProduct == 1 && lookups() == 1; }));
  serveEventsFor(kTicksMs);
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(info.lockState, 1);

  // The lock window comes: lock state 0 in the status.
  ASSERT_TRUE(lock.show());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 0; }));
  EXPECT_TRUE(window->BillingWatch()->LockWindowShowing());
  window->BillingWatch()->SendSeatStatus();
  EXPECT_EQ(lastStatus(), "/0/0/0");

  // Away for 4 s and back: no report.
  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 1; }));
  clock.advanceMs(4000);
  serveEventsFor(kTicksMs);
  ASSERT_TRUE(lock.show());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 0; }));

  // Away for good: one lookup and one log-in report, 10 s after it was last seen.
  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 1; }));
  clock.advanceMs(TBillingWatch::kSettleMs - 1000);
  serveEventsFor(kTicksMs);
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(lockReports(), 0u);
  clock.advanceMs(1000);
  ASSERT_TRUE(waitFor([&] { return lockReports() == 1; }));
  EXPECT_EQ(lookups(), 2u);
  clock.advanceMs(TBillingWatch::kSettleMs);
  serveEventsFor(kTicksMs);
  EXPECT_EQ(lookups(), 2u);
  EXPECT_EQ(lockReports(), 1u);
  // The lookup comes first.
  const auto targets = core.targets();
  std::size_t lastLookup = 0, report = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] == "/Client/RunStart/PC07/1") lastLookup = i;
    if (targets[i] == "/Client/LockToLogin/PC07") report = i;
  }
  EXPECT_LT(lastLookup, report);

  // The core's protection mark stands in the status until a lock window is seen again.
  ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::HeaderOnly(common::MSG_CLT_PROTECT_MARK)));
  ASSERT_TRUE(waitFor([&] { return info.protectFlag == 1; }));
  window->BillingWatch()->SendSeatStatus();
  EXPECT_EQ(lastStatus(), "/1/1/0");
  ASSERT_TRUE(lock.show());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 0 && info.protectFlag == 0; }));
  window->BillingWatch()->SendSeatStatus();
  EXPECT_EQ(lastStatus(), "/0/0/0");

  // The program ends: the product stays known and the screen counts as free.
  ASSERT_TRUE(lock.stop());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 1; }));
  EXPECT_EQ(info.billingProduct, 1);
}

TEST_F(BillingWatchTest, NoticeStaysBehindTheLockWindowAndComesForwardOnceItIsGone) {
  ASSERT_TRUE(lock.start());
  start();
  ASSERT_EQ(window->LocalInfo().billingProduct, 1);
  ASSERT_EQ(window->LocalInfo().lockState, 0);
  window->QueueNotice("今晚八点抽奖", 1);
  TFrm_Notice* notice = window->NoticeWindow();
  ASSERT_EQ(notice->CurrentNumber(), 1);
  notice->CheckOrder();
  EXPECT_FALSE(notice->InFront());

  ASSERT_TRUE(lock.hide());
  window->BillingWatch()->WatchStep();  // the notice asks what the watch saw last
  notice->CheckOrder();
  EXPECT_TRUE(notice->InFront());
  // Its own check timer follows the lock window too.
  ASSERT_TRUE(lock.show());
  ASSERT_TRUE(waitFor([&] { return !notice->InFront(); }));
  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return notice->InFront(); }));
}

// The seat window against the real core: configured through the stand-in web service, the
// billing interface faked, a console watching the seat's state.
class BillingRoadTest : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    if (!display.running()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(voice.listening());
    ASSERT_TRUE(billing.Listen(0));
    ASSERT_TRUE(web.start());
    const std::string document =
        R"({"SPEECH":{"CLIENT_URL_ADDR":")" + web.base() + R"(site/","CLIENT_SHOW_MODEL":"[\"goods\"]",)"
        R"("BOYIN":{"BOYIN_MUSIC_LIST":[]},"TIMING":{"TIMING_MUSIC_LIST":[]}},)"
        R"("SYSTEM":{"CLIENT_MODAL":2,"CLIENT_SHOW_INDEX":5,"CLIENT_SKIN":1}})";
    web.setAnswer("getConfig", R"({"status":1,"data":)" + document + "}");
    test::writeFile(coreDir / "Config.fg", platform::Utf8ToGbk(document));
    ports.voice = voice.port();
    ports.billing = billing.port();
    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"},
                                    {"Settings", "GetBaseUrl_Addr", web.lookupUrl()},
                                    {"Settings", "BaseUrl", web.apiUrl()},
                                    {"Settings", "UserName", "cafe1"},
                                    {"Settings", "UserPwd", common::EncodeParams("pw1")},
                                    {"AutoMusic", "IsAutoMusic", "0"}});
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << daemon.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    ASSERT_TRUE(billing.WaitForConnection()) << daemon.output();
    writeSettings(ports.http, ports.serverUdp, ports.clientUdp);
  }
  void TearDown() override {
    test::SeatWindowFixture::TearDown();
    if (daemon.isRunning()) {
      EXPECT_TRUE(daemon.terminate());
    }
  }

  std::vector<Json::Value> consoleJson(std::uint32_t code) const {
    std::vector<Json::Value> out;
    for (const auto& packet : console.received().packetsOf(code)) {
      common::TJsonTextRec rec;
      Json::Value json;
      if (TPacketBuilder::ReadRec(packet.bytes, rec) && platform::JsonRead(rec.text, json)) out.push_back(json);
    }
    return out;
  }
  // The protection states the consoles were told for PC07, in order.
  std::vector<int> protectStates() const {
    std::vector<int> states;
    for (const auto& json : consoleJson(common::MSG_CON_PC_PROTECT_STATE))
      if (json["pcname"].asString() == "PC07") states.push_back(json["protectstatus"].asInt());
    return states;
  }
  std::string coreLog() const {
    std::string text = "core log:\n";
    for (const auto& line : test::readLogLines(coreDir.path())) text += line + "\n";
    text += "seat log:\n";
    for (const auto& line : test::readLogLines(dir.path())) text += line + "\n";
    return text;
  }

  test::XvfbDisplay display;
  test::TempDir coreDir;
  test::FakeVoice voice;
  test::FakeBilling billing;
  test::FakeConsole console;
  test::StandInWebService web;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
  BillingLockProgram lock;
};

TEST_F(BillingRoadTest, SeatStatusLookupAutomaticLogInAndProtectionThroughTheRealCore) {
  // The seat starts behind the billing program's lock window.
  ASSERT_TRUE(lock.start());
  startWindow();
  ASSERT_TRUE(waitFor([&] { return window->Configured() && window->BillingWatch()->SeatReports() == 1; }, 30000))
      << coreLog();
  const TLocalInfo& info = window->LocalInfo();
  EXPECT_EQ(info.billingProduct, 1);
  EXPECT_EQ(info.lockState, 0);
  // Its first status makes it known to the consoles.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& json : consoleJson(common::MSG_CON_PC_ADD))
      if (json["pcname"].asString() == "PC07") return true;
    return false;
  })) << coreLog();
  EXPECT_EQ(billing.received().countOf(common::MSG_BIL_SEAT_MEMBER_QUERY), 0u);

  // A member logs in at the billing program: the lock window goes; 10 s later the core asks the
  // billing interface, which names the member; the seat logs the member in at the member site.
  common::TPubwinMemberRec member;
  member.cardNumber = "C100";
  member.password = "pw9";
  member.memberName = "张三";
  member.hkid = "HK1";
  member.score = 12;
  member.tempCard = 0;
  member.kind = 1;
  billing.SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC07", member);
  billing.SetAnswer(common::MSG_BIL_PROTECT_QUERY, "PC07", member);
  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 1; }));
  clock.advanceMs(TBillingWatch::kSettleMs);
  ASSERT_TRUE(waitFor([&] { return billing.received().countOf(common::MSG_BIL_SEAT_MEMBER_QUERY) >= 1; })) << coreLog();
  ASSERT_TRUE(waitFor([&] { return billing.Asked(common::MSG_BIL_PROTECT_QUERY).size() >= 1; })) << coreLog();
  ASSERT_TRUE(waitFor([&] { return window->Members().User().loggedIn; })) << coreLog();
  const auto autos = web.records("User.autoLogin");
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(autos[0]["params"]["client_pcname"].asString(), "PC07");
  EXPECT_FALSE(autos[0]["params"]["v"].asString().empty());
  EXPECT_EQ(info.protectFlag, 0);

  // The member leaves: the lock window is back and reported.
  ASSERT_TRUE(lock.show());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 0; }));
  window->BillingWatch()->SendSeatStatus();

  // Now the screen is unlocked with nobody logged in at the billing program (staff at the
  // seat): no member, but the core marks the seat protected, and the mark reaches the seat.
  member.kind = 0;
  billing.SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC07", member);
  billing.SetAnswer(common::MSG_BIL_PROTECT_QUERY, "PC07", member);
  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 1; }));
  clock.advanceMs(TBillingWatch::kSettleMs);
  ASSERT_TRUE(waitFor([&] { return billing.Asked(common::MSG_BIL_PROTECT_QUERY).size() >= 2; })) << coreLog();
  ASSERT_TRUE(waitFor([&] { return info.protectFlag == 1; })) << coreLog();
  ASSERT_TRUE(waitFor([&] { return !protectStates().empty() && protectStates().back() == 2; })) << coreLog();
  EXPECT_EQ(billing.received().countOf(common::MSG_BIL_SEAT_MEMBER_QUERY), 2u);
  EXPECT_EQ(web.count("User.autoLogin"), 1u);

  // The lock window again: the seat's status with lock state 0 settles the seat at the core.
  const std::size_t before = protectStates().size();
  ASSERT_TRUE(lock.show());
  ASSERT_TRUE(waitFor([&] { return info.lockState == 0 && info.protectFlag == 0; }));
  window->BillingWatch()->SendSeatStatus();
  ASSERT_TRUE(waitFor([&] { return protectStates().size() > before && protectStates().back() == 0; })) << coreLog();
}

}  // namespace
}  // namespace quorvan::seat
