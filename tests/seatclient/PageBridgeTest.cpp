// The page bridge with real Chromium pages (Qt WebEngine, offscreen) served by the real
// QuorvanServer: a goods page gets its list through a script call, its order link reaches the
// core and the console as a goods order, and the same page from another origin cannot order.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/TextCodec.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/pages/TFrm_Notice.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/member/TMemberSite.h"
#include "seatclient/THttp.h"
#include "seatclient/pages/TPageBridge.h"
#include "seatclient/pages/TZeltSchemeHandler.h"
#include "PageEngineSetup.h"
#include "seatclient/songs/TFrm_PostMusic.h"
#include "standins/webservice/StandInWebService.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/LogReader.h"
#include "support/PageClick.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "SeatWindowFixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <fstream>
#include <map>
#include <memory>
#include <utility>

namespace quorvan::seat {
namespace {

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

// A page of the core that records every script call it gets.
constexpr char kRoadPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var got = [];
function record(name, args) { got.push(name + JSON.stringify(Array.prototype.slice.call(args))); }
function apply_status() { record("apply_status", arguments); }
function getServerTime() { record("getServerTime", arguments); }
function startdraw() { record("startdraw", arguments); }
function win() { record("win", arguments); }
function go(url) { location.href = url; }
</script></head><body>road</body></html>)";

// The local music page: loaded, it gets the top songs and the request list; it requests a song.
constexpr char kMusicPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var got = [];
function hotmusic(data) { got.push("hotmusic"); }
function playList(list) { got.push("playList" + JSON.stringify(list)); }
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
function request(song) { location.href = "zelt://callmusic/" + JSON.stringify(song); }
function upload() { location.href = "zelt://musicpost/"; }
</script></head><body>music</body></html>)";

// A member's post on a trusted page: zelt addresses as pictures, a style sheet and a fetch must
// run nothing; a frame that navigates to one is a navigation and runs.
constexpr char kPassivePage[] = R"html(<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="zelt://rewardapply/"><script>
var failed = 0;
function go(url) { location.href = url; }
fetch("zelt://copytext/fetched").catch(function () { failed++; });
</script></head><body>
<img src="zelt://goodsorder/{&quot;list&quot;:[{&quot;goodsId&quot;:&quot;1&quot;,&quot;goods_num&quot;:&quot;1&quot;}]}" onerror="failed++">
<img src="zelt://jump/3|/bin/touch ${MARK}" onerror="failed++">
<iframe src="zelt://taskloadover/"></iframe></body></html>)html";

// A goods page that URL-encodes its names, as the cafe's pages do, with a quote and a backslash.
constexpr char kEncodedGoodsPage[] = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function clearBuyCar() {}
function order() {
  var o = {list: [{goodsId: "12", goods_num: "2", goods_name: encodeURIComponent("冰 \"红\" 茶\\x%41"),
           unit: encodeURIComponent("瓶"), goods_minor_total: "6"}], prepay: "10", price_all: "6", back: "4"};
  location.href = "zelt://goodsorder/" + JSON.stringify(o);
}
</script></head><body>encoded</body></html>)html";

// A page holding a frame of the core; the frame's page sends the commands, the top page keeps a
// mark that a reload would lose.
constexpr char kFramedPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var mark = "kept";
function inner() { return document.getElementById("inner").contentWindow; }
</script></head><body>top<iframe id="inner" src="inner.html"></iframe></body></html>)";
constexpr char kInnerPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function go(url) { location.href = url; }
</script></head><body>inner</body></html>)";

constexpr char kGoodsList[] =
    R"([{"goodsId":"1","goods_name":"冰红茶","price":"3.00","unit":"瓶"},)"
    R"({"goodsId":"2","goods_name":"</script><script>window.pwned=1</script>","price":"5.00","unit":"包"},)"
    R"({"goodsId":"3","goods_name":"泡面 \"香辣\" 'x'","price":"6.00","unit":"碗"},)"
    R"({"goodsId":"4","goods_name":"<img src=x onerror=\"window.pwned=2\">","price":"8.00","unit":"份"}])";

// A page file of the stand-in's fixture pages.
std::string fixturePage(const char* name) {
  std::ifstream in(std::string(QUORVAN_FIXTURE_PAGES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PageBridgeWithCore : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::kPageEngineReady);
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"}, {"AutoMusic", "IsAutoMusic", "0"}});
    std::filesystem::create_directories(coreDir / "Data" / "Html");
    std::ofstream(coreDir / "Data" / "Html" / "goods.html") << kGoodsPage;
    std::ofstream(coreDir / "Data" / "Html" / "road.html") << kRoadPage;
    // The core's goods list (GBK, one line), hostile names included.
    std::ofstream(coreDir / "Data" / "goodslist.js", std::ios::binary) << platform::Utf8ToGbk(kGoodsList);
    std::ofstream(coreDir / "Data" / "Html" / "localmusic.html") << kMusicPage;
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    writeSettings(ports.http, ports.serverUdp, ports.clientUdp);
    startWindow();
    window->CallWindow()->ShowMessage = [this](const QString& text, const QString&, int, int, int, QWidget*) {
      shown.push_back(text.toStdString());
    };
    // The window builds its pages once the engine is set up.
    bridge = window->Pages();
    ASSERT_NE(bridge, nullptr);
    bridge->ShowMessage = [this](const QString& text, const QString&, int, int, int) { shown.push_back(text.toStdString()); };
    bridge->OnCommand = [this](const std::string& word, const std::string& argument) {
      commands.push_back(word);
      arguments[word] = argument;
    };
  }
  void TearDown() override {
    bridge = nullptr;
    test::SeatWindowFixture::TearDown();
    EXPECT_TRUE(daemon.terminate());
  }

  // The value of an expression in Web_Client's page, as text ("" until the page answers).
  std::string evaluate(const QString& expression, TPageBrowser browser = TPageBrowser::Client) {
    std::string value;
    bool done = false;
    bridge->Browser(browser)->page()->runJavaScript(expression, [&](const QVariant& v) {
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
  TPageBridge* bridge = nullptr;
  std::vector<std::string> commands;
  std::map<std::string, std::string> arguments;
  std::vector<std::string> shown;
};

TEST_F(PageBridgeWithCore, GoodsPageGetsItsListAndOrdersThroughTheCore) {
  const std::string base = window->Http()->BaseUrl();
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/goods.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("received === null ? '' : received") != ""; })) << daemon.output();
  EXPECT_NE(evaluate("received").find("\"base\":\"" + base + "/Client/Image/\""), std::string::npos)
      << evaluate("received");

  QElapsedTimer clicked;
  clicked.start();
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
  // For the notes: from the click to the page told of the core's answer (not an assertion).
  RecordProperty("click_to_reply_ms", static_cast<int>(clicked.elapsed()));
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

TEST_F(PageBridgeWithCore, OnlyNavigationsRunCommands) {
  const std::filesystem::path mark = coreDir / "passive.txt";
  std::string page = kPassivePage;
  page.replace(page.find("${MARK}"), 7, mark.string());
  std::ofstream(coreDir / "Data" / "Html" / "passive.html") << page;
  const std::string base = window->Http()->BaseUrl();
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/passive.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("String(failed)") == "3"; })) << evaluate("String(failed)");
  // The frame's navigation is a command.
  ASSERT_TRUE(waitFor([&] { return hasCommand("taskloadover"); }));
  // The engine lower-cases the scheme and the word before the program sees them, so a command in
  // capitals runs like one in lower case: a limit of the platform. Here it marks that the
  // requests above were all handled.
  evaluate("go('ZELT://MSGLOADOVER/'), 1");
  ASSERT_TRUE(waitFor([&] { return hasCommand("msgloadover"); }));
  for (const char* word : {"goodsorder", "jump", "copytext", "rewardapply"}) EXPECT_FALSE(hasCommand(word)) << word;
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(console.received().countOf(common::MSG_CON_CALL_NEW), 0u);
}

TEST_F(PageBridgeWithCore, UrlEncodedNamesArriveIntact) {
  std::ofstream(coreDir / "Data" / "Html" / "encoded.html") << kEncodedGoodsPage;
  const std::string base = window->Http()->BaseUrl();
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/encoded.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof order") == "function"; }));
  evaluate("order(), 1");
  ASSERT_TRUE(waitFor([&] { return hasCommand("goodsorder"); }));
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_CALL_NEW, 1)) << arguments["goodsorder"] << " " << PageJsonArgument(arguments["goodsorder"]);
  common::TCallInfoRec rec;
  ASSERT_TRUE(TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[0].bytes, rec));
  EXPECT_EQ(rec.callText.rfind("冰 \"红\" 茶\\x%41", 0), 0u) << rec.callText << " " << arguments["goodsorder"];
  EXPECT_NE(rec.callText.find("2瓶"), std::string::npos) << rec.callText;
}

// The stand-in member site's sign-up pages load in Web_Register and send their commands.
TEST_F(PageBridgeWithCore, SignUpPagesOfTheMemberSiteSendTheirCommands) {
  test::StandInWebService web;
  ASSERT_TRUE(web.start());
  const std::string site = web.base() + "site/";
  bridge->SetMemberSite(QUrl(QString::fromStdString(site)));
  std::vector<std::string> handed;
  bridge->OnWindowCommand = [&](TPageBrowser, const std::string& word, const std::string&) { handed.push_back(word); };
  TLocalInfo info = window->LocalInfo();
  bridge->Open(TPageBrowser::Register, QUrl(QString::fromStdString(TMemberSite::RegisterPage(site, info, false, true))));
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof signUp", TPageBrowser::Register) == "function"; }));
  evaluate(R"(document.getElementById("email").value = "a\"b@x.cn"; document.getElementById("pwd").value = "p\\w";)"
           R"(document.getElementById("submit").click(), 1)",
           TPageBrowser::Register);
  ASSERT_TRUE(waitFor([&] { return hasCommand("register"); }));
  EXPECT_EQ(arguments["register"], "email=a%22b%40x.cn&pwd=p%5Cw&verify=");
  EXPECT_EQ(web.records("User.toRegister").size(), 1u);

  // The QQ road with a reply whose members have the wrong types: read, and nothing throws.
  web.setAnswer("User.qqLogin", R"({"status":1,"data":{"user_id":"9","info":"x","account":[]}})");
  bridge->Open(TPageBrowser::Register, QUrl(QString::fromStdString(TMemberSite::RegisterPage(site, info, true, true))));
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof qqDone", TPageBrowser::Register) == "function"; }));
  evaluate("document.getElementById('qq').click(), 1", TPageBrowser::Register);
  ASSERT_TRUE(waitFor([&] { return hasCommand("userqqloginover"); }));
  TUserInfo user;
  ASSERT_EQ(TMemberSite::QqLogin(arguments["userqqloginover"], user), 1) << arguments["userqqloginover"];
  EXPECT_EQ(user.userId, "9");
  EXPECT_EQ(user.sessionId, "standinsession0001");
  EXPECT_EQ(handed, (std::vector<std::string>{"register", "userqqloginover"}));
}

TEST_F(PageBridgeWithCore, ClientWordsRunTheirRoads) {
  const std::string base = window->Http()->BaseUrl();
  std::vector<std::string> opened;
  bridge->OpenInBrowser = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  // A program pages may start, and one they may not.
  const std::filesystem::path mark = coreDir / "started.txt";
  const std::filesystem::path script = coreDir / "allowed.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << mark.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  bridge->SetJumpPrograms({script.string()});
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/road.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof go") == "function"; }));
  auto go = [&](const std::string& url) { evaluate(QString::fromStdString("go(" + TextArgument(url) + "), 1")); };

  go("zelt://rewardapply/");
  go("zelt://seckillloadover/");
  ASSERT_TRUE(waitFor([&] { return evaluate("got.length") == "2"; })) << evaluate("got.join('|')");
  // The core answers the sign-up without a draw running; the page gets 0 or a known status.
  const std::string got = evaluate("got.join('|')");
  EXPECT_NE(got.find("apply_status["), std::string::npos) << got;
  EXPECT_NE(got.find("getServerTime["), std::string::npos) << got;

  go("zelt://jump/3|" + script.string() + " \"a b;$(id)\"");
  // The shell makes the file before it writes the line: the line is read once it is whole.
  std::string written;
  ASSERT_TRUE(waitFor([&] {
    written = test::readFile(mark);
    return written.find('\n') != std::string::npos;
  })) << written;
  EXPECT_EQ(written, "a b;$(id)\n");
  go("zelt://jump/3|/bin/touch " + (coreDir / "refused.txt").string());
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "is not on the list of programs pages may start"); }));
  EXPECT_FALSE(std::filesystem::exists(coreDir / "refused.txt"));
  go("zelt://jump/2|http://127.0.0.1:1/x");
  go("zelt://jump/2|file:///etc/passwd");
  ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:1/x"}));

  go("zelt://localjump/0|Client/Image/Html/goods.html");
  ASSERT_TRUE(waitFor([&] { return bridge->CurrentPage() == QString::fromStdString(base + "/client/image/html/goods.html").toLower().toStdString(); }))
      << bridge->CurrentPage();

  // gotologin 6: the member log-in window opens with return code 7 (the quiz page).
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/road.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof go") == "function"; }));
  go("zelt://gotologin/6");
  ASSERT_TRUE(waitFor([&] { return window->Members().LoginWindow()->isVisible(); }));
  EXPECT_EQ(window->Members().LoginWindow()->ReturnCode(), 7);

  // The member's session reaches the member site's pages as their PHPSESSID cookie.
  bridge->SetMemberSite(QUrl(QString::fromStdString(base + "/")));
  bridge->SetSessionCookie("abc123");
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(base + "/Client/Image/Html/road.html")));
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof go") == "function"; }));
  EXPECT_TRUE(waitFor([&] { return evaluate("document.cookie") == "PHPSESSID=abc123"; })) << evaluate("document.cookie");
}

// localjump and errorrefresh load into the frame whose page sent them: the top page stays.
TEST_F(PageBridgeWithCore, FrameJumpsLoadIntoTheNavigatingFrame) {
  const std::filesystem::path html = coreDir / "Data" / "Html";
  std::ofstream(html / "framed.html") << kFramedPage;
  std::ofstream(html / "inner.html") << kInnerPage;
  for (const char* name : {"jumped.html", "refreshed.html"}) std::ofstream(html / name) << kInnerPage;
  const std::string base = window->Http()->BaseUrl();
  const std::string framed = base + "/Client/Image/Html/framed.html";
  struct Case {
    TPageBrowser browser;
    std::string url;
    const char* lands;
    int waitKind;
  };
  const Case cases[] = {
      {TPageBrowser::Client, "zelt://localjump/0|Client/Image/Html/jumped.html", "/Client/Image/Html/jumped.html", 0},
      {TPageBrowser::Client, "zelt://errorrefresh/" + base + "/Client/Image/Html/refreshed.html",
       "/Client/Image/Html/refreshed.html", 2},
      {TPageBrowser::Music, "zelt://errorrefresh/" + base + "/Client/Image/Html/refreshed.html",
       "/Client/Image/Html/refreshed.html", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    bridge->Open(c.browser, QUrl(QString::fromStdString(framed)));
    // The new page, not the last case's, whose frame went elsewhere.
    ASSERT_TRUE(waitFor([&] {
      return evaluate("document.readyState + inner().location.pathname + typeof inner().go", c.browser) ==
             "complete/Client/Image/Html/inner.htmlfunction";
    }));
    bridge->Navigated(c.browser, QUrl(QString::fromStdString(base)),
                      c.browser == TPageBrowser::Music ? "zelt://musicloadover/" : "zelt://noticeloadover/");
    ASSERT_EQ(bridge->WaitKind(), 0);
    commands.clear();
    evaluate(QString::fromStdString("inner().go(" + TextArgument(c.url) + "), 1"), c.browser);
    ASSERT_TRUE(waitFor([&] { return evaluate("inner().location.pathname", c.browser) == c.lands; }))
        << evaluate("inner().location.href", c.browser);
    EXPECT_EQ(evaluate("mark", c.browser), "kept");
    EXPECT_EQ(bridge->Browser(c.browser)->url().toString().toStdString(), framed);
    ASSERT_TRUE(waitFor([&] { return !commands.empty(); }));
    EXPECT_EQ(bridge->WaitKind(), c.waitKind);
    if (c.browser == TPageBrowser::Client) {
      EXPECT_EQ(bridge->CurrentPage(), QString::fromStdString(framed).toLower().toStdString());
    }
  }
  // Only web addresses are loaded; the page stays as it is.
  evaluate("inner().go('zelt://errorrefresh/file:///etc/passwd'), 1", TPageBrowser::Client);
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "errorrefresh to file:///etc/passwd refused"); }));
  EXPECT_EQ(evaluate("inner().location.pathname", TPageBrowser::Client), "/Client/Image/Html/refreshed.html");
}

TEST_F(PageBridgeWithCore, MusicPageGetsItsListsAndRequestsASong) {
  const std::string base = window->Http()->BaseUrl();
  bridge->LocalMusic = [] { return true; };
  bridge->Open(TPageBrowser::Music, QUrl(QString::fromStdString(base + "/Client/Image/Html/localmusic.html")));
  ASSERT_TRUE(waitFor([&] { return bridge->MusicLoaded(); }));
  ASSERT_TRUE(waitFor([&] { return evaluate("got.join('|')", TPageBrowser::Music).find("playList") != std::string::npos; }))
      << evaluate("got.join('|')", TPageBrowser::Music);
  evaluate(R"(request({name: "%E6%99%B4%E5%A4%A9", singer: "Jay", url: "http://x/1.mp3", time: "245"}), 1)",
           TPageBrowser::Music);
  ASSERT_TRUE(waitFor([&] { return hasCommand("callmusic") && !shown.empty(); }));
  // Accepted into the core's song queue, with the place in it.
  EXPECT_NE(shown.back().find("歌曲点播成功"), std::string::npos) << shown.back();
  EXPECT_NE(shown.back().find("还有0首"), std::string::npos) << shown.back();
  // The page's upload command opens the song upload window.
  evaluate("upload(), 1", TPageBrowser::Music);
  EXPECT_TRUE(waitFor([&] { return window->PostMusicWindow()->isVisible(); }));
}

// The core is down when the goods page opens: the load-error fragment shows its refresh picture
// all the same (nothing of it comes from the core). Nothing reloads the page by itself; once the
// core is back, a click on the picture loads it.
TEST_F(PageBridgeWithCore, APageThatFailedWhileTheCoreWasDownComesBackByItsRefresh) {
  ASSERT_TRUE(daemon.terminate());
  window->show();
  window->OpenPage(TPage::Goods);
  // The fragment's picture, once loaded or failed (the engine's own error page comes first).
  const QString refresh = "a[href^=\"zelt://errorrefresh/\"] img";
  const QString img = "document.querySelector('" + refresh + "')";
  const QString picture = "(function (i) { return i && i.complete ? i.naturalWidth + 'x' + i.naturalHeight : ''; })(" +
                          img + ")";
  ASSERT_TRUE(waitFor([&] { return evaluate(picture) != ""; })) << evaluate("document.body.innerHTML");
  EXPECT_EQ(evaluate(picture), "64x64");
  EXPECT_EQ(bridge->WaitKind(), 0);

  ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
  ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
  EXPECT_EQ(evaluate("typeof received"), "undefined");
  const ::testing::AssertionResult clicked =
      test::clickWhenShown(bridge->Browser(TPageBrowser::Client), refresh);
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(waitFor([&] { return hasCommand("errorrefresh"); })) << clicked.message();
  EXPECT_TRUE(waitFor([&] { return evaluate("typeof received === 'undefined' || received === null ? '' : received") != ""; }))
      << daemon.output();
  EXPECT_EQ(bridge->CurrentPage(), QString::fromStdString(window->Http()->BaseUrl() + "/Client/Image/Html/goods.html").toLower().toStdString());
}

// Bridges dropped while their pages send commands, as a seat's window ends: the engine may start
// a command's request while a browser's profile goes, after the bridge's own fields are gone
// (the seat aborted at the end of a test now and then). Such a request reads nothing of the
// bridge. Under AddressSanitizer the old way was reported every time.
TEST_F(PageBridgeWithCore, ABridgeGoesWhileItsPagesSendCommands) {
  const std::string busy = R"(<script>setInterval(function () { location.href = "zelt://usesloadover/"; }, 1);</script>)";
  std::ofstream(coreDir / "Data" / "Html" / "busyframe.html") << busy;
  std::ofstream(coreDir / "Data" / "Html" / "busy.html")
      << busy << R"(<iframe src="busyframe.html"></iframe><iframe src="busyframe.html"></iframe>)";
  const QUrl page(QString::fromStdString(window->Http()->BaseUrl() + "/Client/Image/Html/busy.html"));
  for (int round = 0; round < 8; ++round) {
    // Shown: the engine slows the timers of a page nobody sees.
    QWidget area;
    area.resize(400, 300);
    area.show();
    // Goes before the area that holds its browsers.
    auto pages = std::make_unique<TPageBridge>(&area, *window->Http(), window->Msg(), window->LocalInfo(), nullptr, log.get());
    int taken = 0;
    pages->OnCommand = [&](const std::string&, const std::string&) { ++taken; };
    pages->Open(TPageBrowser::Client, page);
    ASSERT_TRUE(waitFor([&] { return taken >= 1; }, 60000)) << "round " << round;
    pages.reset();
  }
}

// The same runaway page, its boxes closing at once: each frame holds its own commands in the
// page, so that what reaches the program's main thread (through the engine's UI thread) stays
// within each frame's share however fast the page's script runs; the frames' drops are counted
// in the log. Before, the engine sent each frame's navigations on at 20 a second, and on a
// machine whose processors were all busy they outran the main thread and the seat grew without end.
TEST_F(PageBridgeWithCore, AFloodingPagesFramesHoldTheirCommandsInThePage) {
  const std::string flood = R"(<script>setInterval(function () { location.href = "zelt://usesloadover/"; }, 12);</script>)";
  std::ofstream(coreDir / "Data" / "Html" / "floodframe.html") << flood;
  std::ofstream(coreDir / "Data" / "Html" / "flood.html")
      << flood << R"(<iframe src="floodframe.html"></iframe><iframe src="floodframe.html"></iframe>)"
      << R"(<iframe src="floodframe.html"></iframe>)";
  constexpr int kFrames = 4;
  int taken = 0;
  bridge->OnCommand = [&](const std::string&, const std::string&) { ++taken; };
  const auto forget = qScopeGuard([&] { bridge->OnCommand = nullptr; });
  window->show();
  const auto* handler = dynamic_cast<const TZeltSchemeHandler*>(
      bridge->Browser(TPageBrowser::Client)->page()->profile()->urlSchemeHandler(TZeltSchemeHandler::kScheme));
  ASSERT_NE(handler, nullptr);
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(window->Http()->BaseUrl() + "/Client/Image/Html/flood.html")));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "page commands of Web_Client come faster"); }, 60000));
  // Watched once every frame has spent its burst.
  test::serveEventsFor(2 * TZeltSchemeHandler::kFrameBurst * 1000 / TZeltSchemeHandler::kFramePerSecond);
  const long long from = handler->Received();
  QElapsedTimer watched;
  watched.start();
  test::serveEventsFor(5000);
  const long long reached = handler->Received() - from;
  const qint64 seconds = (watched.elapsed() + 999) / 1000;
  bridge->Open(TPageBrowser::Client, QUrl("about:blank"));
  RecordProperty("reached", static_cast<int>(reached));
  // A frame whose timer a busy machine held up refills its burst meanwhile and may spend it in
  // the watched seconds; without the hold, each frame's 20 a second would pass four times this.
  EXPECT_LE(reached, kFrames * (TZeltSchemeHandler::kFramePerSecond * seconds + TZeltSchemeHandler::kFrameBurst))
      << "in " << watched.elapsed() << " ms";
  EXPECT_GT(taken, 0);
  EXPECT_TRUE(waitFor([&] { return test::logContains(dir.path(), " more dropped in 10 s ("); }, 30000));
}

// A runaway page: its top frame and three inner frames navigate to a goods order every 12 ms,
// 80 a second in all (the engine lets each frame navigate 20 times a second). Each order's
// message box runs a loop of its own, as the real box does: the next command must not run inside
// it (loops stacked without end made a seat grow to gigabytes), the rest wait, up to 16, and the
// others are dropped and counted in a few log lines. With boxes that close at once, at most 10
// orders run a second.
TEST_F(PageBridgeWithCore, AFloodingPageGetsItsCommandsOneAtATimeAndTheRestAreDropped) {
  const std::string order =
      R"("zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1", goods_name: "tea", unit: "cup",)"
      R"( goods_minor_total: "3"}], prepay: "3", price_all: "3", back: "0"}))";
  const std::string flood =
      "<script>function clearBuyCar() {} setInterval(function () { location.href = " + order + "; }, 12);</script>";
  std::ofstream(coreDir / "Data" / "Html" / "floodframe.html") << flood;
  std::ofstream(coreDir / "Data" / "Html" / "flood.html")
      << flood << R"(<iframe src="floodframe.html"></iframe><iframe src="floodframe.html"></iframe>)"
      << R"(<iframe src="floodframe.html"></iframe>)";
  int depth = 0, deepest = 0;
  // Boxes after the first close after boxMs: slower than the flood, so that orders wait.
  int boxMs = 250;
  std::vector<qint64> ran;
  QElapsedTimer clock;
  clock.start();
  qint64 firstDrop = -1;
  qint64 counted = -1;
  auto logged = [&](const char* text) { return test::logContains(dir.path(), text); };
  // However slowly the engine sends on this machine (a sanitizer, a busy machine), the orders
  // behind the first one overflow the waiting ones while its box stays open, and their drops are
  // counted: the first box waits for both lines.
  bool first = true;
  constexpr int kFloodWaitMs = 150000;
  bridge->OnCommand = [&](const std::string& word, const std::string&) {
    if (word == "goodsorder") ran.push_back(clock.elapsed());
  };
  bridge->ShowMessage = [&](const QString&, const QString&, int, int, int) {
    deepest = std::max(deepest, ++depth);
    if (std::exchange(first, false)) {
      waitFor([&] {
        if (firstDrop < 0 && logged("page commands of Web_Client come faster")) firstDrop = clock.elapsed();
        return deepest > 1 || logged(" more dropped in 10 s (");
      }, kFloodWaitMs);
      counted = clock.elapsed();
    } else if (boxMs > 0) {
      QEventLoop box;
      QTimer::singleShot(boxMs, &box, &QEventLoop::quit);
      box.exec();
    }
    --depth;
  };
  // The fixture's bridge outlives this body: commands its page still sends after the end reach
  // none of these locals.
  const auto forget = qScopeGuard([&] {
    bridge->OnCommand = nullptr;
    bridge->ShowMessage = [](const QString&, const QString&, int, int, int) {};
  });
  // Shown: the engine slows the timers of a page nobody sees.
  window->show();
  bridge->Open(TPageBrowser::Client, QUrl(QString::fromStdString(window->Http()->BaseUrl() + "/Client/Image/Html/flood.html")));
  ASSERT_TRUE(waitFor([&] { return counted >= 0; }, kFloodWaitMs + 30000)) << ran.size() << " orders";
  ASSERT_EQ(deepest, 1) << "an order ran inside the message box of another, " << ran.size() << " orders";
  ASSERT_GE(firstDrop, 0) << ran.size() << " orders";
  EXPECT_TRUE(logged(" more dropped in 10 s ("));

  boxMs = 0;
  const std::size_t quickFrom = ran.size();
  waitFor([&] { return ran.size() >= quickFrom + 25; }, 30000);
  bridge->Open(TPageBrowser::Client, QUrl("about:blank"));
  // No second holds more than 10 of them (give or take a reading of the clock).
  for (std::size_t i = quickFrom + 10; i < ran.size(); ++i) EXPECT_GE(ran[i] - ran[i - 10], 950) << "order " << i;
  // One line at the first drop, then one every 10 s while they go on.
  std::size_t lines = 0;
  for (const auto& line : test::readLogLines(dir.path()))
    if (line.find("page commands of Web_Client") != std::string::npos) ++lines;
  EXPECT_LE(lines, static_cast<std::size_t>(2 + (counted - firstDrop) / 10000 + (clock.elapsed() - counted) / 10000));
}

// The stand-in's fixture pages through the main window: the goods list with hostile names is
// shown as data and runs nothing; under X with QUORVAN_SCREENSHOT_DIR the pictures for the docs.
TEST_F(PageBridgeWithCore, FixturePagesShowHostileNamesAsData) {
  const std::filesystem::path html = coreDir / "Data" / "Html";
  std::ofstream(html / "goods.html", std::ios::binary) << fixturePage("goods.html");
  std::ofstream(html / "localmusic.html", std::ios::binary) << fixturePage("localmusic.html");
  std::ofstream(html / "notice.html", std::ios::binary) << fixturePage("notice.html");
  window->OpenPage(TPage::Goods);
  ASSERT_TRUE(waitFor([&] { return evaluate("document.querySelectorAll('.item').length") == "4"; }))
      << evaluate("received === null ? 'none' : received");
  EXPECT_EQ(evaluate("String(window.pwned)"), "undefined");
  const std::string text = evaluate("document.getElementById('list').textContent");
  EXPECT_NE(text.find("</script><script>window.pwned=1</script>"), std::string::npos) << text;
  EXPECT_NE(text.find("泡面 \"香辣\" 'x'"), std::string::npos) << text;
  EXPECT_EQ(bridge->WaitKind(), 0);

  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  auto shoot = [&](QWidget* w, const char* name) {
    test::serveEventsFor(1500);
    const QString file = QString::fromUtf8(folder) + "/" + name;
    // The browsers draw through the GPU path: the X server's picture of the window holds them.
    QProcess::execute("import", {"-window", "0x" + QString::number(w->winId(), 16), file});
    EXPECT_TRUE(QFile::exists(file)) << name;
  };
  window->show();
  window->raise();
  test::serveEventsFor(500);
  shoot(window.get(), "QuorvanClt-goods.png");
  bridge->LocalMusic = [] { return true; };
  bridge->Open(TPageBrowser::Music,
               QUrl(QString::fromStdString(window->Http()->BaseUrl() + "/Client/Image/Html/localmusic.html")));
  ASSERT_TRUE(waitFor([&] { return bridge->MusicLoaded(); }));
  shoot(window.get(), "QuorvanClt-music.png");
  window->QueueNotice(R"({"content":"今晚8点整点秒杀，冰红茶1元！","url":"null","skillname":"冰红茶","costprice":"3.00","skillprice":"1.00","skillsum":"20"})", 4);
  shoot(window->NoticeWindow(), "QuorvanClt-notice.png");
}

}  // namespace
}  // namespace quorvan::seat
