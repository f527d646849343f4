// The console's HTTP commands through the real QuorvanServer on 127.0.0.1: fake seats, a fake
// console and a fake voice program on free ports; storage seeded before the start where a test
// needs stored operators or uploaded songs.

#include "common/Base64.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TCallReplyRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "common/storage/TSqliteConnection.h"
#include "coreservice/ServerSettings.h"
#include "coreservice/TFrm_VexoServer.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TLinkStatusTimers.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/StrictJson.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "standins/webservice/StandInWebService.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>
#include <QThread>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::FakeConsole;
using test::FakeSeat;
using test::FakeVoice;

constexpr int kWaitMs = test::kChildWaitMs;
constexpr std::uint8_t kIniCall = 70;
constexpr std::uint8_t kIniBroadcast = 60;
constexpr const char* kSeatIp = "127.0.0.2";
constexpr const char* kSilentSeatIp = "127.0.0.3";
// How long before a link report is due the test asks for a music scan.
constexpr int kScanLeadMs = 300;

// Every byte but letters and digits as %XX: the console's form encoding.
std::string enc(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
// A quoted path item; an inner quote is doubled.
std::string q(const std::string& text) {
  std::string doubled;
  for (const char c : text) doubled += c == '"' ? std::string("\"\"") : std::string(1, c);
  return "/%22" + enc(doubled) + "%22";
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json::Value readJson(const std::string& gbkText) {
  Json::Value value;
  EXPECT_TRUE(platform::JsonRead(platform::GbkToUtf8(gbkText), value)) << gbkText;
  return value;
}

std::string waveList(const std::vector<std::string>& files) {
  std::string list;
  for (const auto& f : files) list += (list.empty() ? "" : "|") + std::string("xiaoyan\\") + f;
  return list;
}

class ConsoleCommandsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(voice.listening());
    musicDir = dir.path() / "Music";
  }

  // Writes the settings and starts the core; withVoice false leaves the voice link down.
  void start(bool withVoice = true, const std::string& webApiUrl = "http://127.0.0.1:1/index.php?") {
    // Without the fake voice program the link goes to the free port of the set, where nobody listens.
    if (withVoice) ports.voice = voice.port();
    ASSERT_TRUE(ports.startCore(daemon, dir.path(), {{"Settings", "VoiceIp", "127.0.0.1"},
                                                     {"Settings", "BaseUrl", webApiUrl},
                                                     {"Settings", "BillingIp", "127.0.0.1"},
                                                     {"Settings", "MusicDir", musicDir.string()},
                                                     {"Volume", "CallVolume", std::to_string(kIniCall)},
                                                     {"Volume", "CustomVolume", std::to_string(kIniBroadcast)},
                                                     {"AutoMusic", "IsAutoMusic", "0"}}))
        << daemon.output() << logText();
    if (withVoice) {
      ASSERT_TRUE(voice.waitForConnections(1)) << "the core's voice link did not come up";
      ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_SET_VOLUMES, 1));
    }
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_AUTO_MUSIC) == 1; }, kWaitMs));
  }

  // The core on the web service, once it has its own log-in's answer: from that log-in on the web
  // service refuses requests without its session, so a console's log-in sent while the core's
  // first log-in is on its way is answered "not logged in" (and one sent before it names no cafe).
  void startOnTheWeb(const test::StandInWebService& web) {
    start(false, web.apiUrl());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::waitFor(
        [&] { return test::logContains(dir.path(), "(TGetConfigUpdateTimeThread.Execute) logged in as cafe"); }, kWaitMs))
        << logText();
  }

  void stop() {
    console.disconnect();
    EXPECT_TRUE(daemon.terminate(kWaitMs)) << "still running after SIGTERM";
    EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  }

  void TearDown() override {
    if (daemon.isRunning()) stop();
    EXPECT_TRUE(console.received().violations().empty());
    EXPECT_TRUE(voice.received().violations().empty());
  }

  // The core's log of today, for failure messages.
  std::string logText() const {
    std::string text = "\nlog:\n";
    for (const auto& line : test::readLogLines(dir.path())) text += line + "\n";
    return text;
  }

  // Storage of the program folder, opened while the core does not run.
  std::unique_ptr<storage::TDMOperate> openStorage() {
    auto s = std::make_unique<storage::TDMOperate>(dir.path() / "Cashier.db", dir.path() / "Music.db");
    EXPECT_TRUE(s->Create());
    EXPECT_TRUE(s->UpgradeDb());
    return s;
  }

  std::string get(const std::string& target) {
    try {
      return test::rawRequest(ports.http, target).body;
    } catch (const std::exception& e) {
      return std::string("<no answer: ") + e.what() + ">";
    }
  }

  std::vector<std::string> consoleJson(std::uint32_t code) {
    std::vector<std::string> out;
    for (const auto& p : console.received().packetsOf(code)) {
      common::TJsonTextRec rec;
      EXPECT_TRUE(TPacketBuilder::ReadRec(p.bytes, rec));
      out.push_back(rec.text);
    }
    return out;
  }
  std::vector<std::string> callStates() {
    std::vector<std::string> out;
    for (const auto& p : console.received().packetsOf(common::MSG_CON_CALL_STATE)) {
      common::TCallStateRec rec;
      EXPECT_TRUE(TPacketBuilder::ReadRec(p.bytes, rec));
      out.push_back(rec.text);
    }
    return out;
  }

  test::TempDir dir;
  std::filesystem::path musicDir;
  FakeVoice voice;
  FakeConsole console;
  test::ChildProgram daemon{"QuorvanServer"};
  test::CoreServicePorts ports;
};

TEST_F(ConsoleCommandsEndToEnd, AnswersReachTheSeatAndOrdersAreConfirmedOnce) {
  start();
  FakeSeat seat(kSeatIp, static_cast<std::uint16_t>(ports.clientUdp));
  ASSERT_TRUE(seat.bound());
  seat.AcknowledgeCodes({common::MSG_CLT_CALL_REPLY, common::MSG_CLT_GOODS_REPLY});
  ASSERT_TRUE(seat.Start());

  EXPECT_EQ(get("/Console/ReturnCallInfo/4/0/K1/" + enc("前台") + "/" + kSeatIp + q("你好 \"朋友\"")), "1");
  test::TSeatPacket packet;
  ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_CALL_REPLY, packet));
  common::TCallReplyRec reply;
  ASSERT_TRUE(TPacketBuilder::ReadRec(packet.packet, reply));
  EXPECT_EQ(reply.text, "你好 \"朋友\"");

  // Nobody answers at the silent address: "2" after the second's wait, and the answer is stored.
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(get("/Console/ReturnCallInfo/4/0/K3/" + enc("前台") + "/" + kSilentSeatIp + q("稍等")), "2");
  EXPECT_GE(timer.elapsed(), 900);
  const std::string history = get("/Console/GetCallInfoByCardId/K3/4");
  EXPECT_NE(history.find(common::Base64Encode(platform::Utf8ToGbk("稍等"))), std::string::npos) << history;
  ASSERT_TRUE(test::waitFor([&] { return !callStates().empty(); }, kWaitMs));
  EXPECT_EQ(callStates().back(), "K3");

  // A goods order from the seat, confirmed by two consoles.
  ASSERT_EQ(get("/Client/CallHelp/K9/PC09/5/1/%22tea%22"), "0");
  ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_CALL_NEW) == 1; }, kWaitMs));
  common::TCallInfoRec call;
  ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW).front().bytes, call));
  const std::string confirm = "/Console/ReturnGoodsOrder/1/" + enc(call.callId) + "/K9/";
  EXPECT_EQ(get(confirm + enc("收银台A") + "/" + kSeatIp + q("ok")), "1");
  EXPECT_EQ(get(confirm + "CON-B/" + kSeatIp + q("ok")), "0," + platform::Utf8ToGbk("收银台A"));
  ASSERT_TRUE(test::waitFor([&] { return callStates().back() == call.callId; }, kWaitMs));

  // An answer to the order goes to the seat as a goods reply.
  EXPECT_EQ(get("/Console/ReturnGoodsOrder/2/" + enc(call.callId) + "/K9/CON-B/" + kSeatIp + q("马上到")), "1");
  ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_GOODS_REPLY, packet));
  ASSERT_TRUE(TPacketBuilder::ReadRec(packet.packet, reply));
  EXPECT_EQ(reply.text, "马上到");

  // Seat control: the command goes to the named seat as JSON.
  EXPECT_EQ(get("/Console/ClientControl/%22A01%22/%22" + std::string(kSeatIp) + "%22/3"), R"({"status":1})");
  ASSERT_TRUE(seat.WaitForPacket(common::MSG_CLT_PC_CONTROL, packet));
  common::TJsonTextRec control;
  ASSERT_TRUE(TPacketBuilder::ReadRec(packet.packet, control));
  EXPECT_EQ(control.text, R"({"pcname":"A01","status":3})");
  EXPECT_TRUE(seat.FramingErrors().empty());
}

TEST_F(ConsoleCommandsEndToEnd, CustomBroadcastWaitsForItsConversionAndCallsAreSpoken) {
  start();
  const std::string custom = "/Console/ControlCustomCall/%22%22/60" + q("大家好") + q("bg01");
  EXPECT_EQ(get(custom), "1");
  EXPECT_EQ(get(custom), "0");
  ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_TTS, 1));
  common::TVoiceTtsRec tts;
  ASSERT_TRUE(TPacketBuilder::ReadRec(voice.received().packetsOf(common::MSG_VOI_TTS).front().bytes, tts));
  EXPECT_EQ(tts.id.rfind("VCT", 0), 0u) << tts.id;
  EXPECT_EQ(tts.text, "大家好");

  // Reports of another job, or of a failed conversion, release nothing; the job's success does.
  ASSERT_TRUE(voice.reportConverted("VCT-another", true));
  ASSERT_TRUE(voice.reportConverted(tts.id, false));
  ASSERT_TRUE(voice.reportConverted(tts.id, true));
  ASSERT_TRUE(voice.waitForPlays(1));
  common::TVoicePlayRec play = voice.plays().front();
  EXPECT_EQ(play.id.rfind("CHT", 0), 0u);
  EXPECT_EQ(play.playPriority, 4);
  EXPECT_EQ(play.playType, 3);
  EXPECT_EQ(play.isBreak, 0);
  EXPECT_EQ(play.volume, kIniBroadcast);
  EXPECT_EQ(play.backgroundVolume, ServerSettings::backgroundVolumeOf(kIniBroadcast));
  EXPECT_EQ(play.playInfo, "1,\"大家好\",\"bg01\",2000");
  // A second report of the same job plays nothing more; a new broadcast is taken at once.
  ASSERT_TRUE(voice.reportConverted(tts.id, true));
  EXPECT_EQ(get(custom), "1");
  ASSERT_TRUE(voice.received().waitForCount(common::MSG_VOI_TTS, 2));
  EXPECT_EQ(voice.plays().size(), 1u);

  // The empty-seat reminder names each seat with a pause after it.
  EXPECT_EQ(get("/Console/ConsoleCallHelp/%224%22/%22A01%22/%22A02%22"), R"({"status":1})");
  ASSERT_TRUE(voice.waitForPlays(2));
  std::vector<std::string> files{"空机提醒.wav"};
  for (const char* seatName : {"A01", "A02"}) {
    common::PcNameToWavList(seatName, 2, 2, "", files);
    files.push_back("Pause.wav");
  }
  play = voice.plays().back();
  EXPECT_EQ(play.playInfo, "3,\"" + waveList(files) + "\",,2000");
  EXPECT_EQ(play.playType, 1);
  EXPECT_EQ(play.volume, kIniCall);
  // Another kind speaks the seat's call.
  EXPECT_EQ(get("/Console/ConsoleCallHelp/%222%22/%22B07%22"), R"({"status":1})");
  ASSERT_TRUE(voice.waitForPlays(3));
  files = {"工作人员请注意.wav"};
  common::PcNameToWavList("B07", 2, 2, "", files);
  files.push_back("需要网管帮助.wav");
  EXPECT_EQ(voice.plays().back().playInfo, "3,\"" + waveList(files) + "\",,2000");

  // A console song joins the queue as the system's request.
  EXPECT_EQ(get("/Console/ConsoleCallMusic" + q("晴天") + q("周杰伦") + "/240" + q("http://h/a.mp3")),
            R"({"status":1})");
  ASSERT_TRUE(test::waitFor([&] { return console.received().countOf(common::MSG_CON_SONG_ADD) == 1; }, kWaitMs));
  common::TSongRowRec row;
  ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_SONG_ADD).front().bytes, row));
  EXPECT_EQ(row.computerName, "系统点播");
  EXPECT_EQ(row.songName, "晴天");
  EXPECT_EQ(get("/Console/ConsoleCallMusic" + q("晴天") + q("周杰伦") + "/240" + q("http://h/a.mp3")),
            R"({"status":-5})");
}

TEST_F(ConsoleCommandsEndToEnd, OfflineLogInSalesAndTheDeskWithoutVoiceOrWeb) {
  {
    auto storage = openStorage();
    ASSERT_TRUE(storage->SaveUserInfo("张三", "密码"));
  }
  start(false);
  // The file that keeps the operators is the service's own.
  EXPECT_EQ(std::filesystem::status(dir.path() / "Cashier.db").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // No web service here: the web log-in fails plainly; the stored operator logs in offline.
  EXPECT_EQ(get("/Iapplication/checkLogin/username/" + enc("张三") + "/userpass/" + enc("密码") +
                "/market_ip/1.2.3.4/netbar_name/x"),
            "-1");
  EXPECT_EQ(get("/Console/LocalLogin" + q("张三") + q("密码")), R"({"status":1,"data":{},"Ip":"127.0.0.1"})");
  EXPECT_EQ(get("/Console/LocalLogin" + q("张三") + q("密")), R"({"status":0,"data":{}})");

  // Without the voice program the spoken commands refuse.
  EXPECT_EQ(get("/Console/ConsoleCallHelp/%221%22/%22A01%22"), R"({"status":-4})");
  EXPECT_EQ(get("/Console/ControlCustomCall/%22%22/60" + q("x") + q("")), "-1");
  EXPECT_EQ(get("/Console/ConsoleCallMusic" + q("a") + q("b") + "/1" + q("u")), R"({"status":-4})");

  // A sale whose texts try to break out of their quotes is stored and found as data.
  const std::string hostileUser = "o'brien\"; drop table Tb_Sell_Sub_B; --\\";
  const std::string hostileGoods = "可乐 \\\"冰\"'";
  platform::JsonObjectWriter line;
  line.add("ListId", 1).add("GoodsId", 42).add("Price", 2.5).add("Count", 2).add("Sum", 5.0)
      .add("GoodsName", hostileGoods).add("GoodsCode", "690'1").add("GoodsPY", "KL").add("GoodsType", "饮料");
  platform::JsonObjectWriter sale;
  sale.add("CounterId", 7).add("ID", "S-1").add("Sum", 5.0).add("In", 5.0).add("Out", 0.0)
      .add("UserId", "u1").add("UserName", hostileUser).addRaw("ListInfo", "[" + line.str() + "]");
  EXPECT_EQ(get("/Iapplication/setonesellofjson/" + enc(sale.str())), "1");
  // The same sale again (its reply was lost) is answered as stored; other content under its id is not.
  EXPECT_EQ(get("/Iapplication/setonesellofjson/" + enc(sale.str())), "1");
  platform::JsonObjectWriter other;
  other.add("CounterId", 7).add("ID", "S-1").add("Sum", 6.0).add("In", 6.0).add("Out", 0.0)
      .add("UserId", "u1").add("UserName", hostileUser).addRaw("ListInfo", "[" + line.str() + "]");
  EXPECT_EQ(get("/Iapplication/setonesellofjson/" + enc(other.str())), "-1");
  EXPECT_EQ(get("/Iapplication/setonesellofjson/" + enc("{not json")), "-1");

  const auto select = [&](const std::string& user, const std::string& goods, std::int64_t from, std::int64_t to) {
    platform::JsonObjectWriter query;
    query.add("CounterId", 7).add("User", user).add("GoodsName", goods).add("GoodsCode", "").add("GoodsPY", "")
        .add("GoodsType", "").add("BeginTime", from).add("EndTime", to);
    return get("/Iapplication/selectsell/" + enc(query.str()));
  };
  for (const auto& found : {select("brien\"; drop", "", 0, 0), select("", "冰", 0, 0), select("", "", 1, 2000000000)}) {
    ASSERT_EQ(found.rfind(R"({"status":1,"data":)", 0), 0u) << found;
    const Json::Value reply = readJson(found);
    ASSERT_TRUE(reply["data"].isArray()) << found;
    ASSERT_EQ(reply["data"].size(), 1u);
    EXPECT_EQ(reply["data"][0]["UserName"].asString(), hostileUser);
    EXPECT_EQ(reply["data"][0]["GoodsName"].asString(), hostileGoods);
    EXPECT_EQ(reply["data"][0]["ID"].asString(), "S-1");
  }
  // An operator with a Chinese id and name is found by either.
  platform::JsonObjectWriter second;
  second.add("CounterId", 7).add("ID", "S-2").add("Sum", 1.5).add("In", 1.5).add("Out", 0.0)
      .add("UserId", "收银员9").add("UserName", "李四")
      .addRaw("ListInfo", R"([{"ListId":1,"GoodsId":43,"Price":1.5,"Count":1,"Sum":1.5,"GoodsName":"水"}])");
  ASSERT_EQ(get("/Iapplication/setonesellofjson/" + enc(second.str())), "1");
  for (const auto& found : {select("收银员", "", 0, 0), select("李", "", 0, 0)}) {
    const Json::Value reply = readJson(found);
    ASSERT_EQ(reply["data"].size(), 1u) << found;
    EXPECT_EQ(reply["data"][0]["ID"].asString(), "S-2");
    EXPECT_EQ(reply["data"][0]["UserName"].asString(), "李四");
  }
  EXPECT_EQ(select("nobody", "", 0, 0), R"({"status":2,"data":})");
  EXPECT_EQ(select("", "", 1, 2), R"({"status":2,"data":})");
  EXPECT_EQ(get("/Iapplication/selectsell/" + enc("[1,")), R"({"status":-1,"data":})");
  EXPECT_EQ(get("/Iapplication/getsell/7/0/0"), "42,2,5;43,1,1.5|");

  // The draw desk without a draw, the update notice without an archive, the tool commands.
  EXPECT_EQ(get("/Reward/GetRewardInfo"),
            R"(1|0|0|0|{"data":null,"RewardOverList":[],"RewardOverListNew":[]}|{})");
  EXPECT_EQ(get("/Reward/SetRewardBegin"), "0");
  EXPECT_EQ(get("/Reward/SetRewardEnd"), "0");
  EXPECT_EQ(get("/Reward/GetRewardOverInfo/5"), "[]");
  EXPECT_EQ(get("/Console/GetUpdateInfo"), R"({"status":1,"data":{}})");
  EXPECT_EQ(get("/Console/GetPcStatusList"), R"({"status":1,"info":[]})");
  EXPECT_EQ(get("/contorl/startcheckmusic"), R"({"status":1})");
  // A second ask while the first waits for the scan worker is answered busy, unless the worker
  // (every two seconds) took the first in between, as it may on a busy machine; the busy answer
  // itself is TCallMusicObjectTest's.
  const std::string again = get("/contorl/startcheckmusic");
  EXPECT_TRUE(again == R"({"status":2})" || again == R"({"status":1})") << again;
  EXPECT_EQ(get("/contorl/startcheckupdate"), R"({"status":1})");

  // Too few items, or items that do not read, change nothing.
  for (const std::string& bad : {
           std::string("/Console/GetCallInfoByCardId/K1"), std::string("/Console/GetCallInfoByCardId/K1/x"),
           std::string("/Console/ReturnCallInfo/4/0/K1/N/127.0.0.2"),
           std::string("/Console/ReturnCallInfo/x/0/K1/N/127.0.0.2/%22t%22"),
           std::string("/Console/ReturnGoodsOrder/1/id/K1/N/127.0.0.2"),
           std::string("/Console/ReturnGoodsOrder/one/id/K1/N/127.0.0.2/%22t%22"),
           std::string("/Console/ConsoleCallMusic/%22a%22/%22b%22/1"),
           std::string("/Console/ConsoleCallMusic/%22a%22/%22b%22/long/%22u%22"),
           std::string("/Console/ConsoleAuditMusic/%22a%22/%22b%22"),
           std::string("/Console/ConsoleAuditMusic/%22a%22/%22b%22/yes"),
           std::string("/Console/ConsoleCallHelp/%221%22"), std::string("/Console/ControlCustomCall/%22%22/60/%22t%22"),
           std::string("/Console/ClientControl/%22A01%22/%22127.0.0.2%22"),
           std::string("/Console/ClientControl/%22A01%22/%22127.0.0.2%22/reboot"),
           std::string("/Console/LocalLogin/%22u%22"), std::string("/Console/GetBackLogin/%22u%22/%22p%22/1"),
           std::string("/Iapplication/getsell/7/0"), std::string("/Iapplication/getsell/7/x/0"),
           std::string("/Iapplication/getApplicationData/username/u/userpass/p"),
           std::string("/Reward/GetRewardOverInfo"), std::string("/Reward/GetRewardOverInfo/x"),
           std::string("/Console/LocalLogin/%22%E5%BC%A0%ZZ%22/%22p%22"),
       }) {
    EXPECT_EQ(get(bad), "-1") << bad;
  }
  EXPECT_EQ(get("/Iapplication/getsell/7/0/0"), "42,2,5;43,1,1.5|");
}

// libcurl's GET of a URL as given (its own parser, its own socket): the body, or what failed.
std::string curlGet(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  if (!curl) return "<no curl>";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kWaitMs));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return code == CURLE_OK ? body : std::string("<curl: ") + curl_easy_strerror(code) + ">";
}

// Every song the library lists plays from its address as URL readers take it (Qt's QUrl and
// libcurl, each over a socket to the core): names with "#" (a fragment), "?" (a query), "%"
// (an escape), blanks and "+", and names in GBK bytes from Windows archives, which are listed
// read as GBK. A name that is neither UTF-8 nor GBK, or that the served path would cut (a "\"),
// is left out with a log line that names it.
TEST_F(ConsoleCommandsEndToEnd, EverySongListedPlaysFromItsAddress) {
  namespace fs = std::filesystem;
  const auto gbk = [](const char* utf8) { return platform::Utf8ToGbk(utf8); };
  struct Song {
    fs::path file;         // below the music folder, bytes as on disk
    const char* singer;    // as listed
    const char* name;
  };
  const Song songs[] = {
      {"A+B - C#1.mp3", "A+B", "C#1"},
      {"100% - x%20y.mp3", "100%", "x%20y"},
      {"what? - why?a=1.mp3", "what?", "why?a=1"},
      {"s - a b  c.mp3", "s", "a b  c"},
      {fs::path(u8"网友上传") / fs::path(u8"周杰伦 - 晴天&雨.mp3"), "周杰伦", "晴天&雨"},
      {gbk("中国") + "-" + gbk("北京") + ".mp3", "中国", "北京"},
      {fs::path(gbk("周杰伦")) / (gbk("稻香") + ".MP3"), "周杰伦", "稻香"},
      {fs::path(u8"网友上传") / (gbk("张三") + " - " + gbk("新歌") + ".mp3"), "张三", "新歌"},
  };
  std::map<std::pair<std::string, std::string>, std::string> contents;
  for (std::size_t i = 0; i < std::size(songs); ++i) {
    const fs::path file = musicDir / songs[i].file;
    fs::create_directories(file.parent_path());
    const std::string content = "ID3 song " + std::to_string(i);
    std::ofstream(file, std::ios::binary) << content;
    contents[{songs[i].singer, songs[i].name}] = content;
  }
  std::ofstream(musicDir / "\xFF\xFE - x.mp3", std::ios::binary) << "ID3 neither";
  std::ofstream(musicDir / "dir\\a - b.mp3", std::ios::binary) << "ID3 cut";

  start(false);
  ASSERT_EQ(get("/contorl/startcheckmusic"), R"({"status":1})");
  Json::Value listed;
  ASSERT_TRUE(test::waitFor(
      [&] {
        listed = readJson(get("/client/localmusicinterface/top100"))["data"];
        return listed.size() >= std::size(songs);
      },
      kWaitMs))
      << listed.toStyledString() << logText();
  EXPECT_EQ(listed.size(), std::size(songs)) << listed.toStyledString();

  for (const Json::Value& song : listed) {
    const std::string address = song["music_path"].asString();
    SCOPED_TRACE(address);
    const auto expected = contents.find({song["music_singer"].asString(), song["music_name"].asString()});
    if (expected == contents.end()) {
      ADD_FAILURE() << "not one of the songs: " << song.toStyledString();
      continue;
    }
    // Qt: the request target is the path and query it parsed, as its network access sends them.
    const QUrl url(QString::fromStdString(address));
    ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_EQ(url.host().toStdString(), "127.0.0.1");
    EXPECT_FALSE(url.hasFragment());
    const std::string target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment).toStdString();
    EXPECT_EQ(test::rawRequest(url.port(), target).body, expected->second) << target;
    EXPECT_EQ(curlGet(address), expected->second);
  }
  // The log writer writes behind the scan.
  for (const char* line : {" - x.mp3 (bytes FFFE202D20782E6D7033) left out", "song dir\\a - b.mp3 (bytes"})
    EXPECT_TRUE(test::waitFor([&] { return test::logContains(dir.path(), line); }, kWaitMs)) << line << logText();
}

// The link report to the configuration tool carries the music scan while it runs.
TEST_F(ConsoleCommandsEndToEnd, TheLinkReportShowsARunningMusicScan) {
  // A library big enough that its scan spans a moment.
  constexpr int kFolders = 20;
  constexpr int kFilesPerFolder = 1000;
  for (int d = 0; d < kFolders; ++d) {
    const auto folder = musicDir / ("s" + std::to_string(d));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder / ("singer-song" + std::to_string(i) + ".mp3"));
  }
  test::RawSocket control = test::RawSocket::BindUdp(ports.controlUdp);
  ASSERT_TRUE(control.valid());
  start(false);
  const auto nextReport = [&] {
    std::string got;
    EXPECT_TRUE(test::waitFor([&] { return control.readReady(got) && !got.empty(); }, 2 * TLinkStatusTimers::kCheckLinkMs));
    return got;
  };
  // Reports the test did not read yet go: the next one is then fresh.
  const auto drainReports = [&] {
    std::string old;
    control.readReady(old);
  };
  const auto scansDone = [&] {
    std::size_t n = 0;
    for (const auto& line : test::readLogLines(dir.path())) n += line.find("20000 files") != std::string::npos;
    return n;
  };
  // The scan the core runs at its start may still be running on a loaded machine: wait it out.
  std::string idle;
  ASSERT_TRUE(test::waitFor(
      [&] { return control.readReady(idle) && idle.find(R"("checkmusicstatus":0})") != std::string::npos; }, 60000))
      << idle;
  // The scan spans less than the time between two reports, so one falls inside it only when it is
  // asked for just before a report is due; a busy machine may still let it end before that
  // report. Asked again until a report came while it was on.
  constexpr int kAttempts = 5;
  std::string during;
  bool reportedOn = false;
  std::size_t done = 0;
  for (int attempt = 0; attempt < kAttempts && !reportedOn; ++attempt) {
    drainReports();
    nextReport();
    QThread::msleep(TLinkStatusTimers::kCheckLinkMs - kScanLeadMs);
    // A scan still on its way (the one at the start) answers busy.
    std::string answer;
    ASSERT_TRUE(test::waitFor(
        [&] {
          done = scansDone();
          return (answer = get("/contorl/startcheckmusic")) != R"({"status":2})";
        },
        60000));
    EXPECT_EQ(answer, R"({"status":1})");
    // Until a report says the scan is on, or the scan is over (its reports were sent by then).
    during.clear();
    ASSERT_TRUE(test::waitFor(
        [&] {
          const bool over = scansDone() > done;
          control.readReady(during);
          reportedOn = during.find(R"("checkmusicstatus":1})") != std::string::npos;
          return reportedOn || over;
        },
        60000))
        << logText();
  }
  EXPECT_TRUE(reportedOn) << during;
  // Once the scan is done, the reports say so again.
  ASSERT_TRUE(test::waitFor([&] { return scansDone() > done; }, 60000)) << logText();
  drainReports();
  std::string after;
  EXPECT_TRUE(test::waitFor(
      [&] { return control.readReady(after) && after.find(R"("checkmusicstatus":0})") != std::string::npos; }, 60000))
      << after;
  EXPECT_TRUE(test::logContains(dir.path(), "20000 files")) << logText();
}

TEST_F(ConsoleCommandsEndToEnd, SongAuditCopiesAcceptedUploadsWithoutOverwriting) {
  const std::filesystem::path audit = musicDir / "未审核歌曲";
  const std::filesystem::path library = musicDir / "网友上传";
  std::filesystem::create_directories(audit);
  std::filesystem::create_directories(library);
  std::ofstream(audit / "周杰伦-晴天.mp3", std::ios::binary) << "ID3 upload one";
  std::ofstream(audit / "a-b.mp3", std::ios::binary) << "ID3 upload two";
  std::ofstream(audit / "s-kept.mp3", std::ios::binary) << "ID3 upload three";
  std::ofstream(library / "s-kept.mp3", std::ios::binary) << "ID3 already in the library";
  {
    auto storage = openStorage();
    ASSERT_EQ(storage->AddAuditMusic("周杰伦", "晴天", 100), 1);
    ASSERT_EQ(storage->AddAuditMusic("a", "b", 101), 1);
    ASSERT_EQ(storage->AddAuditMusic("s", "kept", 102), 1);
  }
  // Parts of uploads that a kill interrupted go at start; other files stay.
  std::ofstream(audit / ".a-b.mp3.Q7xZ2k", std::ios::binary) << "ID3 half";
  std::ofstream(audit / ".keep", std::ios::binary) << "not an upload";
  std::filesystem::create_directories(dir.path() / "Update");
  std::ofstream(dir.path() / "Update" / "Console_2.4.1.0.rar") << "archive";
  start(false);
  EXPECT_FALSE(std::filesystem::exists(audit / ".a-b.mp3.Q7xZ2k"));
  EXPECT_TRUE(std::filesystem::exists(audit / ".keep"));
  EXPECT_TRUE(std::filesystem::exists(audit / "a-b.mp3"));
  // With the console's archive present the update notice names it.
  EXPECT_EQ(get("/Console/GetUpdateInfo"), R"({"status":1,"data":{"nowversions":"2.4.1.0","httpport":)" +
                                               std::to_string(ports.http) +
                                               R"(,"updatdir":"getupdate\/updateexe\/","updateexe":"Console_2.4.1.0.rar"}})");

  EXPECT_EQ(get("/Console/ConsoleAuditMusic" + q("周杰伦") + q("晴天") + "/1"), R"({"status":1})");
  EXPECT_EQ(get("/Console/ConsoleAuditMusic" + q("a") + q("b") + "/0"), R"({"status":1})");
  EXPECT_EQ(get("/Console/ConsoleAuditMusic" + q("s") + q("kept") + "/1"), R"({"status":1})");
  // A name with a path is refused and changes nothing.
  for (const std::string& name : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string("..")}) {
    EXPECT_EQ(get("/Console/ConsoleAuditMusic" + q(name) + q("晴天") + "/1"), "-1") << name;
  }
  // The console's connect push lists the uploads still waiting ({"s","m","t"}); on a slow machine
  // it may come after the decisions were asked, so only the decisions ({"s","m","d"}) are counted.
  const auto decisions = [&] {
    std::vector<std::string> out;
    for (auto& text : consoleJson(common::MSG_CON_SONG_AUDIT)) {
      if (text.find(R"("d":)") != std::string::npos) out.push_back(std::move(text));
    }
    return out;
  };
  ASSERT_TRUE(test::waitFor([&] { return decisions().size() == 3; }, kWaitMs))
      << testing::PrintToString(consoleJson(common::MSG_CON_SONG_AUDIT)) << logText();
  EXPECT_EQ(decisions(),
            (std::vector<std::string>{R"({"s":"周杰伦","m":"晴天","d":1})", R"({"s":"a","m":"b","d":1})",
                                      R"({"s":"s","m":"kept","d":1})"}));
  stop();

  EXPECT_EQ(fileText(library / "周杰伦-晴天.mp3"), "ID3 upload one");
  EXPECT_EQ(fileText(audit / "周杰伦-晴天.mp3"), "ID3 upload one");  // the upload stays
  EXPECT_FALSE(std::filesystem::exists(library / "a-b.mp3"));
  EXPECT_EQ(fileText(library / "s-kept.mp3"), "ID3 already in the library");
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(library)) leftovers.push_back(entry.path().filename());
  EXPECT_EQ(leftovers.size(), 2u);  // no temporary copy left behind

  auto storage = openStorage();
  std::vector<std::string> queued;
  ASSERT_TRUE(storage->GetAuditMusicList(queued, 0));
  EXPECT_TRUE(queued.empty());
  std::vector<storage::TMusicFileRecord> songs;
  ASSERT_TRUE(storage->GetAllMusic(songs));
  // The start-up scan of the music folder, when a slow machine lets it run before the stop, also
  // lists the song that was in the library already; the declined upload is never listed.
  std::erase_if(songs, [](const storage::TMusicFileRecord& song) { return song.path == "网友上传/s-kept.mp3"; });
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].singer, "周杰伦");
  EXPECT_EQ(songs[0].name, "晴天");
  EXPECT_EQ(songs[0].path, "网友上传/周杰伦-晴天.mp3");
  std::string singers;
  ASSERT_TRUE(storage->GetMusicSingersByInitials("ZJL", singers));  // the pinyin initials were stored
  EXPECT_NE(singers.find("周杰伦"), std::string::npos) << singers;
}

TEST_F(ConsoleCommandsEndToEnd, WebLogInThroughTheWebServiceThenOfflineWhileItIsDown) {
  test::StandInWebService web;
  ASSERT_TRUE(web.start());
  web.setAnswer("consoleLogin", R"({"status":1,"data":{"market_id":7,"bill_upMoney":100.00,)"
                                R"("goods_list":[{"goods_id":1,"rebate":3.0},{"goods_id":2,"rebate":4.5}]},"info":"http://back"})");
  web.setAnswer("buildLoginKey", R"({"status":1,"data":"http://back/key"})");
  ASSERT_NO_FATAL_FAILURE(startOnTheWeb(web));

  const std::string login = "/Iapplication/checkLogin/username/" + enc("张三") + "/userpass/" + enc("密码1") +
                            "/market_ip/1.2.3.4/netbar_name/" + enc("网吧");
  const std::string answer = get(login);
  const Json::Value reply = readJson(answer);
  EXPECT_EQ(reply["status"].asInt(), 1);
  EXPECT_EQ(reply["data"]["market_id"].asInt(), 7);
  // Whole sums as the console's, a browser's or Python's reader takes them.
  const std::string text = platform::GbkToUtf8(answer);
  EXPECT_EQ(test::StrictJsonRead({text}, "[value['data']['bill_upMoney'], [g['rebate'] for g in value['data']['goods_list']]]"),
            std::vector<std::string>{"[100.0, [3.0, 4.5]]"})
      << text;
  EXPECT_EQ(reply["info"].asString(), "http://back");
  EXPECT_EQ(reply["Ip"].asString(), "127.0.0.1");
  for (const char* key : {"NetBar", "ClientUrl", "IsAutoAlert"}) EXPECT_TRUE(reply.isMember(key)) << key;
  const auto asked = web.records("consoleLogin");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["params"]["username"].asString(), "张三");
  EXPECT_EQ(asked[0]["params"]["password"].asString(), "密码1");
  EXPECT_EQ(asked[0]["params"]["market_ip"].asString(), "127.0.0.1");
  EXPECT_EQ(asked[0]["params"]["netbar_id"].asString(), "1001");  // the cafe of the core's log-in
  EXPECT_EQ(asked[0]["params"]["type"].asString(), "1");

  EXPECT_EQ(get("/Console/GetBackLogin" + q("张三") + q("密码1") + "/2"), R"({"status":1,"data":"http://back/key"})");
  ASSERT_EQ(web.count("buildLoginKey"), 1u);
  EXPECT_EQ(web.records("buildLoginKey")[0]["params"]["to_type"].asString(), "2");

  // A refused log-in gets the address only.
  web.setAnswer("consoleLogin", R"({"status":0,"info":"密码错误"})");
  const Json::Value refused = readJson(get(login));
  EXPECT_EQ(refused["status"].asInt(), 0);
  EXPECT_EQ(refused["info"].asString(), "密码错误");
  EXPECT_EQ(refused["Ip"].asString(), "127.0.0.1");
  EXPECT_FALSE(refused.isMember("NetBar"));

  // The web service goes away: the operator of the successful log-in gets in offline.
  web.stop();
  EXPECT_EQ(get(login), "-1");
  EXPECT_EQ(get("/Console/LocalLogin" + q("张三") + q("密码1")), R"({"status":1,"data":{},"Ip":"127.0.0.1"})");
  EXPECT_EQ(get("/Console/LocalLogin" + q("张三") + q("密码")), R"({"status":0,"data":{}})");
}

// A stop signal cuts short a console command that waits on a web service that does not answer:
// the command fails at once and says why, instead of holding the stop up for the web's read limit.
TEST_F(ConsoleCommandsEndToEnd, StoppingCutsShortALogInWaitingOnTheWebService) {
  test::StandInWebService web;
  ASSERT_TRUE(web.start());
  // Long enough to be under way at the stop; a longer one only keeps the stand-in busy after.
  web.setDelayMs("consoleLogin", 5000);
  ASSERT_NO_FATAL_FAILURE(startOnTheWeb(web));
  auto login = std::async(std::launch::async, [&] {
    return get("/Iapplication/checkLogin/username/u/userpass/p/market_ip/1.2.3.4/netbar_name/x");
  });
  ASSERT_TRUE(test::waitFor([&] { return web.count("consoleLogin") == 1; }, kWaitMs));
  stop();
  EXPECT_EQ(login.get(), "-1");
  EXPECT_TRUE(test::logContains(dir.path(), "consoleLogin failed: cut short: stopping")) << logText();
}

// A sale waiting for the cashier database that another process holds is cut short by the stop
// and answered as failed; the console's repeat after the restart stores it once.
TEST_F(ConsoleCommandsEndToEnd, StoppingCutsShortASaleWaitingOnAHeldDatabaseAndTheRepeatStoresItOnce) {
  start(false);
  storage::TSqliteConnection holder;
  ASSERT_TRUE(holder.Open(dir.path() / "Cashier.db"));
  ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE;")) << holder.LastError();
  const std::string sale =
      "/Iapplication/setonesellofjson/" +
      enc(R"({"CounterId":7,"ID":"S-9","Sum":2.5,"In":2.5,"Out":0,"UserId":"u1","UserName":"n",)"
          R"("ListInfo":[{"ListId":1,"GoodsId":42,"Price":2.5,"Count":1,"Sum":2.5,"GoodsName":"cola"}]})");
  auto stored = std::async(std::launch::async, [&] { return get(sale); });
  // Held, the sale waits.
  ASSERT_EQ(stored.wait_for(std::chrono::milliseconds(1000)), std::future_status::timeout);
  stop();
  EXPECT_NE(stored.get(), "1");
  EXPECT_TRUE(test::logContains(dir.path(), "database is locked (wait cut short: stopping)")) << logText();
  ASSERT_TRUE(holder.Exec("ROLLBACK;"));
  holder.Close();

  ASSERT_TRUE(daemon.start({"--home", dir.str()}));
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
  EXPECT_EQ(get(sale), "1");
  EXPECT_EQ(get(sale), "1");
  EXPECT_EQ(get("/Iapplication/getsell/7/0/0"), "42,1,2.5|");
}

// A timed announcement of the cafe's configuration reaches the voice program at its time, on the
// window in this process (the daemon takes a configuration only from the web service).
TEST(TimedAnnouncementOnTheWindow, PlaysAtItsTime) {
  const QTime due = QTime::currentTime().addSecs(4);
  if (due < QTime(0, 0, 10)) GTEST_SKIP() << "too close to midnight";
  test::TempDir dir;
  FakeVoice voice;
  ASSERT_TRUE(voice.listening());
  test::CoreServicePorts ports;
  ports.voice = voice.port();
  ports.writeIni(dir.path(), {{"Volume", "CustomVolume", std::to_string(kIniBroadcast)}});
  TFrm_VexoServer::Options options;
  options.programFolder = dir.path();
  TFrm_VexoServer window(options);
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(test::waitFor([&] { return window.isVoiceLinked(); }, kWaitMs));
  const std::string list = R"([{\"play_date\":\")" + due.toString("hh:mm:ss").toStdString() +
                           R"(\",\"voice_id\":\"v7\",\"url\":\"open.mp3\",\"bg_music_id\":\"bg2\"}])";
  ASSERT_TRUE(window.config()->ParseConfig(R"({"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{}},"TIMING":{)"
                                           R"("TIMING_MUSIC_LIST":")" + list + R"("}},"SYSTEM":{"CLIENT_MODAL":1}})"));
  ASSERT_TRUE(test::waitFor([&] { return !voice.plays().empty(); }, kWaitMs));
  // Not before its second (the check rounds the clock to the nearest second).
  EXPECT_GE(QTime::currentTime(), QTime(due.hour(), due.minute(), due.second()).addMSecs(-600));
  const common::TVoicePlayRec play = voice.plays().front();
  EXPECT_EQ(play.playInfo, "2,\"v7\\open.mp3\",\"bg2\",3000");
  EXPECT_EQ(play.volume, kIniBroadcast);
  test::serveEventsFor(1500);
  EXPECT_EQ(voice.plays().size(), 1u);  // once
  window.Destroy();
}

// The seat's call refused for its hours carries the hours text in GBK, like every other reply
// of the seat commands.
TEST(CallHelpHoursReply, RefusalHoursGoOutInGbk) {
  test::TempDir dir;
  test::CoreServicePorts ports;
  ports.writeIni(dir.path());
  TFrm_VexoServer::Options options;
  options.programFolder = dir.path();
  TFrm_VexoServer window(options);
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http)));
  // A list that names no window is never inside.
  ASSERT_TRUE(window.config()->ParseConfig(
      R"({"SPEECH":{"BROADCAST":{"CALL_TYPETEXT_LIST":{},"CALL_DATE_LIST":"夜间","CALL_DATE_START":2}},)"
      R"("SYSTEM":{"CLIENT_MODAL":1}})"));
  EXPECT_EQ(test::rawRequest(ports.http, "/Client/CallHelp/K1/PC01/1").body, "-3," + platform::Utf8ToGbk("夜间"));
  window.Destroy();
}

}  // namespace
}  // namespace quorvan::core
