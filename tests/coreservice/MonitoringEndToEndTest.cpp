#include "common/CipherEnvelope.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "coreservice/billing/TStatisticsObject.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeBilling.h"
#include "support/FakeConsole.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace quorvan::test {
namespace {

constexpr int kLongWaitMs = 40000;  // the core asks for the change stamps every 10 s
constexpr int kQuietMs = 1500;

std::string configDocument(int protect = 0) {
  return R"({"SPEECH":{"CLIENT_URL_ADDR":"http://127.0.0.1/client/","CLIENT_SHOW_MODEL":"[]",)"
         R"("BROADCAST":{"CALL_TYPETEXT_LIST":{"call_custom":["网管"]}},"TIMING":{"TIMING_MUSIC_LIST":[]}},)"
         R"("SYSTEM":{"CLIENT_MODAL":1},"BQ":{"OPEN_START":)" + std::to_string(protect) +
         R"(,"HL_IPLIST":"PC09"},"HW":{"OPEN_START":2},)"
         R"("TEMPERATURE":{"OPEN_START":0}})";
}

std::string stamps(int computer, int notice) {
  return R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":0,)"
         R"("activity_time":0,"computer_time":)" + std::to_string(computer) +
         R"(,"hardware_time":0,"temperature_time":0,"message_time":0,"sys_time":0,"notice_time":)" +
         std::to_string(notice) +
         R"(,"tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,"image_time":0,"lw_time":0,"lw_voice":0}})";
}

std::string logText(const std::filesystem::path& folder) {
  std::string out;
  for (const auto& line : readLogLines(folder)) out += line + "\n";
  return out;
}

// What the web service was asked, in order, for failure messages.
std::string actions(const StandInWebService& service) {
  std::string out;
  for (const auto& r : service.records()) out += r["action"].asString() + " ";
  return out;
}

std::string jsonOf(const RecordedPacket& packet) {
  common::TJsonTextRec rec;
  return common::TPacketBuilder::ReadRec(packet.bytes, rec) ? rec.text : std::string();
}

Json::Value read(const std::string& text) {
  Json::Value value;
  platform::JsonRead(text, value);
  return value;
}

// The real core configured by the stand-in web service, with a fake billing interface, voice
// program, console and seats.
class MonitoringEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(billing.Listen(0));
    ASSERT_TRUE(service.start());
    service.setAnswer("getConfig", R"({"status":1,"data":)" + configDocument() + "}");
    service.setAnswer("getConfigTime", stamps(0, 0));
    ports.voice = voice.port();
    ports.billing = billing.port();
    ports.writeIni(dir.path(), withWeb({}));
  }

  std::vector<IniEntry> withWeb(std::vector<IniEntry> extra) const {
    extra.push_back({"Settings", "GetBaseUrl_Addr", service.lookupUrl()});
    extra.push_back({"Settings", "BaseUrl", service.apiUrl()});
    extra.push_back({"Settings", "UserName", "cafe1"});
    extra.push_back({"Settings", "UserPwd", common::EncodeParams("pw")});
    return extra;
  }

  void TearDown() override {
    if (core.isRunning()) {
      EXPECT_TRUE(core.terminate());
    }
    EXPECT_TRUE(console.received().violations().empty());
    EXPECT_TRUE(billing.received().violations().empty());
  }

  void start(const std::vector<IniEntry>& extra = {}) {
    if (!extra.empty()) ports.writeIni(dir.path(), withWeb(extra));
    ASSERT_TRUE(core.start({"--home", dir.str()}));
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << core.output();
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
    ASSERT_TRUE(billing.WaitForConnection()) << core.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Config.fg"); }, kLongWaitMs)) << core.output();
  }

  // The query bodies of one code the billing interface got so far.
  std::vector<common::TPubwinListQueryRec> queries(std::uint32_t code) const {
    std::vector<common::TPubwinListQueryRec> out;
    for (const auto& p : billing.received().packetsOf(code)) {
      common::TPubwinListQueryRec rec;
      if (common::TPacketBuilder::ReadRec(p.bytes, rec)) out.push_back(rec);
    }
    return out;
  }

  bool answer(std::uint32_t code, const std::string& tag, const std::string& utf8) {
    const std::string gbk = platform::Utf8ToGbk(utf8);
    // Two pieces, the cut inside a character.
    for (int n = 1; n <= 2; ++n) {
      common::TPubwinChunkRec c;
      c.tag = tag;
      c.pieceNumber = n;
      c.flag = static_cast<std::uint8_t>(n == 2 ? 1 : 0);
      c.pieceGbk = n == 1 ? gbk.substr(0, 5) : gbk.substr(5);
      if (!billing.Send(common::TPacketBuilder::MakeRec(code, c))) return false;
    }
    return true;
  }

  std::vector<Json::Value> consoleJson(std::uint32_t code) const {
    std::vector<Json::Value> out;
    for (const auto& p : console.received().packetsOf(code)) out.push_back(read(jsonOf(p)));
    return out;
  }

  StandInWebService service;
  FakeBilling billing;
  FakeVoice voice;
  FakeConsole console;
  CoreServicePorts ports;
  TempDir dir;
  ChildProgram core{"QuorvanServer"};
};

TEST_F(MonitoringEndToEndTest, BillingStatisticsAreAskedForStoredAndPosted) {
  start();
  // An empty table begins on the first day of the month two months back.
  ASSERT_TRUE(waitFor([&] { return !queries(common::MSG_BIL_STATS_QUERY).empty(); })) << core.output();
  const auto first = queries(common::MSG_BIL_STATS_QUERY).at(0);
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_EQ(first.first, core::TStatisticsObject::DayValue(common::GetMonthStart(2, now).date()));
  EXPECT_EQ(first.tag.rfind("VPS", 0), 0u);
  ASSERT_TRUE(answer(common::MSG_BIL_STATS_CHUNK, first.tag, R"({"网吧收入":"100.5"})"));
  ASSERT_TRUE(waitFor([&] { return service.count("addNetData") == 1; }, kLongWaitMs)) << core.output();
  EXPECT_EQ(read(service.records("addNetData").at(0)["params"]["data"].asString()), read(R"({"网吧收入":"100.5"})"));
  // Accepted: the next day is asked for at once.
  ASSERT_TRUE(waitFor([&] { return queries(common::MSG_BIL_STATS_QUERY).size() == 2; }))
      << actions(service) << logText(dir.path());
  EXPECT_EQ(queries(common::MSG_BIL_STATS_QUERY).at(1).first, first.first + 86400);

  // The hour's on-line figures.
  ASSERT_TRUE(waitFor([&] { return !queries(common::MSG_BIL_ONLINE_STATS_QUERY).empty(); }));
  const auto online = queries(common::MSG_BIL_ONLINE_STATS_QUERY).at(0);
  EXPECT_EQ(online.first, core::TStatisticsObject::DayValue(QDate::currentDate()));
  ASSERT_TRUE(answer(common::MSG_BIL_ONLINE_STATS_CHUNK, online.tag, R"({"在线人数":12})"));
  ASSERT_TRUE(waitFor([&] { return service.count("addOnLine") == 1; }, kLongWaitMs));
  EXPECT_EQ(read(service.records("addOnLine").at(0)["params"]["data"].asString()), read(R"({"在线人数":12})"));
  serveEventsFor(kQuietMs);
  EXPECT_EQ(queries(common::MSG_BIL_ONLINE_STATS_QUERY).size(), 1u);
}

TEST_F(MonitoringEndToEndTest, PcListHardwareAndNoticeFollowTheWebService) {
  service.setAnswer("getComputerList", R"({"status":1,"data":[{"c_name":"pc01"},{"c_name":"PC02"},{"c_name":"PC09"}]})");
  service.setAnswer("getNotice", R"({"status":1,"data":"<p>今日公告</p>\n<p>二</p>"})");
  // The list's stamp moves only once the configuration, with its exclusion list, is in force
  // (Config.fg written): the core fetches the two in separate threads, in no set order.
  service.setAnswer("getConfigTime", stamps(0, 7));
  start();
  service.setAnswer("getConfigTime", stamps(100, 7));

  // The web's list: PC09 is excluded by HL_IPLIST.
  // (A row may come twice: from the merge and from the new console's state push.)
  const auto addedNames = [&] {
    std::set<std::string> names;
    for (const auto& row : consoleJson(common::MSG_CON_PC_ADD)) names.insert(row["pcname"].asString());
    return names;
  };
  ASSERT_TRUE(waitFor([&] { return addedNames().size() >= 2; }, kLongWaitMs)) << actions(service);
  EXPECT_EQ(addedNames(), (std::set<std::string>{"PC01", "PC02"}));

  // The notice page: written with CR LF, served as fetched.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Data" / "html" / "notice.html"); }, kLongWaitMs));
  EXPECT_EQ(readFile(dir / "Data" / "html" / "notice.html"), "<p>今日公告</p>\r\n<p>二</p>\r\n");
  EXPECT_EQ(rawRequest(static_cast<std::uint16_t>(ports.http), "/client/image/html/notice.html", "GET", "127.0.0.1").body,
            "<p>今日公告</p>\n<p>二</p>");
  // The seats are served the held page even when the file is gone.
  std::filesystem::remove_all(dir / "Data" / "html");
  const auto served = rawRequest(static_cast<std::uint16_t>(ports.http), "/client/image/HTML/Notice.html", "GET", "127.0.0.1");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "<p>今日公告</p>\n<p>二</p>");

  // PC02 comes on line from an address of its own: 0x20338 and its address to the web.
  EXPECT_EQ(rawRequest(static_cast<std::uint16_t>(ports.http), "/Client/SetSelfInfo/PC02/MAC-2/1/0/0", "GET",
                       "127.0.0.12")
                .body,
            "-1");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_LOGIN, 1));
  const Json::Value login = consoleJson(common::MSG_CON_PC_LOGIN).at(0);
  EXPECT_EQ(login["pcname"].asString(), "PC02");
  EXPECT_EQ(login["ip"].asString(), "127.0.0.12");
  ASSERT_TRUE(waitFor([&] { return service.count("updateComputerList") >= 1; }, kLongWaitMs));
  EXPECT_EQ(read(service.records("updateComputerList").at(0)["params"]["data"].asString())[0]["c_ip"].asString(),
            "127.0.0.12");

  // A hardware report from a seat reaches the consoles and the web once.
  FakeSeat seat("127.0.0.12", static_cast<std::uint16_t>(freePort()));
  ASSERT_TRUE(seat.bound());
  common::THardwareInfoRec report;
  report.text = R"({"pcname":"PC02","cpu":"c1","cpu_name":"酷睿 i5","ram":"16G","harddisk":"d1"})";
  const std::string packet = common::TPacketBuilder::MakeRec(common::MSG_CLT_HARDWARE_INFO, report);
  ASSERT_TRUE(seat.sendTo(static_cast<std::uint16_t>(ports.serverUdp), packet));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_HARDWARE, 1)) << core.output();
  EXPECT_EQ(console.received().packetsOf(common::MSG_CON_PC_HARDWARE).at(0).bytes.size(), 1032u);
  ASSERT_TRUE(waitFor([&] { return service.count("addHardWareData") == 1; }, kLongWaitMs));
  const Json::Value uploaded = read(service.records("addHardWareData").at(0)["params"]["data"].asString());
  EXPECT_EQ(uploaded[0]["pc_name"].asString(), "PC02");
  EXPECT_EQ(uploaded[0]["cpu_name"].asString(), "酷睿 i5");
  EXPECT_EQ(uploaded[0]["disk"].asString(), "d1");
  // The same report again reaches nobody. (Counted from here: a console's state push on its
  // connect may carry the stored report too, later than the report itself on a loaded machine.)
  const auto shownBefore = console.received().countOf(common::MSG_CON_PC_HARDWARE);
  ASSERT_TRUE(seat.sendTo(static_cast<std::uint16_t>(ports.serverUdp), packet));
  serveEventsFor(kQuietMs);
  EXPECT_EQ(console.received().countOf(common::MSG_CON_PC_HARDWARE), shownBefore);
  EXPECT_EQ(service.count("addHardWareData"), 1u);

  // A new computer_time: PC01 leaves, PC03 joins.
  service.setAnswer("getComputerList", R"({"status":1,"data":[{"c_name":"PC02"},{"c_name":"PC03"}]})");
  service.setAnswer("getConfigTime", stamps(200, 7));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_DROP, 1, kLongWaitMs)) << core.output();
  EXPECT_EQ(consoleJson(common::MSG_CON_PC_DROP).at(0)["pcname"].asString(), "PC01");
  ASSERT_TRUE(waitFor([&] { return addedNames().count("PC03") == 1; }));
  EXPECT_EQ(consoleJson(common::MSG_CON_PC_DROP).size(), 1u);
  EXPECT_EQ(service.count("getComputerList"), 2u);
}

}  // namespace
}  // namespace quorvan::test

namespace quorvan::test {
namespace {

// The consoles' protection view follows the billing interface's on-line lists: off after more
// than three in a row went unanswered, on again with the next complete one.
TEST_F(MonitoringEndToEndTest, ProtectionViewGoesOffAfterUnansweredOnLineListsAndComesBack) {
  service.setAnswer("getConfig", R"({"status":1,"data":)" + configDocument(2) + "}");
  start({{"Settings", "OnlineListSeconds", "1"}});
  ASSERT_TRUE(billing.SendLinkState(1));  // linked to its database all along
  const auto lastView = [&] {
    const auto views = console.received().packetsOf(common::MSG_CON_PROTECT_VIEW);
    return views.empty() ? -1 : common::TPacketHeaderRec::ParamOf(views.back().bytes);
  };
  ASSERT_TRUE(waitFor([&] { return lastView() == 1; }, kLongWaitMs)) << core.output();
  // The fake billing interface keeps the lists unanswered.
  constexpr std::size_t kUnanswered = 5;
  ASSERT_TRUE(waitFor([&] { return queries(common::MSG_BIL_ONLINE_PCS_QUERY).size() >= kUnanswered; }, kLongWaitMs));
  ASSERT_TRUE(waitFor([&] { return lastView() == 0; }, kLongWaitMs)) << core.output();

  // One complete list: the count starts again and the view comes back.
  const std::size_t asked = queries(common::MSG_BIL_ONLINE_PCS_QUERY).size();
  ASSERT_TRUE(waitFor([&] { return queries(common::MSG_BIL_ONLINE_PCS_QUERY).size() > asked; }, kLongWaitMs));
  ASSERT_TRUE(answer(common::MSG_BIL_ONLINE_PCS_CHUNK, queries(common::MSG_BIL_ONLINE_PCS_QUERY).back().tag,
                     R"([{"pcname":"PC01"}])"));
  ASSERT_TRUE(waitFor([&] { return lastView() == 1; }, kLongWaitMs)) << core.output();
}

}  // namespace
}  // namespace quorvan::test
