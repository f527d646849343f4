// The seat's page windows in the real QuorvanClt on an Xvfb desktop with a window manager
// (openbox), against the real core and the stand-in's member site: what a guest sees of the
// post-log-in pop-up and the lucky wheel, read back from the X server.

#include "seatclient/TFrm_VexoClient.h"
#include "seatclient/THttp.h"
#include "support/HttpTestClient.h"
#include "BillingLockProgram.h"
#include "OtherXClient.h"
#include "SeatProgramRig.h"
#include "support/DesktopWindowManager.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <signal.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QSizeF>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::seat {
namespace {

using test::waitFor;

// Where a window's place may be off on a scaled desktop, in screen pixels: Qt places windows in
// its own (logical) pixels.
constexpr int kScaledSlack(double scale) { return scale == static_cast<int>(scale) ? 0 : 1; }
// XvfbDisplay's screen; openbox reserves no part of it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr int kPopUpWidth = 250;
constexpr int kPopUpHeight = 300;
// _NET_WM_WINDOW_OPACITY is 0..0xFFFFFFFF; one step of the window's 0..255 alpha is this much.
constexpr std::uint32_t kOpacityUnit = 0xFFFFFFFFu / 255u;
constexpr int kFadeStep = 30;
constexpr int kOpaque = 255;
// The stand-in billing seat program's lock window background.
constexpr std::uint32_t kLockColour = 0x113653;
constexpr std::uint32_t kWheelColour = 0x2E8B57;
constexpr std::uint32_t kPopUpColour = 0xE94E3C;
// The wheel window's title.
constexpr char kWheelTitle[] = "幸运大转盘";
constexpr char kMainTitle[] = "网吧Velquist - 客户端";
// The call window's title, from the reply-text table.
constexpr char kCallTitle[] = "呼叫帮助 -";
// The call window's close sign, in its title bar's right corner.
constexpr int kCallCloseX = 363;
constexpr int kCallCloseY = 15;
constexpr char kUnlockPassword[] = "k9lock";

// The post-log-in pop-up page of the member site: on each load it reports that load's number,
// then waits until the test lets it go (a page "go/popup" saying "popup-go") before it reports
// itself; a mouse press on it asks for the move. The report is the one the member site sends.
std::string gatedPopUpPage(const std::string& report) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; background: #E94E3C; }  /* kPopUpColour */
</style><script>
var n = Number(sessionStorage.getItem("loads") || 0) + 1;
sessionStorage.setItem("loads", n);
function waitForGo() {
  fetch("/site/go/popup").then(function (r) { return r.text(); }).then(function (t) {
    if (t.indexOf("popup-go") >= 0) location.href = "zelt://loginshowloadover/" + JSON.stringify()" +
         report + R"();
    else setTimeout(waitForGo, 100);
  }, function () { setTimeout(waitForGo, 100); });
}
window.onload = function () { fetch("/site/loaded/popup-" + n).then(waitForGo, waitForGo); };
document.addEventListener("mousedown", function () { location.href = "zelt://loginshowmove/"; });
</script></head><body></body></html>)";
}

constexpr char kShownReport[] = R"({"questopen":0,"isshow":1,"height":300,"width":250})";

bool standInSaw(test::SeatProgramRig& rig, const std::string& path) {
  for (const auto& r : rig.web().records("page"))
    if (r["text"].asString() == path) return true;
  return false;
}

// Whether the pop-up's page reported itself after the seat started its second load, as the
// seat's log times that load. The stand-in's count of served pages cannot tell the loads: one
// that replaces a load still on its way (a busy machine: the window's first browser takes
// seconds before its request goes out) leaves one request where the seat loaded twice.
bool popUpPageReportedAfterReload(test::SeatProgramRig& rig) {
  int loads = 0;
  QTime reload;
  for (const auto& line : test::readLogLines(rig.seatDir().path())) {
    // "0000000006 16:47:43 235 [Log] ..."
    if (line.find("(TFrm_VexoClient.TFrm_LoginShow) loads ") != std::string::npos && ++loads == 2)
      reload = QTime::fromString(QString::fromStdString(line.substr(11, 12)), "HH:mm:ss zzz");
  }
  if (!reload.isValid()) return false;
  for (const auto& r : rig.web().records()) {
    if (r["action"].asString() == "page" && r["text"].asString().rfind("loaded/popup-", 0) == 0 &&
        QDateTime::fromMSecsSinceEpoch(r["time"].asInt64()).time() >= reload)
      return true;
  }
  return false;
}

bool runX(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  return process.waitForFinished(test::kChildWaitMs) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// The test's X display as another client sees it: the window manager's lists, window places,
// properties and the pixels on the screen.
class Desktop {
 public:
  Desktop() : m_c(xcb_connect(nullptr, nullptr)) {
    if (!xcb_connection_has_error(m_c)) m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
  }
  ~Desktop() { xcb_disconnect(m_c); }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool connected() const { return m_root != 0; }

  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name) const {
    std::vector<std::uint32_t> out;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxItems), nullptr);
    if (reply && reply->format == 32) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      out.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }
  std::string title(xcb_window_t window) const {
    std::string out;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxItems), nullptr);
    if (reply && reply->format == 8)
      out.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return out;
  }
  xcb_window_t active() const {
    const auto v = cardinals(m_root, "_NET_ACTIVE_WINDOW");
    return v.empty() ? 0 : v[0];
  }
  // The managed windows, bottom first.
  std::vector<std::uint32_t> stacking() const { return cardinals(m_root, "_NET_CLIENT_LIST_STACKING"); }
  // The process's managed windows that are on the screen.
  std::vector<xcb_window_t> shownWindowsOf(std::int64_t pid) const {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : cardinals(m_root, "_NET_CLIENT_LIST")) {
      const auto owner = cardinals(w, "_NET_WM_PID");
      if (!owner.empty() && owner[0] == pid && viewable(w)) out.push_back(w);
    }
    return out;
  }
  // The process's windows the window manager manages, on the screen or minimised.
  std::vector<xcb_window_t> managedWindowsOf(std::int64_t pid) const {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : cardinals(m_root, "_NET_CLIENT_LIST")) {
      const auto owner = cardinals(w, "_NET_WM_PID");
      if (!owner.empty() && owner[0] == pid) out.push_back(w);
    }
    return out;
  }
  // Whether the window's _NET_WM_STATE holds that state (such as _NET_WM_STATE_HIDDEN: minimised).
  bool inState(xcb_window_t window, const char* state) const {
    const auto states = cardinals(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
  }
  // Whether a window of the process that the window manager leaves alone (a menu, a tool tip) is
  // on the screen: looked for among the root's children.
  bool unmanagedWindowShownBy(std::int64_t pid) const {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
    bool shown = false;
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, children[i]), nullptr);
        const auto owner = cardinals(children[i], "_NET_WM_PID");
        shown = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE && !owner.empty() && owner[0] == pid;
        std::free(a);
      }
    }
    std::free(tree);
    return shown;
  }
  // From now on, notes the requests programs send the window manager about their windows
  // (_NET_ACTIVE_WINDOW, WM_CHANGE_STATE): they go to the root for those who watch its structure.
  void watchActivationRequests() {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_c);
  }
  // Whether a program asked for the window to be activated since watchActivationRequests(); the
  // window manager has the request in its queue by then.
  bool activationAsked(xcb_window_t window) { return asked("_NET_ACTIVE_WINDOW", window); }
  // Whether a program asked for the window to be minimised since watchActivationRequests().
  bool minimiseAsked(xcb_window_t window) { return asked("WM_CHANGE_STATE", window); }
  bool viewable(xcb_window_t window) const {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
  }
  // Where the window is on the screen.
  QRect geometry(xcb_window_t window) const {
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0), nullptr);
    QRect out;
    if (size && at) out = QRect(at->dst_x, at->dst_y, size->width, size->height);
    std::free(size);
    std::free(at);
    return out;
  }
  // The colour shown at that point of the screen, 0xRRGGBB (no compositor: what the guest sees).
  std::uint32_t pixel(QPoint at) const {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        m_c,
        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<std::int16_t>(at.x()),
                      static_cast<std::int16_t>(at.y()), 1, 1, ~0u),
        nullptr);
    std::uint32_t out = 0xFFFFFFFFu;
    if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&out, xcb_get_image_data(image), 4);
    std::free(image);
    return out & 0xFFFFFFu;
  }

 private:
  static constexpr std::uint32_t kMaxItems = 4096;

  xcb_atom_t atom(const char* name) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t out = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return out;
  }

  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
  bool asked(const char* type, xcb_window_t window) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        m_asked.emplace_back(message->type, message->window);
      }
      std::free(event);
    }
    return std::find(m_asked.begin(), m_asked.end(), std::make_pair(atom(type), window)) != m_asked.end();
  }

  std::vector<std::pair<xcb_atom_t, xcb_window_t>> m_asked;
};

// The seat on its own desktop with openbox, its pages and member site set up by the test.
class PageWindowRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
    auto options = test::SeatProgramOptions::StartingAt("网吧公告");
    options.xvfb = true;
    options.voiceProgram = voiceProgram;
    rig = std::make_unique<test::SeatProgramRig>(options);
    ASSERT_TRUE(rig->startWeb()) << rig->diagnostics();
    std::string config = test::SeatProgramRig::DefaultConfig(rig->siteUrl());
    config.insert(config.size() - 1, std::string(R"(,"BQ":{"UNLOCK_PASS":")") + kUnlockPassword + "\"}");
    rig->options().configDocument = config;
    ASSERT_TRUE(rig->startServices()) << rig->diagnostics();
    rig->writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
    ASSERT_TRUE(rig->startDisplay()) << rig->diagnostics();
    ASSERT_TRUE(windowManager.Start());
  }
  void TearDown() override {
    if (rig) rig->stop();
    windowManager.Stop();
  }

  // Starts the seat and waits until one of its windows has the focus, unless told not to.
  void startSeat(bool untilFocused = true) {
    ASSERT_TRUE(rig->startSeat()) << rig->diagnostics();
    const auto tree = rig->seatProcesses();
    ASSERT_FALSE(tree.empty());
    seatPid = tree.front().pid;
    desk = std::make_unique<Desktop>();
    ASSERT_TRUE(desk->connected());
    if (!untilFocused) return;
    ASSERT_TRUE(waitFor([&] { return seatHas(desk->active()); })) << rig->diagnostics();
  }
  // The billing program's lock window, started and in front before the seat starts: the seat
  // looks at the foreground as soon as it is configured, and a busy window manager takes a new
  // window in late; with nothing full-screen in front yet the seat rightly comes up.
  void startLockInFront(test::BillingLockProgram& lock) {
    ASSERT_TRUE(lock.start());
    const Desktop early;
    ASSERT_TRUE(waitFor([&] {
      const auto shown = early.shownWindowsOf(lock.pid());
      return shown.size() == 1 && early.active() == shown[0];
    }));
  }
  // Another program's small window ("记事本"), started and given the focus; 0 when it was not.
  xcb_window_t otherProgramInFront(test::BillingLockProgram& other) {
    std::vector<xcb_window_t> shown;
    if (!other.start({"--size", "320x240", "--title", "记事本"}) ||
        !waitFor([&] { return (shown = desk->shownWindowsOf(other.pid())).size() == 1; }) ||
        !runX("xdotool", {"windowactivate", QString::number(shown[0])}) ||
        !waitFor([&] { return desk->active() == shown[0]; }))
      return 0;
    return shown[0];
  }
  bool seatHas(xcb_window_t window) const {
    const auto shown = desk->shownWindowsOf(seatPid);
    return window != 0 && std::find(shown.begin(), shown.end(), window) != shown.end();
  }
  // Starts the seat on the local music page, which reports each load once the seat has taken it
  // as loaded (the request list it then hands over); musicLoads() counts them.
  void startOnTheMusicPage() {
    rig->options().startPage = "音乐点播";
    rig->writeCorePage("localmusic.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var reported = false;
function hotmusic(data) {}
function playList(list) {
  if (reported) return;
  reported = true;
  fetch(")" + rig->siteUrl() + R"(loaded/music", {mode: "no-cors"});
}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
</script></head><body>music</body></html>)");
    startSeat();
  }
  std::size_t musicLoads() const { return pageSaid("loaded/music"); }
  // How often the seat's pages said that at the stand-in.
  std::size_t pageSaid(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& r : rig->web().records("page"))
      if (r["text"].asString() == text) ++n;
    return n;
  }
  // The "×" in the main window's title bar, clicked through the X server, or sent to the window
  // itself (past any grab of the window manager's).
  bool clickCloseButton(xcb_window_t main, bool toTheWindow = false) const {
    const QString window = QString::number(main);
    const QString x = QString::number(desk->geometry(main).width() - 21), y = QString::number(15);
    if (!toTheWindow) return runX("xdotool", {"mousemove", "--window", window, x, y, "click", "1"});
    return runX("xdotool", {"mousemove", "--window", window, x, y}) && runX("xdotool", {"click", "--window", window, "1"});
  }
  // The seat's main window on the screen, or 0 (the pop-up's title starts the same way).
  xcb_window_t mainWindow() const {
    for (xcb_window_t w : desk->shownWindowsOf(seatPid))
      if (desk->title(w).rfind(kMainTitle, 0) == 0 && desk->geometry(w).width() > kPopUpWidth * scale + 1) return w;
    return 0;
  }
  // The seat's main window, on the screen or minimised, or 0.
  xcb_window_t managedMainWindow() const {
    for (xcb_window_t w : desk->managedWindowsOf(seatPid))
      if (desk->title(w).rfind(kMainTitle, 0) == 0 && desk->geometry(w).width() > kPopUpWidth) return w;
    return 0;
  }
  // The seat's call window on the screen, or 0.
  xcb_window_t callWindow() const {
    for (xcb_window_t w : desk->shownWindowsOf(seatPid))
      if (desk->title(w).rfind(kCallTitle, 0) == 0) return w;
    return 0;
  }
  // A staff reply to the seat's call, sent by the core as a console answers it; the core's answer
  // ("1": the seat acknowledged it).
  std::string staffReply(const std::string& text) {
    return test::rawRequest(rig->ports().http, "/Console/ReturnCallInfo/4/0/K1/" + THttp::Encoded("前台") +
                                                   "/127.0.0.1/" + THttp::Quoted(text))
        .body;
  }
  // Starts the seat on the local music page, which says at the stand-in that it is loaded
  // ("loaded/music") and requests its song once when the guest presses on it; the main window once
  // the page has loaded, or 0.
  xcb_window_t startOnTheSongRequestingMusicPage() {
    rig->options().startPage = "音乐点播";
    rig->writeCorePage("localmusic.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var requested = false;
function hotmusic(data) {}
function playList(list) {}
window.onload = function () {
  location.href = "zelt://localmusicloadover/";
  fetch(")" + rig->siteUrl() + R"(loaded/music", {mode: "no-cors"});
};
document.addEventListener("mousedown", function () {
  if (requested) return;
  requested = true;
  location.href = "zelt://callmusic/" + JSON.stringify({name: "%E6%99%B4%E5%A4%A9", singer: "Jay",
                                                        url: "http://127.0.0.1:9/1.mp3", time: "245"});
});
</script></head><body style="height: 100vh">music</body></html>)");
    startSeat();
    xcb_window_t main = 0;
    if (HasFatalFailure() ||
        !waitFor([&] { return (main = mainWindow()) != 0 && standInSaw(*rig, "loaded/music"); }, 30000))
      return 0;
    return main;
  }
  // Clicks in the middle of the main window until the song's answer shows in a box of the seat
  // (beside main and other): again while the waiting panel still lay over the page. The box, or 0.
  xcb_window_t requestTheSong(xcb_window_t main, xcb_window_t other = 0) const {
    const QRect mainAt = desk->geometry(main);
    xcb_window_t box = 0;
    const auto boxShown = [&] {
      for (xcb_window_t w : desk->shownWindowsOf(seatPid))
        if (w != main && w != other && desk->geometry(w).height() < kPopUpHeight) box = w;
      return box != 0;
    };
    waitFor([&] {
      runX("xdotool", {"mousemove", "--window", QString::number(main), QString::number(mainAt.width() / 2),
                       QString::number(mainAt.height() / 2), "click", "1"});
      return waitFor(boxShown, 2000);
    }, 30000);
    return box;
  }
  // Whether window a stands above window b in the window manager's stacking.
  bool above(xcb_window_t a, xcb_window_t b) const {
    const auto order = desk->stacking();
    const auto at = [&](xcb_window_t w) { return std::find(order.begin(), order.end(), w); };
    return at(a) != order.end() && at(b) != order.end() && at(a) > at(b);
  }
  // The seat's lucky-wheel window on the screen, or 0.
  xcb_window_t wheelWindow() const {
    for (xcb_window_t w : desk->shownWindowsOf(seatPid))
      if (desk->title(w).rfind(kWheelTitle, 0) == 0) return w;
    return 0;
  }
  // The seat's window of the pop-up's size on the screen (within a pixel on a scaled desktop), or 0.
  xcb_window_t popUp() const {
    const QSize size = (QSizeF(kPopUpWidth, kPopUpHeight) * scale).toSize();
    for (xcb_window_t w : desk->shownWindowsOf(seatPid)) {
      const QSize at = desk->geometry(w).size();
      if (std::abs(at.width() - size.width()) <= kScaledSlack(scale) && std::abs(at.height() - size.height()) <= kScaledSlack(scale))
        return w;
    }
    return 0;
  }
  std::uint32_t opacityOf(xcb_window_t window) const {
    const auto v = desk->cardinals(window, "_NET_WM_WINDOW_OPACITY");
    return v.empty() ? 0 : v[0];
  }
  // Lets the gated pop-up page report itself; waits for the pop-up fully faded in, noting every
  // opacity seen on the way and whether the pop-up ever had the focus.
  void showPopUp(xcb_window_t& popup, std::vector<std::uint32_t>& opacities, bool& focused) {
    rig->writeSitePage("go_popup.html", "popup-go");
    focused = false;
    ASSERT_TRUE(waitFor([&] {
      popup = popUp();
      if (popup == 0) return false;
      focused = focused || desk->active() == popup;
      const std::uint32_t now = opacityOf(popup);
      if (opacities.empty() || opacities.back() != now) opacities.push_back(now);
      return now == 0xFFFFFFFFu;
    }, 30000)) << rig->diagnostics();
  }

  // Starts the seat's windows at that desktop scale (QT_SCALE_FACTOR).
  void scaleTo(double factor) {
    scale = factor;
    if (factor != 1) rig->options().seatEnvironment.emplace_back("QT_SCALE_FACTOR", QString::number(factor).toStdString());
  }

  // How a row's drag is made.
  enum class Way {
    // Each step waited for, the window seen following it before the release.
    Held,
    // Press, one move and release in one xdotool run.
    Flick,
    // The seat stopped (SIGSTOP) from before the press until after the release.
    Stopped,
    // A drag at a user's pace while the seat's main thread waits on the core's song-request list
    // for the music page, which the core, stopped meanwhile, gives after the release.
    SlowCore,
    // A press that the pop-up's page reports (after 100 ms): the press and a move past the drag
    // distance in one xdotool run, then the rest of the drag once the report is due.
    Reported,
  };
  struct DragRow {
    const char* what;
    std::function<xcb_window_t()> window;
    // Where the window is put first, and the pressed point from its top left; screen pixels.
    QPoint place;
    QPoint grip;
    Way way;
    QPoint by;
  };
  // Each row drags its window, then walks the pointer off with no button held: the window ends
  // by the drag from its place (to the screen pixel; within one on a scaled desktop), keeps its
  // size, and stays there.
  void expectDragsEndWhereThePointerLeft(const std::vector<DragRow>& rows) {
    const int slack = kScaledSlack(scale);
    const auto near = [&](QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= slack && std::abs(a.y() - b.y()) <= slack; };
    const auto number = [](int v) { return QString::number(v); };
    // Whatever happens, neither is left stopped.
    struct Held {
      pid_t seat = 0;
      pid_t core = 0;
      ~Held() {
        if (seat > 0) ::kill(seat, SIGCONT);
        if (core > 0) ::kill(core, SIGCONT);
      }
    } held;
    const auto stopped = [](pid_t pid) {
      for (const auto& p : test::LiveProcesses())
        if (p.pid == pid) return p.state == 'T';
      return false;
    };
    for (const DragRow& row : rows) {
      const xcb_window_t w = row.window();
      ASSERT_NE(w, 0u) << row.what << "\n" << rig->diagnostics();
      const auto at = [&] { return desk->geometry(w).topLeft(); };
      const QString id = number(static_cast<int>(w));
      const QPoint from = row.place + row.grip;
      ASSERT_TRUE(runX("xdotool", {"windowmove", id, number(row.place.x()), number(row.place.y())}));
      ASSERT_TRUE(runX("xdotool", {"windowraise", id}));
      ASSERT_TRUE(waitFor([&] { return at() == row.place && topmostAt(from) == w; }))
          << row.what << ": at " << at().x() << "," << at().y() << ", under the pointer " << topmostAt(from) << " not " << w;
      const QSize size = desk->geometry(w).size();
      const QPoint to = from + row.by;
      const QPoint expected = row.place + row.by;
      switch (row.way) {
        case Way::Held:
          EXPECT_TRUE(test::dragPointer(from, to, [&] { return near(at(), expected); })) << row.what;
          break;
        case Way::Flick:
          ASSERT_TRUE(test::quickDrag(from, row.by, 1)) << row.what;
          break;
        case Way::Stopped:
          held.seat = static_cast<pid_t>(seatPid);
          ASSERT_EQ(::kill(held.seat, SIGSTOP), 0);
          ASSERT_TRUE(waitFor([&] { return stopped(held.seat); }));
          ASSERT_TRUE(test::quickDrag(from, row.by, 4)) << row.what;
          ::kill(held.seat, SIGCONT);
          held.seat = 0;
          break;
        case Way::SlowCore: {
          held.core = static_cast<pid_t>(rig->core().pid());
          ASSERT_EQ(::kill(held.core, SIGSTOP), 0);
          const std::size_t asked = listRequests();
          const QPoint page = row.place + QPoint(size.width() / 2, size.height() / 2);
          ASSERT_TRUE(runX("xdotool", {"mousemove", number(page.x()), number(page.y()), "click", "1"}));
          // The page says so as it asks the seat, which then waits on the core.
          ASSERT_TRUE(waitFor([&] { return listRequests() > asked; })) << rig->diagnostics();
          test::serveEventsFor(300);
          test::dragPointer(from, to);
          ::kill(held.core, SIGCONT);
          held.core = 0;
          break;
        }
        case Way::Reported:
          ASSERT_TRUE(test::quickDrag(from, row.by * 3 / 5, 1, false)) << row.what;
          // The report moves the window from the press at once.
          waitFor([&] { return at() != row.place; }, 3000);
          ASSERT_TRUE(runX("xdotool", {"mousemove", number(to.x()), number(to.y())}));
          waitFor([&] { return near(at(), expected); });
          ASSERT_TRUE(runX("xdotool", {"mouseup", "1"}));
          break;
      }
      QPoint ended;
      EXPECT_TRUE(waitFor([&] { return near(ended = at(), expected); }))
          << row.what << ": at " << ended.x() << "," << ended.y() << " for " << expected.x() << "," << expected.y();
      // openbox's move with the button up shows only once the pointer moves.
      ASSERT_TRUE(test::walkPointer(to, {to.x() < kScreenWidth / 2 ? 200 : -200, to.y() < kScreenHeight / 2 ? 150 : -150}));
      test::serveEventsFor(1000);
      const QPoint after = at();
      EXPECT_EQ(after, ended) << row.what << ": went on to " << after.x() << "," << after.y();
      EXPECT_EQ(desk->geometry(w).size(), size) << row.what;
      // Ends a window manager's move left running (it holds the keyboard), for the next row.
      if (after != ended) runX("xdotool", {"key", "Escape"});
    }
  }
  // The managed window on the screen that a press at that point reaches, or 0.
  xcb_window_t topmostAt(QPoint point) const {
    const auto order = desk->stacking();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if (desk->viewable(*it) && desk->geometry(*it).contains(point)) return *it;
    return 0;
  }
  // Starts the seat on the local music page, which asks the seat for the core's song-request list
  // at each press on it ("musiclistloadover"), saying so at the stand-in ("asked/list").
  void startOnTheListRefreshingMusicPage() {
    rig->options().startPage = "音乐点播";
    rig->writeCorePage("localmusic.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function hotmusic(data) {}
function playList(list) {}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
document.addEventListener("mousedown", function () {
  fetch(")" + rig->siteUrl() + R"(asked/list", {mode: "no-cors"});
  location.href = "zelt://musiclistloadover/";
});
</script></head><body style="height: 100vh">music</body></html>)");
    startSeat();
  }
  std::size_t listRequests() const { return pageSaid("asked/list"); }

  // The desktop's scale for the seat's windows.
  double scale = 1;
  // The core connects to a (fake) voice program.
  bool voiceProgram = true;
  test::DesktopWindowManager windowManager;
  std::unique_ptr<test::SeatProgramRig> rig;
  std::unique_ptr<Desktop> desk;
  std::int64_t seatPid = 0;
};

// After start-up the member site's pop-up comes at the bottom right at the size its page asks
// for, fades in, and leaves the focus where it was; a press on it lets the guest drag it.
TEST_F(PageWindowRoad, PopUpFadesInAtTheBottomRightWithoutTheFocusAndFollowsADrag) {
  rig->writeSitePage("LoginFrom_index.html", gatedPopUpPage(kShownReport));
  startSeat();
  if (HasFatalFailure()) return;
  // The five-second log-in check loads the page again while no member is logged in.
  ASSERT_TRUE(waitFor([&] { return popUpPageReportedAfterReload(*rig); }, 60000)) << rig->diagnostics();
  EXPECT_EQ(popUp(), 0u);
  const xcb_window_t before = desk->active();

  xcb_window_t popup = 0;
  std::vector<std::uint32_t> opacities;
  bool focused = false;
  showPopUp(popup, opacities, focused);
  if (HasFatalFailure()) return;
  EXPECT_EQ(desk->geometry(popup),
            QRect(kScreenWidth - kPopUpWidth - 2, kScreenHeight - kPopUpHeight - 1, kPopUpWidth, kPopUpHeight));
  EXPECT_FALSE(focused);
  EXPECT_EQ(desk->active(), before);
  EXPECT_TRUE(waitFor([&] { return desk->pixel(desk->geometry(popup).center()) == kPopUpColour; }))
      << desk->pixel(desk->geometry(popup).center());
  // The fade's steps as the window property shows them: 0, 30 ... 240, then 255, never back.
  std::string seen;
  for (std::uint32_t o : opacities) seen += std::to_string(o) + " ";
  EXPECT_GE(opacities.size(), 2u) << seen;
  for (std::size_t i = 0; i < opacities.size(); ++i) {
    const long alpha = std::lround(static_cast<double>(opacities[i]) / kOpacityUnit);
    EXPECT_TRUE(alpha == kOpaque || alpha % kFadeStep == 0) << seen;
    EXPECT_LE(std::labs(static_cast<long>(opacities[i]) - alpha * static_cast<long>(kOpacityUnit)), 1) << seen;
    if (i > 0) {
      EXPECT_GT(opacities[i], opacities[i - 1]) << seen;
    }
  }

  // A click on the page, the pointer moved after it: the pop-up stays.
  const QRect placed = desk->geometry(popup);
  const QPoint grip = placed.center();
  ASSERT_TRUE(test::clickAt(grip, 1, 0));
  ASSERT_TRUE(test::walkPointer(grip, {-400, -300}));
  test::serveEventsFor(500);
  ASSERT_TRUE(test::walkPointer(grip - QPoint(400, 300), {200, 150}));
  EXPECT_EQ(desk->geometry(popup), placed);

  // A press on the page asks for the move (100 ms later), which starts once the held button has
  // moved from where the pointer was then; the pointer walks up and left in steps of (10, 8) and
  // ends 400 x 300 up-left of the press. The pop-up follows it from where the move was asked,
  // step s: it ends (400 - 10 s, 300 - 8 s) away, a place no point on the way gives.
  auto pointTo = [](QPoint at) { return runX("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}); };
  constexpr int kLastStep = 35;
  const QPoint end = grip - QPoint(400, 300);
  ASSERT_TRUE(pointTo(grip));
  ASSERT_TRUE(runX("xdotool", {"mousedown", "1"}));
  int step = 0;
  waitFor([&] {
    step = std::min(step + 1, kLastStep);
    pointTo(grip - QPoint(10 * step, 8 * step));
    return desk->geometry(popup).topLeft() != placed.topLeft();
  });
  ASSERT_TRUE(pointTo(end));
  QPoint moved;
  auto followed = [&] {
    moved = placed.topLeft() - desk->geometry(popup).topLeft();
    const int fromX = 400 - moved.x();
    const int fromY = 300 - moved.y();
    return fromX >= 0 && fromX % 10 == 0 && fromY % 8 == 0 && fromX / 10 == fromY / 8;
  };
  const bool followedThePointer = waitFor(followed);
  ASSERT_TRUE(runX("xdotool", {"mouseup", "1"}));
  EXPECT_TRUE(followedThePointer) << "moved by " << moved.x() << "," << moved.y() << "\n" << rig->diagnostics();
  EXPECT_EQ(desk->geometry(popup).size(), placed.size());
  EXPECT_NE(desk->active(), popup);
  EXPECT_TRUE(rig->seat().isRunning());
}

// The main window's title picture starts nothing at a press: a click there, the pointer moved
// after it, leaves the window as it was (the click of a remote desktop or a touchpad's tap, whose
// release comes at once); a double-click there, quick or held, toggles maximised and normal; a
// held drag moves the window by the drag.
TEST_F(PageWindowRoad, TheMainWindowMovesByAHeldDragOfItsTitleAndTakesEveryDoubleClick) {
  startSeat();
  if (HasFatalFailure()) return;
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()) != 0; })) << rig->diagnostics();
  const QRect start = desk->geometry(main);
  // On the title picture above the cafe's name, where no label or button lies.
  const QPoint inTitle(300, 4);
  const QPoint title = start.topLeft() + inTitle;
  ASSERT_TRUE(test::clickAt(title, 1, 0));
  ASSERT_TRUE(test::walkPointer(title, {-300, 200}));
  test::serveEventsFor(500);
  ASSERT_TRUE(test::walkPointer(title + QPoint(-300, 200), {150, -100}));
  EXPECT_EQ(desk->geometry(main), start);

  const QRect screen(0, 0, kScreenWidth, kScreenHeight);
  for (const int holdMs : {0, 60}) {
    ASSERT_TRUE(test::clickAt(title, 2, holdMs));
    EXPECT_TRUE(waitFor([&] { return desk->geometry(main) == screen; })) << "held " << holdMs << " ms";
    ASSERT_TRUE(test::clickAt(screen.topLeft() + inTitle, 2, holdMs));
    EXPECT_TRUE(waitFor([&] { return desk->geometry(main) == start; })) << "held " << holdMs << " ms";
  }

  // Where openbox may leave the window off the drag: the press's pixel.
  constexpr int kSlack = 2;
  const QPoint by(-120, -40);
  QPoint at;
  EXPECT_TRUE(test::dragPointer(title, title + by, [&] {
    at = desk->geometry(main).topLeft();
    return std::abs(at.x() - start.x() - by.x()) <= kSlack && std::abs(at.y() - start.y() - by.y()) <= kSlack;
  })) << "from " << start.x() << "," << start.y() << " to " << at.x() << "," << at.y();
  EXPECT_EQ(desk->geometry(main).size(), start.size());
}

// The main page opens the wheel at once; the wheel's page shows kWheelColour.
void openWheelFromTheMainPage(test::SeatProgramRig& rig) {
  rig.writeCorePage("notice.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.onload = function () { location.href = "zelt://gotodial/"; };
</script></head><body>notice</body></html>)");
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%06X", kWheelColour);
  rig.writeSitePage("LuckyWheel_index.html", std::string(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; height: 100vh; background: )") + colour + R"(; }
</style><script>
window.onload = function () {
  fetch("/site/loaded/wheel").then(function () { location.href = "zelt://flashloadover/"; });
};
</script></head><body></body></html>)");
}

// A page that reports "isshow" 0 closes the pop-up for the run: it never shows and is never
// loaded again once past the five-second log-in check. The main page's "gotodial" opens the
// lucky wheel, which shows its member-site page. A game over the whole screen holds the main
// window back until the wheel is up: the main window then comes up behind the wheel, not over it.
TEST_F(PageWindowRoad, APopUpTheSiteDoesNotShowStaysClosedAndTheMainPageOpensTheWheel) {
  {
    std::ofstream report(rig->web().root() / "LoginFrom.report.json", std::ios::binary);
    report << R"({"questopen":0,"isshow":0,"height":300,"width":250})";
  }
  openWheelFromTheMainPage(*rig);
  auto game = std::make_unique<test::OtherProgram>();
  ASSERT_TRUE(game->connected());
  game->fullScreenWindow(kScreenWidth, kScreenHeight);
  startSeat(false);
  if (HasFatalFailure()) return;
  bool popUpSeen = false;

  // The wheel's window with its page on it, in front of the main window.
  ASSERT_TRUE(waitFor([&] { return standInSaw(*rig, "loaded/wheel"); }, 30000)) << rig->diagnostics();
  // The configuration opened the main page, so the log-in check is due within its time from here.
  QElapsedTimer sinceConfigured;
  sinceConfigured.start();
  game.reset();
  xcb_window_t wheel = 0;
  ASSERT_TRUE(waitFor([&] {
    popUpSeen = popUpSeen || popUp() != 0;
    wheel = wheelWindow();
    return mainWindow() != 0 && wheel != 0 && desk->pixel(desk->geometry(wheel).center()) == kWheelColour;
  })) << [&] {
    std::string text;
    for (xcb_window_t w : desk->shownWindowsOf(seatPid)) {
      const QRect g = desk->geometry(w);
      text += desk->title(w) + " " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) +
              "x" + std::to_string(g.height()) + " centre " + std::to_string(desk->pixel(g.center())) + "\n";
    }
    return text;
  }();

  // The pop-up's page is asked for at the configuration, and by the log-in check only when the
  // check came before the page's report (a busy machine); past the check nothing asks for it
  // again. With the check held until the report, PopUpByConfiguration counts exactly one load.
  ASSERT_TRUE(waitFor([&] { return rig->web().count("LoginFrom.index") >= 1; })) << rig->diagnostics();
  const auto watchPopUp = [&](int ms) {
    waitFor([&] {
      popUpSeen = popUpSeen || popUp() != 0;
      return false;
    }, ms);
  };
  constexpr int kPastCheckMs = TFrm_VexoClient::kCheckUserLoginMs + 3000;
  watchPopUp(std::max(0, kPastCheckMs - static_cast<int>(sinceConfigured.elapsed())));
  const std::size_t loads = rig->web().count("LoginFrom.index");
  EXPECT_LE(loads, 2u) << rig->diagnostics();
  watchPopUp(TFrm_VexoClient::kCheckUserLoginMs);
  EXPECT_EQ(rig->web().count("LoginFrom.index"), loads) << rig->diagnostics();
  EXPECT_FALSE(popUpSeen);
  EXPECT_EQ(popUp(), 0u);
  EXPECT_TRUE(rig->seat().isRunning());
}

// The staff lock the seat while its wheel is open: the lock brings the main window forward, and
// after the cafe's password the wheel is still in front of it, as the guest left it.
TEST_F(PageWindowRoad, TheWheelStaysInFrontOfTheMainWindowThroughALockAndUnlock) {
  openWheelFromTheMainPage(*rig);
  startSeat();
  if (HasFatalFailure()) return;
  xcb_window_t wheel = 0;
  xcb_window_t main = 0;
  auto wheelInFront = [&] {
    wheel = wheelWindow();
    main = mainWindow();
    if (wheel == 0 || main == 0) return false;
    const auto order = desk->stacking();
    const auto wheelAt = std::find(order.begin(), order.end(), wheel);
    const auto mainAt = std::find(order.begin(), order.end(), main);
    return wheelAt != order.end() && mainAt != order.end() && wheelAt > mainAt &&
           desk->pixel(desk->geometry(wheel).center()) == kWheelColour;
  };
  ASSERT_TRUE(waitFor(wheelInFront, 30000)) << rig->diagnostics();

  const auto reply = test::rawRequest(rig->ports().http, "/Console/ClientControl/" + THttp::Quoted("PC07") + "/" +
                                                             THttp::Quoted("127.0.0.1") + "/3");
  EXPECT_EQ(reply.body, R"({"status":1})");
  ASSERT_TRUE(waitFor([&] { return rig->seatLogContains("lock screen shown"); })) << rig->diagnostics();
  // The unlock window takes the typing once it is up (it grabs the keyboard then).
  ASSERT_TRUE(waitFor([&] {
    runX("xdotool", {"key", "ctrl+a", "BackSpace"});
    runX("xdotool", {"type", "--delay", "50", kUnlockPassword});
    runX("xdotool", {"key", "Return"});
    return waitFor([&] { return rig->seatLogContains("lock screen ended by the unlock password"); }, 2000);
  })) << rig->diagnostics();
  EXPECT_TRUE(waitFor(wheelInFront)) << "wheel " << wheel << " main " << main << " centre colour "
                                      << desk->pixel(desk->geometry(wheel).center());
  EXPECT_TRUE(rig->seat().isRunning());
}

// While the billing program's lock window covers the screen, the pop-up shows behind it when
// another program has the foreground (a window manager would keep a focused full-screen window
// on top of anything anyway).
TEST_F(PageWindowRoad, PopUpStaysBehindTheBillingLockWindow) {
  if (!std::filesystem::exists(test::ChildProgram::BinaryPath("pubwinclient.exe")))
    GTEST_SKIP() << "no stand-in billing seat program";
  rig->writeSitePage("LoginFrom_index.html", gatedPopUpPage(kShownReport));
  test::BillingLockProgram lock;
  startLockInFront(lock);
  if (HasFatalFailure()) return;
  // The lock window is a full-screen window of another program: with the window manager giving
  // it the focus, the seat's main window rightly waits behind it, so nothing of the seat's has
  // the focus to wait for.
  startSeat(false);
  if (HasFatalFailure()) return;
  desk->watchActivationRequests();
  ASSERT_TRUE(waitFor([&] { return rig->seatLogContains("the billing lock window is shown"); })) << rig->diagnostics();
  // The window manager lists the lock window once it has taken it in.
  std::vector<xcb_window_t> lockWindows;
  ASSERT_TRUE(waitFor([&] { return (lockWindows = desk->shownWindowsOf(lock.pid())).size() == 1; }))
      << lockWindows.size() << " lock windows";
  const xcb_window_t lockWindow = lockWindows[0];
  // Another program's small window in the foreground.
  test::BillingLockProgram other;
  const xcb_window_t otherWindow = otherProgramInFront(other);
  ASSERT_NE(otherWindow, 0u);
  // No longer behind a full-screen window, the seat's main window comes up (on its next check,
  // late on a busy machine) and asks for the focus once the seat has seen it mapped, later still
  // on a busy machine. The guest then goes back to the other program, after that request: the
  // pop-up is to find the other program in front, not the seat's own window.
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()) != 0 && desk->activationAsked(main); })) << rig->diagnostics();
  ASSERT_TRUE(runX("xdotool", {"windowactivate", QString::number(otherWindow)}));
  ASSERT_TRUE(waitFor([&] { return desk->active() == otherWindow; }));

  xcb_window_t popup = 0;
  std::vector<std::uint32_t> opacities;
  bool focused = false;
  showPopUp(popup, opacities, focused);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(focused);
  EXPECT_EQ(desk->active(), otherWindow);
  const auto order = desk->stacking();
  const auto lockAt = std::find(order.begin(), order.end(), lockWindow);
  const auto popupAt = std::find(order.begin(), order.end(), popup);
  ASSERT_TRUE(lockAt != order.end() && popupAt != order.end());
  EXPECT_LT(popupAt - order.begin(), lockAt - order.begin());
  EXPECT_EQ(desk->pixel(desk->geometry(popup).center()), kLockColour);
}

// A member logs in at the billing program: its full-screen lock window goes, while openbox goes
// on naming it as the active window. A window nobody sees holds nothing back: the seat's main
// window, rightly waiting behind the lock window until then, comes up.
TEST_F(PageWindowRoad, TheMainWindowComesUpOnceTheBillingLockWindowIsHidden) {
  if (!std::filesystem::exists(test::ChildProgram::BinaryPath("pubwinclient.exe")))
    GTEST_SKIP() << "no stand-in billing seat program";
  test::BillingLockProgram lock;
  startLockInFront(lock);
  if (HasFatalFailure()) return;
  startSeat(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return rig->seatLogContains("the billing lock window is shown"); })) << rig->diagnostics();
  std::vector<xcb_window_t> lockWindows;
  ASSERT_TRUE(waitFor([&] { return (lockWindows = desk->shownWindowsOf(lock.pid())).size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return desk->active() == lockWindows[0]; }));
  EXPECT_EQ(mainWindow(), 0u);

  ASSERT_TRUE(lock.hide());
  ASSERT_TRUE(waitFor([&] { return rig->seatLogContains("the billing lock window is gone"); })) << rig->diagnostics();
  EXPECT_TRUE(waitFor([&] { return mainWindow() != 0; }, 30000))
      << "active window " << desk->active() << " (lock window " << lockWindows[0] << ")\n"
      << rig->diagnostics();
  EXPECT_TRUE(lock.running());
}

// Started minimised ("-min") on a desktop without a tray: the main window waits minimised in the
// window manager's list, whence the guest brings it up.
TEST_F(PageWindowRoad, StartedMinimisedWithoutATrayTheMainWindowWaitsMinimised) {
  rig->options().seatArgs = {"-min"};
  startSeat(false);
  if (HasFatalFailure()) return;
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = managedMainWindow()) != 0; }, 30000)) << rig->diagnostics();
  EXPECT_TRUE(desk->inState(main, "_NET_WM_STATE_HIDDEN")) << rig->diagnostics();
  EXPECT_EQ(mainWindow(), 0u);

  ASSERT_TRUE(runX("xdotool", {"windowactivate", QString::number(main)}));
  EXPECT_TRUE(waitFor([&] { return mainWindow() == main; })) << rig->diagnostics();
}

// The title bar's close button unloads the music page (the window goes to the minimised state on a
// desktop without a tray). The window coming back, by a second start or from the window
// manager's list, loads the music page again under its still pressed button.
TEST_F(PageWindowRoad, TheMusicPageUnloadedByTheCloseButtonComesBackWithTheWindow) {
  startOnTheMusicPage();
  if (HasFatalFailure()) return;
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()) != 0 && musicLoads() == 1; }, 30000)) << rig->diagnostics();

  ASSERT_TRUE(clickCloseButton(main));
  ASSERT_TRUE(waitFor([&] { return mainWindow() == 0; })) << rig->diagnostics();
  EXPECT_TRUE(desk->inState(main, "_NET_WM_STATE_HIDDEN"));
  ASSERT_TRUE(rig->startAgain({})) << rig->diagnostics();
  ASSERT_TRUE(waitFor([&] { return mainWindow() == main; })) << rig->diagnostics();
  EXPECT_TRUE(waitFor([&] { return musicLoads() == 2; }, 30000)) << "after a second start\n" << rig->diagnostics();

  const std::size_t before = musicLoads();
  ASSERT_TRUE(clickCloseButton(main));
  ASSERT_TRUE(waitFor([&] { return mainWindow() == 0; })) << rig->diagnostics();
  ASSERT_TRUE(runX("xdotool", {"windowactivate", QString::number(main)}));
  ASSERT_TRUE(waitFor([&] { return mainWindow() == main; })) << rig->diagnostics();
  EXPECT_TRUE(waitFor([&] { return musicLoads() == before + 1; }, 30000))
      << "restored from the window list\n" << rig->diagnostics();
}

// A busy PC: the seat gets to the window manager's notes only after its window was minimised by
// the close button and already restored from the window list (the seat held here meanwhile). It
// reads the window's state as it is then, on the screen, and still brings the music page back; its
// close button minimises the window again.
TEST_F(PageWindowRoad, TheMusicPageComesBackWhenTheSeatMissedItsWindowBeingMinimised) {
  startOnTheMusicPage();
  if (HasFatalFailure()) return;
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()) != 0 && musicLoads() == 1; }, 30000)) << rig->diagnostics();
  desk->watchActivationRequests();
  // Whatever happens, neither is left stopped.
  struct Held {
    test::DesktopWindowManager& wm;
    pid_t seat = 0;
    ~Held() {
      if (seat > 0) ::kill(seat, SIGCONT);
      wm.Resume();
    }
  } held{windowManager};

  // openbox held, the click goes to the seat's window itself (openbox would hold a real click
  // until it lets it through); the seat unloads the music page and asks for the minimise.
  ASSERT_TRUE(windowManager.Pause());
  ASSERT_TRUE(clickCloseButton(main, true));
  ASSERT_TRUE(waitFor([&] { return desk->minimiseAsked(main); })) << rig->diagnostics();
  held.seat = static_cast<pid_t>(seatPid);
  ASSERT_EQ(::kill(held.seat, SIGSTOP), 0);
  windowManager.Resume();
  ASSERT_TRUE(waitFor([&] { return mainWindow() == 0 && desk->inState(main, "_NET_WM_STATE_HIDDEN"); }));
  ASSERT_TRUE(runX("xdotool", {"windowactivate", QString::number(main)}));
  ASSERT_TRUE(waitFor([&] { return mainWindow() == main; }));
  ::kill(held.seat, SIGCONT);
  held.seat = 0;

  EXPECT_TRUE(waitFor([&] { return musicLoads() == 2; }, 30000)) << rig->diagnostics();
  ASSERT_TRUE(clickCloseButton(main));
  EXPECT_TRUE(waitFor([&] { return mainWindow() == 0; })) << rig->diagnostics();
}

// No tray shows the seat's icon: its menu is the main window's context menu, and its "退出" ends
// the seat.
TEST_F(PageWindowRoad, WithoutATrayTheMainWindowsContextMenuOffersTheTrayMenu) {
  startSeat();
  if (HasFatalFailure()) return;
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()) != 0; })) << rig->diagnostics();
  // A right click on the title bar's cafe name.
  ASSERT_TRUE(runX("xdotool", {"mousemove", "--window", QString::number(main), "60", "20", "click", "3"}));
  ASSERT_TRUE(waitFor([&] { return desk->unmanagedWindowShownBy(seatPid); })) << rig->diagnostics();
  // Its last entry, by the keyboard (the pointer off the menu first).
  ASSERT_TRUE(runX("xdotool", {"mousemove_relative", "--", "-40", "-15"}));
  ASSERT_TRUE(runX("xdotool", {"key", "Up", "Return"}));
  EXPECT_TRUE(rig->seat().waitForExit(test::kChildWaitMs)) << rig->diagnostics();
  EXPECT_EQ(rig->seat().exitCode(), 0);
}

// No tray shows the seat's icon here: a staff reply opens the call window by itself. Over a
// full-screen program of another (a game) it waits until that program leaves the front; over the
// seat's own window it comes up with the keyboard; over another program's window it comes up and
// leaves that program the keyboard.
TEST_F(PageWindowRoad, AStaffReplyWaitsForAFullScreenGameAndLeavesAnotherProgramTheKeyboard) {
  if (!std::filesystem::exists(test::ChildProgram::BinaryPath("pubwinclient.exe")))
    GTEST_SKIP() << "no stand-in full-screen program";
  // The seat asks for its main window's focus once it has seen it mapped, which a busy machine
  // can leave until after the window manager gave the focus on the map: the game starts after
  // that request is through, or it would rightly lose the focus to the seat the guest started.
  Desktop early;
  early.watchActivationRequests();
  startSeat();
  if (HasFatalFailure()) return;
  xcb_window_t main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()) != 0 && early.activationAsked(main) && desk->active() == main; }))
      << rig->diagnostics();
  test::BillingLockProgram game;
  ASSERT_TRUE(game.start({"--title", "FullScreenGame"}));
  std::vector<xcb_window_t> games;
  ASSERT_TRUE(waitFor([&] { return (games = desk->shownWindowsOf(game.pid())).size() == 1 && desk->active() == games[0]; }));

  ASSERT_EQ(staffReply("可乐马上送到"), "1") << rig->diagnostics();
  ASSERT_TRUE(waitFor([&] {
    return rig->seatLogContains("staff replies wait until the full-screen program in front leaves it") || callWindow() != 0;
  })) << rig->diagnostics();
  EXPECT_EQ(callWindow(), 0u) << rig->diagnostics();
  EXPECT_EQ(desk->active(), games[0]);
  // The game leaves the front: the reply comes up, over the seat's own window, with the keyboard.
  ASSERT_TRUE(game.hide());
  xcb_window_t call = 0;
  ASSERT_TRUE(waitFor([&] { return (call = callWindow()) != 0; })) << rig->diagnostics();
  EXPECT_TRUE(waitFor([&] { return desk->active() == call; })) << "active " << desk->active() << ", call " << call;
  ASSERT_TRUE(runX("xdotool", {"mousemove", "--window", QString::number(call), QString::number(kCallCloseX),
                               QString::number(kCallCloseY), "click", "1"}));
  ASSERT_TRUE(waitFor([&] { return callWindow() == 0; }));

  // Another program's window in front.
  test::BillingLockProgram other;
  const xcb_window_t otherWindow = otherProgramInFront(other);
  ASSERT_NE(otherWindow, 0u);
  desk->watchActivationRequests();
  ASSERT_EQ(staffReply("请到吧台取"), "1") << rig->diagnostics();
  // Up once the window manager stacks it (it has decided on the focus by then).
  ASSERT_TRUE(waitFor([&] {
    call = callWindow();
    const auto order = desk->stacking();
    return call != 0 && std::find(order.begin(), order.end(), call) != order.end();
  })) << rig->diagnostics();
  EXPECT_EQ(desk->active(), otherWindow);
  EXPECT_FALSE(desk->activationAsked(call));
}

// The call window, opened by a staff reply, lies behind the music page that a second start brought
// to the front; a song request from the page is answered with the page's short box, which closes
// by itself. The box belongs to the main window: a window manager raises a modal box's window with
// it, and the call window must not come back over the page.
TEST_F(PageWindowRoad, ASongRequestAnsweredLeavesTheCallWindowBehindTheMusicPage) {
  const xcb_window_t main = startOnTheSongRequestingMusicPage();
  if (HasFatalFailure()) return;
  ASSERT_NE(main, 0u) << rig->diagnostics();
  ASSERT_EQ(staffReply("OK 5min"), "1") << rig->diagnostics();
  xcb_window_t call = 0;
  ASSERT_TRUE(waitFor([&] { return (call = callWindow()) != 0 && above(call, main); })) << rig->diagnostics();

  ASSERT_TRUE(rig->askForPage("音乐点播")) << rig->diagnostics();
  ASSERT_TRUE(waitFor([&] { return above(main, call); })) << rig->diagnostics();
  // The middle of the page area, which the call window's place on the screen also covers.
  const xcb_window_t box = requestTheSong(main, call);
  ASSERT_NE(box, 0u) << rig->diagnostics();
  ASSERT_TRUE(waitFor([&] { return !seatHas(box); })) << "the answer's box did not close by itself";
  // The window manager has settled once the focus is back on a window of the seat.
  ASSERT_TRUE(waitFor([&] { return seatHas(desk->active()); })) << rig->diagnostics();
  EXPECT_TRUE(above(main, call)) << "the call window came back over the music page";
  EXPECT_EQ(desk->active(), main);
  EXPECT_TRUE(seatHas(call)) << "the call window stays open behind the page";
}

// The core's voice program is not running: a song request from the music page gets the page's
// short message box "语音端未开启，不可以点歌". It stands centred on the main window, where the
// guest moved it, and the call window, never shown, stays closed.
class PageWindowRoadWithoutVoice : public PageWindowRoad {
 protected:
  PageWindowRoadWithoutVoice() { voiceProgram = false; }
};

TEST_F(PageWindowRoadWithoutVoice, APagesShortMessageBoxStandsCentredOnTheMainWindow) {
  // The click reaches the seat after the window manager's word that its window moved, so the seat
  // knows where its window is by then.
  const xcb_window_t main = startOnTheSongRequestingMusicPage();
  if (HasFatalFailure()) return;
  ASSERT_NE(main, 0u) << rig->diagnostics();
  const QPoint moved(250, 90);
  ASSERT_TRUE(runX("xdotool", {"windowmove", QString::number(main), QString::number(moved.x()), QString::number(moved.y())}));
  ASSERT_TRUE(waitFor([&] { return desk->geometry(main).topLeft() == moved; })) << desk->geometry(main).x();
  EXPECT_EQ(callWindow(), 0u);

  const QRect mainAt = desk->geometry(main);
  const xcb_window_t box = requestTheSong(main);
  ASSERT_NE(box, 0u) << rig->diagnostics();
  const QRect boxAt = desk->geometry(box);
  EXPECT_LE((boxAt.center() - mainAt.center()).manhattanLength(), 2)
      << "box at " << boxAt.x() << "," << boxAt.y() << " " << boxAt.width() << "x" << boxAt.height() << ", main at "
      << mainAt.x() << "," << mainAt.y() << " " << mainAt.width() << "x" << mainAt.height();
  EXPECT_EQ(callWindow(), 0u);
}

// The seat's windows that move themselves, dragged by their titles on a desktop at 100 % and at
// 125 % (QT_SCALE_FACTOR): held, flicked, made while the seat is stopped or waits on the core,
// and (the log-in pop-up) reported by the page after the pointer went on. Each ends where the
// pointer left it and stays there once the button is up.
class PageWindowDrags : public PageWindowRoad, public ::testing::WithParamInterface<double> {};

TEST_P(PageWindowDrags, TheMainAndCallWindowsEndWhereThePointerLeftThem) {
  scaleTo(GetParam());
  startOnTheListRefreshingMusicPage();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return mainWindow() != 0; })) << rig->diagnostics();
  ASSERT_EQ(staffReply("可乐马上送到"), "1") << rig->diagnostics();
  ASSERT_TRUE(waitFor([&] { return callWindow() != 0; })) << rig->diagnostics();
  const auto mainWindow = [&] { return this->mainWindow(); };
  const auto callWindow = [&] { return this->callWindow(); };
  // On the title picture where no label or button lies; on the call window's title bar.
  const QPoint mainTitle = (QPointF(300, 4) * scale).toPoint();
  const QPoint callTitle = (QPointF(200, 8) * scale).toPoint();
  const QPoint mainAt(40, 20), callAt(600, 300);
  expectDragsEndWhereThePointerLeft({
      {"the main window, flicked", mainWindow, mainAt, mainTitle, Way::Flick, {30, 0}},
      {"the main window, dragged while the seat is stopped", mainWindow, mainAt, mainTitle, Way::Stopped, {90, 61}},
      {"the main window, held", mainWindow, mainAt, mainTitle, Way::Held, {120, 43}},
      {"the call window, flicked", callWindow, callAt, callTitle, Way::Flick, {30, 0}},
      {"the call window, dragged while the seat is stopped", callWindow, callAt, callTitle, Way::Stopped, {-90, -61}},
      {"the call window, held", callWindow, callAt, callTitle, Way::Held, {-40, 30}},
      {"the main window, dragged while the core answers late", mainWindow, mainAt, mainTitle, Way::SlowCore, {100, 50}},
  });
  EXPECT_TRUE(rig->seat().isRunning());
}

TEST_P(PageWindowDrags, TheWheelAndTheLogInPopUpEndWhereThePointerLeftThem) {
  scaleTo(GetParam());
  openWheelFromTheMainPage(*rig);
  rig->writeSitePage("LoginFrom_index.html", gatedPopUpPage(kShownReport));
  startSeat();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] {
    const xcb_window_t wheel = wheelWindow();
    return wheel != 0 && desk->pixel(desk->geometry(wheel).center()) == kWheelColour;
  }, 30000)) << rig->diagnostics();
  // The five-second log-in check loads the pop-up's page again while no member is logged in.
  ASSERT_TRUE(waitFor([&] { return popUpPageReportedAfterReload(*rig); }, 60000)) << rig->diagnostics();
  xcb_window_t popup = 0;
  std::vector<std::uint32_t> opacities;
  bool focused = false;
  showPopUp(popup, opacities, focused);
  if (HasFatalFailure()) return;
  const auto wheelWindow = [&] { return this->wheelWindow(); };
  const auto popUp = [&] { return this->popUp(); };
  const QPoint wheelTitle = (QPointF(150, 10) * scale).toPoint();
  const QPoint popUpMiddle = (QPointF(kPopUpWidth / 2, kPopUpHeight / 2) * scale).toPoint();
  const QPoint wheelAt(60, 30), popUpAt(700, 300);
  expectDragsEndWhereThePointerLeft({
      {"the wheel, flicked", wheelWindow, wheelAt, wheelTitle, Way::Flick, {30, 0}},
      {"the wheel, dragged while the seat is stopped", wheelWindow, wheelAt, wheelTitle, Way::Stopped, {90, 61}},
      {"the wheel, held", wheelWindow, wheelAt, wheelTitle, Way::Held, {-40, 30}},
      {"the pop-up, pressed and moved before its page reports", popUp, popUpAt, popUpMiddle, Way::Reported, {-100, -50}},
      {"the pop-up, held", popUp, popUpAt, popUpMiddle, Way::Held, {-60, 45}},
  });
  EXPECT_TRUE(rig->seat().isRunning());
}

INSTANTIATE_TEST_SUITE_P(Scales, PageWindowDrags, ::testing::Values(1.0, 1.25));

}  // namespace
}  // namespace quorvan::seat
