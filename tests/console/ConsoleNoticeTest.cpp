// The console's notice pop-up: the alert JSON and page commands, and the real pop-up (Qt
// WebEngine, offscreen) with the core's alert.html served over HTTP on 127.0.0.1.

#include "ConsoleFixture.h"
#include "NoticeScheme.h"
#include "ScriptedCore.h"
#include "common/TLog.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "console/TFrm_Console.h"
#include "console/notices/TFrm_Notice.h"
#include "console/notices/TFrm_Web.h"
#include "console/notices/TNoticeAlert.h"
#include "common/ui/TGroupPNGButton.h"
#include "platform/Json.h"
#include "platform/MainThread.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <condition_variable>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <sstream>
#include <vector>

namespace quorvan::console {
namespace {

using test::waitFor;

// Reads the alert page from the build-defined path QUORVAN_ALERT_PAGE as raw bytes, unchanged;
// NoticePopup serves the result at the core's alert.html path.
std::string alertPage() {
  std::ifstream in(QUORVAN_ALERT_PAGE, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// For types 1 to 10, checks the two button addresses and the JSON's type, title and buttons, all
// built with the same sample data "K,1,PC,ip".
TEST(NoticeAlert, JsonOfEachTypeHasItsTitleAndButtons) {
  struct Case {
    int type;
    const char* jsonType;  // nullptr: the tick
    const char* title;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {1, "msg1", "您有新的消息", "", ""},
      {2, nullptr, "您有新的消息", "zelt://goodsok/K,1,PC,ip", "zelt://goodsreturn/K,1,PC,ip"},
      {3, nullptr, "发现新的版本", "zelt://versionupdate/", "javascript:close()"},
      {4, nullptr, "系统公告", "zelt://gotourl/K,1,PC,ip", "javascript:close()"},
      {5, "msg", "新留言提示", "zelt://selectmessage/", "javascript:close()"},
      {6, "exclamation", "非法上机提示", "zelt://selectprotect/", "javascript:close()"},
      {7, "information", "在线抽奖提示", "zelt://selectreward/", "javascript:close()"},
      {8, "wininfo", "奖品未收到提示", "zelt://wininfo/", "javascript:close()"},
      {9, "rewardpubwinerror", "计费系统异常", "javascript:close()", "javascript:close()"},
      {10, "musicpost", "上传歌曲提示", "zelt://musicpost/", "javascript:close()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const QString first = TNoticeAlert::FirstAddress(c.type, "K,1,PC,ip");
    const QString second = TNoticeAlert::SecondAddress(c.type, "K,1,PC,ip");
    EXPECT_EQ(first.toStdString(), c.first);
    EXPECT_EQ(second.toStdString(), c.second);
    Json::Value v;
    ASSERT_TRUE(platform::JsonRead(TNoticeAlert::AlertJson(c.type, "t", first, second, 4242), v));
    // When jsonType is null, the type field carries the last argument of AlertJson as text, here
    // "4242"; types 2 to 4 work this way.
    EXPECT_EQ(v["type"].asString(), c.jsonType ? c.jsonType : "4242");
    EXPECT_EQ(v["title"].asString(), c.title);
    // Type 1 has no buttons; every other type has exactly two, the first orange with the first
    // address and the second gray.
    EXPECT_EQ(v["but"].size(), c.type == 1 ? 0u : 2u);
    if (c.type != 1) {
      EXPECT_EQ(v["but"][0]["href"].asString(), c.first);
      EXPECT_EQ(v["but"][0]["style"].asString(), "but_orange");
      EXPECT_EQ(v["but"][1]["style"].asString(), "but_gray");
    }
  }
  // Types 0 and 11 lie outside 1 to 10 and give an empty string, not JSON.
  EXPECT_TRUE(TNoticeAlert::AlertJson(0, "t", "", "", 1).empty());
  EXPECT_TRUE(TNoticeAlert::AlertJson(11, "t", "", "", 1).empty());
  // Type 1 comes out exactly as the page expects it.
  EXPECT_EQ(TNoticeAlert::AlertJson(1, "abc", "", "", 1), R"({"type":"msg1","title":"您有新的消息","content":"abc"})");
  // Quotes, backslashes and a closing script tag stay inside the string literal.
  const std::string hostile = TNoticeAlert::AlertJson(1, "a\"b\\c</script>'", "", "", 1);
  // The raw JSON text is searched, so the closing tag must appear only in an escaped form; reading
  // it back must still restore every original character.
  EXPECT_EQ(hostile.find("</script>"), std::string::npos) << hostile;
  Json::Value v;
  ASSERT_TRUE(platform::JsonRead(hostile, v));
  EXPECT_EQ(v["content"].asString(), "a\"b\\c</script>'");
}

// ParseCommand needs the zelt scheme, a command and a slash after it; the command is lower-cased
// ("NoticeClose" gives "noticeclose") and the rest is kept as data, still encoded.
TEST(NoticeAlert, CommandsGoodsItemsAndBrowsableAddresses) {
  struct Parse {
    const char* address;
    bool ok;
    const char* command;
    const char* data;
  };
  const Parse parses[] = {
      {"zelt://goodsok/K,1,PC,ip", true, "goodsok", "K,1,PC,ip"},
      {"zelt://goodsok", false, "", ""},
      {"zelt://NoticeClose/", true, "noticeclose", ""},
      {"zelt://gotourl/http://a.example/x?a=1%26b=2", true, "gotourl", "http://a.example/x?a=1%26b=2"},
      {"http://zelt/goodsok/", false, "", ""},
      {"zelt://", false, "", ""},
  };
  for (const Parse& p : parses) {
    SCOPED_TRACE(p.address);
    TNoticeCommand c;
    ASSERT_EQ(TNoticeAlert::ParseCommand(p.address, c), p.ok);
    if (!p.ok) continue;
    EXPECT_EQ(c.command.toStdString(), p.command);
    EXPECT_EQ(c.data.toStdString(), p.data);
  }

  // Split first, then decoded once: a blank, Chinese text and an encoded comma survive.
  const QStringList items = TNoticeAlert::GoodsItems("K9,17,PC%2001%20%E5%90%A7%E5%8F%B0,127.0.0.2");
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[2].toStdString(), "PC 01 吧台");
  EXPECT_EQ(TNoticeAlert::GoodsItems("a%2Cb,c").size(), 2);
  // The split happens before decoding, so "%2C" does not split: "a%2Cb,c" gives two items, the
  // first "a,b".
  EXPECT_EQ(TNoticeAlert::GoodsItems("a%2Cb,c")[0].toStdString(), "a,b");
  // Decoding runs once: "%25" becomes "%" and is not decoded again.
  EXPECT_EQ(TNoticeAlert::GoodsItems("%25,x")[0].toStdString(), "%");

  const std::pair<const char*, bool> addresses[] = {
      {"http://a.example/x?q=1%26b", true}, {"HTTPS://a.example/", true},   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},       {"zelt://gotourl/x", false},    {"", false},
      {"ftp://a.example/", false},          {"http:///nohost", false},
  };
  for (const auto& [address, ok] : addresses) EXPECT_EQ(TNoticeAlert::BrowsableAddress(address), ok) << address;
}

// Pages as the core's file server gives them: HTML by path, 404 otherwise.
class PageServer {
 public:
  // Each request's target is recorded under the lock. A target in hang is held, an unknown target
  // gets 404, and a known one gets its body as HTML.
  PageServer() {
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m);
      requests.push_back(req.target);
      // The handler waits on held while holding the lock, so the request stays unanswered until
      // the destructor sets released.
      if (hang.count(req.target)) {
        // A page that never finishes: held until the test lets go.
        held.wait(lock, [this] { return released; });
        return;
      }
      const auto page = pages.find(req.target);
      if (page == pages.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(page->second, "text/html");
    });
    // httplib picks a free port on loopback; listening runs on its own thread, and the loop below
    // waits until the server runs so tests can request at once.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // released is set and announced before stop, so held handlers return and the listening thread
  // can be joined.
  ~PageServer() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    held.notify_all();
    server.stop();
    thread.join();
  }
  void setBody(const std::string& target, const std::string& body) {
    std::lock_guard lock(m);
    pages[target] = body;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  httplib::Server server;
  // Guards pages, requests, hang and released, which the handler threads and the test share.
  std::mutex m;
  std::map<std::string, std::string> pages;
  std::vector<std::string> requests;
  std::set<std::string> hang;
  std::condition_variable held;
  bool released = false;
  int port = 0;
  std::thread thread;
};

// Each test gets its own page server and notice window. The real alert page is served at the
// core's path, and log lines and commands are recorded, each command as "command|data".
class NoticePopup : public ::testing::Test {
 public:
  void SetUp() override {
    server.setBody("/Client/Image/Html/alert.html", alertPage());
    notice.Log = [this](const std::string& text) { logs.push_back(text); };
    notice.OnCommand = [this](const TNoticeCommand& c) {
      commands.push_back(c.command.toStdString() + "|" + c.data.toStdString());
    };
  }

  // loaded is reset to -1 before the load. The result is true once OnLoaded has run, whether the
  // page succeeded or failed, so callers check Ready() for success.
  bool load(const std::string& target) {
    loaded = -1;
    notice.OnLoaded = [this](bool ready) { loaded = ready ? 1 : 0; };
    notice.LoadPage(QUrl(QString::fromStdString(server.base() + target)));
    return waitFor([this] { return loaded != -1; });
  }

  // RunScript answers later, so this waits for its callback; if the wait times out, the test fails
  // and an empty QVariant comes back.
  QVariant eval(const QString& script) {
    QVariant out;
    bool done = false;
    notice.RunScript(script, [&](const QVariant& v) {
      out = v;
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return out;
  }

  bool hasCommand(const std::string& c) {
    return std::find(commands.begin(), commands.end(), c) != commands.end();
  }

  PageServer server;
  TFrm_Notice notice;
  std::vector<std::string> logs;
  std::vector<std::string> commands;
  int loaded = -1;
};

TEST_F(NoticePopup, ShowsTheAlertAsTextAndItsButtonsCommandTheConsole) {
  // No page has loaded yet, so ShowAlert refuses the notice instead of queueing it.
  EXPECT_FALSE(notice.ShowAlert("early", "", 1, "")) << "dropped before the page is ready";
  ASSERT_TRUE(load("/Client/Image/Html/alert.html"));
  ASSERT_TRUE(notice.Ready()) << testing::PrintToString(logs) << testing::PrintToString(server.requests);

  // A seat's hostile call text, escaped where it enters the content, shows as text and runs nothing.
  const QString seatText = QString::fromUtf8("\"引号\" </script> \\ <img src=x onerror=\"window.pwned=1\">");
  // The caller escapes the text; textContent must then match the original characters, so the page
  // decoded the entities once and built no elements from them.
  ASSERT_TRUE(notice.ShowAlert(seatText.toHtmlEscaped(), "", 1, ""));
  // The page shows the box on its own schedule, so the style is polled until it reads block.
  ASSERT_TRUE(waitFor([&] { return eval("document.getElementById('box').style.display").toString() == "block"; }));
  EXPECT_EQ(eval("document.getElementById('content').textContent").toString(), seatText);
  EXPECT_EQ(eval("document.getElementById('title-text').textContent").toString(), QString::fromUtf8("您有新的消息"));
  // A type 1 alert has no buttons, and the seat text must create no img element.
  EXPECT_EQ(eval("document.querySelectorAll('#content img').length + document.querySelectorAll('#buttons a').length").toInt(), 0);
  EXPECT_FALSE(eval("window.pwned === 1").toBool());
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.size(), QSize(TFrm_Notice::kWidth, TFrm_Notice::kHeight));

  // A goods order: its first button sends goodsok with the data as it stood; the pop-up then
  // closes the alert, whose noticeclose reaches the console too.
  const QString data = QString::fromUtf8("K9,17,PC 01 吧台,127.0.0.2");
  // The goods data holds a blank and Chinese text; both addresses come from TNoticeAlert, and
  // ShowAlert takes the first address, the type and then the second.
  ASSERT_TRUE(notice.ShowAlert("order", TNoticeAlert::FirstAddress(2, data), 2, TNoticeAlert::SecondAddress(2, data)));
  ASSERT_TRUE(waitFor([&] { return eval("document.querySelectorAll('#buttons a').length").toInt() == 2; }));
  eval("document.querySelectorAll('#buttons a')[0].click()");
  ASSERT_TRUE(waitFor([&] { return hasCommand("noticeclose|"); })) << testing::PrintToString(commands);
  ASSERT_GE(commands.size(), 2u);
  // goodsok must come just before the closing noticeclose, so it is the second-to-last command.
  const std::string ok = commands[commands.size() - 2];
  ASSERT_EQ(ok.rfind("goodsok|", 0), 0u) << ok;
  // substr(8) drops "goodsok|"; decoding the rest with GoodsItems and joining with commas must
  // give the original data back.
  EXPECT_EQ(TNoticeAlert::GoodsItems(QString::fromStdString(ok.substr(8))).join(',').toStdString(), data.toStdString());

  // Type 9: both buttons only close the alert.
  commands.clear();
  // Both type 9 addresses are javascript:close(), so the click may produce only noticeclose.
  ASSERT_TRUE(notice.ShowAlert("x", TNoticeAlert::FirstAddress(9, ""), 9, TNoticeAlert::SecondAddress(9, "")));
  ASSERT_TRUE(waitFor([&] { return eval("document.getElementById('box').style.display").toString() == "block"; }));
  eval("document.querySelectorAll('#buttons a')[0].click()");
  ASSERT_TRUE(waitFor([&] { return hasCommand("noticeclose|"); }));
  EXPECT_EQ(commands.size(), 1u) << testing::PrintToString(commands);

  // Command addresses without data or with garbage go nowhere.
  commands.clear();
  // Each zelt address is claimed by Navigated even when it does not parse, yet sends no command.
  for (const char* address : {"zelt://goodsok", "zelt://nothing/x", "zelt://", "zelt:garbage"}) {
    EXPECT_TRUE(notice.Navigated(address)) << address;
  }
  EXPECT_TRUE(commands.empty()) << testing::PrintToString(commands);
  // An ordinary web address is not claimed.
  EXPECT_FALSE(notice.Navigated("http://127.0.0.1/"));
  // Type 11 is refused even though the page is ready.
  EXPECT_FALSE(notice.ShowAlert("x", "", 11, ""));
}

// A 404 path and a page whose script does not parse both end the load, so load() succeeds, but
// Ready() stays false, notices are refused, the window stays hidden and something is logged.
TEST_F(NoticePopup, AMissingOrBrokenPageDropsNoticesAndSaysSo) {
  server.setBody("/broken.html", "<html><body><script>function myAlert( {</script>broken</body></html>");
  for (const char* target : {"/Client/Image/Html/none.html", "/broken.html"}) {
    SCOPED_TRACE(target);
    logs.clear();
    ASSERT_TRUE(load(target));
    EXPECT_FALSE(notice.Ready());
    EXPECT_FALSE(notice.ShowAlert("x", "", 1, ""));
    EXPECT_FALSE(notice.isVisible());
    EXPECT_FALSE(logs.empty());
  }
}

// A console in folder with no hot key, no media player and no tray host.
TConsoleOptions quietOptions(const std::filesystem::path& folder) {
  // The hot key is off, and both probes are stubbed to say no.
  TConsoleOptions options;
  options.programFolder = folder;
  options.hotKey = false;
  options.mediaCheck = [](std::string*) { return false; };
  options.hasTrayHost = [] { return false; };
  return options;
}

// Each gotourl data goes through NoticeCommand; only the http address reaches OpenUrl, with its
// %26 still encoded.
TEST(ConsoleNotice, GotoUrlOpensOnlyWebAddressesUnchanged) {
  test::TempDir dir;
  platform::MainThread main;
  TConsoleOptions options = quietOptions(dir.path());
  TFrm_Console window(options, nullptr, main);
  std::vector<std::string> opened;
  window.OpenUrl = [&](const QString& address) {
    opened.push_back(address.toStdString());
    return true;
  };
  for (const char* data : {"file:///etc/passwd", "javascript:alert(1)", "", "http://a.example/x?a=1%26b=2"}) {
    window.NoticeCommand({"gotourl", data});
  }
  EXPECT_EQ(opened, std::vector<std::string>{"http://a.example/x?a=1%26b=2"});
  // Runs the work queued on the main thread before it and the window go out of scope.
  main.runPending();
}

// A console on a scripted core: the page commands that reach other pages, and the back office's
// answers.
class ConsoleCommands : public test::ConsoleFixture {
 protected:
  // Only the third port belongs to the scripted core; the other two are free ports where nothing
  // listens.
  void SetUp() override {
    writeConsoleIni("127.0.0.1", test::freePort(), core.port, test::freePort());
    makeWindow();
    ASSERT_TRUE(window->FormCreate());
  }
  ScriptedCore core;
};

TEST_F(ConsoleCommands, PageCommandsOpenTheirPagesAndTheBackOfficeSaysWhyItDidNot) {
  // These three commands only switch Pc_Main to a local page; they send no request.
  window->NoticeCommand({"selectprotect", ""});
  EXPECT_EQ(window->findChild<QStackedWidget*>("Pc_Main")->currentWidget()->objectName().toStdString(), "Ts_Protect");
  window->NoticeCommand({"selectreward", ""});
  EXPECT_EQ(window->findChild<QStackedWidget*>("Pc_Main")->currentWidget()->objectName().toStdString(), "Ts_Reward");
  window->NoticeCommand({"musicpost", ""});
  EXPECT_EQ(window->findChild<QStackedWidget*>("Pc_Main")->currentWidget()->objectName().toStdString(), "Ts_Music");

  struct Case {
    const char* command;
    const char* answer;
    const char* page;     // the page number at the end of the request
    const char* message;  // "" none
  };
  // selectmessage asks for back-office page 1 and wininfo for page 6. Status 0, -1 and non-JSON
  // answers all give the generic failure text; status 3 shows its info if it has one, otherwise
  // nothing.
  const Case cases[] = {
      {"selectmessage", R"({"status":0})", "/1", "连接云服务器失败，请稍候再试！"},
      {"wininfo", "-1", "/6", "连接云服务器失败，请稍候再试！"},
      {"selectmessage", "not json", "/1", "连接云服务器失败，请稍候再试！"},
      {"selectmessage", R"({"status":3,"info":"账号已停用"})", "/1", "账号已停用"},
      {"wininfo", R"({"status":3})", "/6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    messages.clear();
    // The console must decode the GBK answer; info is only shown right if it does.
    core.answer = platform::Utf8ToGbk(c.answer);  // the core answers in GBK
    window->NoticeCommand({c.command, ""});
    const std::string path = core.last();
    EXPECT_EQ(path.rfind("/Console/GetBackLogin/", 0), 0u) << path;
    // Compares the last two characters, the page suffix "/1" or "/6".
    EXPECT_EQ(path.substr(path.size() - 2), c.page);
    EXPECT_EQ(messages, *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    // No back-office window opens when the core refuses.
    EXPECT_EQ(window->WebWindow(), nullptr);
  }
  // Goods data of the wrong count confirms nothing.
  const std::size_t asked = core.all().size();
  // Goods data needs the four items of the goods test; two items or none is dropped before any
  // request, so the core's count does not change.
  window->NoticeCommand({"goodsok", "a,b"});
  window->NoticeCommand({"goodsok", ""});
  EXPECT_EQ(core.all().size(), asked);
}

// The log-in's "add this console" address goes to the browser only when it is a web address.
TEST_F(ConsoleCommands, TheLogInOpensOnlyAWebAddressToAddTheConsole) {
  std::vector<std::string> opened;
  window->OpenUrl = [&](const QString& address) {
    opened.push_back(address.toStdString());
    return true;
  };
  THttp http(core.base());
  TLoginInputs inputs;
  inputs.http = &http;
  inputs.programFolder = dir.path();
  inputs.envelopePhrase = "phrase";
  inputs.version = "2.0.0.0";
  for (const char* info : {"file:///etc/passwd", "javascript:alert(1)", "http://a.example/add?ip=1%26x"}) {
    // The core answers status -5 with an info address; the log-in asks once and, since Ask always
    // says yes, tries to open that address.
    core.answer = std::string(R"({"status":-5,"Ip":"127.0.0.1","info":")") + info + "\"}";
    TFrm_Login login(inputs);
    login.OpenUrl = [&](const QString& address) {
      opened.push_back(address.toStdString());
      return true;
    };
    int asked = 0;
    login.Ask = [&](const QString&, const QString&) { return ++asked > 0; };
    login.ShowMessage = [](const QString&) {};
    login.NameBox()->setEditText("u");
    login.PasswordBox()->setText("p");
    // Emits the edit signal as typing would, because Qt's setText does not emit textEdited.
    login.PasswordBox()->textEdited("p");
    login.But_LoginClick();
    EXPECT_EQ(asked, 1) << info;
  }
  EXPECT_EQ(opened, std::vector<std::string>{"http://a.example/add?ip=1%26x"});
}

// A core whose alert page is missing, broken or never finishes loading: notices are dropped and
// logged, and the console goes on answering.
TEST(ConsoleNoticePage, AMissingBrokenOrHangingPageDropsNoticesAndTheConsoleStaysUsable) {
  // Each kind gets its own page server, folder, log and console: missing answers 404, broken has a
  // script error, hanging never answers.
  for (const char* kind : {"missing", "broken", "hanging"}) {
    SCOPED_TRACE(kind);
    PageServer server;
    const std::string page = "/Client/Image/Html/alert.html";
    if (std::string(kind) == "broken") server.setBody(page, "<html><body><script>function myAlert( {</script></body></html>");
    if (std::string(kind) == "hanging") server.hang.insert(page);
    test::TempDir dir;
    {
      platform::IniFile ini(dir.path() / "Console.Ini");
      ini.writeString("Settings", "ServerIp", "127.0.0.1");
      ini.writeInteger("Settings", "ServerPort", test::freePort());
      // The HTTP port is the page server, so the console fetches alert.html from it.
      ini.writeInteger("Settings", "HttpServerPort", server.port);
    }
    common::TLog log(common::TLog::kLogTypeDaily, dir.path(), 1.0);
    log.Start();
    platform::MainThread main;
    TConsoleOptions options = quietOptions(dir.path());
    {
      TFrm_Console window(options, &log, main);
      std::vector<std::string> messages;
      window.ShowMessage = [&](const QString& text) { messages.push_back(text.toStdString()); };
      window.RunLoginWindow = [](TFrm_Login&) { return true; };
      ASSERT_TRUE(window.FormCreate());
      window.FormShow();
      // Waits until the console has asked for the alert page.
      ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(server.m);
        return std::count(server.requests.begin(), server.requests.end(), page) > 0;
      }));
      // Gives the load a second to finish or fail; either way the page must not be ready.
      test::serveEventsFor(1000);
      EXPECT_FALSE(window.NoticeWindow()->Ready());
      // A header-only time-changed message goes to DoReadOneInfo; the pop-up stays hidden, and the
      // drop must show in the log checked below.
      window.DoReadOneInfo(std::to_string(common::MSG_CON_TIME_CHANGED), common::TPacketBuilder::HeaderOnly(common::MSG_CON_TIME_CHANGED, 0));
      EXPECT_FALSE(window.NoticeWindow()->isVisible());
      // Still answering: the back office asks the core and says it failed.
      window.SelectBackPage(1);
      EXPECT_EQ(messages, std::vector<std::string>{"连接云服务器失败，请稍候再试！"});
      EXPECT_TRUE(window.isVisible());
    }
    // The log is stopped first, then its files in the folder are searched.
    log.Stop();
    EXPECT_TRUE(test::logContains(dir.path(), "dropped: the notice page is not ready"))
        << testing::PrintToString(test::readLogLines(dir.path()));
  }
}

// The back-office window: at least 1024 x 768, back and forward by its history, refresh, mode 1
// only brings a showing window up, closing hides it and a failed load shows the error page.
TEST(WebWindow, HistoryRefreshModesAndTheErrorPage) {
  // ShowPage in mode 0 shows the window and loads; the window keeps its minimum size even after
  // resize(300, 200).
  PageServer server;
  server.setBody("/a", "<html><body><p id='p'>A</p></body></html>");
  server.setBody("/b", "<html><body><p id='p'>B</p></body></html>");
  TFrm_Web web;
  std::vector<bool> loads;
  web.OnLoaded = [&](bool ok) { loads.push_back(ok); };
  std::vector<std::string> opened;
  web.cloudSite = "http://a.example/";
  web.OpenUrl = [&](const QString& a) {
    opened.push_back(a.toStdString());
    return true;
  };
  const QString a = QString::fromStdString(server.base() + "/a");
  const QString b = QString::fromStdString(server.base() + "/b");
  web.ShowPage(a, 0);
  EXPECT_TRUE(web.isVisible());
  EXPECT_GE(web.width(), TFrm_Web::kMinWidth);
  EXPECT_GE(web.height(), TFrm_Web::kMinHeight);
  web.resize(300, 200);
  EXPECT_GE(web.width(), TFrm_Web::kMinWidth);
  ASSERT_TRUE(waitFor([&] { return loads.size() == 1; }));
  auto* back = web.findChild<QPushButton*>("But_Back");
  auto* forward = web.findChild<QPushButton*>("But_Forward");
  EXPECT_FALSE(back->isEnabled());
  // In mode 1 a window that is already showing keeps its page: within 300 ms no load is counted.
  web.ShowPage(b, 1);  // showing: the page stays
  test::serveEventsFor(300);
  EXPECT_EQ(loads.size(), 1u);
  web.ShowPage(b, 0);
  ASSERT_TRUE(waitFor([&] { return loads.size() == 2; }));
  EXPECT_TRUE(back->isEnabled());
  EXPECT_FALSE(forward->isEnabled());
  back->click();
  // Going back is a load of its own, so loads grows to three and the address returns to /a.
  ASSERT_TRUE(waitFor([&] { return loads.size() == 3 && web.Browser()->url() == QUrl(a); }));
  EXPECT_TRUE(forward->isEnabled());
  forward->click();
  ASSERT_TRUE(waitFor([&] { return loads.size() == 4 && web.Browser()->url() == QUrl(b); }));
  web.findChild<QPushButton*>("But_Refresh")->click();
  ASSERT_TRUE(waitFor([&] { return loads.size() == 5; }));
  // Refresh asks the server for /b again.
  EXPECT_EQ(server.requests.back(), "/b");
  // The call label opens cloudSite through OpenUrl.
  web.Lbl_CallClick();
  EXPECT_EQ(opened, std::vector<std::string>{"http://a.example/"});

  // An address nobody answers shows the error page; the next page clears it.
  web.ShowPage("http://127.0.0.1:1/", 0);
  ASSERT_TRUE(waitFor([&] { return !loads.back() && web.ShowsErrorPage() && !web.Loading(); }));
  // Refresh tries the failed address again.
  const std::size_t failures = loads.size();
  web.findChild<QPushButton*>("But_Refresh")->click();
  // Refresh retries the failed address, not the error page, so one more failed load is counted.
  ASSERT_TRUE(waitFor([&] { return loads.size() == failures + 1 && !loads.back(); }));
  web.close();
  EXPECT_FALSE(web.isVisible());
  web.ShowPage(a, 0);
  EXPECT_TRUE(web.isVisible());
  ASSERT_TRUE(waitFor([&] { return loads.back() && !web.ShowsErrorPage(); }));
}

// A page left while it still loads (another page asked for, or the refresh button's stop) is no
// failed page: the error page stays away and the next page shows.
TEST(WebWindow, APageLeftWhileLoadingShowsNoErrorPage) {
  // /slow is held forever, so a load of it can only end by being left.
  PageServer server;
  server.setBody("/b", "<html><body><p id='p'>B</p></body></html>");
  {
    std::lock_guard lock(server.m);
    server.hang.insert("/slow");
  }
  TFrm_Web web;
  std::vector<bool> loads;
  web.OnLoaded = [&](bool ok) { loads.push_back(ok); };
  std::vector<std::string> seen;
  QObject::connect(web.Browser()->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
    seen.push_back(info.url().toString().toStdString() + " status " + std::to_string(info.status()) + " error " +
                   std::to_string(info.errorCode()) + " domain " + std::to_string(info.errorDomain()));
  });
  bool errorSeen = false;
  // Waits until the server has seen target at least count times, noting any error page at each
  // poll.
  const auto sawRequest = [&](const std::string& target, std::size_t count) {
    return waitFor([&] {
      errorSeen = errorSeen || web.ShowsErrorPage();
      std::lock_guard lock(server.m);
      return static_cast<std::size_t>(std::count(server.requests.begin(), server.requests.end(), target)) >= count;
    });
  };
  const QString slow = QString::fromStdString(server.base() + "/slow");
  const QString b = QString::fromStdString(server.base() + "/b");
  web.ShowPage(slow, 0);
  ASSERT_TRUE(sawRequest("/slow", 1));
  // Leaving /slow for /b mid-load must give no failed load and no error page.
  web.ShowPage(b, 0);
  ASSERT_TRUE(waitFor([&] {
    errorSeen = errorSeen || web.ShowsErrorPage();
    return !loads.empty() && loads.back() && web.Browser()->url() == QUrl(b);
  })) << testing::PrintToString(seen);
  EXPECT_FALSE(errorSeen) << testing::PrintToString(seen);
  // No load at all may be counted as failed.
  EXPECT_TRUE(std::find(loads.begin(), loads.end(), false) == loads.end()) << testing::PrintToString(seen);

  // The refresh button stops a page still loading; it stops without an error page.
  web.ShowPage(slow, 0);
  // The second /slow request shows the new load reached the server.
  ASSERT_TRUE(sawRequest("/slow", 2));
  ASSERT_TRUE(waitFor([&] { return web.Loading(); }));
  // Clicking refresh while loading stops the load.
  web.findChild<QPushButton*>("But_Refresh")->click();
  ASSERT_TRUE(waitFor([&] {
    errorSeen = errorSeen || web.ShowsErrorPage();
    return !web.Loading();
  })) << testing::PrintToString(seen);
  // Waits 300 ms more to catch an error page that shows up late.
  test::serveEventsFor(300);
  EXPECT_FALSE(errorSeen || web.ShowsErrorPage()) << testing::PrintToString(seen);
}

// The back-office window's frame: the round frame with its picture bands, and picture buttons
// for minimise, maximise and close.
TEST(WebWindow, TheFrameIsRoundWithPictureButtons) {
  TFrm_Web web;
  web.ShowPage("about:blank", 0);
  ASSERT_TRUE(waitFor([&] { return web.isVisible(); }));
  // Grabs the rendered window, so the frame can be checked pixel by pixel.
  const QImage shot = web.grab().toImage();
  const int w = shot.width();
  const int h = shot.height();
  const QRgb outer = TFrm_Web::kOuterColour;
  const QRgb inner = TFrm_Web::kInnerColour;
  struct Pixel {
    int x, y;
    bool isOuter;
    bool isInner;
  };
  // A pixel three in from a corner along an edge lies on the outer band and one further in on the
  // inner band, while the corner pixels match neither, so the corners are rounded off.
  const Pixel pixels[] = {
      {3, 0, true, false},      {w - 4, 0, true, false},  {0, 3, true, false},  {w - 1, h - 4, true, false},
      {3, h - 1, true, false},  {4, 1, false, true},      {1, 4, false, true},  {w - 2, h / 2, false, true},
      {0, 0, false, false},     {w - 1, h - 1, false, false},
  };
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(shot.pixel(p.x, p.y) == outer, p.isOuter);
    EXPECT_EQ(shot.pixel(p.x, p.y) == inner, p.isInner);
  }
  // The bands show their pictures: the title band dark, the bottom band light.
  EXPECT_LT(qGray(shot.pixel(w / 2, 2)), 128);
  EXPECT_GT(qGray(shot.pixel(w / 2, h - 3)), 160);

  for (const char* name : {"But_Min", "But_Max", "But_Close"}) {
    auto* button = web.findChild<ui::TGroupPNGButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->ImageNormal().isNull()) << name;
  }
  // The maximise button toggles: one click maximises, the next restores.
  web.findChild<ui::TGroupPNGButton*>("But_Max")->click();
  EXPECT_TRUE(web.isMaximized());
  web.findChild<ui::TGroupPNGButton*>("But_Max")->click();
  EXPECT_FALSE(web.isMaximized());
  web.findChild<ui::TGroupPNGButton*>("But_Close")->click();
  EXPECT_FALSE(web.isVisible());
  // A picture for the docs when asked for: the frame's top corners and buttons, enlarged.
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  // Only when the variable is set: a 200 x 40 crop of each top corner is scaled four times to 800
  // x 160 and saved as a PNG.
  if (!folder.isEmpty()) {
    const QImage left = shot.copy(0, 0, 200, 40).scaled(800, 160);
    const QImage right = shot.copy(w - 200, 0, 200, 40).scaled(800, 160);
    EXPECT_TRUE(left.save(QString::fromUtf8(folder) + "/Web-frame-left.png"));
    EXPECT_TRUE(right.save(QString::fromUtf8(folder) + "/Web-frame-right.png"));
  }
}

}  // namespace
}  // namespace quorvan::console
