// The console's log-in, hand-over and back-office commands against a fake web service (the
// maker's web service cannot run here), on real storage; requests are split as the HTTP
// server splits them.

#include "CallsFixture.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/console/TConsoleHttpCommands.h"
#include "coreservice/console/TConsoleWebApi.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/voice/TVoiceChgObject.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/UnwiredLinks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

// Answers every web action with a scripted reply and notes what it was asked.
class FakeWebService : public TConsoleWebApi {
 public:
  bool ConsoleLogin(const std::string& user, const std::string& password, std::int32_t netbarId,
                    const std::string& marketIp, std::string& reply) override {
    // Every action takes the lock before it touches `asked`, `handOver` or the scripted replies,
    // so a record stays whole if calls overlap.
    std::lock_guard guard(lock);
    asked.push_back("consoleLogin 1 " + user + " " + password + " " + std::to_string(netbarId) + " " + marketIp);
    reply = loginReply;
    return up;
  }
  bool ConsoleHandOver(const TConsoleHandOver& h, std::string& reply) override {
    std::lock_guard guard(lock);
    // The whole hand-over struct is kept so the hand-over test can check each field the command
    // parsed out of the path after the call returns.
    handOver = h;
    asked.push_back("consoleLogin 2 " + h.user);
    reply = handOverReply;
    return up;
  }
  bool BuildLoginKey(const std::string& pre, const std::string& user, const std::string& password,
                     std::int32_t toType, std::string& reply) override {
    std::lock_guard guard(lock);
    // The test at 232 expects `pre` to be "xk", the netbar's pre_username set in SetUp, and
    // `toType` to be the number from the last path item.
    asked.push_back("buildLoginKey " + pre + " " + user + " " + password + " " + std::to_string(toType));
    reply = keyReply;
    return up;
  }

  std::mutex lock;
  // Setting `up` to false makes every action fail while still filling the reply; the commands then
  // answer "-1".
  bool up = true;
  // The default replies all carry status 1. The test at 151 and 152 checks market_id 7 and the
  // info text being passed through.
  std::string loginReply = R"({"status":1,"data":{"market_id":7},"info":"http://back"})";
  std::string handOverReply = R"({"status":1,"data":{"print_type":1,"print_url":"p"}})";
  std::string keyReply = R"({"status":1,"data":"http://back/key"})";
  TConsoleHandOver handOver;
  std::vector<std::string> asked;
};

class TConsoleHttpCommandsTest : public test::CallsFixture {
 protected:
  // The netbar id 123 becomes ConsoleLogin's netbarId and the name comes back as NetBar in log-in
  // replies. CLIENT_URL_ADDR comes back as ClientUrl and ALL_ALERT_START 2 as IsAutoAlert, as the
  // test at 155 and 156 shows.
  void SetUp() override {
    CallsFixture::SetUp();
    TNetBarInfo netbar;
    netbar.netbar_id = 123;
    netbar.netbar_name = "星空网吧";
    netbar.pre_username = "xk";
    config->SetNetBarInfo(netbar);
    ASSERT_TRUE(config->ParseConfig(
        R"({"SPEECH":{"CLIENT_URL_ADDR":"http://client","BROADCAST":{"CALL_TYPETEXT_LIST":{},"ALL_ALERT_START":2}},)"
        R"("SYSTEM":{"CLIENT_MODAL":1}})"));
    // A voice link with no voice program behind it.
    voice = std::make_unique<TVoiceLink>(*config, *calls, songs,
                                         TVoiceLinkPorts{
                                             .sendVoice = test::kIgnored,
                                             .sendConsoles = test::kIgnored,
                                             .sendBilling = test::kIgnored,
                                             .isVoiceLinked = test::kRefused,
                                             .writeVolumes = test::kRefused,
                                             .log = test::kIgnored,
                                             .clock = &clock,
                                         });
    voiceChg = std::make_unique<TVoiceChgObject>(clock);
    // Every send and link port either ignores or refuses, so only the fake web service, storage
    // and the in-memory lists can change what the commands answer.
    commands = std::make_unique<TConsoleHttpCommands>(TConsoleHttpCommands::Links{
        .config = config.get(),
        .calls = calls.get(),
        .songs = &songs,
        .monitor = &monitor,
        .storage = storage.get(),
        .voice = voice.get(),
        .voiceChg = voiceChg.get(),
        .web = &web,
        .clock = &clock,
        .sendToConsoles = test::kIgnored,
        .sendToSeat = test::kRefused,
        .sendToSeatWaitAck = test::kRefused,
        .voiceLinked = test::kRefused,
        .checkUpdateNow = test::kIgnored,
        .log = test::kIgnored,
    });
  }

  static THttpCommand request(const std::string& raw, const std::string& from = "10.0.0.9") {
    THttpCommand cmd;
    cmd.method = "GET";
    cmd.rawPath = raw;
    EXPECT_TRUE(THttpPathSplitter::Split(raw, cmd.items)) << raw;
    EXPECT_TRUE(THttpPathSplitter::DecodePath(raw, cmd.path)) << raw;
    cmd.remoteAddr = from;
    return cmd;
  }
  // A reply as UTF-8 JSON (replies leave in GBK).
  static Json::Value json(const std::string& gbkReply) {
    Json::Value value;
    // The reply is converted from GBK to UTF-8 before parsing, so its Chinese strings can be
    // compared with the UTF-8 literals in this file.
    EXPECT_TRUE(platform::JsonRead(platform::GbkToUtf8(gbkReply), value)) << gbkReply;
    return value;
  }
  // The hand-over path: 21 key and value pairs, values at the even items 4..44.
  static std::string handOverPath(const std::string& money = "12.50", const std::string& counter = "7") {
    // Money and counter are parameters so tests can feed values that do not parse. The memo
    // %22%20%20%22 decodes to a quoted run of blanks. The begin date and callinfo are wrapped in
    // %22; the test at 225 and 226 shows those quotes stripped in the struct.
    return "/Iapplication/getApplicationData/username/%E5%BC%A0%E4%B8%89/userpass/pw/market_ip/1.1.1.1"
           "/netbar_name/n/app_order/1/goods_list/1,2,3/bill_nextRelief/5/bill_memo/%22%20%20%22/bill_money/" +
           money +
           "/bill_balanceMoney/1/bill_turnMoney/2/bill_remainingMoney/3/bill_realityMoney/4/bill_errorMoney/0"
           "/counterId/" +
           counter +
           "/bill_code/B1/bill_begindate/%222024-05-01%2008:00%22/other_money/0.5/sw_money/0/callinfo/%221,2%22"
           "/card_money/9";
  }

  // Members are destroyed in reverse order, so `commands` goes first, before the voice link,
  // voiceChg, songs, monitor and web objects it points to.
  FakeWebService web;
  TCallMusicCSList songs;
  TMonitorInfoList monitor;
  std::unique_ptr<TVoiceLink> voice;
  std::unique_ptr<TVoiceChgObject> voiceChg;
  std::unique_ptr<TConsoleHttpCommands> commands;
};

// U+5F20 U+4E09 and U+5BC6 U+7801, percent-encoded UTF-8 as the console sends them.
constexpr const char* kUser = "%E5%BC%A0%E4%B8%89";
constexpr const char* kPassword = "%E5%AF%86%E7%A0%81";

TEST_F(TConsoleHttpCommandsTest, CheckLoginAddsTheKeysAndKeepsTheOperatorForTheOfflineLogIn) {
  const std::string path = std::string("/Iapplication/checkLogin/username/") + kUser + "/userpass/" + kPassword +
                           "/market_ip/1.2.3.4/netbar_name/x";
  // A successful log-in also remembers the operator, so the offline LocalLogin calls below can
  // check a password after the web service is down.
  const Json::Value reply = json(commands->CheckLogin(request(path)));
  // ASSERT rather than EXPECT, because the rest depends on exactly one call. The line shows the
  // percent-encoded user and password arriving decoded to UTF-8, and the netbar id 123 from SetUp.
  ASSERT_EQ(web.asked, std::vector<std::string>{"consoleLogin 1 张三 密码 123 10.0.0.9"});
  EXPECT_EQ(reply["status"].asInt(), 1);
  EXPECT_EQ(reply["data"]["market_id"].asInt(), 7);
  EXPECT_EQ(reply["info"].asString(), "http://back");
  EXPECT_EQ(reply["Ip"].asString(), "10.0.0.9");
  EXPECT_EQ(reply["NetBar"].asString(), "星空网吧");
  EXPECT_EQ(reply["ClientUrl"].asString(), "http://client");
  EXPECT_EQ(reply["IsAutoAlert"].asInt(), 2);

  // The web service is down now: the operator logs in offline.
  web.up = false;
  // With the service down, CheckLogin answers the plain text "-1", not JSON.
  EXPECT_EQ(commands->CheckLogin(request(path)), "-1");
  // LocalLogin answers status 1 with Ip when the password matches the remembered one, status 0
  // when it does not, status -1 for an unknown user, and plain "-1" when the password item is
  // missing.
  EXPECT_EQ(commands->LocalLogin(request(std::string("/Console/LocalLogin/%22") + kUser + "%22/%22" + kPassword + "%22")),
            R"({"status":1,"data":{},"Ip":"10.0.0.9"})");
  EXPECT_EQ(commands->LocalLogin(request(std::string("/Console/LocalLogin/%22") + kUser + "%22/%22wrong%22")),
            R"({"status":0,"data":{}})");
  EXPECT_EQ(commands->LocalLogin(request("/Console/LocalLogin/%22nobody%22/%22x%22")), R"({"status":-1,"data":{}})");
  EXPECT_EQ(commands->LocalLogin(request("/Console/LocalLogin/%22nobody%22")), "-1");
}

TEST_F(TConsoleHttpCommandsTest, CheckLoginRefusedOrUnreadableReplies) {
  const std::string path = "/Iapplication/checkLogin/username/u/userpass/p/market_ip/1.2.3.4/netbar_name/x";
  web.loginReply = R"({"status":0,"info":"用户名或密码错误"})";
  // A refused log-in keeps the service's status and info and still gets Ip added, but not the
  // NetBar, ClientUrl and IsAutoAlert keys.
  Json::Value reply = json(commands->CheckLogin(request(path)));
  EXPECT_EQ(reply["status"].asInt(), 0);
  EXPECT_EQ(reply["info"].asString(), "用户名或密码错误");
  EXPECT_EQ(reply["Ip"].asString(), "10.0.0.9");
  EXPECT_FALSE(reply.isMember("NetBar"));
  EXPECT_FALSE(reply.isMember("ClientUrl"));
  EXPECT_FALSE(reply.isMember("IsAutoAlert"));
  // A refused log-in is not remembered for the offline log-in.
  EXPECT_EQ(commands->LocalLogin(request("/Console/LocalLogin/%22u%22/%22p%22")), R"({"status":-1,"data":{}})");

  web.loginReply = "not json";
  // A reply that does not parse as JSON is returned unchanged.
  EXPECT_EQ(commands->CheckLogin(request(path)), "not json");
  // Clearing `asked` lets the check at 187 prove that paths missing the netbar_name pair never
  // reach the web service.
  web.asked.clear();
  EXPECT_EQ(commands->CheckLogin(request("/Iapplication/checkLogin/username/u/userpass/p/market_ip/1.2.3.4")), "-1");
  EXPECT_EQ(commands->RefreshGoods(request("/Iapplication/refreshgoods/username/u/userpass/p")), "-1");
  EXPECT_TRUE(web.asked.empty());
  // RefreshGoods goes through ConsoleLogin as well, so it answers loginReply verbatim.
  web.loginReply = R"({"status":1,"data":{"goods_list":[]}})";
  EXPECT_EQ(commands->RefreshGoods(request("/Iapplication/refreshgoods/username/u/userpass/p/market_ip/i/netbar_name/n")),
            web.loginReply);
}

TEST_F(TConsoleHttpCommandsTest, HandOverPassesTheValuesAndClosesTheCountersOpenSales) {
  // The sale uses single-quoted JSON. It opens counter 7 with one line of goods 42, count 2, sum
  // 3, which GetSell lists as "42,2,3|".
  const std::string sale =
      R"({'CounterId':7,'ID':'S1','Sum':3,'In':3,'Out':0,'UserId':'u1','UserName':'op',)"
      R"('ListInfo':[{'ListId':1,'GoodsId':42,'Price':1.5,'Count':2,'Sum':3,'GoodsName':'可乐'}]})";
  ASSERT_EQ(commands->SetOneSellOfJson(request("/Iapplication/setonesellofjson/" + sale)), "1");
  ASSERT_EQ(commands->GetSell(request("/Iapplication/getsell/7/0/0")), "42,2,3|");

  // A number that is not one: nothing is asked, nothing changes.
  EXPECT_EQ(commands->GetApplicationData(request(handOverPath("12,5x"))), "-1");
  EXPECT_EQ(commands->GetApplicationData(request(handOverPath("1", "seven"))), "-1");
  EXPECT_TRUE(web.asked.empty());

  // A refused hand-over is passed back as it came, and the counter's open sale stays, so GetSell
  // still lists goods 42.
  web.handOverReply = R"({"status":0,"info":"refused"})";
  EXPECT_EQ(commands->GetApplicationData(request(handOverPath())), web.handOverReply);
  EXPECT_EQ(commands->GetSell(request("/Iapplication/getsell/7/0/0")), "42,2,3|");

  web.handOverReply = R"({"status":1,"data":{"print_type":1,"print_url":"p"}})";
  // An accepted hand-over closes counter 7's open sales, leaving GetSell with only the separator.
  EXPECT_EQ(commands->GetApplicationData(request(handOverPath())), web.handOverReply);
  EXPECT_EQ(commands->GetSell(request("/Iapplication/getsell/7/0/0")), "|");
  const TConsoleHandOver& h = web.handOver;
  EXPECT_EQ(h.user, "张三");
  EXPECT_EQ(h.password, "pw");
  EXPECT_EQ(h.netbarId, 123);
  // As at log-in, the market IP sent is the request's remote address, not the market_ip item
  // 1.1.1.1.
  EXPECT_EQ(h.marketIp, "10.0.0.9");
  EXPECT_EQ(h.goodsList, "1,2,3");
  EXPECT_EQ(h.nextRelief, 5);
  EXPECT_EQ(h.memo, "无");  // a blank memo
  // "12.50" from the path parses to 12.5.
  EXPECT_DOUBLE_EQ(h.money, 12.5);
  EXPECT_DOUBLE_EQ(h.realityMoney, 4);
  EXPECT_DOUBLE_EQ(h.otherMoney, 0.5);
  EXPECT_DOUBLE_EQ(h.cardMoney, 9);
  EXPECT_EQ(h.billCode, "B1");
  EXPECT_EQ(h.beginDate, "2024-05-01 08:00");
  EXPECT_EQ(h.callInfo, "1,2");
}

TEST_F(TConsoleHttpCommandsTest, BackLoginAsksForTheKeyWithTheCafesPrefix) {
  // The third item, 3, reaches BuildLoginKey as toType, and the key reply is returned verbatim.
  EXPECT_EQ(commands->GetBackLogin(request(std::string("/Console/GetBackLogin/%22") + kUser + "%22/%22pw%22/3")),
            web.keyReply);
  EXPECT_EQ(web.asked, std::vector<std::string>{"buildLoginKey xk 张三 pw 3"});
  // A non-numeric toType and a missing toType both answer "-1" without asking.
  EXPECT_EQ(commands->GetBackLogin(request("/Console/GetBackLogin/%22u%22/%22pw%22/x")), "-1");
  EXPECT_EQ(commands->GetBackLogin(request("/Console/GetBackLogin/%22u%22/%22pw%22")), "-1");
  web.up = false;
  EXPECT_EQ(commands->GetBackLogin(request("/Console/GetBackLogin/%22u%22/%22pw%22/1")), "-1");
  // Two asks: the first call and the one made while the service was down. The malformed paths
  // never reached it.
  EXPECT_EQ(web.asked.size(), 2u);
}

// At start-up the unaudited-songs folder and the audit list are brought in line.
TEST_F(TConsoleHttpCommandsTest, AuditFolderTidyAtStartUp) {
  const std::filesystem::path folder = dir.path() / "audit";
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "a-kept.mp3") << "x";
  ASSERT_EQ(storage->AddAuditMusic("a", "kept", 1), 1);
  ASSERT_EQ(storage->AddAuditMusic("b", "gone", 2), 1);
  // Row "b"/"gone" has no file in the folder, and the returned count of 1 goes with its removal:
  // the list afterwards holds only the row whose file exists.
  EXPECT_EQ(TCallMusicCSList::CleanAuditFolder(folder, *storage), 1);
  std::vector<std::string> list;
  ASSERT_TRUE(storage->GetAuditMusicList(list, 0));
  EXPECT_EQ(list, std::vector<std::string>{R"({"s":"a","m":"kept","t":1})"});
  EXPECT_TRUE(std::filesystem::exists(folder / "a-kept.mp3"));

  // No entries: every file goes, the sub-folder stays.
  ASSERT_TRUE(storage->DeleteAuditMusic("a", "kept"));
  std::ofstream(folder / "stray.mp3") << "y";
  // With no rows left, both .mp3 files are removed and counted as 2, while the sub-folder is left
  // alone.
  EXPECT_EQ(TCallMusicCSList::CleanAuditFolder(folder, *storage), 2);
  EXPECT_FALSE(std::filesystem::exists(folder / "a-kept.mp3"));
  EXPECT_FALSE(std::filesystem::exists(folder / "stray.mp3"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "sub"));
}

// Uploads whose row never committed (the service killed before it answered) are removed at
// start-up with a line each, beside songs that still wait for their audit.
TEST_F(TConsoleHttpCommandsTest, AuditFolderTidyRemovesUploadsWithoutTheirRow) {
  const std::filesystem::path folder = dir.path() / "audit";
  std::filesystem::create_directories(folder);
  // Uploads are named as singer, dash, song. "c-d-e.mp3" is kept because row ("c-d", "e") matches
  // it, so the name is not split only at its first dash. "歌手-歌.mp3" and "b-lost.mp3" have no row
  // and go; "notes.txt" is left.
  for (const char* name : {"a-kept.mp3", "b-lost.mp3", "歌手-歌.mp3", "c-d-e.mp3", "notes.txt"})
    std::ofstream(folder / name) << "x";
  ASSERT_EQ(storage->AddAuditMusic("a", "kept", 1), 1);
  ASSERT_EQ(storage->AddAuditMusic("c-d", "e", 2), 1);
  std::vector<std::string> lines;
  // The optional callback receives one line per removed file, and the count returned is the number
  // of files removed.
  EXPECT_EQ(TCallMusicCSList::CleanAuditFolder(folder, *storage, [&](const std::string& line) { lines.push_back(line); }),
            2);
  EXPECT_TRUE(std::filesystem::exists(folder / "a-kept.mp3"));
  EXPECT_TRUE(std::filesystem::exists(folder / "c-d-e.mp3"));
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));  // not an upload
  EXPECT_FALSE(std::filesystem::exists(folder / "b-lost.mp3"));
  EXPECT_FALSE(std::filesystem::exists(folder / "歌手-歌.mp3"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string all = lines[0] + "\n" + lines[1];
  EXPECT_NE(all.find("b-lost.mp3"), std::string::npos) << all;
  EXPECT_NE(all.find("歌手-歌.mp3"), std::string::npos) << all;
}

}  // namespace
}  // namespace quorvan::core
