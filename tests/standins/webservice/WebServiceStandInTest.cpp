#include "standins/webservice/StandInWebService.h"

#include "common/UPublic.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "standins/webservice/TWebActionKeys.h"
#include "standins/webservice/TWebServiceStandIn.h"

#include "support/HttpTestClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace quorvan::test {
namespace {

using standin::TWebActionKeys;

TEST(TWebActionKeysTest, SplitsByTheActionsNamesWhereValuesHoldCommas) {
  struct Case {
    const char* action;
    const char* text;
    std::vector<std::pair<std::string, std::string>> want;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"getConfig", "netbar_id=12,db_name=a,b", {{"netbar_id", "12"}, {"db_name", "a,b"}}, true},
      {"getConfigTime", "netbar_id=1,db_name=x=y,update_online=1",
       {{"netbar_id", "1"}, {"db_name", "x=y"}, {"update_online", "1"}}, true},
      {"netbarLogin", "username=u,password=p,w,version=1.0", {{"username", "u"}, {"password", "p,w"}, {"version", "1.0"}},
       true},
      {"netbarLogin", "username=u,password=", {{"username", "u"}, {"password", ""}}, true},
      {"netbarLogin", "nobody=1", {}, false},
      {"getConfig", "db_name=a,netbar_id=1", {{"db_name", "a,netbar_id=1"}}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    EXPECT_EQ(TWebActionKeys::Split(c.action, c.text, got), c.ok) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

class WebServiceStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start()) << "stand-in did not listen"; }
  StandInWebService service;
  webapi::TDllHttp http;
};

TEST_F(WebServiceStandInTest, OpensEnvelopesRecordsRequestsAndAnswersFromFixtures) {
  webapi::THttpObject web(service.apiUrl(), http);
  std::string reply;
  ASSERT_TRUE(web.GetServerUrl(false, service.lookupUrl() + "?versions=2", reply));
  Json::Value answer;
  ASSERT_TRUE(platform::JsonRead(reply, answer));
  EXPECT_EQ(answer["data"].asString(), service.apiUrl());

  ASSERT_TRUE(web.NetbarLogin(false, "网吧a", "p,w", "2.0.0.1", reply));
  ASSERT_TRUE(platform::JsonRead(reply, answer));
  EXPECT_EQ(answer["data"]["netbar_id"].asInt(), 1001);
  ASSERT_TRUE(web.AddExpLog(false, "{\"a\":1}", reply));
  ASSERT_TRUE(web.SendSms(false, reply));

  service.setAnswer("getNotice", R"({"status":1,"data":"${BASE}x"})");
  ASSERT_TRUE(web.GetNotice(false, reply));
  EXPECT_EQ(reply, R"({"status":1,"data":")" + service.base() + R"(x"})");
  service.setStatus("getNotice", 500);
  EXPECT_FALSE(web.GetNotice(false, reply));

  const auto records = service.records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0]["action"].asString(), "getServerUrl");
  EXPECT_EQ(records[0]["params"]["versions"].asString(), "2");
  EXPECT_EQ(records[1]["text"].asString(), "username=网吧a,password=p,w,version=2.0.0.1");
  EXPECT_EQ(records[1]["params"]["password"].asString(), "p,w");
  EXPECT_TRUE(records[1]["ok"].asBool());
  EXPECT_EQ(records[2]["method"].asString(), "POST");
  EXPECT_EQ(records[2]["params"]["data"].asString(), "{\"a\":1}");
  EXPECT_EQ(records[3]["path"].asString(), "/index.php?m=ServerIapp&a=sendSms");
}

TEST_F(WebServiceStandInTest, RefusesBadEnvelopesAndNamesOutsideTheUpdateFolder) {
  std::string reply;
  EXPECT_FALSE(http.GetUrl(service.apiUrl() + "m=ServerIapp&a=getConfig&v=QUJD", reply));
  EXPECT_FALSE(http.GetUrl(service.apiUrl() + "m=ServerIapp&a=noSuchAction&v=", reply));
  const auto records = service.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0]["ok"].asBool());
  EXPECT_FALSE(records[1]["ok"].asBool());

  ASSERT_TRUE(http.GetUrl(service.base() + "update/Update_Quorvan_2.txt", reply));
  EXPECT_EQ(reply.rfind("Version=", 0), 0u);
  writeFile(service.root() / "secret.txt", "secret");
  EXPECT_FALSE(http.GetUrl(service.base() + "update/..%2Fsecret.txt", reply));
  EXPECT_FALSE(http.GetUrl(service.base() + "update/%2E%2E", reply));

  // Files below DIR/files by plain segments only.
  writeFile(service.root() / "files" / "smallImages" / "a.jpg", "JPEG");
  ASSERT_TRUE(http.GetUrl(service.base() + "files/smallImages/a.jpg", reply));
  EXPECT_EQ(reply, "JPEG");
  EXPECT_FALSE(http.GetUrl(service.base() + "files/smallImages/..%2F..%2Fsecret.txt", reply));
  EXPECT_FALSE(http.GetUrl(service.base() + "files/../secret.txt", reply));
  EXPECT_FALSE(http.GetUrl(service.base() + "files/smallImages/missing.jpg", reply));
}

// A test that waits for a request's record and then clears the controls changes the next
// request's answer, never the one recorded: each refusal recorded is answered as a refusal.
TEST_F(WebServiceStandInTest, ControlsClearedOnceARequestIsRecordedStillAnswerThatRequest) {
  webapi::THttpObject web(service.apiUrl(), http);
  const auto recorded = [file = service.root() / standin::TWebServiceStandIn::kRecordFile] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
  };
  for (int i = 0; i < 40; ++i) {
    service.setStatus("getNotice", 500);
    const auto before = recorded();
    bool taken = true;
    std::thread call([&] {
      std::string reply;
      taken = web.GetNotice(false, reply);
    });
    // Cleared the moment the record is there, as closely as a busy machine's scheduling may.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorded() == before && std::chrono::steady_clock::now() < deadline) {
    }
    service.clearControls("getNotice");
    call.join();
    EXPECT_FALSE(taken) << "request " << i << " was recorded under status 500 and answered 200";
    const auto records = service.records("getNotice");
    ASSERT_EQ(records.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(records.back()["status"].asInt(), 500);
    if (taken) break;
  }
}

TEST_F(WebServiceStandInTest, TheLogInGivesASessionThatLaterRequestsNeed) {
  webapi::THttpObject web(service.apiUrl(), http);
  std::string reply;
  // Before any log-in nothing is required.
  ASSERT_TRUE(web.GetConfigTime(false, "1001", "db1001", false, reply));
  EXPECT_EQ(reply.find("not logged in"), std::string::npos);
  ASSERT_TRUE(web.NetbarLogin(false, "cafe", "pw", "2.0.0.1", reply));
  // The transport keeps the cookie: later requests carry the session.
  ASSERT_TRUE(web.GetConfigTime(false, "1001", "db1001", false, reply));
  EXPECT_EQ(reply.find("not logged in"), std::string::npos) << reply;
  const auto records = service.records("getConfigTime");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["cookie"].asString().rfind("PHPSESSID=netbar", 0), 0u) << records[1]["cookie"].asString();

  // Another client without the session is refused, with one it made up too.
  webapi::TDllHttp stranger;
  webapi::THttpObject other(service.apiUrl(), stranger);
  ASSERT_TRUE(other.GetConfigTime(false, "1001", "db1001", false, reply));
  EXPECT_EQ(reply, R"({"status":-1,"msg":"not logged in"})");
  // Its own log-in lets it in.
  ASSERT_TRUE(other.NetbarLogin(false, "cafe", "pw", "2.0.0.1", reply));
  ASSERT_TRUE(other.GetConfigTime(false, "1001", "db1001", false, reply));
  EXPECT_EQ(reply.find("not logged in"), std::string::npos);
}

TEST_F(WebServiceStandInTest, ServesTheVoiceFoldersItsConfigurationNames) {
  std::string reply;
  writeFile(service.root() / "center" / "LeadSound" / "p.mp3", "MP3");
  ASSERT_TRUE(http.GetUrl(service.base() + "center/LeadSound/p.mp3", reply));
  EXPECT_EQ(reply, "MP3");
  // A standard wave that the folder does not hold is a short silence; other names are missing.
  ASSERT_TRUE(http.GetUrl(service.base() + "center/xiaoyan/%E9%97%AE%E5%80%99.wav", reply));
  EXPECT_EQ(reply, standin::TWebServiceStandIn::SilentWave());
  EXPECT_EQ(reply.substr(0, 4), "RIFF");
  // A name the voice program sends in GBK (问候) finds the UTF-8 file.
  writeFile(service.root() / "center" / "xiaoyan" / "问候.wav", "RIFF-greeting");
  ASSERT_TRUE(http.GetUrl(service.base() + "center/xiaoyan/%CE%CA%BA%F2.wav", reply));
  EXPECT_EQ(reply, "RIFF-greeting");
  ASSERT_TRUE(http.GetUrl(service.base() + "cloud/voice.WAV", reply));
  EXPECT_FALSE(http.GetUrl(service.base() + "cloud/song.mp3", reply));
  EXPECT_FALSE(http.GetUrl(service.base() + "center/..%2Fsecret.wav", reply));
  // The default configuration names these folders.
  const std::string config = standin::TWebServiceStandIn::DefaultAnswer("getConfig");
  EXPECT_NE(config.find(R"("CENTER_SERVER_DIR":"${BASE}center/")"), std::string::npos);
  EXPECT_NE(config.find(R"("CLOUND_SERVER_DIR":"${BASE}cloud/")"), std::string::npos);
}

// The default random song is served and is ten seconds of sound; another song is served from
// the music folder, and one that is not there is missing, which makes a random song unplayable.
TEST_F(WebServiceStandInTest, ServesTheRandomSongItNames) {
  const std::string answer = standin::TWebServiceStandIn::DefaultAnswer("getRandomMusic");
  EXPECT_NE(answer.find(R"("url":"${BASE}music/random.wav")"), std::string::npos) << answer;
  std::string reply;
  ASSERT_TRUE(http.GetUrl(service.base() + "music/random.wav", reply));
  EXPECT_EQ(reply, standin::TWebServiceStandIn::RandomSongWave());
  ASSERT_GT(reply.size(), 44u);
  EXPECT_EQ(reply.substr(0, 4), "RIFF");
  // 8,000 two-byte samples a second after the 44-byte header.
  EXPECT_EQ((reply.size() - 44) / 16, static_cast<std::size_t>(standin::TWebServiceStandIn::kRandomSongMs));
  EXPECT_NE(reply.find_first_not_of('\0', 44), std::string::npos) << "silence";
  EXPECT_FALSE(http.GetUrl(service.base() + "music/gone.mp3", reply));
  writeFile(service.root() / "music" / "gone.mp3", "ID3");
  ASSERT_TRUE(http.GetUrl(service.base() + "music/gone.mp3", reply));
  EXPECT_EQ(reply, "ID3");
}

TEST_F(WebServiceStandInTest, TheMemberSiteHasALinkPageThatReportsItsLoad) {
  // The seat's "网址导航" button opens the member site's "Hkcu".
  std::string reply;
  ASSERT_TRUE(http.GetUrl(service.base() + "site/Hkcu", reply));
  EXPECT_NE(reply.find("<title>网址导航</title>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("zelt://urlloadover/"), std::string::npos);
}

// Seconds since 1970 as the web service counts them (the cafe's wall clock less 8 hours).
std::int64_t webNow() { return common::LocalUnixNow(platform::SystemClock()); }

// The flash sales of an activityConfig answer, by id: their distance_time.
std::map<int, Json::Value> distanceTimes(webapi::THttpObject& web) {
  std::string reply;
  std::map<int, Json::Value> out;
  Json::Value answer;
  if (!web.ActivityConfig(false, "1001", "db1001", reply) || !platform::JsonRead(reply, answer)) return out;
  for (const Json::Value& sale : answer["data"]["SECKILL_GOODS"]) out[sale["seckill_id"].asInt()] = sale["distance_time"];
  return out;
}

// The seconds to a sale's start are counted when the answer is given: a core that asks again
// later, after a restart, is not told that a sale which has begun is still to come.
TEST_F(WebServiceStandInTest, FlashSalesAreAnsweredWithTheSecondsLeftToTheirStart) {
  webapi::THttpObject web(service.apiUrl(), http);
  const std::int64_t now = webNow();
  service.setAnswer("activityConfig", R"({"status":1,"data":{"SECKILL_GOODS":[)"
                                      R"({"seckill_id":1,"begin_date":)" + std::to_string(now + 100) + "},"
                                      R"({"seckill_id":2,"begin_date":)" + std::to_string(now - 600) + "},"
                                      R"({"seckill_id":3,"begin_date":)" + std::to_string(now + 100) + R"(,"distance_time":7}],)"
                                      R"("TASK_SERVER_START":1}})");
  const auto sales = distanceTimes(web);
  const std::int64_t after = webNow();
  ASSERT_EQ(sales.size(), 3u);
  EXPECT_LE(sales.at(1).asInt64(), 100);
  EXPECT_GE(sales.at(1).asInt64(), 100 - (after - now));
  EXPECT_LE(sales.at(2).asInt64(), -600);
  EXPECT_GE(sales.at(2).asInt64(), -600 - (after - now));
  EXPECT_EQ(sales.at(3).asInt64(), 7) << "a fixture's own count is kept";
}

// Writes the trial's default cafe into the stand-in's folder, as scripts/run does at each start.
void writeDefaultCafe(const StandInWebService& service) {
  TempDir voicePack;
  QProcess script;
  script.start("python3", {QUORVAN_DEFAULT_CAFE, QString::fromStdString(service.root().str()), QUORVAN_SEAT_PAGES,
                           QString::fromStdString(voicePack.str()), "5"});
  ASSERT_TRUE(script.waitForFinished(kChildWaitMs)) << script.errorString().toStdString();
  ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
}

// The trial's default cafe: asked a while after it was written, its sale is counted from then.
TEST_F(WebServiceStandInTest, TheTrialsFlashSaleIsCountedToItsStartWhenAsked) {
  const std::int64_t written = webNow();
  ASSERT_NO_FATAL_FAILURE(writeDefaultCafe(service));
  // Some seconds pass, as they do between the trial's start and a restart of its core.
  ASSERT_TRUE(waitFor([&] { return webNow() >= written + 3; }));

  webapi::THttpObject web(service.apiUrl(), http);
  std::string reply;
  Json::Value answer;
  const std::int64_t before = webNow();
  ASSERT_TRUE(web.ActivityConfig(false, "1001", "db1001", reply));
  const std::int64_t after = webNow();
  ASSERT_TRUE(platform::JsonRead(reply, answer)) << reply;
  const Json::Value& sale = answer["data"]["SECKILL_GOODS"][0];
  const std::int64_t begin = sale["begin_date"].asInt64();
  EXPECT_LE(sale["distance_time"].asInt64(), begin - before) << reply;
  EXPECT_GE(sale["distance_time"].asInt64(), begin - after) << reply;
}

// The trial's goods and its first film carry pictures the stand-in serves at the addresses the
// core builds from the lists, so a trial cafe shows them.
TEST_F(WebServiceStandInTest, TheTrialsGoodsAndFirstFilmCarryPicturesItServes) {
  ASSERT_NO_FATAL_FAILURE(writeDefaultCafe(service));
  webapi::THttpObject web(service.apiUrl(), http);
  std::string goodsReply, movieReply;
  Json::Value goods, movies;
  ASSERT_TRUE(web.GetGoodsList(false, "1001", "db1001", goodsReply));
  ASSERT_TRUE(web.GetMovieList(false, "1001", "db1001", movieReply));
  ASSERT_TRUE(platform::JsonRead(goodsReply, goods)) << goodsReply;
  ASSERT_TRUE(platform::JsonRead(movieReply, movies)) << movieReply;
  std::vector<std::string> urls;
  for (const auto& g : goods["data"]["goods_list"])
    for (const char* size : {"smallImages/", "bigImages/"}) urls.push_back(g["image_url"].asString() + size + g["image"].asString());
  const Json::Value& film = movies["data"]["y_list"][0];
  urls.push_back(film["image_url"].asString() + film["image"].asString());
  ASSERT_EQ(urls.size(), 2 * goods["data"]["goods_list"].size() + 1);
  ASSERT_GE(urls.size(), 3u);
  for (const auto& url : urls) {
    ASSERT_EQ(url.rfind(service.base(), 0), 0u) << url;
    const RawReply reply = rawRequest(service.port(), "/" + url.substr(service.base().size()));
    EXPECT_EQ(reply.status, 200) << url;
    EXPECT_EQ(reply.body.rfind("\x89PNG", 0), 0u) << url;
  }
}

// The core never runs a draw again that it finished: each start of the trial, with the core's
// home kept, lists a draw still to come that the core's store does not hold as run.
TEST_F(WebServiceStandInTest, EachStartOfTheTrialOffersADrawTheCoreHasNotRun) {
  TempDir home;
  storage::TDMOperate store(home.path() / "Cashier.db", home.path() / "Music.db");
  ASSERT_TRUE(store.Create());
  ASSERT_TRUE(store.UpgradeDb());
  webapi::THttpObject web(service.apiUrl(), http);
  const auto listedDraw = [&] {
    std::string reply;
    Json::Value answer;
    EXPECT_TRUE(web.GetTaskList(false, "1001", "db1001", reply));
    EXPECT_TRUE(platform::JsonRead(reply, answer)) << reply;
    EXPECT_EQ(answer["data"].size(), 1u) << reply;
    return answer["data"][0];
  };
  std::set<std::int32_t> run;
  for (int start = 1; start <= 3; ++start) {
    // A restart comes seconds after the start before, at the least.
    const std::int64_t at = webNow();
    if (start > 1) {
      ASSERT_TRUE(waitFor([&] { return webNow() > at; }));
    }
    ASSERT_NO_FATAL_FAILURE(writeDefaultCafe(service));
    const Json::Value draw = listedDraw();
    const auto id = static_cast<std::int32_t>(draw["task_id"].asInt64());
    bool finished = true;
    ASSERT_TRUE(store.IsRewardTaskFinished(id, finished));
    EXPECT_FALSE(finished) << "start " << start << " lists draw " << id << ", which the core ran already";
    EXPECT_GT(id, 0);
    EXPECT_GT(draw["bill_date"].asInt64(), webNow()) << "start " << start;
    // The core runs it to its end, as it does ten minutes into the trial.
    storage::TReward_Task task;
    task.Task_Id = id;
    task.Bill_Date = static_cast<std::int32_t>(draw["bill_date"].asInt64());
    ASSERT_TRUE(store.AddRewardTask(task, {}));
    ASSERT_TRUE(store.FinishRewardTask(id));
    run.insert(id);
  }
  EXPECT_EQ(run.size(), 3u);
}

}  // namespace
}  // namespace quorvan::test
