// The seat client's rules that need no window: command line, settings, start-up reply, notice
// queue, datagrams, reply texts, and the HTTP client against a scripted core.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/NetworkAdapters.h"
#include "platform/SingleInstance.h"
#include "common/Base64.h"
#include "common/CipherEnvelope.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/TClientStartup.h"
#include "seatclient/control/THardwareProfile.h"
#include "platform/TextCodec.h"
#include "seatclient/member/TDownLoadPictureThread.h"
#include "seatclient/THttp.h"
#include "seatclient/TMsg.h"
#include "seatclient/pages/TNoticeQueue.h"
#include "seatclient/TSeatDatagrams.h"
#include "seatclient/TTaskOperateThread.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace quorvan::seat {
namespace {

// Builds a QStringList from UTF-8 literals, so the non-ASCII page names in the rows below reach
// ParseCommandLine as proper Qt strings.
QStringList args(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* a : list) out << QString::fromUtf8(a);
  return out;
}

// Each row gives an argument list and the start page and window mode expected for it. Mode words
// match regardless of case ("MIN" gives 1) and with dashes inside ("-m-a-x-" gives 2); when that
// row also has "min", it still expects 2. Slashes around a page name still match. Arguments that
// match nothing leave page 0 and mode 0.
TEST(TClientStartupTest, CommandLinePagesAndModes) {
  struct Row {
    QStringList arguments;
    int page;
    int mode;
  } rows[] = {
      {args({"/音乐点播", "-max"}), 4, 2},
      {args({"MIN"}), 0, 1},
      {args({"网吧公告", "商品点购"}), 10, 0},
      {args({"other", "-m-a-x-", "min"}), 0, 2},
      {args({"/呼叫网管/"}), 5, 0},
  };
  // Joining the arguments into the failure message shows which row broke.
  for (const auto& row : rows) {
    const TCommandLine c = TClientStartup::ParseCommandLine(row.arguments);
    EXPECT_EQ(c.startPage, row.page) << row.arguments.join(' ').toStdString();
    EXPECT_EQ(c.windowMode, row.mode) << row.arguments.join(' ').toStdString();
  }
}

// A hot key of only spaces counts as missing, so the default is used and stored back in the file.
// The ports fall back to defaults that are never written.
TEST(TClientStartupTest, SettingsTakeDefaultsAndWriteTheHotKeyBack) {
  test::TempDir dir;
  platform::IniFile ini(dir / "VexoClient.ini");
  ini.writeString("Settings", "CallHotKey", "   ");
  ini.writeString("Settings", "ServerIp", "10.0.0.5");
  TLocalInfo info;
  TClientStartup::ReadSettings(ini, info);
  EXPECT_EQ(info.CallHotKey, "CTRL+F12");
  EXPECT_EQ(ini.readString("Settings", "CallHotKey", ""), "CTRL+F12");
  EXPECT_EQ(info.ServerIp, "10.0.0.5");
  EXPECT_EQ(info.StartDelayCount, 15000);
  EXPECT_EQ(info.ServerPort, 10000);
  EXPECT_EQ(info.UdpPort, 10001);
  EXPECT_EQ(info.ServerUdpPort, 10002);
  // Nothing but the hot key is written back.
  EXPECT_FALSE(ini.keyExists("Settings", "ServerPort"));
  // Defaults of the activity intervals, in seconds, before the file overrides any of them.
  EXPECT_EQ(info.taskIntervalSeconds, 600);
  EXPECT_EQ(info.questCheckSeconds, 60);
  EXPECT_EQ(info.questAskSeconds, 180);
  EXPECT_EQ(info.questReportSeconds, 60);
  // The activity intervals shortened (tests), never below a second.
  ini.writeString("Settings", "TaskIntervalSeconds", "3");
  ini.writeString("Settings", "QuestCheckSeconds", "0");
  ini.writeString("Settings", "QuestReportSeconds", "-5");
  // ReadSettings is called again on the same info, so the new keys replace the values the first
  // read set.
  TClientStartup::ReadSettings(ini, info);
  EXPECT_EQ(info.taskIntervalSeconds, 3);
  EXPECT_EQ(info.questCheckSeconds, 1);
  EXPECT_EQ(info.questReportSeconds, 1);

  platform::IniFile update(dir / "Update.ini");
  update.writeBool("Update", "IsUpdate", false);
  // ReadIsUpdate returns the stored false, and the readBool that follows finds true, so the call
  // has rewritten the flag.
  EXPECT_FALSE(TClientStartup::ReadIsUpdate(update));
  EXPECT_TRUE(update.readBool("Update", "IsUpdate", false));
}

// A netbarid of "0" and a body that is not JSON both return false and leave netbarId at -1. A full
// reply sets the cafe fields, the shown pages, skin, start page, window mode and update URL, and
// writes the hardware text to disk.
TEST(TClientStartupTest, StartupReplyIsAppliedOnlyWithACafeId) {
  test::TempDir dir;
  TLocalInfo info;
  info.ServerIp = "10.0.0.5";
  TUpdateInfo update;
  TCommandLine command;
  EXPECT_FALSE(TClientStartup::ApplyStartupReply("1,{\"netbarid\":\"0\"}", info, update, command, dir.path()));
  EXPECT_FALSE(TClientStartup::ApplyStartupReply("1,not json", info, update, command, dir.path()));
  EXPECT_EQ(info.netbarId, -1);
  const std::string reply =
      "1,{\"netbarid\":\"7\",\"netbarname\":\"星空网吧\",\"clientshowmodel\":\"goods,music\",\"client_modal\":3,"
      "\"client_show_index\":5,\"client_skin\":3,\"calltype\":\"call_admin\",\"ip\":\"127.0.0.1\",\"httpport\":8080,"
      "\"updatdir\":\"update\",\"updateexe\":\"Client.rar\",\"hardwareconfig\":\"A=1\"}";
  ASSERT_TRUE(TClientStartup::ApplyStartupReply(reply, info, update, command, dir.path()));
  EXPECT_EQ(info.netbarId, 7);
  EXPECT_EQ(info.netbarName, "星空网吧");
  EXPECT_TRUE(info.showGoods);
  EXPECT_TRUE(info.showMusic);
  EXPECT_FALSE(info.showMovie || info.showCall || info.showBbs || info.showActivity);
  EXPECT_EQ(command.startPage, 4);
  EXPECT_EQ(command.windowMode, 2);
  EXPECT_EQ(info.skinName, "木质纹理");
  EXPECT_EQ(update.updateUrl, "http://10.0.0.5:8080/update");
  // The hardware text is saved through the hardware profile, so "A=1" gains a trailing CRLF.
  EXPECT_EQ(test::readFile(dir / "Hardware/Rigscope.sys"), "A=1\r\n");

  // When the command line already chose page 8 and mode 1, the reply's client_show_index and
  // client_modal do not replace them.
  TCommandLine given = TClientStartup::ParseCommandLine(args({"网吧活动", "min"}));
  ASSERT_TRUE(TClientStartup::ApplyStartupReply(reply, info, update, given, dir.path()));
  EXPECT_EQ(given.startPage, 8);
  EXPECT_EQ(given.windowMode, 1);
  // Index-to-page table. Both 1 and 9 map to page 10, and 5 maps to page 4 as shown above.
  for (auto [index, page] : {std::pair{2, 2}, {3, 6}, {4, 3}, {6, 7}, {7, 8}, {1, 10}, {9, 10}})
    EXPECT_EQ(TClientStartup::StartPageOfIndex(index), page) << index;
}

// Encode turns UTF-8 into GBK and makes every line end in CRLF, whether it ended in \n, \r or
// \r\n. A missing final break is added, an existing one is not doubled, and blank lines are kept.
TEST(THardwareProfileTest, WrittenInGbkWithCrLfAndABlankTextLeavesTheFile) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"[CPU]\nIntel=英特尔", "[CPU]\r\nIntel=" + platform::Utf8ToGbk("英特尔") + "\r\n"},
      {"[A]\r\nx=1\r\n\r\n[B]\ry=2\n", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(THardwareProfile::Encode(c.text), c.bytes) << c.text;
  test::TempDir dir;
  ASSERT_TRUE(THardwareProfile::Write(dir.path(), "[CPU]\nIntel=英特尔"));
  // Empty or whitespace-only text is refused. The check at the end shows the file from the earlier
  // Write is left unchanged.
  for (const char* blank : {"", "  \r\n\t "}) EXPECT_FALSE(THardwareProfile::Write(dir.path(), blank));
  EXPECT_EQ(test::readFile(dir / "Hardware/Rigscope.sys"), cases[0].bytes);
}

// The second argument of Queue selects a slot: a later notice for slot 4 replaces the earlier one,
// and slot 11 is dropped. The third argument is the number now on show (0 for none). A true result
// means `shown` must be drawn now. Numbers count queue positions from 1, and Closed(n, next) gives
// the entry after n.
TEST(TNoticeQueueTest, OneEntryPerNumberShownInTurn) {
  TNoticeQueue queue;
  TNoticeEntry shown;
  ASSERT_TRUE(queue.Queue("draw", 1, 0, shown));
  EXPECT_EQ(shown.number, 1);
  EXPECT_FALSE(queue.Queue("sale A", 4, 1, shown));
  EXPECT_FALSE(queue.Queue("sale B", 4, 1, shown));
  EXPECT_FALSE(queue.Queue("ignored", 11, 1, shown));
  ASSERT_EQ(queue.Entries().size(), 2u);
  TNoticeEntry next;
  ASSERT_TRUE(queue.Closed(1, next));
  EXPECT_EQ(next.text, "sale B");
  EXPECT_EQ(next.number, 2);
  // A notice of the number on show is redrawn at once.
  ASSERT_TRUE(queue.Queue("sale C", 4, 2, shown));
  EXPECT_EQ(shown.text, "sale C");
  EXPECT_FALSE(queue.Closed(2, next));
}

// An acknowledgement needs only the first 5 bytes of a call reply and yields a fixed 8-byte
// answer. 4 bytes, or a notice message, get none.
TEST(TSeatDatagramsTest, AcknowledgementHandshakeAndHardwarePieces) {
  std::string reply;
  const std::string callReply = common::TPacketBuilder::HeaderOnly(common::MSG_CLT_CALL_REPLY);
  EXPECT_TRUE(TSeatDatagrams::Acknowledge(callReply.substr(0, 100), reply));
  EXPECT_EQ(reply, std::string("\x10\x02\x02\x00\x00\x00\x00\x00", 8));
  EXPECT_TRUE(TSeatDatagrams::Acknowledge(callReply.substr(0, 5), reply));
  EXPECT_FALSE(TSeatDatagrams::Acknowledge(callReply.substr(0, 4), reply));
  EXPECT_FALSE(TSeatDatagrams::Acknowledge(common::TPacketBuilder::HeaderOnly(common::MSG_CLT_NOTICE), reply));

  // The handshake is 39 bytes long. Byte 8 equals 4, the length of "PC01", and the name starts at
  // offset 9.
  const std::string shake = TSeatDatagrams::Handshake("PC01", 1);
  ASSERT_EQ(shake.size(), 39u);
  EXPECT_EQ(shake[8], 4);
  EXPECT_EQ(shake.substr(9, 4), "PC01");

  // 600 bytes are split into 8 pieces of 256 bytes after an 8-byte header, so 8 + 8*256 = 2056.
  // Each piece starts with a length byte: 255 + 255 + 90 = 600, and the later pieces hold 0.
  const std::string hw = TSeatDatagrams::HardwareInfo(std::string(600, 'x'));
  ASSERT_EQ(hw.size(), 2056u);
  for (auto [piece, length] : {std::pair{0, 255}, {1, 255}, {2, 90}, {3, 0}, {7, 0}})
    EXPECT_EQ(static_cast<unsigned char>(hw[8 + piece * 256]), length) << piece;

  // A nick with a quote cannot add keys.
  const std::string luck = TSeatDatagrams::LuckOnline("1", "a@b", "x\",\"admin\":\"1", 1, "PC01");
  // The quotes are escaped, so the whole value stays inside the nick string.
  EXPECT_NE(luck.find("\"nick\":\"x\\\",\\\"admin\\\":\\\"1\""), std::string::npos);
}

// A key present in msg.ini replaces the built-in text even when it is empty. Keys that are absent
// keep their defaults. Format puts its argument in place of %S.
TEST(TMsgTest, DefaultsReplacedByMsgIniAndFormatted) {
  test::TempDir dir;
  platform::IniFile ini(dir / "msg.ini");
  ini.writeString("setting", "SendText_CallHelp_PlayIng", "");
  ini.writeString("setting", "SendText_CallHelp_NotSpace", "等%S秒");
  TMsg msg;
  msg.Load(dir.path());
  EXPECT_EQ(msg.SendText_CallHelp_PlayIng, "");
  EXPECT_EQ(TMsg::Format(msg.SendText_CallHelp_NotSpace, "30"), "等30秒");
  EXPECT_EQ(msg.ClientCall_Caption, "呼叫帮助 - ");
  EXPECT_EQ(TMsg::Format(TMsg().SendText_CallHelp_NotTimeBound, "08:00-20:00"),
            "呼叫失败，呼叫服务开放时间[08:00-20:00]，请直接与我们的工作人员联系！");
}

// CallHelp returns the number before the comma and puts the rest in `message`. A reply that is not
// a number gives -1.
TEST(THttpTest, PathsAndRepliesAgainstAScriptedCore) {
  test::SeatFakeCore core;
  THttp http("http://127.0.0.1:" + std::to_string(core.port()));
  std::string message;
  core.set("callhelp", "-3,08:00-20:00");
  EXPECT_EQ(http.CallHelp("PC01_20240101", "PC01", 2, 1, "ignored", message), -3);
  EXPECT_EQ(message, "08:00-20:00");
  core.set("callhelp", "30");
  EXPECT_EQ(http.CallHelp("K", "PC01", 4, 1, "a \"b\" 你", message), 30);
  core.set("callhelp", "busy");
  EXPECT_EQ(http.CallHelp("K", "PC01", 1, 1, "", message), -1);
  const auto targets = core.targets();
  ASSERT_EQ(targets.size(), 3u);
  // With type 2 the path ends after the type, so the last two arguments are not sent. The
  // underscore in the key is percent-encoded.
  EXPECT_EQ(targets[0], "/Client/CallHelp/PC01%5F20240101/PC01/2");
  // With type 4 the path adds the 1 and the text. The text is wrapped in quotes with its inner
  // quotes doubled, then percent-encoded.
  EXPECT_EQ(targets[1], "/Client/CallHelp/K/PC01/4/1/%22a%20%22%22b%22%22%20%E4%BD%A0%22");

  int position = 0;
  // "0,4" returns 0 with queue position 4. A bare "-7" is returned as is.
  core.set("callmusic", "0,4");
  EXPECT_EQ(http.CallMusic("PC01", "127.0.0.1", "歌", "人", 180, "http://x/a.mp3", message, position), 0);
  EXPECT_EQ(position, 4);
  core.set("callmusic", "-7");
  EXPECT_EQ(http.CallMusic("PC01", "127.0.0.1", "歌", "人", 180, "u", message, position), -7);

  std::string json;
  // GetMusicList ignores surrounding spaces, so the reply still reads as -1 and gives false. An
  // empty reply counts as success.
  core.set("getmusiclist", "  -1 ");
  EXPECT_FALSE(http.GetMusicList(json));
  core.set("getmusiclist", "");
  EXPECT_TRUE(http.GetMusicList(json));
  core.set("rewardapply", "-1");
  // RewardApply succeeds on any reply and passes "-1" through unchanged for the caller to judge.
  EXPECT_TRUE(http.RewardApply("PC01", "C1", json));
  EXPECT_EQ(json, "-1");
  EXPECT_FALSE(http.LocalMusicInterFace(6, "x", json));
  // With status 1, only the "data" value is handed back.
  core.set("localmusicinterface", "{\"status\":1,\"data\":[1,2]}");
  EXPECT_TRUE(http.LocalMusicInterFace(1, "", json));
  EXPECT_EQ(json, "[1,2]");
  core.set("setselfinfo", "{\"status\":1}");
  EXPECT_TRUE(http.SetSelfInfo("PC01", "00-11-22-33-44-55", 1, 0, 0));
  core.set("runstart", "0,no");
  EXPECT_FALSE(http.RunStart("PC01", 0, json));

  // Nobody listening: the failure result, quickly.
  THttp nowhere("http://127.0.0.1:1");
  EXPECT_EQ(nowhere.CallHelp("K", "PC01", 1, 1, "", message), -1);
  double now = 0;
  EXPECT_FALSE(nowhere.GetServerTime(now));
}

// A "0,…" reply is retried: three requests, then one report with success false. The 50 ms pause
// keeps the test short. A "1,…" reply reports success with the raw reply.
TEST(TTaskOperateThreadTest, StartupTaskRetriesThenReportsOnce) {
  test::SeatFakeCore core;
  core.set("runstart", "0,not yet");
  platform::MainThread main;
  TTaskOperateThread tasks(main, nullptr);
  tasks.SetRetryPauseMs(50);
  std::vector<std::pair<bool, std::string>> results;
  tasks.OnTaskOver = [&](int type, const std::string& reply, bool success) {
    EXPECT_EQ(type, 4);
    results.emplace_back(success, reply);
  };
  tasks.Start();
  const std::string url = "http://127.0.0.1:" + std::to_string(core.port()) + "/Client/RunStart/PC01/0";
  tasks.AddTask(url, 4);
  ASSERT_TRUE(test::waitFor([&] { return results.size() == 1; }));
  EXPECT_FALSE(results[0].first);
  EXPECT_EQ(core.countOf("/Client/RunStart/PC01/0"), 3u);
  core.set("runstart", "1,{}");
  tasks.AddTask(url, 4);
  ASSERT_TRUE(test::waitFor([&] { return results.size() == 2; }));
  EXPECT_TRUE(results[1].first);
  EXPECT_EQ(results[1].second, "1,{}");

  // Terminating during the pause ends it at once; what it cut is no answer and is not reported.
  core.set("runstart", "0");
  tasks.SetRetryPauseMs(60000);
  tasks.AddTask(url, 4);
  // Five requests means the third task has made its first attempt (3 + 1 + 1), so it is now in the
  // 60-second pause.
  ASSERT_TRUE(test::waitFor([&] { return core.countOf("/Client/RunStart/PC01/0") >= 5; }));
  tasks.Terminate();
  EXPECT_EQ(results.size(), 2u);
}

// Loopback resolves to an all-zero MAC. An address that does not answer, or text that is not an
// address, returns false and leaves the output string untouched.
TEST(PlatformDesktopTest, MacOfOwnAddressAndUnknownAddress) {
  std::string mac = "unchanged";
  ASSERT_TRUE(platform::MacOfIp("127.0.0.1", mac));
  EXPECT_EQ(mac, "00-00-00-00-00-00");
  mac = "unchanged";
  EXPECT_FALSE(platform::MacOfIp("203.0.113.9", mac));
  EXPECT_FALSE(platform::MacOfIp("not an address", mac));
  EXPECT_EQ(mac, "unchanged");
}

// While the first instance holds the lock in this directory, a second tryAcquire fails. A third
// instance sends "5" with a 5000 ms limit and receives the return value of OnMessage as its
// answer.
TEST(PlatformDesktopTest, SingleInstanceLockAndMessage) {
  test::TempDir dir;
  platform::SingleInstance first("mxTest", dir.path());
  ASSERT_TRUE(first.tryAcquire()) << first.lastError();
  first.OnMessage = [](const QString& message) { return "got " + message; };
  platform::SingleInstance second("mxTest", dir.path());
  EXPECT_FALSE(second.tryAcquire());
  // The hand-over blocks this thread, so the first instance answers from a thread of its own.
  QString answer;
  std::thread asker([&] {
    platform::SingleInstance third("mxTest", dir.path());
    third.sendToRunning("5", 5000, &answer);
  });
  ASSERT_TRUE(test::waitFor([&] { return !answer.isEmpty(); }));
  asker.join();
  EXPECT_EQ(answer, "got 5");
}

// DecodeMemberReply undoes EncodeParams over Base64 and returns empty text for invalid input.
// EncodeMemberRequest round-trips through DecodeParams.
TEST(SeatPublicTest, MemberEnvelopeAndFullScreenTest) {
  const std::string reply = common::EncodeParams(common::Base64Encode("{\"status\":1}"));
  EXPECT_EQ(DecodeMemberReply(reply), "{\"status\":1}");
  EXPECT_EQ(DecodeMemberReply("not base64 at all!"), "");
  EXPECT_EQ(common::DecodeParams(EncodeMemberRequest("会员")), "会员");
  const QSize screen(1920, 1080);
  // The full-screen check allows a rectangle one pixel short, or one reaching 8 pixels past each
  // edge. A 40-pixel shortfall at the bottom fails, and so does a left edge shifted by 1.
  EXPECT_TRUE(IsFullScreenRect(QRect(0, 0, 1920, 1079), screen));
  EXPECT_TRUE(IsFullScreenRect(QRect(-8, -8, 1936, 1096), screen));
  EXPECT_FALSE(IsFullScreenRect(QRect(0, 0, 1920, 1040), screen));
  EXPECT_FALSE(IsFullScreenRect(QRect(1, 0, 1920, 1080), screen));
}

TEST(TDownLoadPictureThreadTest, HandsThePictureOrTheFailureToTheMainThread) {
  test::SeatFakeCore core;
  core.set("image", "PNGDATA");
  platform::MainThread main;
  struct Result {
    int tag;
    std::string name;
    bool success;
    QByteArray data;
  };
  std::vector<Result> results;
  // Each fetch starts a thread and waits for it. The results are checked right after, so OnDone
  // has run on the main thread by the time Wait returns.
  auto fetch = [&](const std::string& url, int timeoutMs) {
    TDownLoadPictureThread thread(main);
    thread.SetParams(url, 7, "notice");
    thread.SetTimeoutMs(timeoutMs);
    thread.OnDone = [&](int tag, const std::string& name, bool success, const QByteArray& data, const std::string&) {
      EXPECT_TRUE(main.isMainThread());
      results.push_back({tag, name, success, data});
    };
    thread.Start();
    thread.Wait();
  };
  fetch("http://127.0.0.1:" + std::to_string(core.port()) + "/Client/Image/a.png", 10000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].success);
  EXPECT_EQ(results[0].data, "PNGDATA");
  EXPECT_EQ(results[0].tag, 7);
  // A server that never answers: failure after the timeout.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 1), 0);
  socklen_t length = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length);
  fetch("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x.png", 300);
  ::close(silent);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1].success);
}

}  // namespace
}  // namespace quorvan::seat
