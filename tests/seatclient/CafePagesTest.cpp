// The seat pages the stand-in web service ships (standins/webservice/pages), shown by the seat's
// main window (Qt WebEngine, offscreen) and served by the real QuorvanServer, which got the
// cafe's goods, films, activities and draw from the real stand-in web service: each page shows
// the core's data and what the user does on it reaches the core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/TextCodec.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/THttp.h"
#include "seatclient/pages/TPageBridge.h"
#include "PageEngineSetup.h"
#include "standins/webservice/StandInWebService.h"
#include "standins/webservice/TWebServiceStandIn.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/PageClick.h"
#include "support/WaitFor.h"
#include "SeatWindowFixture.h"

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quorvan::seat {
namespace {

using test::waitFor;

constexpr int kCoreDataWaitMs = 30000;  // the core asks the web service about every 5 s

constexpr char kGoods[] =
    R"({"status":1,"data":{"goods_list":[{"goodsId":"7","goods_name":"冰红茶","price":"3.00","unit":"瓶","goods_classe":"饮料"},)"
    R"({"goodsId":"8","goods_name":"泡面","price":"5.00","unit":"碗","goods_classe":"零食"}]}})";
constexpr char kFilms[] =
    R"({"status":1,"data":{"y_list":[{"name":"流浪地球","type":"科幻","content":"太阳即将毁灭"},)"
    R"({"name":"你好，李焕英","type":"喜剧","url":"https://example.invalid/film"}]}})";

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class CafePages : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::kPageEngineReady);
    ASSERT_TRUE(voice.listening());
    ASSERT_TRUE(web.start());
    const std::int64_t now = unixNow();
    if (!config.empty()) web.setAnswer("getConfig", config);
    web.setAnswer("getGoodsList", kGoods);
    web.setAnswer("getMovieList", kFilms);
    web.setAnswer("activityConfig",
                  R"({"status":1,"data":{"SECKILL_GOODS":[{"seckill_id":31,"begin_date":)" + std::to_string(now + 7200) +
                      R"(,"goods_name":"可乐","number":5,"price":3,"seckill_price":1,"distance_time":7500,"is_auto":0}]}})");
    web.setAnswer("getTaskList",
                  R"({"status":1,"data":[{"task_id":601,"bill_date":)" + std::to_string(now + 36000) +
                      R"(,"toff":0,"min_peoplecount":0,"broadcast_open":"开启","prize_count":1,"prize_money":99,"user_type":0,)"
                      // Bars in the texts: the core joins the draw reply's fields with bars.
                      R"("draw_type":"自动","title":"周末|抽奖","scroll_text":"报名|就有机会","goods_list":)"
                      R"([{"awardsseleted_name":1,"prizeseleted_name":"机械键盘","winning_number":1,"goods_price":99}]}]})");
    web.setAnswer("getConfigTime",
                  R"({"status":1,"data":{"config_time":1700000000,"task_time":1700000001,"movie_time":1700000002,)"
                  R"("goods_time":1700000003,"activity_time":1700000004,"computer_time":0,"hardware_time":0,)"
                  R"("temperature_time":0,"message_time":0,"sys_time":0,"notice_time":0,"tsnotice_time":0,"quizzes_time":0,)"
                  R"("letter_time":0,"win_time":0,"image_time":0,"lw_time":0,"lw_voice":0}})");

    // The pages as an install lays them out, and one song in the music folder.
    const std::filesystem::path html = coreDir / "Data" / "Html";
    std::filesystem::create_directories(html);
    std::filesystem::copy(QUORVAN_SEAT_PAGES, html, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(coreDir / "Music");
    std::ofstream(coreDir / "Music" / "周杰伦-晴天.mp3", std::ios::binary) << "ID3";

    ports.voice = voice.port();
    std::vector<test::IniEntry> settings = web.coreSettings("cafe1", "pw1");
    settings.insert(settings.end(), {{"Settings", "VoiceIp", "127.0.0.1"},
                                     {"Settings", "MusicDir", (coreDir / "Music").string()},
                                     {"AutoMusic", "IsAutoMusic", "0"}});
    ports.writeIni(coreDir.path(), settings);
    ASSERT_TRUE(daemon.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
    ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
    writeSettings(ports.http, ports.serverUdp, ports.clientUdp);
    startWindow();
    window->CallWindow()->ShowMessage = [this](const QString& text, const QString&, int, int, int, QWidget*) {
      shown.push_back(text.toStdString());
    };
    bridge = window->Pages();
    ASSERT_NE(bridge, nullptr);
    // Orders carry the key the core gives the seat when it configures it. The first handshake
    // goes once the seat has opened its start page, which a page opened earlier would give way to.
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() >= 1; }, kCoreDataWaitMs));
    bridge->ShowMessage = [this](const QString& text, const QString&, int, int, int) { shown.push_back(text.toStdString()); };
  }
  void TearDown() override {
    bridge = nullptr;
    test::SeatWindowFixture::TearDown();
    EXPECT_TRUE(daemon.terminate());
    web.stop();
  }

  std::string seatLog() {
    std::string text = shown.empty() ? "" : "shown: " + shown.back() + "\n";
    for (const auto& line : test::readLogLines(dir.path())) text += line + "\n";
    return text;
  }
  std::string core(const std::string& path) { return platform::GbkToUtf8(test::rawRequest(ports.http, path).body); }
  bool coreHas(const std::string& path, const std::string& text) {
    return waitFor([&] { return core(path).find(text) != std::string::npos; }, kCoreDataWaitMs);
  }
  void open(const char* page, TPageBrowser browser = TPageBrowser::Client) {
    bridge->Open(browser, QUrl(QString::fromStdString(window->Http()->BaseUrl() + "/Client/Image/Html/" + page)));
  }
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
  // Waits until the expression's value holds the text; the last value is kept for the message.
  bool shows(const QString& expression, const std::string& text, TPageBrowser browser = TPageBrowser::Client) {
    // Caught in the page: the polls before the page is parsed meet no element.
    const QString caught = "(function () { try { return (" + expression + "); } catch (e) { return String(e); } })()";
    if (waitFor([&] { return (last = evaluate(caught, browser)).find(text) != std::string::npos; })) return true;
    last += "\non page " + evaluate("location.href + ' (' + document.readyState + ')'", browser) + ", the view's address " +
            bridge->Browser(browser)->url().toString().toStdString();
    return false;
  }

  // The web service's configuration answer when not its default.
  std::string config;
  test::TempDir coreDir;
  test::StandInWebService web;
  test::FakeVoice voice;
  test::FakeConsole console;
  test::CoreServicePorts ports;
  test::ChildProgram daemon{"QuorvanServer"};
  TPageBridge* bridge = nullptr;
  std::vector<std::string> shown;
  std::string last;
};

TEST_F(CafePages, GoodsPageShowsTheCoresGoodsAndItsOrderReachesTheConsole) {
  ASSERT_TRUE(coreHas("/Client/GetGoodsList", "泡面")) << core("/Client/GetGoodsList");
  open("goods.html");
  ASSERT_TRUE(shows("document.getElementById('list').textContent", "泡面")) << last;
  EXPECT_EQ(evaluate("String(document.querySelectorAll('.item').length)"), "2");
  EXPECT_NE(evaluate("document.getElementById('classes').textContent").find("饮料"), std::string::npos);
  EXPECT_EQ(bridge->WaitKind(), 0);

  // Two teas and a noodle cup, paid with 20.
  evaluate("var add = document.querySelectorAll('.item button'); add[0].click(); add[0].click(); add[1].click(); 'ok'");
  ASSERT_TRUE(shows("document.getElementById('all').textContent", "11.00")) << last;
  evaluate("var p = document.getElementById('prepay'); p.value = '20'; p.oninput(); document.getElementById('buy').click(); 'ok'");
  // The seat runs the command on its main thread: the wait serves its events.
  ASSERT_TRUE(waitFor([&] { return console.received().countOf(common::MSG_CON_CALL_NEW) >= 1; }, kCoreDataWaitMs)) << seatLog();
  common::TCallInfoRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[0].bytes, rec));
  EXPECT_EQ(rec.callType, 5);
  EXPECT_EQ(rec.callText.rfind("冰红茶", 0), 0u) << rec.callText;
  EXPECT_NE(rec.callText.find("预付：20.00元  合计：11.00元  找零：9.00元"), std::string::npos) << rec.callText;
  // The core's answer empties the cart.
  ASSERT_TRUE(shows("String(cleared) + document.getElementById('lines').textContent", "1购物车是空的")) << last;
}

// A guest pays with a note larger than the total: they click the prepayment, type it key by key
// (mending a slip with Backspace), and the order that reaches the core carries what they typed.
// A prepayment below the total is refused when the order goes, not while it is typed.
TEST_F(CafePages, AGuestTypesThePrepaymentKeyByKeyAndTheOrderCarriesIt) {
  ASSERT_TRUE(coreHas("/Client/GetGoodsList", "冰红茶")) << core("/Client/GetGoodsList");
  open("goods.html");
  ASSERT_TRUE(shows("document.getElementById('list').textContent", "冰红茶")) << last;
  QWebEngineView* view = bridge->Browser(TPageBrowser::Client);
  // The seat shows its window a moment after it is configured: the first click waits for it.
  auto click = [&](const char* selector) { return test::clickWhenShown(view, selector); };
  const QString state = "document.getElementById('prepay').value + '|' + document.getElementById('back').textContent + '|' + "
                        "(document.getElementById('short') || {}).textContent";

  ASSERT_TRUE(click(".item button"));  // one tea, 3.00
  ASSERT_TRUE(shows(state, "3.00|0.00|")) << last;
  ASSERT_TRUE(click("#prepay"));
  QWidget* input = view->focusProxy();
  ASSERT_TRUE(shows("document.activeElement.id", "prepay")) << last;
  QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
  struct Key {
    Qt::Key key;
    const char* text;
    const char* shows;  // the field, the change and the warning after the key
  };
  const Key keys[] = {{Qt::Key_1, "1", "1|0.00|"}, {Qt::Key_0, "0", "10|7.00|"}, {Qt::Key_Backspace, "\b", "1|0.00|"}};
  for (const Key& k : keys) {
    QTest::keyClick(input, k.key, Qt::NoModifier);
    ASSERT_TRUE(shows(state, k.shows)) << "after " << k.text << ": " << last;
  }
  // 1 for 3.00 is refused at the order: the guest is told and keeps typing.
  ASSERT_TRUE(click("#buy"));
  ASSERT_TRUE(shows(state, "1|0.00|预付不能少于合计 3.00 元")) << last;
  QTest::keyClick(input, Qt::Key_0, Qt::NoModifier);
  ASSERT_TRUE(shows(state, "10|7.00|")) << last;
  ASSERT_TRUE(click("#buy"));

  ASSERT_TRUE(waitFor([&] { return console.received().countOf(common::MSG_CON_CALL_NEW) >= 1; }, kCoreDataWaitMs)) << seatLog();
  common::TCallInfoRec rec;
  ASSERT_TRUE(common::TPacketBuilder::ReadRec(console.received().packetsOf(common::MSG_CON_CALL_NEW)[0].bytes, rec));
  EXPECT_EQ(rec.callText.rfind("冰红茶", 0), 0u) << rec.callText;
  EXPECT_NE(rec.callText.find("预付：10.00元  合计：3.00元  找零：7.00元"), std::string::npos) << rec.callText;
  // The emptied cart's prepayment follows the total again.
  ASSERT_TRUE(shows("String(cleared) + '|' + " + state, "1|0.00|0.00|")) << last;
}

// The seat calls clearBuyCar after every answer: with the core down the order is lost and the seat
// says so; the page claims no outcome of its own and can put the lines back into the cart.
TEST_F(CafePages, AFailedOrderIsNotClaimedByThePage) {
  ASSERT_TRUE(coreHas("/Client/GetGoodsList", "冰红茶")) << core("/Client/GetGoodsList");
  open("goods.html");
  ASSERT_TRUE(shows("document.getElementById('list').textContent", "冰红茶")) << last;
  evaluate("document.querySelector('.item button').click(); 'ok'");
  ASSERT_TRUE(shows("document.getElementById('all').textContent", "3.00")) << last;
  ASSERT_TRUE(daemon.terminate());
  evaluate("document.getElementById('buy').click(); 'ok'");
  ASSERT_TRUE(shows("String(cleared)", "1")) << last << seatLog();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), window->Msg().SendText_CallGoods_LostShow);
  // Nowhere on the page, shown or hidden, does it say the order went.
  const std::string text = evaluate("document.body.textContent");
  EXPECT_EQ(text.find("订单已提交"), std::string::npos) << text;
  EXPECT_NE(evaluate("document.body.innerText").find("下单结果以弹出的提示为准"), std::string::npos);
  evaluate("document.getElementById('putback').click(); 'ok'");
  ASSERT_TRUE(shows("document.getElementById('all').textContent + '|' + document.getElementById('lines').textContent", "3.00|冰红茶"))
      << last;
  EXPECT_EQ(console.received().countOf(common::MSG_CON_CALL_NEW), 0u);
}

TEST_F(CafePages, FilmPageShowsTheCoresFilms) {
  ASSERT_TRUE(coreHas("/Client/GetMovieList", "流浪地球")) << core("/Client/GetMovieList");
  open("movie.html");
  ASSERT_TRUE(shows("document.getElementById('list').textContent", "你好，李焕英")) << last;
  EXPECT_EQ(evaluate("String(document.querySelectorAll('.film').length)"), "2");
  // Only the film with a web address offers to be watched.
  EXPECT_EQ(evaluate("String(document.querySelectorAll('.film button').length)"), "1");
  EXPECT_EQ(bridge->WaitKind(), 0);
}

TEST_F(CafePages, ActivityPageShowsTheFlashSaleAndLeadsToTheDraw) {
  ASSERT_TRUE(coreHas("/Client/Image/activelist.js", "可乐")) << core("/Client/Image/activelist.js");
  open("activity.html");
  ASSERT_TRUE(shows("document.getElementById('sale').textContent", "限时秒杀：可乐")) << last;
  EXPECT_NE(last.find("秒杀价 ￥1.00"), std::string::npos) << last;
  // Counted to the sale's start, not from the seconds left when the settings were fetched (the
  // fixture's reply says 7500 s left for a start 7200 s after it was made).
  int hours = 0, minutes = 0, seconds = 0;
  const std::string count = evaluate("document.getElementById('count').textContent");
  ASSERT_EQ(std::sscanf(count.c_str(), "距开始 %d:%d:%d", &hours, &minutes, &seconds), 3) << count;
  const int left = hours * 3600 + minutes * 60 + seconds;
  EXPECT_LE(left, 7200) << count;
  EXPECT_GT(left, 7200 - kCoreDataWaitMs / 1000 - 60) << count;
  EXPECT_EQ(bridge->WaitKind(), 0);
  evaluate("document.getElementById('draw').click(), 'ok'");
  ASSERT_TRUE(waitFor([&] { return bridge->CurrentPage().ends_with("/client/image/html/draw.html"); })) << bridge->CurrentPage();
}

TEST_F(CafePages, DrawPageShowsTheCoresDrawAndSignsUpThere) {
  ASSERT_TRUE(coreHas("/Reward/GetRewardInfo", "周末|抽奖")) << core("/Reward/GetRewardInfo");
  open("draw.html");
  ASSERT_TRUE(shows("document.getElementById('title').textContent", "周末|抽奖")) << last;
  EXPECT_NE(evaluate("document.getElementById('prizes').textContent").find("一等奖机械键盘0 / 1"), std::string::npos);
  EXPECT_NE(evaluate("document.getElementById('count').textContent").find(":"), std::string::npos);
  // The core takes sign-ups from the billing system's pool, not from seats: it answers -1.
  evaluate("document.getElementById('apply').click(), 'ok'");
  ASSERT_TRUE(shows("document.getElementById('status').textContent", "报名未成功，请咨询网管")) << last;
  // A winner the core announces is shown at once.
  evaluate(R"(win({"Awardsseleted_Name":1,"Prizeseleted_Name":"机械键盘","PcName":"PC09","CardId":"","IsGet":1}), 'ok')");
  EXPECT_NE(evaluate("document.getElementById('winners').textContent").find("一等奖　机械键盘　座位 PC09"), std::string::npos);
}

TEST_F(CafePages, MusicPageShowsTheCoresSongsAndRequestsOne) {
  ASSERT_NE(core("/contorl/startcheckmusic").find("\"status\""), std::string::npos);
  ASSERT_TRUE(coreHas("/Client/LocalMusicInterFace/top100", "晴天")) << core("/Client/LocalMusicInterFace/top100");
  bridge->LocalMusic = [] { return true; };
  open("localmusic.html", TPageBrowser::Music);
  ASSERT_TRUE(shows("document.getElementById('songs').textContent", "晴天周杰伦", TPageBrowser::Music)) << last;
  evaluate("document.querySelector('#songs button').click(), 'ok'", TPageBrowser::Music);
  ASSERT_TRUE(coreHas("/Client/GetMusicList", "晴天")) << core("/Client/GetMusicList");
  const std::string list = core("/Client/GetMusicList");
  EXPECT_NE(list.find("\"pcname\":\"PC07\""), std::string::npos) << list;
  EXPECT_NE(list.find(R"(\/client\/music\/周杰伦-晴天.mp3)"), std::string::npos) << list;
  ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
  EXPECT_NE(shown.back().find("歌曲点播成功"), std::string::npos) << shown.back();
  // A search by singer goes to the core and comes back as the singer's songs.
  evaluate("document.getElementById('words').value = '周杰伦'; document.querySelectorAll('#search input')[2].checked = true;"
           "document.getElementById('search').onsubmit(); 'ok'",
           TPageBrowser::Music);
  ASSERT_TRUE(shows("document.getElementById('listTitle').textContent + document.getElementById('songs').textContent",
                    "歌手周杰伦", TPageBrowser::Music))
      << last;
}

TEST_F(CafePages, NoticePageLoadsAndLeadsToTheGoods) {
  open("notice.html");
  ASSERT_TRUE(shows("document.title", "网吧公告")) << last;
  ASSERT_TRUE(waitFor([&] { return bridge->WaitKind() == 0; }));
  // The title is there before the body is parsed: the click waits for its button.
  ASSERT_TRUE(shows("String(document.querySelector('.links button') !== null)", "true")) << last;
  evaluate("document.querySelector('.links button').click(), 'ok'");
  ASSERT_TRUE(waitFor([&] { return bridge->CurrentPage().ends_with("/client/image/html/goods.html"); })) << bridge->CurrentPage();
}

// The cafe's member site is the stand-in's own (as in the trial), with every page button shown.
class CafeMemberPages : public CafePages {
 protected:
  void SetUp() override {
    config = standin::TWebServiceStandIn::DefaultAnswer("getConfig");
    for (auto [from, to] : {std::pair<std::string, std::string>{"http://127.0.0.1/client/", "${BASE}site/"},
                            {R"("CLIENT_SHOW_MODEL":"[]")",
                             R"("CLIENT_SHOW_MODEL":"[\"goods\",\"movie\",\"music\",\"call\",\"message\",\"activity\"]")"}}) {
      const std::size_t at = config.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      config.replace(at, from.size(), to);
    }
    // Kept by the core as well, so that the seat's start-up reply names the member site at once.
    std::string document = config.substr(config.find("\"data\":") + 7);
    document.pop_back();
    for (std::size_t at = document.find("${BASE}"); at != std::string::npos; at = document.find("${BASE}", at))
      document.replace(at, 7, web.base());
    std::ofstream(coreDir / "Config.fg", std::ios::binary) << platform::Utf8ToGbk(document);
    CafePages::SetUp();
  }
};

// The member site's pages the seat opens by number (command line, a second start, the buttons'
// pages) tell the seat they have loaded, so that its "正在加载......" panel goes; the music page
// opens the online one here.
TEST_F(CafeMemberPages, EveryMemberSitePageTheSeatOpensReportsItsLoad) {
  struct Case {
    int number;
    const char* path;
    const char* title;
    int waitKind;
  };
  const Case cases[] = {{1, "/site/user/index/", "用户中心", 2},         {6, "/site/message/index/", "网吧留言", 2},
                        {11, "/site/score/index/", "积分兑换", 2},       {13, "/site/seckill/index/", "商品秒杀", 2},
                        {14, "/site/task/index/", "时间任务", 2},        {16, "/site/quiz/index/", "有奖竞猜", 2},
                        {17, "/site/passthrough/index/", "闯关达人", 2}, {18, "/site/games/index/", "游戏任务", 2},
                        {4, "/site/music/index", "音乐点播", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    window->OpenPageNumber(c.number);
    const TPageBrowser browser = c.waitKind == 1 ? TPageBrowser::Music : TPageBrowser::Client;
    ASSERT_TRUE(waitFor([&] {
      return bridge->Browser(browser)->url().toString().toLower().toStdString().find(c.path) != std::string::npos;
    })) << bridge->Browser(browser)->url().toString().toStdString() << " after " << window->LastPageAddress() << "\n" << seatLog();
    ASSERT_TRUE(shows("document.title", c.title, browser)) << last;
    EXPECT_TRUE(waitFor([&] { return bridge->WaitKind() == 0; })) << "still loading: " << seatLog();
  }
}

}  // namespace
}  // namespace quorvan::seat
