// The real seat client QuorvanClt on an Xvfb display of its own with openbox, against the real
// core, the stand-in web service and a fake billing interface (the rig of the seat program
// tests), run by hand:
//   build/bin/seat_lock_bench [--locks N] [--idle SECONDS] [--letters N]   (defaults 20, 60 and
//   2: the member's unread letters, whose icon blinks twice a second; QUORVAN_BIN_DIR defaults
//   to the bench's own folder)
// Reports:
// - over N locks: the time from the console's ClientControl command with status 3 (the HTTP
//   request to the core) to the lock window mapped over the whole screen, as the X server tells
//   it; each lock is ended with the unlock password typed in (xdotool) before the next;
// - then, with a member logged in (the billing interface's member handed to the seat by the
//   core), the member's game quest active and the seat's timers at their shipped intervals, the
//   processor time QuorvanClt used while idle over the given seconds, as a share of one core;
//   its WebEngine processes apart.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "seatclient/THttp.h"
#include "support/HttpTestClient.h"
#include "SeatProgramRig.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace quorvan;
using Clock = std::chrono::steady_clock;

constexpr char kUnlockPassword[] = "bench9";
constexpr char kLockTitle[] = "计算机锁定";
constexpr int kPollMs = 1;
constexpr int kLockWaitMs = 10000;

// Whether a viewable window titled as the lock screen covers the whole screen (the window
// manager's frame or the window itself, searched two levels below the root).
class LockWatcher {
 public:
  LockWatcher() : m_c(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_c)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_root = screen->root;
    m_width = screen->width_in_pixels;
    m_height = screen->height_in_pixels;
    m_nameAtom = atom("_NET_WM_NAME");
    m_utf8 = atom("UTF8_STRING");
  }
  ~LockWatcher() { xcb_disconnect(m_c); }
  bool connected() const { return m_root != 0; }

  bool lockMapped() { return search(m_root, 0); }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }

  bool isLock(xcb_window_t w) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_nameAtom, m_utf8, 0, 64), nullptr);
    if (!p) return false;
    const std::string name(static_cast<const char*>(xcb_get_property_value(p)),
                           static_cast<std::size_t>(xcb_get_property_value_length(p)));
    std::free(p);
    // A prefix: older builds appended the program's name to the title.
    if (name.rfind(kLockTitle, 0) != 0) return false;
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
    const bool covers = a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width == m_width && g->height == m_height;
    std::free(a);
    std::free(g);
    return covers;
  }

  bool search(xcb_window_t parent, int depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr);
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = isLock(children[i]) || (depth < 1 && search(children[i], depth + 1));
    std::free(tree);
    return found;
  }

  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
  std::uint16_t m_width = 0, m_height = 0;
  xcb_atom_t m_nameAtom = 0, m_utf8 = 0;
};

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(test::kChildWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// User and system processor time of a process (or of one of its threads: "pid/task/tid") in
// seconds; negative when it is gone.
double cpuSeconds(const std::string& proc) {
  std::ifstream in("/proc/" + proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name start at the state (3); utime is 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
double cpuSeconds(pid_t pid) { return cpuSeconds(std::to_string(pid)); }

// The threads of a process by id, with their names.
std::vector<std::pair<std::string, std::string>> threadsOf(pid_t pid) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  const std::string base = std::to_string(pid) + "/task/";
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + base, ec)) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.emplace_back(base + e.path().filename().string(), name);
  }
  return out;
}

void reportTimes(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-52s n=%zu min %.1f ms  median %.1f ms  max %.1f ms\n", what, ms.size(), ms.front(),
              ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2, ms.back());
}

int fail(test::SeatProgramRig& rig, const char* what) {
  std::fprintf(stderr, "%s\n%s\n", what, rig.diagnostics().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int locks = 20;
  int idleSeconds = 60;
  int letters = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--locks") locks = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--idle") idleSeconds = std::max(5, std::atoi(argv[i + 1]));
    if (name == "--letters") letters = std::max(0, std::atoi(argv[i + 1]));
  }
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());
  for (const char* tool : {"openbox", "xdotool", "Xvfb"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 1;
    }
  }

  test::SeatProgramOptions options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.xvfb = true;
  options.billing = true;
  test::SeatProgramRig rig(options);
  if (!rig.startWeb()) return fail(rig, "the stand-in did not start");
  std::string config = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
  config.insert(config.size() - 1, std::string(R"(,"BQ":{"UNLOCK_PASS":")") + kUnlockPassword + "\"}");
  rig.options().configDocument = config;
  rig.web().setAnswer("User.getMyGameTask", R"({"status":1,"data":"q1"})");
  rig.web().setAnswer("User.autoLogin",
                      R"({"status":1,"data":{"user_id":"7","email":"member@test.cn","info":{"realname":"bench",)"
                      R"("id_card":"","image":"null"},"account":{"card_number":"C100","istempcard":"0","score":"120",)"
                      R"("consume_score":"20"},"good_luck":"5","letter":")" +
                          std::to_string(letters) + R"("}})");
  if (!rig.startServices()) return fail(rig, "the services did not start");
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  if (!rig.startDisplay()) return fail(rig, "no Xvfb display");
  QProcess windowManager;
  windowManager.start("openbox", {});
  if (!windowManager.waitForStarted()) return fail(rig, "openbox did not start");
  if (!rig.startSeat()) return fail(rig, "the seat did not start");
  LockWatcher watcher;
  if (!watcher.connected()) return fail(rig, "no X connection");

  const std::string target = "/Console/ClientControl/" + seat::THttp::Quoted("pc07") + "/" +
                             seat::THttp::Quoted("127.0.0.1") + "/3";
  std::vector<double> lockMs;
  for (int i = 0; i < locks; ++i) {
    const auto start = Clock::now();
    if (test::rawRequest(rig.ports().http, target).body != R"({"status":1})") return fail(rig, "ClientControl failed");
    while (!watcher.lockMapped()) {
      if (Clock::now() - start > std::chrono::milliseconds(kLockWaitMs)) return fail(rig, "the lock window did not show");
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    lockMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The unlock window takes typing once the lock has the keyboard (100 ms after showing).
    if (!test::waitFor([&] { return rig.seatLogContains("lock screen shown"); })) return fail(rig, "no lock in the log");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!run("xdotool", {"type", "--delay", "20", kUnlockPassword}) || !run("xdotool", {"key", "Return"}))
      return fail(rig, "xdotool failed");
    if (!test::waitFor([&] { return !watcher.lockMapped(); })) return fail(rig, "the lock did not end");
  }
  reportTimes("ClientControl status 3 -> lock window mapped", lockMs);

  // A member at the seat, handed over as the billing interface names it; the quest starts.
  common::TPubwinMemberRec member;
  member.cardNumber = "C100";
  member.password = "pw9";
  member.memberName = "bench";
  member.hkid = "HK1";
  member.kind = 1;
  rig.billing().SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC07", member);
  if (test::rawRequest(rig.ports().http, "/Client/RunStart/PC07/1").body != "1") return fail(rig, "RunStart failed");
  if (!test::waitFor([&] { return rig.web().count("User.getMyGameTask") >= 1; }, 20000))
    return fail(rig, "the member's quest was not asked for");
  test::serveEventsFor(5000);

  const auto tree = rig.seatProcesses();
  if (tree.empty()) return fail(rig, "QuorvanClt is not running");
  std::vector<double> before;
  for (const auto& p : tree) before.push_back(cpuSeconds(p.pid));
  const auto threads = threadsOf(tree.front().pid);
  std::vector<double> threadsBefore;
  for (const auto& t : threads) threadsBefore.push_back(cpuSeconds(t.first));
  const auto start = Clock::now();
  test::serveEventsFor(idleSeconds * 1000);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double others = 0;
  std::printf("idle with a member logged in (%d unread letters), %d s:\n", letters, idleSeconds);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const double after = cpuSeconds(tree[i].pid);
    if (after < 0 || before[i] < 0) continue;
    const double share = 100.0 * (after - before[i]) / wall;
    std::printf("  %-22s pid %-7d %6.3f %% of a core\n", tree[i].name.c_str(), tree[i].pid, share);
    if (i > 0) others += share;
  }
  std::printf("  %-22s %6.3f %% of a core\n", "WebEngine processes", others);
  std::printf("  threads of QuorvanClt that used any:\n");
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const double after = cpuSeconds(threads[i].first);
    if (after < 0 || threadsBefore[i] < 0 || after == threadsBefore[i]) continue;
    std::printf("    %-20s %6.3f %% of a core\n", threads[i].second.c_str(), 100.0 * (after - threadsBefore[i]) / wall);
  }
  rig.stop();
  windowManager.terminate();
  windowManager.waitForFinished(test::kChildWaitMs);
  return 0;
}
