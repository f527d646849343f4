// The page bridge with real Chromium pages (Qt WebEngine, offscreen) served by the real
// QuorvanServer: a goods page gets its list through a script call, its order link reaches the
// core and the console as a goods order, and the same page from another origin cannot order.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/THttp.h"
#include "seatclient/TPageBridge.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "SeatWindowFixture.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <fstream>

namespace quorvan::seat {
namespace {

// The scheme and the engine's flags must be set before the test main builds the application.
const bool kEngineReady = [] {
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  TPageBridge::RegisterScheme();
  return true;
}();

using common::TPacketBuilder;
using test::waitFor;

// The goods page as the cafe's pages behave: it asks for its list when loaded, records what the
// program calls, and orders through a link.
constexpr char kGoodsPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var received = null, cleared = 0;
function serverWrite(list, base) { received = JSON.stringify({list: list, base: base}); }
function clearBuyCar() { cleared++; }
window.onload = function () {
  var order = {list: [{goodsId: "12", goods_num: "2", goods_name: "可乐 \"冰\" '",
               unit: "瓶", goods_minor_total: "6"}], prepay: "10", price_all: "6", back: "4"};
  document.getElementById("order").href = "zelt://goodsorder/" + JSON.stringify(order);
  location.href = "zelt://goodsloadover/";
};
</script></head><body><a id="order">buy</a></body></html>)";

class PageBridgeWithCore : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEngineReady);
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"}, {"AutoMusic", "IsAutoMusic", "0"}});
    std::filesystem::create_directories(coreDir / "Data" / "Html");
    std::ofstream(coreDir / "Data" / "Html" / "goods.html") << kGoodsPage;
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    writeSettings(ports.http, ports.serverUdp, ports.clientUdp);
    startWindow();
    window->CallWindow()->ShowMessage = [this](const QString& text, const QString&, int, int, int) {
      shown.push_back(text.toStdString());
    };
    bridge = std::make_unique<TPageBridge>(window->findChild<QWidget*>("Pnl_Web"), *window->Http(), window->Msg(),
                                           window->LocalInfo(), window->CallWindow(), log.get());
    bridge->OnCommand = [this](const std::string& word, const std::string&) { commands.push_back(word); };
  }
  void TearDown() override {
    bridge.reset();
    test::SeatWindowFixture::TearDown();
    EXPECT_TRUE(daemon.terminate());
  }

  // The value of an expression in Web_Client's page, as text ("" until the page answers).
  std::string evaluate(const QString& expression) {
    std::string value;
    bool done = false;
    bridge->Browser(TPageBrowser::Client)->page()->runJavaScript(expression, [&](const QVariant& v) {
      value = v.toString().toStdString();
      done = true;
    });
    waitFor([&] { return done; });
    return value;
  }
  bool hasCommand(const std::string& word) const {
    return std::find(commands.begin(), commands.end(), word) != commands.end();
  }

  test::TempDir coreDir;
  test::FakeVoice voice;
  test::FakeConsole console;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
  std::unique_ptr<TPageBridge> bridge;
  std::vector<std::string> commands;
  std::vector<std::string> shown;
};

TEST_F(PageBridgeWithCore, GoodsPageGetsItsListAndOrdersThroughTheCore) {
  const std::string base = window->Http()->BaseUrl();
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/goods.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("received === null ? '' : received") != ""; })) << daemon.output();
  EXPECT_NE(evaluate("received").find("\"base\":\"" + base + "/Client/Image/\""), std::string::npos)
      << evaluate("received");

  evaluate("document.getElementById('order').click(), 'clicked'");
  ASSERT_TRUE(waitFor([&] { return hasCommand("goodsorder"); })) << evaluate("document.getElementById('order').href");
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_CALL_NEW, 1)) << (shown.empty() ? "" : shown.back());
  common::TCallInfoRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[0].bytes, rec));
  EXPECT_EQ(rec.computerName, "PC07");
  EXPECT_EQ(rec.callType, 5);
  // The console gets the receipt; quotes in the name arrive as data.
  EXPECT_EQ(rec.callText.rfind("可乐 \"冰\" '", 0), 0u) << rec.callText;
  EXPECT_NE(rec.callText.find("预付：10.00元  合计：6.00元  找零：4.00元"), std::string::npos) << rec.callText;
  ASSERT_TRUE(waitFor([&] { return evaluate("String(cleared)") == "1"; }));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), window->Msg().SendText_CallGoods_WinShow);
}

TEST_F(PageBridgeWithCore, PageOfAnotherOriginCannotOrder) {
  // The same page under another host name is another origin.
  const std::string other = "http://localhost:" + std::to_string(ports.http);
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(other + "/Client/Image/Html/goods.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("document.getElementById('order').href") != ""; }));
  evaluate("document.getElementById('order').click(), 'clicked'");
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "page command goodsorder from " + other); }));
  EXPECT_TRUE(test::logContains(dir.path(), "page command goodsloadover from " + other));
  EXPECT_FALSE(hasCommand("goodsorder"));
  EXPECT_EQ(console.received().countOf(common::MSG_CON_CALL_NEW), 0u);
  EXPECT_EQ(evaluate("received === null ? 'none' : received"), "none");
}

}  // namespace
}  // namespace quorvan::seat
