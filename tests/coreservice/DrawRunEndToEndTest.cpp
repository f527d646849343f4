// Whole prize draws and the page lists through the real QuorvanServer, its tasks and lists
// served by the stand-in web service on moved change stamps.

#include "ActivityCoreRig.h"

#include "common/protocol/TDrawWinnerRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "common/storage/TDMOperate.h"
#include "support/LogReader.h"

#include <algorithm>
#include <set>

namespace quorvan::test {
namespace {

constexpr int kDrawWaitMs = 40000;  // a level's winner comes more than 10 s after the level

std::string task(int id, std::int64_t billDate, const char* drawType, const std::string& goods, int userType = 0) {
  return R"({"task_id":)" + std::to_string(id) + R"(,"bill_date":)" + std::to_string(billDate) +
         R"(,"toff":0,"min_peoplecount":0,"broadcast_open":"开启","prize_count":2,"prize_money":50,"user_type":)" +
         std::to_string(userType) + R"(,"draw_type":")" + drawType +
         R"(","title":"周末抽奖","scroll_text":"快来","goods_list":)" + goods + "}";
}

class DrawRunEndToEnd : public ActivityCoreRig {
 protected:
  std::vector<common::TDrawWinnerRec> winnersAt(const FakeSeat& s) {
    std::vector<common::TDrawWinnerRec> out;
    for (const auto& p : s.PacketsOf(common::MSG_CLT_DRAW_RESULT)) {
      common::TDrawWinnerRec rec;
      if (rec.Decode(std::string_view(p.packet).substr(8))) out.push_back(rec);
    }
    return out;
  }
  std::vector<common::TDrawWinnerRec> winnersAtConsole() {
    std::vector<common::TDrawWinnerRec> out;
    for (const auto& p : console.received().packetsOf(common::MSG_CON_DRAW_WINNER)) {
      common::TDrawWinnerRec rec;
      if (common::TPacketBuilder::ReadRec(p.bytes, rec)) out.push_back(rec);
    }
    return out;
  }
  // One piece of a draw-pool answer from the billing interface.
  bool piece(std::uint32_t code, const std::string& tag, int n, int flag, const std::string& text) {
    common::TPubwinChunkRec rec;
    rec.tag = tag;
    rec.pieceNumber = n;
    rec.flag = static_cast<std::uint8_t>(flag);
    rec.pieceGbk = platform::Utf8ToGbk(text);
    return billing.Send(common::TPacketBuilder::MakeRec(code, rec));
  }
  // The tag of the pool query of code the core sent.
  std::string queryTag(std::uint32_t code) {
    RecordedPacket query;
    common::TPubwinListQueryRec q;
    if (!billing.WaitForPacket(code, query, kDrawWaitMs) || !q.Decode(std::string_view(query.bytes).substr(8))) return {};
    return q.tag;
  }
  // The winners the core stored for the task (long keys), read once it has stopped.
  Json::Value storedWinners(int taskId) {
    EXPECT_TRUE(core.terminate());
    storage::TDMOperate storage(dir.path() / "Cashier.db", dir.path() / "Music.db");
    std::string rows;
    Json::Value stored;
    EXPECT_TRUE(storage.Create() && storage.GetRewardWinJson(taskId, false, rows) && platform::JsonRead(rows, stored)) << rows;
    return stored;
  }
  // What became of the draw's result, for a failure's message: each post the web service took
  // (when, answered with what), the core's lines on the result and on its web link, its output.
  std::string postTrail() {
    std::string out = "posts:";
    for (const auto& p : service.records("updateTaskStatus"))
      out += " [" + std::to_string(p["time"].asInt64()) + " ms, HTTP " + std::to_string(p["status"].asInt()) + "]";
    out += "\ncore log:\n";
    for (const auto& l : readLogLines(dir.path()))
      for (const char* about : {"draw result", "getConfigTime", "netbarLogin", "lookup", "web API"})
        if (l.find(about) != std::string::npos) {
          out += l + "\n";
          break;
        }
    return out + "core output:\n" + core.output();
  }
  // The result the web service was told last.
  Json::Value report() {
    Json::Value v;
    const auto posts = service.records("updateTaskStatus");
    if (!posts.empty()) platform::JsonRead(posts.back()["text"].asString(), v);
    return v;
  }
};

// An automatic draw of two levels: the sign-ups come from the billing interface's pool in two
// pieces (a stale piece before them ignored), the levels are drawn 7 first, the result is posted
// again after a refused first try.
TEST_F(DrawRunEndToEnd, AnAutomaticDrawRunsFromTheWebTaskToTheReportedResult) {
  startCore();
  FakeSeat& s1 = seat(2, "PC01");
  FakeSeat& s2 = seat(3, "PC02");
  seat(4, "PC03");
  const std::int64_t billDate = now() + 8;
  service.setAnswer("getTaskList", R"({"status":1,"data":[)" +
                                       task(501, billDate, "自动",
                                            R"([{"awardsseleted_name":0,"prizeseleted_name":"键盘","winning_number":1,"goods_price":99},)"
                                            R"({"awardsseleted_name":7,"prizeseleted_name":"可乐","winning_number":1,"goods_price":3}])") +
                                       "]}");
  service.setStatus("updateTaskStatus", 500);
  setStamps({{"task_time", 1800000001}});

  const std::string tag = queryTag(common::MSG_BIL_DRAW_POOL_QUERY);
  ASSERT_FALSE(tag.empty()) << core.output();
  constexpr auto kPool = common::MSG_BIL_DRAW_POOL_CHUNK;
  ASSERT_TRUE(piece(kPool, "CPO-stale", 1, 1, R"([{"pcname":"PC09","cardid":"Z"}])"));
  ASSERT_TRUE(piece(kPool, tag, 1, 0, R"([{"pcname":"PC01","cardid":"A1"},{"pcname":"PC02",)"));
  ASSERT_TRUE(piece(kPool, tag, 2, 1, R"("cardid":"A2"},{"pcname":"PC03","cardid":"A3"}])"));

  // Both levels drawn, each to a different seat, level 7 first.
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_WINNER, 1, kDrawWaitMs)) << core.output();
  const Json::Value mid = rewardJson();
  EXPECT_EQ(mid["data"]["Task_Id"].asInt(), 501);
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_WINNER, 2, kDrawWaitMs)) << core.output();
  ASSERT_TRUE(waitFor([&] { return rewardJson()["data"]["RewardGetList"].size() == 2; }));
  const Json::Value won = rewardJson()["data"]["RewardGetList"];
  EXPECT_EQ(won[0]["Awardsseleted_Name"].asInt(), 0);  // newest first
  EXPECT_EQ(won[1]["Awardsseleted_Name"].asInt(), 7);
  EXPECT_NE(won[0]["PcName"].asString(), won[1]["PcName"].asString());
  EXPECT_NE(won[0]["PcName"].asString(), "PC09");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_END, 1, kDrawWaitMs)) << core.output();
  EXPECT_EQ(console.received().countOf(common::MSG_CON_DRAW_RUN), 0u);  // nobody starts an automatic draw

  // Each online seat: the new task, the notice, two level starts and two results.
  for (FakeSeat* s : {&s1, &s2}) {
    EXPECT_TRUE(waitFor([&] { return s->PacketsOf(common::MSG_CLT_DRAW_RESULT).size() == 2; })) << s->address();
    EXPECT_GE(s->PacketsOf(common::MSG_CLT_DRAW_START).size(), 1u);
    ASSERT_EQ(s->PacketsOf(common::MSG_CLT_NOTICE).size(), 1u);
    const auto counts = s->PacketsOf(common::MSG_CLT_DRAW_COUNT);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].param, 7);
    EXPECT_EQ(counts[1].param, 0);
    const auto results = winnersAt(*s);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].prizeLevel, 7);
    EXPECT_EQ(results[0].prizeName, "可乐");
    EXPECT_EQ(results[1].prizeLevel, 0);
    EXPECT_EQ(results[1].levelComplete, 1);
  }

  // The voice program: stop, background music and preparation, then each level and winner, the end
  // (which the voice link may hand over after the consoles heard of it).
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "抽奖结束.wav") >= 0; }));
  const auto log = voiceLog();
  const int stop = indexOf(log, "STOP ");
  const int music = indexOf(log, "抽奖背景.wav");
  const int prepare = indexOf(log, "抽奖准备1.wav");
  const int level7 = indexOf(log, "幸运奖.wav");
  const int level0 = indexOf(log, "特等奖.wav");
  const int ended = indexOf(log, "抽奖结束.wav");
  ASSERT_GE(stop, 0);
  EXPECT_LT(stop, music);
  EXPECT_LT(music, prepare);
  EXPECT_LT(prepare, level7);
  EXPECT_LT(level7, level0);
  EXPECT_LT(level0, ended);
  EXPECT_NE(log[static_cast<std::size_t>(prepare)].find("xiaoyan\\抽奖准备2_1.wav"), std::string::npos);
  EXPECT_GE(indexOf(log, "抽奖开始2.wav", level7), 0);

  // The result: the first post refused, retried and taken.
  ASSERT_TRUE(waitFor([&] { return service.count("updateTaskStatus") >= 1; }, kDrawWaitMs)) << postTrail();
  service.clearControls("updateTaskStatus");
  ASSERT_TRUE(waitFor([&] { return service.count("updateTaskStatus") >= 2; }, kDrawWaitMs)) << postTrail();
  const auto posts = service.records("updateTaskStatus");
  EXPECT_EQ(posts[0]["status"].asInt(), 500) << postTrail();
  EXPECT_EQ(posts[0]["text"], posts[1]["text"]);
  Json::Value report;
  ASSERT_TRUE(platform::JsonRead(posts[1]["text"].asString(), report)) << posts[1]["text"].asString();
  EXPECT_EQ(report["task_id"].asInt(), 501);
  EXPECT_EQ(report["status"].asInt(), 2);
  EXPECT_EQ(report["result_list"].size(), 2u);

  const Json::Value stored = storedWinners(501);
  EXPECT_EQ(stored.size(), 2u) << platform::JsonWrite(stored);
}

// An operator's draw: the billing interface stays silent, so the online seats sign up; the level
// waits for the desk's start; the task list is shown in draw-time order.
TEST_F(DrawRunEndToEnd, AnOperatorDrawTakesTheSeatsWhenTheBillingInterfaceIsSilentAndWaitsForTheDesk) {
  startCore();
  FakeSeat& s1 = seat(2, "PC01");
  seat(3, "PC02");
  const std::int64_t billDate = now() + 30;
  const std::string level = R"([{"awardsseleted_name":7,"prizeseleted_name":"水杯","winning_number":1,"goods_price":5}])";
  service.setAnswer("getTaskList", R"({"status":1,"data":[)" + task(503, billDate + 3600, "手动", level) + "," +
                                       task(502, billDate, "手动", level) + "]}");
  setStamps({{"task_time", 1800000002}});

  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_REFRESH, 1, kDrawWaitMs)) << core.output();
  ASSERT_TRUE(waitFor([&] { return rewardJson()["data"]["RewardTaskList"].size() == 2; }));
  const Json::Value tasks = rewardJson()["data"]["RewardTaskList"];
  EXPECT_EQ(tasks[0]["Bill_Date"].asInt64(), billDate);
  EXPECT_EQ(tasks[1]["Bill_Date"].asInt64(), billDate + 3600);
  EXPECT_EQ(get("/Reward/SetRewardBegin"), "0");  // no level waits yet

  RecordedPacket query;
  ASSERT_TRUE(billing.WaitForPacket(common::MSG_BIL_DRAW_POOL_QUERY, query, kDrawWaitMs));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_RUN, 1, 60000)) << core.output();
  EXPECT_EQ(common::TPacketHeaderRec::ParamOf(console.received().packetsOf(common::MSG_CON_DRAW_RUN)[0].bytes), 1);
  EXPECT_EQ(rewardJson()["data"]["RewardsList"].size(), 1u);
  EXPECT_EQ(get("/Reward/SetRewardBegin"), "1");

  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_WINNER, 1, kDrawWaitMs)) << core.output();
  TSeatPacket result;
  ASSERT_TRUE(s1.WaitForPacket(common::MSG_CLT_DRAW_RESULT, result, kDrawWaitMs));
  common::TDrawWinnerRec rec;
  ASSERT_TRUE(rec.Decode(std::string_view(result.packet).substr(8)));
  EXPECT_TRUE(rec.seatName == "PC01" || rec.seatName == "PC02") << rec.seatName;
  EXPECT_EQ(rec.prizeName, "水杯");

  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_END, 1, kDrawWaitMs)) << core.output();
  ASSERT_TRUE(waitFor([&] { return service.count("updateTaskStatus") >= 1; }, kDrawWaitMs));
  Json::Value report;
  ASSERT_TRUE(platform::JsonRead(service.records("updateTaskStatus")[0]["text"].asString(), report));
  EXPECT_EQ(report["task_id"].asInt(), 502);
  EXPECT_EQ(report["join_num"].asInt(), 2);
}

// Winners whose seat name or card number holds a blank, a "+", a quote, a comma or Chinese: the
// seats, the consoles, the store, the web report and the speech all name each as it is named.
TEST_F(DrawRunEndToEnd, EveryWinnerIsNamedAsItsSeatIsNamedWhateverTheNameHolds) {
  struct Winner {
    std::string seat, card, digits;  // digits: what the speech says of the seat
  };
  const std::vector<Winner> table = {
      {"VIP 01", "01 7", "01"}, {"A+02", "+02", "02"}, {R"("酷"03)", R"(3")", "03"},
      {"C,04", "4,04", "04"},   {"包间05", "会员 05", "05"},
  };
  std::set<std::pair<std::string, std::string>> want;
  platform::JsonArrayWriter pool;
  for (const auto& w : table) {
    want.emplace(w.seat, w.card);
    pool.addRaw(platform::JsonObjectWriter().add("pcname", w.seat).add("cardid", w.card).str());
  }
  startCore();
  FakeSeat& s = seat(2, "PC01");
  service.setAnswer("getTaskList", R"({"status":1,"data":[)" +
                                       task(501, now() + 8, "自动",
                                            R"([{"awardsseleted_name":7,"prizeseleted_name":"可乐","winning_number":5,"goods_price":3}])") +
                                       "]}");
  setStamps({{"task_time", 1800000003}});
  const std::string tag = queryTag(common::MSG_BIL_DRAW_POOL_QUERY);
  ASSERT_FALSE(tag.empty()) << core.output();
  ASSERT_TRUE(piece(common::MSG_BIL_DRAW_POOL_CHUNK, tag, 1, 1, pool.str()));

  // A winner every ten seconds or so.
  for (std::size_t n = 1; n <= table.size(); ++n)
    ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_DRAW_WINNER, n, kDrawWaitMs)) << n << core.output();
  ASSERT_TRUE(waitFor([&] { return winnersAt(s).size() == table.size(); }, kDrawWaitMs));
  const auto atConsole = winnersAtConsole();
  const auto atSeat = winnersAt(s);
  std::set<std::pair<std::string, std::string>> consoleNames, seatNames;
  for (std::size_t i = 0; i < table.size(); ++i) {
    consoleNames.emplace(atConsole[i].seatName, atConsole[i].cardNumber);
    seatNames.emplace(atSeat[i].seatName, atSeat[i].cardNumber);
    EXPECT_EQ(atSeat[i].seatName, atConsole[i].seatName);
    EXPECT_EQ(atSeat[i].prizeName, "可乐");
  }
  EXPECT_EQ(consoleNames, want);
  EXPECT_EQ(seatNames, want);

  // Each winner's speech says the digits of its own seat, the last one closing the level.
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "抽奖结束.wav") >= 0; }, kDrawWaitMs));
  const auto log = voiceLog();
  int at = -1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    at = indexOf(log, "抽奖开始2.wav", at + 1);
    ASSERT_GE(at, 0) << i;
    const auto w = std::find_if(table.begin(), table.end(), [&](const Winner& t) { return t.seat == atConsole[i].seatName; });
    if (w == table.end()) {
      ADD_FAILURE() << "no such seat: " << atConsole[i].seatName << " spoken as " << log[static_cast<std::size_t>(at)];
      continue;
    }
    std::vector<std::string> files;
    common::NumberToWavList(w->digits, 2, files);
    std::string said = "抽奖开始2.wav";
    for (const auto& f : files) said += "|xiaoyan\\" + f;
    said += "|xiaoyan\\号机.wav";
    said += i + 1 == table.size() ? "|xiaoyan\\抽奖开始3.wav\"" : "\"";
    EXPECT_NE(log[static_cast<std::size_t>(at)].find(said), std::string::npos) << log[static_cast<std::size_t>(at)] << " for " << w->seat;
  }

  // The report to the web service and the stored rows, the prize's price kept.
  ASSERT_TRUE(waitFor([&] { return service.count("updateTaskStatus") >= 1; }, kDrawWaitMs));
  const Json::Value result = report()["result_list"];
  std::set<std::pair<std::string, std::string>> reported;
  for (const auto& r : result) {
    reported.emplace(r["pc_name"].asString(), r["card_number"].asString());
    EXPECT_EQ(r["goods_price"].asDouble(), 3.0) << platform::JsonWrite(r);
  }
  EXPECT_EQ(reported, want);
  std::set<std::pair<std::string, std::string>> kept;
  for (const auto& r : storedWinners(501)) {
    kept.emplace(r["PcName"].asString(), r["CardId"].asString());
    EXPECT_EQ(r["Goods_Price"].asDouble(), 3.0) << platform::JsonWrite(r);
  }
  EXPECT_EQ(kept, want);
}

// Thousands of stale draw-pool pieces before a members' draw and during its collection are
// dropped as they come, with a counted line; the draw still takes its own answer.
TEST_F(DrawRunEndToEnd, AFloodOfStalePoolPiecesIsDroppedAndTheMembersDrawStillTakesItsAnswer) {
  constexpr auto kMembers = common::MSG_BIL_DRAW_MEMBERS_CHUNK;
  constexpr int kStale = 2500;  // each side of the query: more than a draw's collection takes
  const std::string stalePool = R"([{"pcname":"PC09","cardid":"Z9"}])";
  startCore();
  seat(2, "PC01");
  for (int i = 0; i < kStale; ++i) ASSERT_TRUE(piece(kMembers, "CPO-stale", 1, 1, stalePool));
  service.setAnswer("getTaskList", R"({"status":1,"data":[)" +
                                       task(504, now() + 8, "自动",
                                            R"([{"awardsseleted_name":7,"prizeseleted_name":"水杯","winning_number":1,"goods_price":5}])",
                                            1) +
                                       "]}");
  setStamps({{"task_time", 1800000004}});
  const std::string tag = queryTag(common::MSG_BIL_DRAW_MEMBERS_QUERY);
  ASSERT_FALSE(tag.empty()) << core.output();
  for (int i = 0; i < kStale; ++i) ASSERT_TRUE(piece(kMembers, "CPO-stale", 1, 1, stalePool));
  ASSERT_TRUE(piece(kMembers, tag, 1, 1, R"([{"pcname":"PC01","cardid":"M1"}])"));

  ASSERT_TRUE(waitFor([&] { return service.count("updateTaskStatus") >= 1; }, 2 * kDrawWaitMs)) << core.output();
  EXPECT_EQ(report()["status"].asInt(), 2);  // ended with its winner, not for want of sign-ups
  EXPECT_EQ(report()["join_num"].asInt(), 1);
  const auto won = winnersAtConsole();
  ASSERT_EQ(won.size(), 1u);
  EXPECT_EQ(won[0].seatName, "PC01");
  EXPECT_EQ(won[0].cardNumber, "M1");
  std::string lines;
  EXPECT_TRUE(waitFor([&] {
    lines.clear();
    for (const auto& l : readLogLines(dir.path()))
      if (l.find("draw pool piece dropped: no draw collects the answer to CPO-stale") != std::string::npos) lines += l + "\n";
    return lines.find("more not logged]") != std::string::npos;
  })) << lines;
}

// Goods, films, activity pictures and the lucky wheel follow their stamps; the goods pictures come
// from the web service under their plain names; the same goods again write and send nothing.
TEST_F(DrawRunEndToEnd, PageListsFollowTheirStampsAndTheSameGoodsAgainSendNothing) {
  writeFile(service.root() / "files" / "smallImages" / "cola.jpg", "SMALL");
  writeFile(service.root() / "files" / "bigImages" / "cola.jpg", "BIG");
  writeFile(service.root() / "files" / "poster.jpg", "POSTER");
  const std::string goods =
      R"({"goods_list":[{"goods_id":1,"name":"可乐","image_url":"${BASE}files/","image":"cola.jpg"}]})";
  service.setAnswer("getGoodsList", R"({"status":1,"data":)" + goods + "}");
  service.setAnswer("getMovieList", R"({"status":1,"data":{"y_list":[{"name":"电影","image_url":"${BASE}files/","image":"poster.jpg"}]}})");
  service.setAnswer("getImageList", R"({"status":1,"data":[{"image":"a.jpg","image_url":"${BASE}files/poster.jpg"}]})");
  service.setAnswer("getLwVoiceList", R"({"status":1,"data":[{"type":1,"pc_name":"PC01","price":"20.5"}]})");
  startCore();
  FakeSeat& s = seat(2, "PC01");
  // The handshake's answer holds the change headers once already.
  const std::size_t goodsBase = s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size();
  const std::size_t imagesBase = s.PacketsOf(common::MSG_CLT_IMAGES_CHANGED).size();
  const std::size_t moviesBase = s.PacketsOf(common::MSG_CLT_MOVIES_CHANGED).size();
  setStamps({{"goods_time", 11}, {"movie_time", 12}, {"image_time", 13}, {"lw_time", 14}, {"lw_voice", 15}});

  ASSERT_TRUE(waitFor([&] { return s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size() == goodsBase + 1; }, kDrawWaitMs))
      << core.output();
  ASSERT_TRUE(waitFor([&] { return s.PacketsOf(common::MSG_CLT_IMAGES_CHANGED).size() == imagesBase + 1; }, kDrawWaitMs));
  ASSERT_TRUE(waitFor([&] { return s.PacketsOf(common::MSG_CLT_MOVIES_CHANGED).size() == moviesBase + 1; }, kDrawWaitMs));
  std::string want = goods;
  want.replace(want.find("${BASE}"), 7, service.base());
  Json::Value written, sent;
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Data" / "goodslist.js"); }));
  const std::string file = readFile(dir / "Data" / "goodslist.js");
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
  ASSERT_TRUE(platform::JsonRead(platform::GbkToUtf8(file), written));
  ASSERT_TRUE(platform::JsonRead(want, sent));
  EXPECT_EQ(written, sent);
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Data" / "movielist.js"); }));
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "Data" / "smallImages" / "cola.jpg") == "SMALL"; }));
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "Data" / "bigImages" / "cola.jpg") == "BIG"; }));
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "Data" / "poster.jpg") == "POSTER"; }));
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "Data" / "activeImages" / "poster.jpg") == "POSTER"; }));
  // The lucky-wheel win is spoken: congratulations, the seat, the wheel's words around the money.
  ASSERT_TRUE(waitFor([&] { return indexOf(voiceLog(), "恭喜.wav") >= 0; }));
  const std::string win = voiceLog()[static_cast<std::size_t>(indexOf(voiceLog(), "恭喜.wav"))];
  EXPECT_EQ(win.rfind("3,\"xiaoyan\\恭喜.wav|", 0), 0u) << win;
  EXPECT_NE(win.find("幸运转盘中奖1.wav|xiaoyan\\2.wav|xiaoyan\\十.wav|xiaoyan\\元.wav|xiaoyan\\幸运转盘中奖2.wav"), std::string::npos)
      << win;

  // The same goods on a new stamp: fetched, but nothing written or sent.
  const auto before = std::filesystem::last_write_time(dir / "Data" / "goodslist.js");
  setStamps({{"goods_time", 21}, {"movie_time", 12}, {"image_time", 13}, {"lw_time", 14}, {"lw_voice", 15}});
  ASSERT_TRUE(waitFor([&] { return service.count("getGoodsList") >= 2; }, kDrawWaitMs));
  serveEventsFor(1500);
  EXPECT_EQ(s.PacketsOf(common::MSG_CLT_GOODS_CHANGED).size(), goodsBase + 1);
  EXPECT_EQ(std::filesystem::last_write_time(dir / "Data" / "goodslist.js"), before);
  EXPECT_EQ(s.PacketsOf(common::MSG_CLT_IMAGES_CHANGED).size(), imagesBase + 1);
}

}  // namespace
}  // namespace quorvan::test
