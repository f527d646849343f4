/*
 * Runs the core service as a child program against a local web service that answers the
 * configuration request with kDocument, and checks the whole web path end to end. The path covers
 * lookup, log-in and configuration fetch in that order, Config.fg saved in GBK with owner-only
 * permissions, the client URL handed to seats, downloads sent to the voice program, link reports
 * on the control UDP port, console updates, and a restart that runs on the saved file. A second
 * test covers a log-in that hangs past its timeout. The fixture writes the ini with the web
 * service's lookup and API addresses and an encoded password, and each test starts the core itself
 * through startCore.
 */
#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace quorvan::test {
namespace {

// This is the configuration the web service returns. It holds two background music entries and a
// skin setting, and its client URL is the value seats must later receive.
const std::string kDocument =
    R"({"SPEECH":{"CLIENT_URL_ADDR":"http://e2e/客户端/","CENTER_SERVER_DIR":"http://c/","CLOUND_SERVER_DIR":"http://k/",)"
    R"("BROADCAST":{"CALL_TYPETEXT_LIST":{}},"BOYIN":{"BOYIN_MUSIC_LIST":[{"bg_music_id":"b1","url":"u1.mp3",)"
    R"("voice_id":"","edit_flag":0},{"bg_music_id":"b2"}]}},"SYSTEM":{"CLIENT_SKIN":2}})";

// The real core service against the real stand-in web service, each on free loopback ports.
class WebLinkEndToEndTest : public ::testing::Test {
 protected:
  // The web service must be running before its URLs can go into the ini. The password, which
  // contains a comma, is converted to GBK and then encoded; the log-in record later shows it
  // arriving unchanged.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    service.setAnswer("getConfig", R"({"status":1,"data":)" + kDocument + "}");
    ports.voice = voice->port();
    ports.writeIni(dir.path(), {{"Settings", "GetBaseUrl_Addr", service.lookupUrl()},
                                {"Settings", "BaseUrl", service.apiUrl()},
                                {"Settings", "UserName", "cafe1"},
                                {"Settings", "UserPwd", common::EncodeParams(platform::Utf8ToGbk("密码,1"))}});
  }

  // Start counts as done only once the HTTP port listens.
  bool startCore() {
    return core.start({"--home", dir.str()}) && waitForTcpListen(static_cast<std::uint16_t>(ports.http));
  }
  // The seat's start-up answer "1,<json>"; its clienturl.
  std::string clientUrl() {
    // Asks as seat PC02 from 127.0.0.2. The GBK reply is converted before its "1," prefix is
    // checked. A reply with a wrong prefix or bad JSON returns "unreadable: " plus the reply, so a
    // failed comparison shows what came back.
    const std::string reply = platform::GbkToUtf8(rawRequest(ports.http, "/Client/RunStart/PC02/0", "GET", "127.0.0.2").body);
    Json::Value doc;
    if (reply.rfind("1,", 0) != 0 || !platform::JsonRead(reply.substr(2), doc)) return "unreadable: " + reply;
    return doc["clienturl"].asString();
  }

  StandInWebService service;
  std::unique_ptr<FakeVoice> voice = std::make_unique<FakeVoice>();
  CoreServicePorts ports;
  TempDir dir;
  ChildProgram core{"QuorvanServer"};
};

TEST_F(WebLinkEndToEndTest, LogsInFetchesAppliesAndKeepsTheConfigurationAndReportsTheLinks) {
  // An update file naming a higher version makes the core log the newer version and its download
  // URL, which is checked further down.
  writeFile(service.root() / "update" / "Update_Quorvan_2.txt",
            "Version=99.0.0.0\r\nFileName=QuorvanServer_99.0.0.0.rar\r\nMd5=\r\n");
  // The test binds the control port before the core starts, so the core's link reports arrive at
  // this socket.
  RawSocket control = RawSocket::BindUdp(ports.controlUdp);
  ASSERT_TRUE(control.valid());
  ASSERT_TRUE(startCore()) << core.output();
  FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));

  // The appearance of Config.fg marks the end of the first fetch. The web calls are then filtered
  // out of whatever else the service recorded.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Config.fg"); })) << core.output();
  const auto records = service.records();
  ASSERT_GE(records.size(), 4u);
  std::vector<std::string> api;
  for (const auto& r : records)
    if (std::set<std::string>{"getServerUrl", "netbarLogin", "getConfigTime", "getConfig"}.count(r["action"].asString()))
      api.push_back(r["action"].asString() + "(" + r["text"].asString() + ")");
  ASSERT_GE(api.size(), 4u);
  EXPECT_EQ(api[0], "getServerUrl(versions=2)");
  // Only the start of the log-in text is fixed; the version that follows is the core's own.
  EXPECT_EQ(api[1].rfind("netbarLogin(username=cafe1,password=密码,1,version=", 0), 0u) << api[1];
  EXPECT_EQ(api[2], "getConfigTime(netbar_id=1001,db_name=db1001,update_online=1)");
  EXPECT_EQ(api[3], "getConfig(netbar_id=1001,db_name=db1001)");
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "Config.fg") == platform::Utf8ToGbk(kDocument); }));
  EXPECT_EQ(clientUrl(), "http://e2e/客户端/");

  // The voice program holds the default voice, the two backgrounds and the theme's file, once
  // each; the default voice went at the connect without a folder and goes again with the
  // configuration's folder.
  EXPECT_TRUE(voice->received().waitForCount(common::MSG_VOI_DOWNLOAD, 5));
  // Events are served a further 1500 after the fifth download, so any extra download would still
  // be counted.
  serveEventsFor(1500);
  std::set<std::string> distinct;
  std::vector<std::string> standardWaves;
  for (const auto& p : voice->received().packetsOf(common::MSG_VOI_DOWNLOAD)) {
    distinct.insert(p.bytes);
    if (static_cast<unsigned char>(p.bytes[common::TPacketHeaderRec::kSize]) == 3) standardWaves.push_back(p.bytes);
  }
  EXPECT_EQ(voice->received().countOf(common::MSG_VOI_DOWNLOAD), 5u);
  EXPECT_EQ(distinct.size(), 5u);
  ASSERT_EQ(standardWaves.size(), 2u);
  EXPECT_EQ(standardWaves[0].find("http://"), std::string::npos);
  EXPECT_NE(standardWaves[1].find("http://"), std::string::npos);

  // The link report on the control port follows the links.
  std::string datagram;
  // The first report must match this text exactly, in both field order and values.
  const std::string linked = R"({"status":1,"isweblink":1,"islinkvoice":1,"islinkpubwin":0,"islinkpubwindb":1,)"
                             R"("netbarid":1001,"netbarname":"测试网吧","netbartype":"1","netbartime":"2030-12-31",)"
                             R"("checkmusicstatus":0})";
  EXPECT_TRUE(waitFor([&] {
    std::string got;
    return control.readReady(got) && got == linked;
  }));
  // Destroying the fake voice program closes its connection, and a later report must then show
  // islinkvoice 0.
  voice.reset();
  EXPECT_TRUE(waitFor([&] {
    std::string got;
    return control.readReady(got) && got.find(R"("islinkvoice":0)") != std::string::npos;
  }));
  // The update URL joins the service base, the update folder and the file name from the update
  // file.
  EXPECT_TRUE(logContains(dir.path(), "newer version 99.0.0.0: " + service.base() + "update/QuorvanServer_99.0.0.0.rar"));

  // The consoles get the link states every 10 s and the protection switches every 3 s.
  EXPECT_TRUE(console.received().waitForCount(common::MSG_CON_LINK_STATUS, 1));
  // Two of each three-second message are awaited. The console recorder must also have seen no
  // protocol violations.
  EXPECT_TRUE(console.received().waitForCount(common::MSG_CON_PROTECT_VIEW, 2));
  EXPECT_TRUE(console.received().waitForCount(common::MSG_CON_PC_POLL_SWITCH, 2));
  EXPECT_TRUE(console.received().violations().empty());

  // Ten seconds on, the next poll goes without update_online.
  EXPECT_TRUE(waitFor([&] { return service.count("getConfigTime") >= 2; }));
  // The second poll carries no update_online parameter.
  EXPECT_EQ(service.records("getConfigTime")[1]["text"].asString(), "netbar_id=1001,db_name=db1001");

  // A restart without the web service runs on Config.fg.
  ASSERT_TRUE(core.terminate());
  service.stop();
  ASSERT_TRUE(startCore()) << core.output();
  EXPECT_TRUE(waitFor([&] { return clientUrl() == "http://e2e/客户端/"; }));
  EXPECT_EQ(readFile(dir / "Config.fg"), platform::Utf8ToGbk(kDocument));
  ASSERT_TRUE(core.terminate());
  for (const char* file : {"Config.fg", "VexoServer.Ini"}) {
    // Both the saved configuration and the ini are limited to owner read and write.
    const auto perms = std::filesystem::status(dir / file).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << file;
  }
  // The password never reaches the log.
  for (const auto& line : readLogLines(dir.path())) EXPECT_EQ(line.find("密码"), std::string::npos) << line;
}

TEST_F(WebLinkEndToEndTest, AHangingWebServiceTimesOutWhileSeatsAreServed) {
  // The service holds the log-in reply for 15000, while the core gives up after 10000 ms, as the
  // expected log line shows.
  service.setDelayMs("netbarLogin", 15000);
  ASSERT_TRUE(startCore()) << core.output();
  ASSERT_TRUE(waitFor([&] { return service.count("netbarLogin") == 1; }));
  // The log-in waits on its own worker; the seats' commands are answered meanwhile.
  EXPECT_EQ(clientUrl(), "");
  EXPECT_TRUE(waitFor([&] { return logContains(dir.path(), "netbarLogin failed: no data for 10000 ms"); }));
  // Nothing is saved while the log-in fails. Once the delay is cleared, a later attempt logs in
  // and writes Config.fg.
  EXPECT_FALSE(std::filesystem::exists(dir / "Config.fg"));
  service.clearControls("netbarLogin");
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "Config.fg"); }));
  ASSERT_TRUE(core.terminate());
}

}  // namespace
}  // namespace quorvan::test
