// The real seat client QuorvanClt as a child process (Qt WebEngine, offscreen) against the real
// core configured through the stand-in web service: what its pages do reaches the core and the
// console, and the core's answers reach the pages. The pages report by acting (a second order,
// a request to the member site), since the browser runs in another process. The last road starts
// with the stand-in billing seat program's lock window on the seat's own Xvfb desktop.

#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "seatclient/THttp.h"
#include "seatclient/control/TFrm_LockLogin.h"
#include "seatclient/pages/TSeatPages.h"
#include "support/DesktopWindowManager.h"
#include "support/HttpTestClient.h"
#include "support/StopSignalTable.h"
#include "support/Xdotool.h"
#include "platform/Json.h"
#include "BillingLockProgram.h"
#include "OtherXClient.h"
#include "SeatProgramRig.h"
#include "XKeyProbe.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QUdpSocket>
#include <QStandardPaths>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;

// The goods page: once the core's list came (serverWrite) it orders one item; the program's
// clearBuyCar() after the core's answer makes it order a second, marked item naming how many
// goods the list held.
constexpr char kGoodsPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var listed = -1, cleared = 0;
function order(name) {
  location.href = "zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1",
    goods_name: encodeURIComponent(name), unit: encodeURIComponent("瓶"), goods_minor_total: "3"}],
    prepay: "5", price_all: "3", back: "2"});
}
function serverWrite(list, base) {
  if (listed >= 0) return;
  listed = list && Array.isArray(list.goods_list) ? list.goods_list.length : 0;
  order("road_first_冰红茶");
}
function clearBuyCar() { if (++cleared == 1) order("road_cleared_after_" + listed); }
window.onload = function () { location.href = "zelt://goodsloadover/"; };
</script></head><body>goods</body></html>)";

// The local music page: once it has the request list it asks for a marked song.
constexpr char kMusicPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var asked = false;
function hotmusic(data) {}
function playList(list) {
  if (asked) return;
  asked = true;
  location.href = "zelt://callmusic/" + JSON.stringify({name: encodeURIComponent("road_song_晴天"),
    singer: "road_singer", url: "http://127.0.0.1:1/road.mp3", time: "245"});
}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
</script></head><body>music</body></html>)";

// The member site's user centre: run in a browser, it reports the path it was loaded under.
constexpr char kUserCentre[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.onload = function () { fetch("/site/loaded" + location.pathname); };
</script></head><body>user centre</body></html>)";

// The cafe's goods as the web service gives them to the core, and the change time that makes the
// core fetch them.
constexpr char kGoodsList[] =
    R"({"status":1,"data":{"goods_list":[{"goodsId":"7","goods_name":"冰红茶","price":"3.00","unit":"瓶"},)"
    R"({"goodsId":"8","goods_name":"泡面","price":"5.00","unit":"碗"}]}})";
constexpr char kGoodsChanged[] =
    R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":1700000500,)"
    R"("activity_time":0,"computer_time":0,"hardware_time":0,"temperature_time":0,"message_time":0,)"
    R"("sys_time":0,"notice_time":0,"tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,)"
    R"("image_time":0,"lw_time":0,"lw_voice":0}})";

std::vector<common::TCallInfoRec> orders(test::FakeConsole& console) {
  std::vector<common::TCallInfoRec> out;
  for (const auto& packet : console.received().packetsOf(common::MSG_CON_CALL_NEW)) {
    common::TCallInfoRec rec;
    if (TPacketBuilder::ReadRec(packet.bytes, rec)) out.push_back(rec);
  }
  return out;
}

// The web service and the core up, the core told of the cafe's goods, the goods page in place.
void startGoodsCore(test::SeatProgramRig& rig) {
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  rig.web().setAnswer("getConfigTime", kGoodsChanged);
  rig.web().setAnswer("getGoodsList", kGoodsList);
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("goods.html", kGoodsPage);
}

// As startGoodsCore, then the seat, started once the core has the cafe's goods.
void startSeatWithGoods(test::SeatProgramRig& rig) {
  ASSERT_NO_FATAL_FAILURE(startGoodsCore(rig));
  ASSERT_TRUE(waitFor([&] {
    return platform::GbkToUtf8(test::rawRequest(rig.ports().http, "/Client/GetGoodsList").body).find("泡面") != std::string::npos;
  })) << rig.diagnostics();
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
}

TEST(SeatProgramRoad, GoodsPageOrdersThroughTheCoreAndHearsTheAnswer) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("商品点购"));
  ASSERT_NO_FATAL_FAILURE(startSeatWithGoods(rig));

  // The first order is pushed to the console as a goods call with its receipt.
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 1, 40000)) << rig.diagnostics();
  auto got = orders(rig.console());
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].computerName, "PC07");
  EXPECT_EQ(got[0].callType, 5);
  EXPECT_EQ(got[0].callText.rfind("road_first_冰红茶", 0), 0u) << got[0].callText;
  EXPECT_NE(got[0].callText.find("预付：5.00元  合计：3.00元  找零：2.00元"), std::string::npos) << got[0].callText;

  // The core's answer reached the page's clearBuyCar(), which ordered again; the page had the
  // core's two goods.
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 2)) << rig.diagnostics();
  got = orders(rig.console());
  EXPECT_EQ(got[1].callType, 5);
  EXPECT_EQ(got[1].callText.rfind("road_cleared_after_2", 0), 0u) << got[1].callText;
  EXPECT_TRUE(rig.seatLogContains("goods order answered 0 by the core"));
}

// The core's HTTP interface as the seat sees it: every GET is passed on to the core, but one
// whose target holds `held` is taken and never answered until the end (a core that hangs on it).
class HoldingCore {
 public:
  HoldingCore(const test::CoreServicePorts& core, std::string held) : m_held(std::move(held)) {
    // Any path, also one whose decoded text runs over lines (an order's receipt).
    m_server.Get(R"([\s\S]*)", [this, &core](const httplib::Request& request, httplib::Response& response) {
      if (request.target.find(m_held) != std::string::npos) {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_holding;
        m_ended.wait(lock, [this] { return m_stopping; });
        return;
      }
      httplib::Client client("127.0.0.1", core.http);
      if (const auto answer = client.Get(request.target)) {
        response.status = answer->status;
        response.set_content(answer->body, answer->get_header_value("Content-Type"));
      } else {
        response.status = 502;
      }
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~HoldingCore() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stopping = true;
    }
    m_ended.notify_all();
    m_server.stop();
    m_thread.join();
  }
  int port() const { return m_port; }
  int holding() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_holding;
  }

 private:
  const std::string m_held;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_lock;  // guards m_holding and m_stopping: the server's threads and the test
  std::condition_variable m_ended;
  int m_holding = 0;
  bool m_stopping = false;
};

// The seat is stopped while the core holds its goods order: the stop cuts the request, and what
// it cut is no answer. The log says so, and neither an answer nor a failure is logged or shown.
TEST(SeatProgramRoad, AGoodsOrderTheStopCutsIsLoggedAsCutNotAsTheCoresAnswer) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("商品点购"));
  HoldingCore core(rig.ports(), "/Client/CallHelp/");
  rig.options().seatHttpPort = core.port();
  ASSERT_NO_FATAL_FAILURE(startSeatWithGoods(rig));
  ASSERT_TRUE(waitFor([&] { return core.holding() >= 1; }, 40000)) << rig.diagnostics();

  qint64 ms = 0;
  test::StopSignalTable::Stop(rig.seat(), SIGTERM, ms);
  EXPECT_TRUE(rig.seatLogContains("goods order cut by the stop after ")) << rig.diagnostics();
  EXPECT_FALSE(rig.seatLogContains("goods order answered")) << rig.diagnostics();
}

// Whether a window of that title is mapped on the test's display (as a guest would see it).
bool windowShown(const std::string& title) {
  QProcess xdotool;
  xdotool.start("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString(title)});
  return xdotool.waitForFinished(test::kChildWaitMs) && xdotool.exitCode() == 0 &&
         !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

TEST(SeatProgramRoad, OnADesktopWithoutATrayTheStaffsAnswerToAnOrderOpensTheCallWindow) {
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  auto options = test::SeatProgramOptions::StartingAt("商品点购");
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_NO_FATAL_FAILURE(startSeatWithGoods(rig));
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 1, 40000)) << rig.diagnostics();
  const common::TCallInfoRec order = orders(rig.console()).at(0);
  const std::string title = "呼叫帮助";
  EXPECT_FALSE(windowShown(title));

  // The staff answer the order as the console does; no tray icon is there to click.
  const std::string target = "/Console/ReturnGoodsOrder/0/" + THttp::Encoded(order.callId) + "/" +
                             THttp::Encoded(order.cardNumber) + "/desk/" + THttp::Encoded(order.seatAddress) +
                             "/" + THttp::Quoted("好的 & \"马上\"送到");
  EXPECT_EQ(test::rawRequest(rig.ports().http, target).body, "1") << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return windowShown(title); })) << rig.diagnostics();
}

// The window of that title on the test's display, or empty.
QString shownWindow(const std::string& title) {
  QProcess xdotool;
  xdotool.start("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString(title)});
  if (!xdotool.waitForFinished(test::kChildWaitMs) || xdotool.exitCode() != 0) return {};
  return QString::fromUtf8(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
}

// A shown window of the given process, if any.
QString shownWindowOf(std::int64_t pid) {
  QProcess xdotool;
  xdotool.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
  if (!xdotool.waitForFinished(test::kChildWaitMs) || xdotool.exitCode() != 0) return {};
  return QString::fromUtf8(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
}

TEST(SeatProgramRoad, AWebAddressChangeWithoutTheLoaderStartsTheSeatAgain) {
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.start()) << rig.diagnostics();
  const auto first = rig.seatProcesses();
  ASSERT_FALSE(first.empty());
  const QString window = [&] {
    QString id;
    waitFor([&] { return !(id = shownWindow("网吧Velquist - 客户端")).isEmpty(); });
    return id;
  }();
  ASSERT_FALSE(window.isEmpty()) << rig.diagnostics();

  // The core tells the seat the cafe's web address changed; the guest presses "确定".
  QUdpSocket core;
  const QByteArray changed = QByteArray::fromStdString(TPacketBuilder::HeaderOnly(common::MSG_CLT_WEB_URL_CHANGED));
  ASSERT_EQ(core.writeDatagram(changed, QHostAddress::LocalHost, static_cast<quint16>(rig.ports().clientUdp)), changed.size());
  // The click only once the seat shows its question: a busy seat may take seconds to read the
  // datagram, and a click before that hits the page below.
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("asking the guest to restart the client"); })) << rig.diagnostics();
  QProcess click;
  click.start("xdotool", {"mousemove", "--window", window, "480", "375", "click", "1"});
  ASSERT_TRUE(click.waitForFinished(test::kChildWaitMs));

  // The seat ends and comes back by itself, configured again.
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("the client starts again"); }, 20000)) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] {
    const auto now = rig.seatProcesses();
    return !now.empty() && now.front().pid != first.front().pid;
  }, 20000)) << rig.diagnostics();
  std::size_t configured = 0;
  ASSERT_TRUE(waitFor([&] {
    configured = 0;
    for (const auto& line : test::readLogLines(rig.seatDir().path()))
      configured += line.find("configured by the core service") != std::string::npos;
    return configured == 2;
  }, 40000)) << rig.diagnostics();
  // The new seat is not the rig's child: ended here.
  const auto again = rig.seatProcesses();
  ASSERT_FALSE(again.empty());
  ::kill(again.front().pid, SIGTERM);
  EXPECT_TRUE(waitFor([&] { return rig.seatProcesses().empty(); }, 20000));
}

// Runs a program on the test's display and gives its standard output, or nothing when it failed.
std::optional<QString> runX(const QString& program, const QStringList& args) { return test::runOnDisplay(program, args); }

// Whether a window of that title and of that process is mapped over the whole screen (as
// xwininfo sees it: viewable, at the corner, as large as the root window).
bool fullScreenWindowOf(pid_t pid, const std::string& title) {
  const auto root = runX("xwininfo", {"-root"});
  const auto ids = runX("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString(title)});
  if (!root || !ids) return false;
  auto field = [](const QString& info, const QString& name) {
    for (const QString& line : info.split('\n'))
      if (line.trimmed().startsWith(name)) return line.section(':', 1).trimmed();
    return QString();
  };
  for (const QString& id : ids->split('\n', Qt::SkipEmptyParts)) {
    const auto owner = runX("xdotool", {"getwindowpid", id});
    const auto info = runX("xwininfo", {"-id", id});
    if (!owner || !info || owner->trimmed().toLongLong() != pid) continue;
    if (field(*info, "Map State") == "IsViewable" && field(*info, "Absolute upper-left X") == "0" &&
        field(*info, "Absolute upper-left Y") == "0" && field(*info, "Width") == field(*root, "Width") &&
        field(*info, "Height") == field(*root, "Height"))
      return true;
  }
  return false;
}

// What the X server holds of the windows of that title, for a failure's message: each one's owner,
// map state, place, size and window manager state.
std::string windowsOfTitle(const std::string& title) {
  std::string out;
  const auto ids = runX("xdotool", {"search", "--name", QString::fromStdString(title)});
  for (const QString& id : ids ? ids->split('\n', Qt::SkipEmptyParts) : QStringList()) {
    const auto owner = runX("xdotool", {"getwindowpid", id});
    const auto info = runX("xwininfo", {"-id", id});
    const auto state = runX("xprop", {"-id", id, "_NET_WM_STATE"});
    out += "window " + id.toStdString() + " of pid " + (owner ? owner->trimmed().toStdString() : "?") + ":";
    for (const QString& line : info ? info->split('\n') : QStringList())
      if (line.contains("Absolute") || line.contains("Width") || line.contains("Height") || line.contains("Map State"))
        out += " " + line.trimmed().toStdString() + ";";
    out += " " + (state ? state->trimmed().toStdString() : "no state") + "\n";
  }
  return out.empty() ? "no window titled " + title + "\n" : out;
}

// On a desktop without a tray, a seat that has not reached the core shows it on the screen (the
// tray's grey icon and its balloon would reach nobody): a notice that never takes the focus,
// naming the address the seat keeps asking; a click puts it away, a second start with a page
// brings it back, and it goes once the core has configured the seat.
TEST(SeatProgramRoad, WithoutATrayASeatWaitingForTheCoreSaysSoOnTheScreen) {
  if (!test::DesktopWindowManager::Available() || QStandardPaths::findExecutable("import").isEmpty())
    GTEST_SKIP() << "openbox, xprop, xdotool or imagemagick is not installed";
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startDisplay()) << rig.diagnostics();
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
  // Nothing listens at the core's ports yet.
  ASSERT_TRUE(rig.launchSeat()) << rig.diagnostics();
  const std::string title = "连接服务器";
  QString notice;
  ASSERT_TRUE(waitFor([&] { return !(notice = shownWindow(title)).isEmpty(); }, 30000)) << rig.diagnostics();
  const auto owner = runX("xdotool", {"getwindowpid", notice});
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->trimmed().toLongLong(), rig.seat().pid());
  EXPECT_TRUE(waitFor([&] {
    return rig.seatLogContains("waits for the core service at 127.0.0.1:" + std::to_string(rig.ports().http));
  })) << rig.diagnostics();
  const auto focused = runX("xdotool", {"getwindowfocus"});
  EXPECT_TRUE(!focused || focused->trimmed() != notice) << "the notice took the focus";
  if (const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR"); !folder.isEmpty()) {
    const QString shot = QString::fromStdString((rig.seatDir() / "waiting.png").string());
    ASSERT_TRUE(runX("import", {"-window", "root", shot}));
    const QString picture = QString::fromUtf8(folder) + "/QuorvanClt-waiting.png";
    QFile::remove(picture);
    EXPECT_TRUE(QFile::copy(shot, picture));
  }

  ASSERT_TRUE(runX("xdotool", {"mousemove", "--window", notice, "20", "20", "click", "1"}));
  ASSERT_TRUE(waitFor([&] { return shownWindow(title).isEmpty(); })) << rig.diagnostics();
  ASSERT_TRUE(rig.askForPage("呼叫网管")) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return !shownWindow(title).isEmpty(); })) << rig.diagnostics();

  // The core comes up at the seat's address: the seat is configured and the notice goes.
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("configured by the core service"); }, 40000)) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return shownWindow(title).isEmpty(); })) << rig.diagnostics();
  windowManager.Stop();
}

// The staff lock a seat from the console: the core's ClientControl with status 3 names the seat
// in any letter case; the lock screen covers the seat's desktop (a window manager's, as in the
// cafe) until the password configured at the core is typed into the unlock window. A lock for
// another seat and a wrong password leave things as they are.
TEST(SeatProgramRoad, TheConsolesLockCoversTheSeatUntilTheCafesPasswordIsTyped) {
  if (!test::DesktopWindowManager::Available() || QStandardPaths::findExecutable("xwininfo").isEmpty() ||
      QStandardPaths::findExecutable("import").isEmpty())
    GTEST_SKIP() << "openbox, xprop, xdotool, xwininfo or imagemagick is not installed";
  constexpr char kUnlockPassword[] = "k9lock";
  constexpr char kLockTitle[] = "计算机锁定";
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  std::string config = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
  config.insert(config.size() - 1, std::string(R"(,"BQ":{"UNLOCK_PASS":")") + kUnlockPassword + "\"}");
  rig.options().configDocument = config;
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  ASSERT_TRUE(rig.startDisplay()) << rig.diagnostics();
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return !shownWindow("网吧Velquist - 客户端").isEmpty(); }, 20000)) << rig.diagnostics();
  const auto seat = rig.seatProcesses();
  ASSERT_FALSE(seat.empty());
  const pid_t seatPid = seat.front().pid;

  auto control = [&](const std::string& seatName) {
    return test::rawRequest(rig.ports().http, "/Console/ClientControl/" + THttp::Quoted(seatName) + "/" +
                                                  THttp::Quoted("127.0.0.1") + "/3")
        .body;
  };
  // Another seat's lock reaches this seat and is passed over.
  EXPECT_EQ(control("pc08"), R"({"status":1})");
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("seat control ignored: for another seat"); })) << rig.diagnostics();
  EXPECT_FALSE(windowShown(kLockTitle));
  EXPECT_FALSE(rig.seatLogContains("lock screen shown"));

  // This seat's, its name in lower case: the lock screen covers the screen, the unlock window on it.
  // The desktop holds the keyboard as the lock comes (a window manager busy with a menu, or slow to
  // map the window): the lock takes it once it is let go.
  test::XKeyProbe desktop;
  ASSERT_TRUE(desktop.holdKeyboard());
  EXPECT_EQ(control("pc07"), R"({"status":1})");
  ASSERT_TRUE(waitFor([&] { return fullScreenWindowOf(seatPid, kLockTitle); }, 20000)) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("keyboard or pointer not granted yet"); })) << rig.diagnostics();
  desktop.releaseKeyboard();
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("keyboard and pointer taken at try "); })) << rig.diagnostics();
  EXPECT_FALSE(test::XKeyProbe().holdKeyboard()) << "the lock does not hold the keyboard";
  const QString shot = QString::fromStdString((rig.seatDir() / "lock.png").string());
  const QPoint corner(5, 5);
  QImage screen;
  QPoint unlockTitle;  // inside the title bar of the unlock window, centred on the screen
  ASSERT_TRUE(waitFor([&] {
    if (!runX("import", {"-window", "root", shot})) return false;
    screen = QImage(shot);
    unlockTitle = screen.rect().center() - QPoint(TFrm_LockLogin::kWidth / 2 - 3, TFrm_LockLogin::kHeight / 2 - 3);
    return !screen.isNull() && screen.pixelColor(corner) == QColor(Qt::black) &&
           screen.pixelColor(unlockTitle) == QColor(0x2b, 0x57, 0x97);
  }, 20000)) << (screen.isNull() ? "no screenshot" : screen.pixelColor(unlockTitle).name().toStdString()) << "\n"
             << rig.diagnostics();
  if (const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR"); !folder.isEmpty()) {
    const QString picture = QString::fromUtf8(folder) + "/QuorvanClt-lock.png";
    QFile::remove(picture);
    EXPECT_TRUE(QFile::copy(shot, picture));
  }

  // The switching shortcuts change nothing while locked.
  ASSERT_TRUE(runX("xdotool", {"key", "alt+Tab", "alt+F4", "super", "ctrl+Escape"}));
  EXPECT_TRUE(fullScreenWindowOf(seatPid, kLockTitle)) << windowsOfTitle(kLockTitle) << rig.diagnostics();

  // A wrong password keeps the lock: a second lock finds it showing.
  ASSERT_TRUE(runX("xdotool", {"type", "--delay", "50", "wrong"}));
  ASSERT_TRUE(runX("xdotool", {"key", "Return"}));
  EXPECT_EQ(control("PC07"), R"({"status":1})");
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("the lock screen is showing already"); })) << rig.diagnostics();
  EXPECT_TRUE(fullScreenWindowOf(seatPid, kLockTitle)) << windowsOfTitle(kLockTitle) << rig.diagnostics();

  // The cafe's password, typed after the wrong one is wiped, ends it.
  ASSERT_TRUE(runX("xdotool", {"key", "ctrl+a", "BackSpace"}));
  ASSERT_TRUE(runX("xdotool", {"type", "--delay", "50", kUnlockPassword}));
  ASSERT_TRUE(runX("xdotool", {"key", "Return"}));
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("lock screen ended by the unlock password"); }, 20000))
      << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return !windowShown(kLockTitle); })) << rig.diagnostics();
  EXPECT_TRUE(rig.seat().isRunning());

  // Locked again, the password typed and "确定" clicked with the pointer (the lock screen holds
  // the pointer grab, the button lies on the unlock window above it) ends the lock too.
  EXPECT_EQ(control("PC07"), R"({"status":1})");
  ASSERT_TRUE(waitFor([&] { return fullScreenWindowOf(seatPid, kLockTitle); }, 20000)) << rig.diagnostics();
  QString unlockWindow;  // the unlock window: the lock title's window of the unlock window's width
  ASSERT_TRUE(waitFor([&] {
    const auto ids = runX("xdotool", {"search", "--onlyvisible", "--name", kLockTitle});
    for (const QString& id : ids ? ids->split('\n', Qt::SkipEmptyParts) : QStringList()) {
      const auto info = runX("xwininfo", {"-id", id});
      if (info && info->contains(QString("Width: %1\n").arg(TFrm_LockLogin::kWidth))) unlockWindow = id;
    }
    return !unlockWindow.isEmpty();
  })) << rig.diagnostics();
  ASSERT_TRUE(runX("xdotool", {"type", "--delay", "50", kUnlockPassword}));
  // The centre of "确定" in the unlock window (its bottom right corner, inside the margins).
  const QPoint okCentre(TFrm_LockLogin::kWidth - 60, TFrm_LockLogin::kHeight - 35);
  ASSERT_TRUE(runX("xdotool", {"mousemove", "--window", unlockWindow, QString::number(okCentre.x()),
                               QString::number(okCentre.y()), "click", "1"}));
  EXPECT_TRUE(waitFor([&] { return !windowShown(kLockTitle); }, 20000)) << rig.diagnostics();

  // After the unlock the shortcuts stay blocked until the seat ends, those the window manager
  // holds excepted (logged).
  for (const char* held : {"Alt+Tab", "Alt+Esc", "Alt+F4"})
    EXPECT_TRUE(rig.seatLogContains("shortcut " + std::string(held) + " is held by the window manager: not blocked")) << held;
  EXPECT_TRUE(rig.seatLogContains("shortcuts blocked until the program ends: Ctrl+Esc, Ctrl+Alt+Delete, Super_L, Super_R"))
      << rig.diagnostics();
  test::XKeyProbe probe;
  EXPECT_FALSE(probe.isFree(test::XKeyProbe::kEscape, test::XKeyProbe::kCtrl));
  EXPECT_FALSE(probe.isFree(test::XKeyProbe::kSuperL, 0));
  ASSERT_TRUE(rig.seat().terminate());
  EXPECT_TRUE(probe.isFree(test::XKeyProbe::kEscape, test::XKeyProbe::kCtrl));
  EXPECT_TRUE(probe.isFree(test::XKeyProbe::kSuperL, 0));
  windowManager.Stop();
}

TEST(SeatProgramRoad, StartedOnTheMusicPageTheLocalMusicTabShowsOverIt) {
  if (QStandardPaths::findExecutable("import").isEmpty()) GTEST_SKIP() << "imagemagick is not installed";
  auto options = test::SeatProgramOptions::StartingAt("音乐点播");
  options.xvfb = true;
  test::SeatProgramRig withTab(options);
  ASSERT_TRUE(withTab.startWeb()) << withTab.diagnostics();
  std::string config = test::SeatProgramRig::DefaultConfig(withTab.siteUrl());
  const std::string open = "\"MUSIC_LOCAL_OPEN\":1";
  config.replace(config.find(open), open.size(), "\"MUSIC_LOCAL_OPEN\":2");
  withTab.options().configDocument = config;
  ASSERT_TRUE(withTab.startServices()) << withTab.diagnostics();
  // A music page that only says it has loaded.
  withTab.writeCorePage("localmusic.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function hotmusic(data) {}
function playList(list) {}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
</script></head><body>music</body></html>)");
  // A desktop as the cafe's: a window manager, no tray.
  ASSERT_TRUE(withTab.startDisplay()) << withTab.diagnostics();
  if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
  ASSERT_TRUE(withTab.startSeat()) << withTab.diagnostics();
  QString window;
  ASSERT_TRUE(waitFor([&] { return !(window = shownWindow("网吧Velquist - 客户端")).isEmpty(); }, 20000))
      << withTab.diagnostics();
  // The tab's face (local music, not under the mouse) at its place over the music page.
  const QPoint inTab(2 + (960 - 760) / 2 + 775 + 10, 110 + 60 + 8);
  const QColor face(0x12, 0x84, 0xC2);
  const QString file = QString::fromStdString((withTab.seatDir() / "shot.png").string());
  QColor seen;
  const bool shown = waitFor([&] {
    QProcess grab;
    grab.start("import", {"-window", window, file});
    if (!grab.waitForFinished(test::kChildWaitMs) || grab.exitCode() != 0) return false;
    seen = QImage(file).pixelColor(inTab);
    return seen == face;
  }, 30000);
  EXPECT_TRUE(shown) << seen.name().toStdString() << "\n" << withTab.diagnostics();
  windowManager.Stop();
}

// A page that reports to the stand-in (a site page request) once it has loaded.
std::string reportingPage(const std::string& standInBase, const std::string& mark) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.onload = function () { fetch(")" + standInBase + "site/loaded/" + mark + R"(", {mode: "no-cors"}); };
</script></head><body>)" + mark + "</body></html>";
}

bool standInSaw(test::SeatProgramRig& rig, const std::string& path) {
  for (const auto& r : rig.web().records("page"))
    if (r["text"].asString() == path) return true;
  return false;
}

// A fresh install: the core's Html folder holds no notice page. The cafe's notice comes from the
// web service, goes into that folder (whatever its letter case, no second one), and the seat
// started on the notice shows it.
// Page and window-mode arguments may carry "-" (and "/"), which the start-up strips: "-min" and
// "-MAX" start the seat in their window mode on a first start; a second start with
// "-/音乐点播 -max" hands the music page over (its window mode is not passed on).
TEST(SeatProgramRoad, DashedPageAndModeArgumentsStartTheSeatAndASecondStartHandsThePageOver) {
  const std::pair<const char*, const char*> modes[] = {{"-min", "window mode 1"}, {"-MAX", "window mode 2"}};
  for (const auto& [argument, mode] : modes) {
    auto options = test::SeatProgramOptions::StartingAt("网吧公告");
    options.seatArgs = {argument};
    test::SeatProgramRig rig(options);
    ASSERT_TRUE(rig.start()) << argument << "\n" << rig.diagnostics();
    EXPECT_TRUE(rig.seatLogContains(std::string("start page 10, ") + mode)) << argument << "\n" << rig.diagnostics();
    if (std::string(argument) != "-MAX") continue;
    ASSERT_TRUE(rig.startAgain({"-/音乐点播", "-max"})) << rig.diagnostics();
    EXPECT_TRUE(waitFor([&] { return rig.seatLogContains("a second start asks for page 4"); })) << rig.diagnostics();
  }
}

// The seat's own log-in pop-up named as the active window (a window manager may still name the
// last run's main window, its id now the pop-up's) does not keep the main window hidden.
TEST(SeatProgramRoad, TheSeatsOwnPopUpInFrontDoesNotKeepTheMainWindowHidden) {
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  ASSERT_TRUE(rig.startDisplay()) << rig.diagnostics();
  // A game over the whole screen holds the main window back while the pop-up comes up.
  test::OtherProgram game;
  ASSERT_TRUE(game.connected());
  const xcb_window_t full = game.window(0, 0, 1280, 800);
  game.markFullScreen(full);
  game.activate(full);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  QString popUp;
  ASSERT_TRUE(waitFor([&] { return !(popUp = shownWindowOf(rig.seat().pid())).isEmpty(); }, 30000)) << rig.diagnostics();
  ASSERT_TRUE(shownWindow("网吧Velquist - 客户端").isEmpty());

  game.activate(popUp.toUInt());
  EXPECT_TRUE(waitFor([&] { return !shownWindow("网吧Velquist - 客户端").isEmpty(); }, 30000)) << rig.diagnostics();
}

// Restarted again and again under a window manager, the seat's main window comes up each time
// (the window manager may still name the last run's window as active, its id taken by a window of
// the new run: a hidden one, or the shown log-in pop-up).
TEST(SeatProgramRoad, TheMainWindowComesUpOnEachOfTenRestartsUnderAWindowManager) {
  if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
  constexpr int kRuns = 10;
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  ASSERT_TRUE(rig.startDisplay()) << rig.diagnostics();
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(windowManager.Start());
  for (int run = 1; run <= kRuns; ++run) {
    ASSERT_TRUE(rig.startSeat()) << "run " << run << "\n" << rig.diagnostics();
    EXPECT_TRUE(waitFor([&] { return !shownWindow("网吧Velquist - 客户端").isEmpty(); }, 30000))
        << "run " << run << "\n" << rig.diagnostics();
    ASSERT_TRUE(rig.seat().terminate()) << "run " << run;
  }
  windowManager.Stop();
}

TEST(SeatProgramRoad, TheCafesNoticeReachesTheSeatOnAFreshInstall) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("网吧公告"));
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  const std::string stamps =
      R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":0,)"
      R"("activity_time":0,"computer_time":0,"hardware_time":0,"temperature_time":0,"message_time":0,)"
      R"("sys_time":0,"notice_time":1700000700,"tsnotice_time":0,"quizzes_time":0,"letter_time":0,"win_time":0,)"
      R"("image_time":0,"lw_time":0,"lw_voice":0}})";
  rig.web().setAnswer("getConfigTime", stamps);
  rig.web().setAnswer("getNotice", "{\"status\":1,\"data\":" + platform::JsonQuote(reportingPage(rig.web().base(), "notice")) + "}");
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  const auto file = rig.htmlFolder() / "notice.html";
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file); }, 30000)) << rig.diagnostics();
  EXPECT_FALSE(std::filesystem::exists(rig.coreDir() / "Data" / "html"));
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/notice"); }, 40000)) << rig.diagnostics();
}

// The seat on the music page hears of every change of the song queue (0x20225) and shows the
// new list without asking.
TEST(SeatProgramRoad, ASongRequestedElsewhereReachesTheSeatsMusicPage) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("音乐点播"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("localmusic.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function hotmusic(data) {}
function playList(list) {
  var text = JSON.stringify(list);
  fetch(")" + rig.web().base() + R"(site/loaded/" + (text.indexOf("elsewhere_song") >= 0 ? "with" : "without"), {mode: "no-cors"});
}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
</script></head><body>music</body></html>)");
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/without"); }, 40000)) << rig.diagnostics();
  // Another seat's request, straight to the core.
  EXPECT_NE(test::rawRequest(rig.ports().http, "/Client/CallMusic/PC09//127.0.0.9/elsewhere_song/singer/180/"
                                                "%22http:%2F%2F127.0.0.1:1%2Fs.mp3%22",
                             "GET", "127.0.0.9")
                .body,
            "-1");
  EXPECT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/with"); }, 20000)) << rig.diagnostics();
}

TEST(SeatProgramRoad, UserCentreLoadsFromTheMemberSiteWithThePreLoginSessionAndTheSeatEndsWhole) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("用户中心"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeSitePage("User_index.html", kUserCentre);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  // The page itself reports the path it was loaded under, so it ran in the seat's browser.
  const std::string path = "User/index/PHPSESSID/" + std::string(kPreLoginSession);
  auto requested = [&](const std::string& text) {
    for (const auto& r : rig.web().records("page"))
      if (r["text"].asString() == text) return true;
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return requested("loaded/site/" + path); }, 40000)) << rig.diagnostics();
  EXPECT_TRUE(requested(path));

  // The session's end takes the browser engine's processes with the program.
  const auto processes = rig.seatProcesses();
  ASSERT_GE(processes.size(), 2u) << "no WebEngine processes under QuorvanClt";
  ASSERT_TRUE(rig.seat().terminate());
  EXPECT_EQ(rig.seat().exitCode(), 0) << rig.seat().output();
  auto anyLeft = [&] {
    const auto live = test::LiveProcesses();
    for (const auto& p : processes)
      for (const auto& l : live)
        if (l.pid == p.pid && l.name == p.name) return true;
    return false;
  };
  EXPECT_TRUE(waitFor([&] { return !anyLeft(); }));
}

TEST(SeatProgramRoad, SongRequestedByTheMusicPageReachesTheCoresQueue) {
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("音乐点播"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("localmusic.html", kMusicPage);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  std::string list;
  auto queued = [&] {
    list = platform::GbkToUtf8(test::rawRequest(rig.ports().http, "/Client/GetMusicList").body);
    return list.find("road_song_晴天") != std::string::npos;
  };
  ASSERT_TRUE(waitFor(queued, 40000)) << list << "\n" << rig.diagnostics();
  EXPECT_NE(list.find("\"pcname\":\"PC07\""), std::string::npos) << list;
  EXPECT_NE(list.find("road_singer"), std::string::npos) << list;
}

// A member logs in at the billing program: its lock window goes, and once it has stayed away the
// seat asks the core, the core asks the billing interface, and the member found (0x20213) is
// logged in at the member site by the seat on its own; the member's session then travels in the
// member-site pages the seat opens, and a goods page still orders through the core.
TEST(SeatProgramRoad, MemberUnlockedAtTheBillingProgramIsLoggedInAtTheSeatAndItsPagesCarryTheSession) {
  if (!std::filesystem::exists(test::ChildProgram::BinaryPath("pubwinclient.exe")))
    GTEST_SKIP() << "no stand-in billing seat program";
  test::SeatProgramOptions options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  options.billing = true;
  test::SeatProgramRig rig(options);
  ASSERT_NO_FATAL_FAILURE(startGoodsCore(rig));
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  rig.writeSitePage("User_index.html", kUserCentre);

  common::TPubwinMemberRec member;
  member.cardNumber = "C100";
  member.password = "pw9";
  member.memberName = "张三";
  member.hkid = "HK1";
  member.score = 12;
  member.kind = 1;
  rig.billing().SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC07", member);
  rig.billing().SetAnswer(common::MSG_BIL_PROTECT_QUERY, "PC07", member);

  // The billing program locks the seat's desktop before the seat starts.
  ASSERT_TRUE(rig.startDisplay()) << rig.diagnostics();
  test::BillingLockProgram lock;
  ASSERT_TRUE(lock.start());
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("the billing lock window is shown"); })) << rig.diagnostics();
  EXPECT_TRUE(rig.seatLogContains("billing product 1 found"));
  EXPECT_EQ(rig.billing().received().countOf(common::MSG_BIL_SEAT_MEMBER_QUERY), 0u);
  EXPECT_EQ(rig.web().count("User.autoLogin"), 0u);

  // The member's log-in there takes the lock window away; 10 s later the whole road runs.
  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("the billing lock window is gone"); })) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.billing().received().countOf(common::MSG_BIL_SEAT_MEMBER_QUERY) >= 1; }, 40000))
      << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.web().count("User.autoLogin") >= 1; })) << rig.diagnostics();
  const auto autos = rig.web().records("User.autoLogin");
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(autos[0]["params"]["client_pcname"].asString(), "PC07");
  // The log-in text is the core's envelope of the member the billing interface named, URL-encoded
  // by the core and sent on as received (the form's own encoding comes off at the site).
  const std::string loginText = common::DecodeParams(
      QByteArray::fromPercentEncoding(QByteArray::fromStdString(autos[0]["params"]["v"].asString())).toStdString());
  EXPECT_NE(loginText.find(",cardnumber=C100,pwd=pw9,"), std::string::npos) << loginText;
  // The seat reports its member on line to the core (0x20240).
  ASSERT_TRUE(waitFor([&] { return rig.coreLogContains("member 7 on line at 127.0.0.1 (PC07)"); })) << rig.diagnostics();

  // The user centre the seat opens now carries the member's session, not the one before log-in.
  const std::string userCentre = "User/index/PHPSESSID/standinsession0001";
  auto requested = [&](const std::string& text) {
    for (const auto& r : rig.web().records("page"))
      if (r["text"].asString() == text) return true;
    return false;
  };
  ASSERT_TRUE(rig.askForPage("用户中心")) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return requested("loaded/site/" + userCentre); })) << rig.diagnostics();
  EXPECT_TRUE(requested(userCentre));
  EXPECT_FALSE(requested("User/index/PHPSESSID/" + std::string(kPreLoginSession)));

  // A goods page opened after that orders through the core to the console.
  EXPECT_EQ(rig.console().received().countOf(common::MSG_CON_CALL_NEW), 0u);
  ASSERT_TRUE(rig.askForPage("商品点购")) << rig.diagnostics();
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 1)) << rig.diagnostics();
  const auto got = orders(rig.console());
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].computerName, "PC07");
  EXPECT_EQ(got[0].callType, 5);
  EXPECT_EQ(got[0].callText.rfind("road_first_冰红茶", 0), 0u) << got[0].callText;

  // One lookup, one automatic log-in.
  EXPECT_EQ(rig.billing().received().countOf(common::MSG_BIL_SEAT_MEMBER_QUERY), 1u);
  EXPECT_EQ(rig.web().count("User.autoLogin"), 1u);
}

// A runaway page of the core: its top frame and three inner frames navigate to a goods order as
// fast as the engine lets them (80 a second in all). Each order shows a message box; the seat
// once ran the next order inside the box of the one before, stacked loops without end, grew by
// more than 10 MB a second, stopped loading pages and took seconds to a minute to end at SIGTERM.
// It holds now: its memory stays flat, a datagram of the core and another page still get
// through, the drops are logged with a count, and SIGTERM ends it.
TEST(SeatProgramRoad, APageFloodingCommandsLeavesTheSeatWhole) {
  // The engine's own share grows for the first seconds of such a flood and then holds (about
  // 60 MB here); the stacked loops grew by 13 MB a second for as long as it lasted.
  constexpr int kWarmUpMs = 10000;
  constexpr int kWatchedMs = 15000;
  constexpr long kGrowthBoundKiB = 32 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under a sanitizer every allocation of the engine keeps its stack for good and the engine's
  // work for the navigations takes the seat's main thread: memory and times would be the
  // checker's. The flood runs all the same, for the checker.
  constexpr bool kMeasured = false;
#else
  constexpr bool kMeasured = true;
#endif
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("商品点购"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  const std::string flood =
      R"(<!DOCTYPE html><html><head><script>function clearBuyCar() {} setInterval(function () {
  location.href = "zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1", goods_name: "tea",
    unit: "cup", goods_minor_total: "3"}], prepay: "3", price_all: "3", back: "0"}); }, 12);</script></head><body>)";
  rig.writeCorePage("floodframe.html", flood + "</body></html>");
  rig.writeCorePage("goods.html", flood + R"(<iframe src="floodframe.html"></iframe><iframe src="floodframe.html"></iframe>)"
                                          R"(<iframe src="floodframe.html"></iframe></body></html>)");
  rig.writeCorePage("localmusic.html", reportingPage(rig.web().base(), "music"));
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, 1, 40000)) << rig.diagnostics();
  auto seatRss = [&] {
    const auto tree = rig.seatProcesses();
    return tree.empty() ? 0L : tree.front().rssKiB;
  };
  QElapsedTimer flooding;
  flooding.start();
  while (flooding.elapsed() < kWarmUpMs) test::serveEventsFor(250);
  // On a slow or busy machine the engine's growth lasts longer: the seat is watched window by
  // window until one stays within the bound (the stacked loops grew in every window).
  constexpr int kWindows = 4;
  long watchedFrom = 0;
  long highest = 0;
  for (int window = 0; window < kWindows; ++window) {
    watchedFrom = seatRss();
    ASSERT_GT(watchedFrom, 0);
    highest = watchedFrom;
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < kWatchedMs) {
      test::serveEventsFor(250);
      highest = std::max(highest, seatRss());
    }
    if (highest - watchedFrom < kGrowthBoundKiB) break;
  }
  if (kMeasured) {
    EXPECT_LT(highest - watchedFrom, kGrowthBoundKiB) << "KiB; from " << watchedFrom << " KiB";
  }
  RecordProperty("flood_growth_kib", static_cast<int>(highest - watchedFrom));

  // Another seat's control comes to this seat as a datagram of the core and is passed over.
  EXPECT_EQ(test::rawRequest(rig.ports().http, "/Console/ClientControl/" + THttp::Quoted("pc08") + "/" +
                                                   THttp::Quoted("127.0.0.1") + "/3")
                .body,
            R"({"status":1})");
  EXPECT_TRUE(waitFor([&] { return rig.seatLogContains("seat control ignored: for another seat"); }, 20000))
      << rig.diagnostics();
  ASSERT_TRUE(rig.askForPage("音乐点播")) << rig.diagnostics();
  if (kMeasured) {
    EXPECT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/music"); }, 20000)) << rig.diagnostics();
  }

  std::size_t dropLines = 0;
  for (const auto& line : test::readLogLines(rig.seatDir().path()))
    if (line.find("page commands of Web_Client") != std::string::npos) ++dropLines;
  EXPECT_TRUE(rig.seatLogContains("page commands of Web_Client come faster than they are carried out"));
  EXPECT_TRUE(rig.seatLogContains(" more dropped in 10 s ("));
  // One at the first drop, then one every 10 s.
  EXPECT_LE(dropLines, static_cast<std::size_t>(2 + flooding.elapsed() / 10000));

  QElapsedTimer stopping;
  stopping.start();
  ASSERT_TRUE(rig.seat().terminate(kMeasured ? 5000 : 120000)) << rig.diagnostics();
  RecordProperty("stop_ms", static_cast<int>(stopping.elapsed()));
  EXPECT_EQ(rig.seat().exitCode(), 0) << rig.seat().output();
}

}  // namespace
}  // namespace quorvan::seat
