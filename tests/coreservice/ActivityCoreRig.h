#pragma once

// The real QuorvanServer with every peer of the activities on loopback: the stand-in web service,
// the fake voice program, the fake billing interface, a fake console and fake seats. The core
// has no set clock of its own, so the draws and sales run on short times from now.

#include "common/CipherEnvelope.h"
#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoicePlayRec.h"
#include "platform/Clock.h"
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
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::test {

// A configuration with the draw, flash-sale and schedule settings the activities read.
inline std::string activityConfigDocument(const std::string& activityVoice = "{}", int seckillStart = 2) {
  return R"({"status":1,"data":{"SPEECH":{"CLIENT_URL_ADDR":"http://127.0.0.1/client/","CLIENT_SHOW_MODEL":"[]",)"
         R"("BROADCAST":{"BROADCAST_TYPE":2,"BROADCAST_VOIC_TYPE":"xiaoyan","CALL_TYPETEXT_LIST":{"call_custom":[]}},)"
         R"("BOYIN":{"BOYIN_MUSIC_LIST":[]},"TIMING":{"TIMING_MUSIC_LIST":[]},"ACTIVITY_VOICE":)" +
         activityVoice +
         R"(},"SYSTEM":{"CLIENT_MODAL":1},"DRAWCONFIG":{"TASK_BROADCAST":"xiaoyan"},)"
         R"("SECKILL":{"SECKILL_START":)" + std::to_string(seckillStart) + R"(,"WINDOW_START":2,"BRO_START":2},"SMS":{"SMS_START":0},)"
         R"("BQ":{"OPEN_START":0},"TEMPERATURE":{"OPEN_START":0}}})";
}

class ActivityCoreRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(billing.Listen(0));
    ASSERT_TRUE(voice.listening());
    service.setAnswer("getConfig", activityConfigDocument());
    setStamps({});
    ports.voice = voice.port();
    ports.billing = billing.port();
    ports.writeIni(dir.path(), {{"Settings", "GetBaseUrl_Addr", service.lookupUrl()},
                                {"Settings", "BaseUrl", service.apiUrl()},
                                {"Settings", "UserName", "cafe1"},
                                {"Settings", "UserPwd", common::EncodeParams(platform::Utf8ToGbk("pw"))},
                                {"Settings", "MusicDir", (dir.path() / "Music").string()}});
  }

  void TearDown() override {
    if (core.isRunning()) {
      EXPECT_TRUE(core.terminate());
      EXPECT_EQ(core.exitCode(), 0) << core.output();
    }
    for (const auto& s : seats) EXPECT_TRUE(s->FramingErrors().empty()) << s->address();
    EXPECT_TRUE(console.received().violations().empty());
    EXPECT_TRUE(voice.received().violations().empty());
  }

  // The change stamps getConfigTime answers (the others 0; config_time 1700000000 unless given).
  void setStamps(const std::map<std::string, std::int64_t>& stamps) {
    platform::JsonObjectWriter data;
    const auto config = stamps.find("config_time");
    data.add("config_time", config == stamps.end() ? 1700000000 : config->second);
    for (const char* key : {"task_time", "movie_time", "goods_time", "activity_time", "quizzes_time", "image_time",
                            "lw_time", "lw_voice"}) {
      const auto it = stamps.find(key);
      data.add(key, it == stamps.end() ? 0 : it->second);
    }
    service.setAnswer("getConfigTime", R"({"status":1,"data":)" + data.str() + "}");
  }

  // Starts the core and waits for its console, HTTP and datagram ports and both links.
  void startCore() {
    ASSERT_TRUE(core.start({"--home", dir.str()}));
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << core.output();
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
    FakeSeat prober("127.0.0.250", static_cast<std::uint16_t>(freePort()));
    ASSERT_TRUE(prober.Start());
    ASSERT_TRUE(waitFor([&] {
      prober.SendDiscover(static_cast<std::uint16_t>(ports.serverUdp));
      return prober.WaitForDatagram(std::string(common::kDiscoverAnswer), 100);
    }));
    ASSERT_TRUE(billing.WaitForConnection()) << core.output();
    ASSERT_TRUE(voice.waitForConnections(1)) << core.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    // The web link is up once the configuration was fetched.
    ASSERT_TRUE(waitFor([&] { return service.count("getConfig") >= 1; })) << core.output();
  }

  // Starts the core again after it ended (the n-th start) and brings every peer back.
  void restartCore(int n) {
    console.disconnect();
    ASSERT_TRUE(core.start({"--home", dir.str()}));
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << core.output();
    ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
    ASSERT_TRUE(waitFor([&] { return billing.connectionCount() >= n && billing.connected(); })) << core.output();
    ASSERT_TRUE(voice.waitForConnections(n)) << core.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    for (std::size_t i = 0; i < seats.size(); ++i) {
      FakeSeat& s = *seats[i];
      const std::size_t before = s.DatagramCount();
      ASSERT_TRUE(waitFor([&] {
        s.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), "PC0" + std::to_string(i + 1),
                        common::kHandshakeFirst);
        return s.WaitForDatagramCount(before + 1, 200);
      })) << s.address();
    }
  }

  // A fake seat on 127.0.0.<n>, registered under pcName.
  FakeSeat& seat(int n, const std::string& pcName) {
    seats.push_back(std::make_unique<FakeSeat>("127.0.0." + std::to_string(n), static_cast<std::uint16_t>(ports.clientUdp)));
    FakeSeat& s = *seats.back();
    EXPECT_TRUE(s.bound()) << s.address();
    s.Start();
    const std::size_t before = s.DatagramCount();
    EXPECT_TRUE(s.SendHandshake(static_cast<std::uint16_t>(ports.serverUdp), pcName, common::kHandshakeFirst));
    EXPECT_TRUE(s.WaitForDatagramCount(before + 1)) << s.address();
    return s;
  }

  // The wave files of every announcement and music request, in arrival order ("STOP <id>" for a stop).
  std::vector<std::string> voiceLog() const {
    std::vector<std::string> out;
    for (const auto& p : voice.received().packets()) {
      if (p.code == common::MSG_VOI_PLAY) {
        common::TVoicePlayRec rec;
        if (rec.Decode(std::string_view(p.bytes).substr(8))) out.push_back(rec.playInfo);
      } else if (p.code == common::MSG_VOI_STOP) {
        common::TVoiceIdRec rec;
        if (rec.Decode(std::string_view(p.bytes).substr(8))) out.push_back("STOP " + rec.id);
      }
    }
    return out;
  }

  // Position of the first entry containing text from `from` on; -1 when none.
  static int indexOf(const std::vector<std::string>& log, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(log.size()); ++i)
      if (log[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
    return -1;
  }

  std::string get(const std::string& target, const char* from = "127.0.0.1") {
    return rawRequest(ports.http, target, "GET", from).body;
  }

  // The reward JSON of getrewardinfo ("1|count|seconds|date|json|last"); null when it has none.
  Json::Value rewardJson() {
    const std::string reply = platform::GbkToUtf8(get("/Reward/GetRewardInfo"));
    std::size_t at = 0;
    for (int i = 0; i < 4 && at != std::string::npos; ++i) at = reply.find('|', at + (i ? 1 : 0));
    Json::Value v;
    if (at == std::string::npos) return v;
    const std::size_t end = reply.find("|{", at + 1);
    platform::JsonRead(reply.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1), v);
    return v;
  }

  // Local seconds since 1970 in the system's convention (local clock minus 8 hours).
  static std::int64_t now() { return common::LocalUnixNow(platform::SystemClock()); }

  StandInWebService service;
  FakeVoice voice;
  FakeBilling billing;
  FakeConsole console;
  CoreServicePorts ports;
  TempDir dir;
  ChildProgram core{"QuorvanServer"};
  std::vector<std::unique_ptr<FakeSeat>> seats;
};

}  // namespace quorvan::test
