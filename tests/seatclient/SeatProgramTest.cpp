// The real seat client QuorvanClt as a child process (Qt WebEngine, offscreen) against the real
// core configured through the stand-in web service: what its pages do reaches the core and the
// console, and the core's answers reach the pages. The pages report by acting (a second order,
// a request to the member site), since the browser runs in another process.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "seatclient/TSeatPages.h"
#include "support/HttpTestClient.h"
#include "SeatProgramRig.h"

#include <gtest/gtest.h>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;

// The goods page: once the core's list came (serverWrite) it orders one item; the program's
// clearBuyCar() after the core's answer makes it order a second, marked item naming how many
// goods the list held.
constexpr char kGoodsPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var listed = -1, cleared = 0;
function order(name) {
  location.href = "zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1",
    goods_name: encodeURIComponent(name), unit: encodeURIComponent("瓶"), goods_minor_total: "3"}],
    prepay: "5", price_all: "3", back: "2"});
}
function serverWrite(list, base) {
  if (listed >= 0) return;
  listed = list && Array.isArray(list.goods_list) ? list.goods_list.length : 0;
  order("road_first_冰红茶");
}
function clearBuyCar() { if (++cleared == 1) order("road_cleared_after_" + listed); }
window.onload = function () { location.href = "zelt://goodsloadover/"; };
</script></head><body>goods</body></html>)";

// The local music page: once it has the request list it asks for a marked song.
constexpr char kMusicPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var asked = false;
function hotmusic(data) {}
function playList(list) {
  if (asked) return;
  asked = true;
  location.href = "zelt://callmusic/" + JSON.stringify({name: encodeURIComponent("road_song_晴天"),
    singer: "road_singer", url: "http://127.0.0.1:1/road.mp3", time: "245"});
}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
</script></head><body>music</body></html>)";

// The member site's user centre: run in a browser, it reports the path it was loaded under.
constexpr char kUserCentre[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.onload = function () { fetch("/site/loaded" + location.pathname); };
</script></head><body>user centre</body></html>)";

// The cafe's goods as the web service gives them to the core, and the change time that makes the
// core fetch them.
constexpr char kGoodsList[] =
    R"({"status":1,"data":{"goods_list":[{"goodsId":"7","goods_name":"冰红茶","price":"3.00","unit":"瓶"},)"
    R"({"goodsId":"8","goods_name":"泡面","price":"5.00","unit":"碗"}]}})";
constexpr char kGoodsChanged[] =
    R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":1700000500,)"
    R"("activity_time":0,"computer_time":0,"hardware_time":0,"temperature_time":0,"message_time":0,)"
    R"("sys_time":0,"notice_time":0,"tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,)"
    R"("image_time":0,"lw_time":0,"lw_voice":0}})";

std::vector<common::TCallInfoRec> orders(test::FakeConsole& console) {
  std::vector<common::TCallInfoRec> out;
  for (const auto& packet : console.received().packetsOf(common::MSG_CON_CALL_NEW)) {
    common::TCallInfoRec rec;
    if (TPacketBuilder::ReadRec(packet.bytes, rec)) out.push_back(rec);
  }
  return out;
}

TEST(SeatProgramRoad, GoodsPageOrdersThroughTheCoreAndHearsTheAnswer) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("商品点购"));
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  rig.web().setAnswer("getConfigTime", kGoodsChanged);
  rig.web().setAnswer("getGoodsList", kGoodsList);
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("goods.html", kGoodsPage);
  // The core has the cafe's goods before the seat starts.
  ASSERT_TRUE(waitFor([&] {
    return platform::GbkToUtf8(test::rawRequest(rig.ports().http, "/Client/GetGoodsList").body).find("泡面") != std::string::npos;
  })) << rig.diagnostics();
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  // The first order is pushed to the console as a goods call with its receipt.
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 1, 40000)) << rig.diagnostics();
  auto got = orders(rig.console());
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].computerName, "PC07");
  EXPECT_EQ(got[0].callType, 5);
  EXPECT_EQ(got[0].callText.rfind("road_first_冰红茶", 0), 0u) << got[0].callText;
  EXPECT_NE(got[0].callText.find("预付：5.00元  合计：3.00元  找零：2.00元"), std::string::npos) << got[0].callText;

  // The core's answer reached the page's clearBuyCar(), which ordered again; the page had the
  // core's two goods.
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 2)) << rig.diagnostics();
  got = orders(rig.console());
  EXPECT_EQ(got[1].callType, 5);
  EXPECT_EQ(got[1].callText.rfind("road_cleared_after_2", 0), 0u) << got[1].callText;
  EXPECT_TRUE(rig.seatLogContains("goods order answered 0 by the core"));
}

TEST(SeatProgramRoad, UserCentreLoadsFromTheMemberSiteWithThePreLoginSessionAndTheSeatEndsWhole) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("用户中心"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeSitePage("User_index.html", kUserCentre);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  // The page itself reports the path it was loaded under, so it ran in the seat's browser.
  const std::string path = "User/index/PHPSESSID/" + std::string(kPreLoginSession);
  auto requested = [&](const std::string& text) {
    for (const auto& r : rig.web().records("page"))
      if (r["text"].asString() == text) return true;
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return requested("loaded/site/" + path); }, 40000)) << rig.diagnostics();
  EXPECT_TRUE(requested(path));

  // The session's end takes the browser engine's processes with the program.
  const auto processes = rig.seatProcesses();
  ASSERT_GE(processes.size(), 2u) << "no WebEngine processes under QuorvanClt";
  ASSERT_TRUE(rig.seat().terminate());
  EXPECT_EQ(rig.seat().exitCode(), 0) << rig.seat().output();
  auto anyLeft = [&] {
    const auto live = test::LiveProcesses();
    for (const auto& p : processes)
      for (const auto& l : live)
        if (l.pid == p.pid && l.name == p.name) return true;
    return false;
  };
  EXPECT_TRUE(waitFor([&] { return !anyLeft(); }));
}

TEST(SeatProgramRoad, SongRequestedByTheMusicPageReachesTheCoresQueue) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("音乐点播"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("localmusic.html", kMusicPage);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  std::string list;
  auto queued = [&] {
    list = platform::GbkToUtf8(test::rawRequest(rig.ports().http, "/Client/GetMusicList").body);
    return list.find("road_song_晴天") != std::string::npos;
  };
  ASSERT_TRUE(waitFor(queued, 40000)) << list << "\n" << rig.diagnostics();
  EXPECT_NE(list.find("\"pcname\":\"PC07\""), std::string::npos) << list;
  EXPECT_NE(list.find("road_singer"), std::string::npos) << list;
}

}  // namespace
}  // namespace quorvan::seat
