// The hardware report's road inside the seat: the host's composed text, the local socket that
// takes it, and the datagram that carries it to the core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/HardwareReportSocket.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "seatclient/TSeatDatagrams.h"
#include "seatclient/control/THardwareReceiver.h"
#include "standins/QuorvanHardInfo/HardwareReport.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::seat {
namespace {

using test::waitFor;

// Joins the text to itself the given number of times; zero or fewer times gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HardwareReport, ChineseTextTravelsWholeInTheDatagramAndAnOverLongOneIsRecognised) {
  // 300 Chinese characters are 600 GBK bytes: three pieces, cut by bytes, not characters.
  const std::string text = R"({"pcname":"PC01","cpu":")" + Repeat("酷睿", 150) + "\"}";
  ASSERT_TRUE(TSeatDatagrams::HardwareFits(text));
  common::THardwareInfoRec rec;
  // The packet is built from the UTF-8 text and read back; equality shows the GBK pieces are
  // joined again byte for byte.
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(TSeatDatagrams::HardwareInfo(text), rec));
  EXPECT_EQ(rec.text, text);
  // The limit lies between 2040 and 2041 one-byte characters; 1021 two-byte GBK characters come to
  // 2042 bytes, just past it.
  EXPECT_FALSE(TSeatDatagrams::HardwareFits(Repeat("显", 1021)));
  EXPECT_TRUE(TSeatDatagrams::HardwareFits(Repeat("x", 2040)));
  EXPECT_FALSE(TSeatDatagrams::HardwareFits(Repeat("x", 2041)));
}

TEST(HardwareReport, HostComposesTheSixteenKeysAndShortensLongValuesToFit) {
  auto info = std::make_unique<tagHardwareInfo>();
  // Sixty copies of an eight-character phrase give 480 characters; every category's read value is
  // far longer than the report can carry, so Compose has to shorten each one.
  const std::string longGbk = platform::Utf8ToGbk(Repeat("英特尔酷睿处理器", 60));  // 960 bytes
  for (auto* category : {&info->processor, &info->motherboard, &info->memory, &info->graphics, &info->display,
                         &info->disk, &info->network, &info->camera}) {
    std::memcpy(category->read, longGbk.data(), longGbk.size());
    // Each category's substituted name is set to the same five bytes; memory's is overwritten just
    // below, so the name keys can be told apart.
    std::memcpy(category->substituted, "short", 5);
  }
  std::memcpy(info->memory.substituted, platform::Utf8ToGbk("金士顿 8G").c_str(), platform::Utf8ToGbk("金士顿 8G").size());
  const std::string text = standin::HardwareReport::Compose("PC01", *info);
  EXPECT_TRUE(TSeatDatagrams::HardwareFits(text));
  Json::Value json;
  ASSERT_TRUE(platform::JsonRead(text, json)) << text;
  EXPECT_EQ(json["pcname"].asString(), "PC01");
  // Eight read values and their eight `_name` companions make the sixteen keys; `pcname` is
  // checked separately above.
  for (const char* key : {"cpu", "mainboard", "ram", "gpu", "display", "harddisk", "network", "camera"}) {
    ASSERT_TRUE(json[key].isString()) << key;
    EXPECT_EQ(json[key].asString().rfind("英特尔", 0), 0u) << key;  // shortened, not emptied
    EXPECT_TRUE(json[std::string(key) + "_name"].isString()) << key;
  }
  // The `_name` keys come from the substituted fields: memory's own name here, and processor's
  // shared "short" on the next line.
  EXPECT_EQ(json["ram_name"].asString(), "金士顿 8G");
  EXPECT_EQ(json["cpu_name"].asString(), "short");
}

class HardwareReceiverTest : public ::testing::Test {
 protected:
  // The receiver listens in a fresh temporary folder; every accepted text goes to `reports`, every
  // refusal's reason to `rejections`.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(receiver.Listen(folder.path(), why)) << why;
    receiver.OnReport = [this](const std::string& text) { reports.push_back(text); };
    receiver.OnRejected = [this](const std::string& why) { rejections.push_back(why); };
  }
  // Sends from another thread while this one serves the receiver.
  bool send(const std::string& bytes) {
    bool sent = false;
    std::string why;
    // Send blocks until the receiver takes the bytes, so it runs on its own thread while this one
    // waits for the count of reports plus rejections to grow (or 5 s), then joins it.
    std::thread sender([&] { sent = platform::HardwareReportSocket::Send(receiver.Path(), bytes, 5000, why); });
    const std::size_t before = reports.size() + rejections.size();
    waitFor([&] { return reports.size() + rejections.size() > before; }, 5000);
    sender.join();
    return sent;
  }

  test::TempDir folder;
  THardwareReceiver receiver;
  std::vector<std::string> reports;
  std::vector<std::string> rejections;
};

TEST_F(HardwareReceiverTest, TakesAGbkJsonReportAndDropsEverythingElse) {
  const std::string report = R"({"pcname":"PC01","cpu":"酷睿 i5"})";
  // The report is sent as GBK bytes and must come out as the original UTF-8 text.
  send(platform::Utf8ToGbk(report));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], report);

  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"no JSON", "hello", "no JSON object"},
      {"a JSON array", "[1,2]", "no JSON object"},
      {"no GBK", std::string("{\"a\":\"\x81\x20\"}"), "no GBK"},
      {"empty", "", "empty"},
      {"oversized", std::string(THardwareReceiver::kMaxReportBytes + 4096, 'x'), "longer than"},
  };
  for (const auto& c : cases) {
    const std::size_t before = rejections.size();
    send(c.bytes);
    // Every bad input gives exactly one rejection whose reason names the case, and never a report.
    ASSERT_EQ(rejections.size(), before + 1) << c.name;
    EXPECT_NE(rejections.back().find(c.why), std::string::npos) << c.name << ": " << rejections.back();
  }
  EXPECT_EQ(reports.size(), 1u);
  // The receiver still serves after all that.
  send(platform::Utf8ToGbk(report));
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(HardwareReceiverTest, ItsSocketIsTheOneTheHostFindsFromItsOwnFolder) {
  // The host sits in <seat folder>/Hardware and names the socket by the folder above it.
  EXPECT_EQ(platform::HardwareReportSocket::PathFor(folder / "Hardware" / ".."), receiver.Path());
  EXPECT_NE(platform::HardwareReportSocket::PathFor(folder / "Hardware"), receiver.Path());
}

}  // namespace
}  // namespace quorvan::seat
