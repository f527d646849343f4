// The member's game quest and luck points through the real seat client QuorvanClt, the real core
// and the stand-in member site: the member is handed to the seat as the billing interface names
// it (the core's /Client/RunStart lookup, the seat's automatic log-in at the site).

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/transport/TUdpClientObject.h"
#include "common/storage/TDMOperate.h"
#include "platform/Processes.h"
#include "seatclient/member/TLuckFile.h"
#include "support/HttpTestClient.h"
#include "SeatProgramRig.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDateTime>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <thread>

namespace quorvan::seat {
namespace {

using test::waitFor;

constexpr char kQuestReported[] = "quest q77: 2 s of play reported";

// The member the fake billing interface names for PC07.
void memberAtTheBilling(test::SeatProgramRig& rig) {
  common::TPubwinMemberRec member;
  member.cardNumber = "C100";
  member.password = "pw9";
  member.memberName = "张三";
  member.hkid = "HK1";
  member.kind = 1;
  rig.billing().SetAnswer(common::MSG_BIL_SEAT_MEMBER_QUERY, "PC07", member);
}

// The member's log-in at the billing program, as the seat reports it to the core: the core asks
// the billing interface and hands the member to the seat, which logs in at the site.
bool memberLogsIn(test::SeatProgramRig& rig) {
  if (test::rawRequest(rig.ports().http, "/Client/RunStart/PC07/1").body != "1") return false;
  return waitFor([&] { return rig.web().count("User.autoLogin") >= 1; }, 20000) &&
         waitFor([&] { return rig.coreLogContains("member 7 on line at 127.0.0.1 (PC07)"); });
}

std::size_t seatLogCount(const test::SeatProgramRig& rig, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : test::readLogLines(rig.seatDir().path())) n += line.find(text) != std::string::npos;
  return n;
}

// A game of the quest runs on this machine while the seat's checks go on (a second apart, play
// reported two seconds at a time): each portion reaches the core, which stores it for the
// member and quest; once the game is closed the reports stop. The core's posting of the time
// brings the quest's end back to the seat.
TEST(SeatActivitiesRoad, PlayOfTheQuestsGameIsReportedToTheCoreWhichStoresIt) {
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.billing = true;
  options.seatIni = {{"Settings", "QuestCheckSeconds", "1"}, {"Settings", "QuestReportSeconds", "2"}};
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  rig.web().setAnswer("User.getMyGameTask", R"({"status":1,"data":"q77"})");
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  memberAtTheBilling(rig);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  QProcess game;
  game.start("bash", {"-c", "exec -a 'League of Legends.exe' sleep 300"});
  ASSERT_TRUE(game.waitForStarted());
  ASSERT_TRUE(memberLogsIn(rig)) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return rig.web().count("User.getMyGameTask") >= 1; })) << rig.diagnostics();
  const auto asks = rig.web().records("User.getMyGameTask");
  EXPECT_EQ(asks.front()["params"]["PHPSESSID"].asString(), "standinsession0001");
  ASSERT_TRUE(waitFor([&] { return seatLogCount(rig, kQuestReported) >= 2; }, 20000)) << rig.diagnostics();

  // The game ends: after the next check nothing more is reported.
  game.kill();
  ASSERT_TRUE(game.waitForFinished());
  // (A game another test runs at the same time counts too: then the quiet is not checked.)
  const auto otherGame = [] { return !platform::FirstProcessNamed({"league of legends.exe"}).empty(); };
  constexpr int kQuietChecks = 3;
  QThread::msleep(kQuietChecks * 1000);
  bool quiet = !otherGame();
  const std::size_t reports = seatLogCount(rig, kQuestReported);
  QThread::msleep(kQuietChecks * 1000);
  quiet = quiet && !otherGame();
  if (quiet) {
    EXPECT_EQ(seatLogCount(rig, kQuestReported), reports);
  }

  // The core took every report: the member's quest holds their sum, still to post.
  ASSERT_TRUE(rig.core().terminate());
  EXPECT_EQ(rig.core().exitCode(), 0) << rig.core().output();
  EXPECT_FALSE(rig.coreLogContains("quest report from")) << rig.diagnostics();
  storage::TDMOperate reader(rig.coreDir() / "Cashier.db", rig.coreDir() / "Music.db");
  ASSERT_TRUE(reader.Create());
  std::vector<storage::TQuestRecord> rows;
  ASSERT_TRUE(reader.GetQuestList(rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].userId, "7");
  EXPECT_EQ(rows[0].questId, "q77");
  EXPECT_EQ(rows[0].ip, "127.0.0.1");
  const auto logged = static_cast<std::int32_t>(seatLogCount(rig, kQuestReported));
  if (quiet) {
    EXPECT_EQ(rows[0].questTime, 2 * logged);
  } else {
    EXPECT_EQ(rows[0].questTime % 2, 0);
    EXPECT_GE(rows[0].questTime, 4);
    EXPECT_LE(rows[0].questTime, 2 * logged);
  }

  // Started again, the core posts the kept time at once; the site's answer (the quest done, the
  // next one in 2 s) goes to the seat as 0x20246, and the seat asks the site for a quest again.
  rig.web().setAnswer("addGameLineTime", R"({"status":1,"data":[{"user_id":"7","child_id":"q77","info":"127.0.0.1",)"
                                         R"("sum_time":)" + std::to_string(rows[0].questTime) +
                                             R"(,"down_time":2,"status":2}]})");
  const std::size_t asked = rig.web().count("User.getMyGameTask");
  ASSERT_TRUE(rig.core().start({"--home", rig.coreDir().str()}));
  ASSERT_TRUE(waitFor([&] { return rig.web().count("addGameLineTime") >= 1; }, 20000)) << rig.diagnostics();
  EXPECT_EQ(rig.web().records("addGameLineTime")[0]["params"]["data"].asString(),
            R"([{"user_id":"7","child_id":"q77","sum_time":")" + std::to_string(rows[0].questTime) +
                R"(","info":"127.0.0.1"}])");
  ASSERT_TRUE(waitFor([&] {
    return rig.seatLogContains(R"(quest state: {"userid":"7","questid":"q77","status":1,"dt":2})");
  })) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return rig.web().count("User.getMyGameTask") > asked; })) << rig.diagnostics();
}

// The member's time task through the real core: the cafe's activity settings at the site switch
// the task on (TASK_SERVER_START 2), the core hands that to the seat at start-up, and the seat
// asks the member site for the task on its first tick, then reports the member's time (a second
// apart here) for the task's child id. Only a new interval in the site's answer is noticed (the
// notice and Data/msg1.wav); the same one again is not.
TEST(SeatActivitiesRoad, TheTimeTaskTheCoreSwitchesOnReportsTimeAndNoticesOnlyANewInterval) {
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.billing = true;
  options.seatIni = {{"Settings", "TaskIntervalSeconds", "1"}};
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  rig.web().setAnswer("getConfigTime",
                      R"({"status":1,"data":{"config_time":1700000000,"task_time":0,"movie_time":0,"goods_time":0,)"
                      R"("activity_time":1800000100,"computer_time":0,"hardware_time":0,"temperature_time":0,)"
                      R"("message_time":0,"sys_time":0,"notice_time":0,"tsnotice_time":0,"quizzes_time":0,)"
                      R"("letter_time":0,"win_time":0,"image_time":0,"lw_time":0,"lw_voice":0}})");
  rig.web().setAnswer("activityConfig", R"({"status":1,"data":{"TASK_SERVER_START":2,"TASK_EARLY_TIME":0}})");
  rig.web().setAnswer("User.getMyTask", R"({"status":1,"data":"55"})");
  rig.web().setAnswer("User.addTotalTime", R"({"status":1,"data":30})");
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  // The core took the switch from the site once its start-up answer carries it.
  ASSERT_TRUE(waitFor([&] {
    return test::rawRequest(rig.ports().http, "/Client/RunStart/PC07/0").body.find(R"("taskstart":2)") !=
           std::string::npos;
  }, 20000)) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  memberAtTheBilling(rig);
  // A short silent sound (16-bit mono, 8 kHz, four samples).
  std::string wave("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
                   "\x02\x00\x10\x00" "data\x08\x00\x00\x00",
                   44);
  wave += std::string(8, '\0');
  std::filesystem::create_directories(rig.seatDir() / "Data");
  test::writeFile(rig.seatDir() / "Data" / "msg1.wav", wave);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(memberLogsIn(rig)) << rig.diagnostics();

  // A request goes out only once the last one is answered: at the third report the answers to
  // the first two (the interval 30 twice) have been taken.
  ASSERT_TRUE(waitFor([&] { return rig.web().count("User.addTotalTime") >= 3; }, 20000)) << rig.diagnostics();
  const auto asks = rig.web().records("User.getMyTask");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0]["params"]["PHPSESSID"].asString(), "standinsession0001");
  const auto reports = rig.web().records("User.addTotalTime");
  EXPECT_LE(asks[0]["time"].asInt64(), reports[0]["time"].asInt64());
  for (const auto& r : reports) {
    EXPECT_EQ(r["params"]["PHPSESSID"].asString(), "standinsession0001");
    EXPECT_EQ(r["params"]["chlid_id"].asString(), "55");
    // The time since the last report, answered with status 1 (the total starts again).
    const std::string seconds = r["params"]["seconds"].asString();
    EXPECT_TRUE(!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos && seconds != "0")
        << seconds;
  }
  EXPECT_EQ(seatLogCount(rig, "time task: interval of 30 s noticed"), 1u) << rig.diagnostics();
  // The notice shows the time of day it came at (this machine's clock, read in the cafe's zone).
  constexpr char kNoticedAt[] = "time task: interval of 30 s noticed at ";
  std::size_t timesRead = 0;
  for (const auto& line : test::readLogLines(rig.seatDir().path())) {
    const std::size_t at = line.find(kNoticedAt);
    if (at == std::string::npos) continue;
    ++timesRead;
    const QDateTime shown =
        QDateTime::fromString(QString::fromStdString(line.substr(at + std::strlen(kNoticedAt), 19)), "yyyy-MM-dd hh:mm:ss");
    ASSERT_TRUE(shown.isValid()) << line;
    EXPECT_LE(std::llabs(shown.secsTo(QDateTime::currentDateTime())), 120) << line;
  }
  EXPECT_EQ(timesRead, 1u) << rig.diagnostics();
  EXPECT_EQ(seatLogCount(rig, "Data/msg1.wav played"), 1u) << rig.diagnostics();

  // A new interval is news again.
  rig.web().setAnswer("User.addTotalTime", R"({"status":1,"data":45})");
  ASSERT_TRUE(waitFor([&] { return seatLogCount(rig, "time task: interval of 45 s noticed") == 1; }, 20000))
      << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return seatLogCount(rig, "Data/msg1.wav played") == 2; })) << rig.diagnostics();
}

// What the X screen shows: its pixels, 32 bits each.
class ScreenImage {
 public:
  ScreenImage() : m_c(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_c)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_root = screen->root;
    width = screen->width_in_pixels;
    height = screen->height_in_pixels;
  }
  ~ScreenImage() { xcb_disconnect(m_c); }
  ScreenImage(const ScreenImage&) = delete;
  ScreenImage& operator=(const ScreenImage&) = delete;

  std::vector<std::uint32_t> grab() {
    std::vector<std::uint32_t> out;
    if (!m_root) return out;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0, width, height, ~0u), nullptr);
    if (!reply) return out;
    const auto bytes = static_cast<std::size_t>(xcb_get_image_data_length(reply));
    if (bytes == std::size_t{width} * height * sizeof(std::uint32_t)) {
      out.resize(bytes / sizeof(std::uint32_t));
      std::memcpy(out.data(), xcb_get_image_data(reply), bytes);
    }
    std::free(reply);
    return out;
  }

  std::uint16_t width = 0;
  std::uint16_t height = 0;

 private:
  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

// A member with unread letters: the letter picture blinks on the screen itself (the seat on an
// X display of its own): changes of no more than the picture's 20 x 20 pixels come and go. A
// click there still opens the member's letters.
TEST(SeatActivitiesRoad, TheLetterPictureOfUnreadLettersBlinksOnTheScreen) {
  constexpr int kPictureSide = 20;
  constexpr int kSampleMs = 100;
  constexpr int kSamples = 30;
  constexpr int kBlinksSeen = 2;
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.billing = true;
  options.xvfb = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  rig.web().setAnswer("User.autoLogin",
                      R"({"status":1,"data":{"user_id":"7","email":"member@test.cn","info":{"realname":"张三",)"
                      R"("id_card":"","image":"null"},"account":{"card_number":"C100","istempcard":"0","score":"120",)"
                      R"("consume_score":"20"},"good_luck":"5","letter":"2"}})");
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  memberAtTheBilling(rig);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(memberLogsIn(rig)) << rig.diagnostics();

  ScreenImage screen;
  ASSERT_GT(screen.width, 0);
  // Samples a tenth of a second apart until some show small changes (larger ones, of pages still
  // drawing, do not count).
  int blinks = 0;
  int blinkX = 0;
  int blinkY = 0;
  EXPECT_TRUE(waitFor([&] {
    std::vector<std::uint32_t> last = screen.grab();
    for (int i = 0; i < kSamples; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
      std::vector<std::uint32_t> now = screen.grab();
      if (now.empty() || now.size() != last.size()) continue;
      int left = screen.width, top = screen.height, right = -1, bottom = -1;
      for (std::size_t p = 0; p < now.size(); ++p) {
        if (now[p] == last[p]) continue;
        const int x = static_cast<int>(p % screen.width), y = static_cast<int>(p / screen.width);
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
      if (right >= 0 && right - left < kPictureSide && bottom - top < kPictureSide) {
        ++blinks;
        blinkX = (left + right) / 2;
        blinkY = (top + bottom) / 2;
      }
      last = std::move(now);
    }
    return blinks >= kBlinksSeen;
  }, 30000)) << blinks << "\n" << rig.diagnostics();

  const auto letterPages = [&] {
    std::size_t n = 0;
    for (const auto& r : rig.web().records("page")) n += r["text"].asString().rfind("Letter/index", 0) == 0;
    return n;
  };
  const std::size_t before = letterPages();
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(blinkX), QString::number(blinkY), "click", "1"}),
            0);
  EXPECT_TRUE(waitFor([&] { return letterPages() > before; })) << rig.diagnostics();
}

// The core's letters datagram for the member at this seat (type 1: every member; type 2: the
// members its data names): the seat asks the member site for the count and announces it (count
// in the log, the letters' sound); one for other members asks nothing.
TEST(SeatActivitiesRoad, ALettersDatagramForTheSeatsMemberIsCountedAndAnnounced) {
  auto options = test::SeatProgramOptions::StartingAt("网吧公告");
  options.billing = true;
  test::SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  rig.web().setAnswer("User.autoLogin",
                      R"({"status":1,"data":{"user_id":"7","email":"member@test.cn","info":{"realname":"张三",)"
                      R"("id_card":"","image":"null"},"account":{"card_number":"C100","istempcard":"0","score":"120",)"
                      R"("consume_score":"20"},"good_luck":"5","letter":"0"}})");
  rig.web().setAnswer("User.clientGetGoodsLuck", R"({"status":1,"data":"5","data1":"3"})");
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
  std::filesystem::create_directories(rig.seatDir() / "Data");
  std::ofstream(rig.seatDir() / "Data" / "msg2.wav") << "RIFF";
  memberAtTheBilling(rig);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(memberLogsIn(rig)) << rig.diagnostics();

  struct Case {
    const char* json;
    bool ours;
  };
  // In order: a datagram is handled before the next, so one for others shows by the count after it.
  const Case cases[] = {{R"({"type":2,"data":["8","9"]})", false},
                        {R"({"type":1,"data":[]})", true},
                        {R"({"type":2,"data":["8","7"]})", true}};
  std::size_t announced = 0;
  for (const Case& c : cases) {
    common::TTwoPieceTextRec rec;
    rec.text = c.json;
    common::TUdpClientObject::SendData(common::TPacketBuilder::MakeRec(common::MSG_CLT_LETTERS, rec), "127.0.0.1",
                                       rig.ports().clientUdp, 0);
    if (!c.ours) continue;
    ++announced;
    EXPECT_TRUE(waitFor([&] {
      return rig.web().count("User.clientGetGoodsLuck") == announced && seatLogCount(rig, "letters: 3 unread") == announced &&
             seatLogCount(rig, "Data/msg2.wav played") == announced;
    })) << c.json << "\n" << rig.diagnostics();
  }
}

// The luck check of a restarted seat against the core's wall clock (its time zone set so that
// the core's day is where the case needs it) and the tick count of this boot: the member site
// hears is_giveluck=0 only when the seat's luck file is of the same day and this run.
TEST(SeatActivitiesRoad, LuckPointsAreGivenOncePerDayAndBootThroughTheRealSeat) {
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kHour = 3600;
  const struct {
    const char* what;
    std::int64_t coreTimeOfDay;  // seconds after local midnight at the core
    std::int64_t writtenBefore;  // seconds the file was written before that, in this boot
    const char* giveLuck;
  } cases[] = {
      {"written 15:00, restarted 17:00 the same day", 17 * kHour, 2 * kHour, "0"},
      {"written 23:00, restarted 09:00 the next morning", 9 * kHour, 10 * kHour, "1"},
      {"written a day before", 12 * kHour, kDay, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = test::SeatProgramOptions::StartingAt("网吧公告");
    options.billing = true;
    test::SeatProgramRig rig(options);
    // The core's local clock: UTC shifted so that its time of day is the case's.
    const std::int64_t utc = QDateTime::currentSecsSinceEpoch();
    std::int64_t offset = ((c.coreTimeOfDay - utc % kDay) % kDay + kDay) % kDay;
    if (offset >= kDay / 2) offset -= kDay;
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    char zone[32];
    std::snprintf(zone, sizeof zone, "QRV%c%02lld:%02lld:%02lld", offset >= 0 ? '-' : '+',
                  static_cast<long long>(magnitude / kHour), static_cast<long long>(magnitude % kHour / 60),
                  static_cast<long long>(magnitude % 60));
    const QByteArray previousZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    const bool started = rig.startServices();
    if (hadZone) {
      qputenv("TZ", previousZone);
    } else {
      qunsetenv("TZ");
    }
    ASSERT_TRUE(started) << rig.diagnostics();
    rig.writeCorePage("notice.html", "<!DOCTYPE html><html><body>notice</body></html>");
    memberAtTheBilling(rig);

    // The file a run of this boot wrote earlier: the core's seconds then, the tick count then.
    const std::int64_t coreNow = utc + offset;
    const auto tickNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    const auto storedTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(tickNow - c.writtenBefore * 1000));
    std::ofstream(rig.seatDir() / TLuckFile::kFileName)
        << "[Main]\r\n1=" << coreNow - c.writtenBefore << "\r\n2=" << storedTick << "\r\n";

    ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
    ASSERT_TRUE(memberLogsIn(rig)) << rig.diagnostics();
    const auto logins = rig.web().records("User.autoLogin");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["params"]["is_giveluck"].asString(), c.giveLuck);
  }
}

}  // namespace
}  // namespace quorvan::seat
