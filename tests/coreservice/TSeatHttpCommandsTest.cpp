/*
 * Exercises the seat-facing HTTP commands against real storage in a temporary directory, a manual
 * clock and in-memory lists, recording every packet sent to the billing interface or to the
 * consoles in vectors. The fixture builds the billing link first, then the commands object, which
 * takes the billing link's pointer, so makeCommands may only run once that link exists. Each test
 * builds a request from path items, calls one command, then checks the reply string and the
 * recorded packets, decoding console packets through consoleJson.
 */
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/seats/TSeatChannel.h"
#include "coreservice/seats/TSeatHttpCommands.h"
#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/activities/TRewardList.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/UnwiredLinks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace quorvan::core {
namespace {

namespace fs = std::filesystem;

class SeatCommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uploads are written into this folder, so it is created up front under the same Music root
    // that the commands receive as musicDir.
    fs::create_directories(dir.path() / "Music" / TSeatHttpCommands::kAuditFolder);
    // ASSERT stops SetUp here, so no test runs against databases that could not be created.
    ASSERT_TRUE(storage.Create());
    // Billing packets are kept in toBilling so tests can check which query a command sent; the
    // billing link's console sends and log lines are dropped.
    billing = std::make_unique<TBillingLink>(TBillingLink::Links{
        .config = &config,
        .rewards = &rewards,
        .monitor = &monitor,
        .seats = &channel,
        .sendToBilling = [this](const std::string& p) { toBilling.push_back(p); },
        .sendToConsoles = test::kIgnored,
        .log = test::kIgnored,
    });
    // The default commands run without clientArchive; the RunStart test rebuilds them with it on.
    makeCommands(false);
  }

  // Replaces the commands object, keeping every collaborator; clientArchive is the only setting
  // the tests vary. voiceLinked reads voiceUp at call time, so a test can flip voiceUp between
  // calls without rebuilding.
  void makeCommands(bool clientArchive) {
    commands = std::make_unique<TSeatHttpCommands>(TSeatHttpCommands::Links{
        .config = &config,
        .rewards = &rewards,
        .monitor = &monitor,
        .storage = &storage,
        .songs = &songs,
        .billing = billing.get(),
        .clock = &clock,
        .sendToConsoles = [this](const std::string& p) { toConsoles.push_back(p); },
        .voiceLinked = [this] { return voiceUp; },
        .log = test::kIgnored,
        .musicDir = dir.path() / "Music",
        .musicUrlPrefix = "http://127.0.0.1:10000/client/music/",
        .clientArchive = clientArchive,
        .maxUploadBytes = kCap,
    });
  }

  // Builds a command the way the HTTP layer would: a non-empty body makes it a POST, otherwise a
  // GET. The default address is the one tests register as seat PC02.
  static THttpCommand request(std::vector<std::string> items, const std::string& ip = "127.0.0.2",
                              const std::string& body = {}) {
    THttpCommand cmd;
    cmd.method = body.empty() ? "GET" : "POST";
    cmd.items = std::move(items);
    cmd.remoteAddr = ip;
    cmd.body = body;
    // Index 0 is skipped, so items {"", "Client", "GetMusicList"} give the path
    // "/Client/GetMusicList"; a test that needs a different path overwrites it afterwards.
    for (std::size_t i = 1; i < cmd.items.size(); ++i) cmd.path += "/" + cmd.items[i];
    return cmd;
  }

  // at() throws if fewer console packets were sent than i+1. A failed read marks the test failed
  // but still returns whatever text the record holds.
  std::string consoleJson(std::size_t i) const {
    common::TJsonTextRec rec;
    EXPECT_TRUE(common::TPacketBuilder::ReadRec(toConsoles.at(i), rec));
    return rec.text;
  }

  // The upload cap in bytes; the refused table sends a body of kCap + 1 bytes to go exactly one
  // byte over it.
  static constexpr std::size_t kCap = 64;
  test::TempDir dir;
  // A fixed time keeps the nowtime and logintime values in replies deterministic.
  platform::ManualClock clock{QDateTime(QDate(2024, 5, 6), QTime(12, 0))};
  storage::TDMOperate storage{dir.path() / "Cashier.db", dir.path() / "Music.db", &clock};
  TConfigCSList config{clock};
  TRewardList rewards;
  TMonitorInfoList monitor;
  TCallMusicCSList songs;
  TSeatChannel channel{rewards, monitor, clock, {}};
  std::unique_ptr<TBillingLink> billing;
  std::unique_ptr<TSeatHttpCommands> commands;
  std::vector<std::string> toBilling;
  std::vector<std::string> toConsoles;
  // voiceLinked reads this on every call; the song test sets it false to make CallMusic refuse.
  bool voiceUp = true;
};

// A valid upload is written once and announced to the consoles. A repeat of the same names answers
// 2 and leaves the file as it was. Every malformed or oversized upload answers 0 and writes
// nothing.
TEST_F(SeatCommandsFixture, SongUploadLandsInTheAuditFolderOnce) {
  // The expected name is the singer trimmed and lowercased, then a hyphen and the song, as the
  // first upload with " Singer " shows.
  const fs::path file = dir.path() / "Music" / TSeatHttpCommands::kAuditFolder / "singer-歌曲.mp3";
  EXPECT_EQ(commands->PostMp3(request({"", "Client", "postmp3", " Singer ", "歌曲"}, "127.0.0.2", "ID3data")),
            "{\"status\":1}");
  EXPECT_EQ(test::readFile(file), "ID3data");
  ASSERT_EQ(toConsoles.size(), 1u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toConsoles[0]), common::MSG_CON_SONG_AUDIT);
  // rfind at position 0 checks only that the JSON begins with singer and song; the "t" value that
  // follows depends on the time.
  EXPECT_EQ(consoleJson(0).rfind(R"({"s":"singer","m":"歌曲","t":)", 0), 0u) << consoleJson(0);
  // The names match the first upload after trimming and lowercasing but the body differs, so the
  // status is 2 and the first bytes stay on disk.
  EXPECT_EQ(commands->PostMp3(request({"", "Client", "postmp3", "singer", "歌曲"}, "127.0.0.2", "other")),
            "{\"status\":2}");
  EXPECT_EQ(test::readFile(file), "ID3data");

  // Each row breaks one rule: a path or control character in a name, a body over kCap or empty,
  // fewer than five items, or a word other than postmp3 at index 2.
  struct Row {
    const char* what;
    std::vector<std::string> items;
    std::string body;
  } refused[] = {
      {"path in the singer", {"", "Client", "postmp3", "../x", "song"}, "data"},
      {"backslash in the song", {"", "Client", "postmp3", "x", "a\\b"}, "data"},
      {"slash in a quoted item", {"", "Client", "postmp3", "x", "a/b"}, "data"},
      {"control character", {"", "Client", "postmp3", "x", "a\tb"}, "data"},
      {"over the cap", {"", "Client", "postmp3", "x", "big"}, std::string(kCap + 1, 'x')},
      {"empty body", {"", "Client", "postmp3", "x", "empty"}, ""},
      {"too few items", {"", "Client", "postmp3", "x"}, "data"},
      {"other word", {"", "Client", "upload", "x", "y"}, "data"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(commands->PostMp3(request(r.items, "127.0.0.2", r.body)), "{\"status\":0}") << r.what;
  }
  // Counts the regular files under Music, audit folder included, to prove that no refused upload
  // left a file on disk.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "Music")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  // Refused uploads send nothing to the consoles.
  EXPECT_EQ(toConsoles.size(), 1u);
  // A refused upload leaves no audit entry behind: the same names upload fine once allowed.
  EXPECT_EQ(commands->PostMp3(request({"", "Client", "postmp3", "x", "big"}, "127.0.0.2", "small")), "{\"status\":1}");
}

// A file no waiting song owns (another song's, or one the audit rejected) is never taken: the
// upload is refused and takes its audit entry back; the file stays as it was.
TEST_F(SeatCommandsFixture, AnUploadNeverTakesAFileItDidNotWrite) {
  // A file is planted under the exact name the upload would use, with no audit entry behind it.
  const auto file = dir.path() / "Music" / TSeatHttpCommands::kAuditFolder / "a-b.mp3";
  test::writeFile(file, "old");
  EXPECT_EQ(commands->PostMp3(request({"", "Client", "postmp3", "a", "b"}, "127.0.0.2", "new")), "{\"status\":0}");
  EXPECT_EQ(test::readFile(file), "old");
  std::vector<std::string> audit;
  // Reads up to 10 audit rows back; none may remain from the refused upload.
  storage.GetAuditMusicList(audit, 10);
  EXPECT_TRUE(audit.empty());
  EXPECT_TRUE(toConsoles.empty());
}

// Type 0 answers "1," followed by GBK-encoded JSON. The keys must appear in the listed order,
// which the loop checks by starting each search at the position where the previous key was found.
TEST_F(SeatCommandsFixture, RunStartAnswersTheStartupJsonInOrder) {
  std::string reply = commands->RunStart(request({"", "Client", "RunStart", "PC02", "0"}));
  ASSERT_EQ(reply.substr(0, 2), "1,");
  const std::string json = platform::GbkToUtf8(reply.substr(2));
  const std::vector<std::string> keys = {"netbarid", "netbarnumber", "netbardbname", "netbarname", "clienturl",
                                         "calltype", "callclientlist", "clientshowmodel", "client_modal",
                                         "client_show_index", "client_skin", "nowtime", "ip", "showlocalmusic",
                                         "showmusictype", "isweblink", "taskstart", "tasktime"};
  std::size_t at = 0;
  for (const auto& key : keys) {
    const std::size_t found = json.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << json;
    at = found;
  }
  // Without clientArchive or a hardware profile, the update and hardware fields are left out.
  EXPECT_EQ(json.find("nowversions"), std::string::npos);
  EXPECT_EQ(json.find("hardwareconfig"), std::string::npos);
  // ip echoes the request's remote address.
  EXPECT_NE(json.find(R"("ip":"127.0.0.2")"), std::string::npos);
  Json::Value value;
  ASSERT_TRUE(platform::JsonRead(json, value));
  // nowtime is derived from the fixed clock, so a single value is expected within 1e-6.
  EXPECT_NEAR(value["nowtime"].asDouble(), 45418.5, 1e-6);

  // With clientArchive on, a parsed HW.OPEN_START and a hardware profile set, the reply ends with
  // the update fields, then hardwareconfig holding the profile text and hardwareopen holding
  // OPEN_START's 2.
  makeCommands(true);
  ASSERT_TRUE(config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"HW":{"OPEN_START":2}})"));
  monitor.SetHardwareProfile(1, "profile");
  reply = platform::GbkToUtf8(commands->RunStart(request({"", "Client", "RunStart", "PC02", "0"})));
  // The expected text keeps the JSON writer's escaped slashes in updatdir.
  EXPECT_NE(reply.find(R"("nowversions":"2.4.1.0","httpport":10000,"updatdir":"getupdate\/updateexe\/",)"
                       R"("updateexe":"Client_2.4.1.0.rar","runexe":"","hardwareconfig":"profile","hardwareopen":2})"),
            std::string::npos)
      << reply;
  // An unknown type, or no type item at all, answers "-1".
  EXPECT_EQ(commands->RunStart(request({"", "Client", "RunStart", "PC02", "7"})), "-1");
  EXPECT_EQ(commands->RunStart(request({"", "Client", "RunStart", "PC02"})), "-1");
}

// Each row is one RunStart or LockToLogin call from some address. Only a member or lock query from
// the seat registered at that address, or a card query from any registered address, sends exactly
// one packet to billing.
TEST_F(SeatCommandsFixture, BillingLookupsOnlyForTheSeatItself) {
  // Registers the default request address as PC02; it is the only seat known in this test.
  rewards.AddApply("127.0.0.2", "PC02", 1);
  struct Row {
    const char* what;
    std::vector<std::string> items;
    const char* ip;
    std::string reply;
    std::uint32_t sent;  // 0: nothing goes to the billing interface
  } rows[] = {
      {"member at own seat", {"", "Client", "RunStart", "PC02", "1"}, "127.0.0.2", "1", common::MSG_BIL_SEAT_MEMBER_QUERY},
      {"member at another seat", {"", "Client", "RunStart", "pc02", "1"}, "127.0.0.3", "-1", 0},
      {"card from a registered seat", {"", "Client", "RunStart", "C100", "2"}, "127.0.0.2", "1", common::MSG_BIL_CARD_QUERY},
      {"card from an unknown address", {"", "Client", "RunStart", "C100", "2"}, "127.0.0.9", "-1", 0},
      {"lock screen check", {"", "Client", "LockToLogin", "PC02"}, "127.0.0.2", "{\"status\":1}", common::MSG_BIL_PROTECT_QUERY},
      {"lock screen for another seat", {"", "Client", "LockToLogin", "PC02"}, "127.0.0.4", "-1", 0},
  };
  for (const auto& r : rows) {
    // Cleared for every row, so each row's count covers that row alone.
    toBilling.clear();
    const THttpCommand cmd = request(r.items, r.ip);
    // items[2] picks the command; every row uses one of these two.
    const std::string reply = r.items[2] == "RunStart" ? commands->RunStart(cmd) : commands->LockToLogin(cmd);
    EXPECT_EQ(reply, r.reply) << r.what;
    if (r.sent == 0) {
      EXPECT_TRUE(toBilling.empty()) << r.what;
    } else {
      ASSERT_EQ(toBilling.size(), 1u) << r.what;
      EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toBilling[0]), r.sent) << r.what;
    }
  }
}

TEST_F(SeatCommandsFixture, SelfInfoRegistersTheSeatWithTheConsoles) {
  // SetSelfInfo answers "-1", yet it still registers the seat: one MSG_CON_PC_ADD packet to the
  // consoles, an upload item of kind 1 and a stored PC row.
  EXPECT_EQ(commands->SetSelfInfo(request({"", "Client", "SetSelfInfo", "pc02", "AA-BB", "1", "0", "0"})), "-1");
  ASSERT_EQ(toConsoles.size(), 1u);
  EXPECT_EQ(common::TPacketHeaderRec::CodeOf(toConsoles[0]), common::MSG_CON_PC_ADD);
  // pcname goes out uppercased, although the request carried pc02.
  EXPECT_NE(consoleJson(0).find(R"("pcname":"PC02","ip":"127.0.0.2","mac":"AA-BB","logintime":)"), std::string::npos);
  TMonitorUploadItem upload;
  ASSERT_TRUE(monitor.TakeUploadItem(upload));
  EXPECT_EQ(upload.Kind, 1);
  EXPECT_EQ(upload.Info, R"([{"pc_name":"PC02","c_ip":"127.0.0.2","c_mac":"AA-BB"}])");
  std::vector<std::string> pcs;
  ASSERT_TRUE(storage.GetPcList(pcs));
  EXPECT_EQ(pcs.size(), 1u);

  // The seat leaves its lock screen as an administrator: the consoles see protection state 2.
  toConsoles.clear();
  commands->SetSelfInfo(request({"", "Client", "SetSelfInfo", "PC02", "AA-BB", "0", "0", "0"}));
  commands->SetSelfInfo(request({"", "Client", "SetSelfInfo", "PC02", "AA-BB", "1", "1", "0"}));
  // Both calls reach the consoles; only the second carries protection state 2.
  ASSERT_EQ(toConsoles.size(), 2u);
  EXPECT_NE(consoleJson(1).find(R"("protectstatus":2)"), std::string::npos) << consoleJson(1);

  // A listed seat and a seat speaking for another are ignored.
  ASSERT_TRUE(config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"BQ":{"HL_IPLIST":"pc07, pc08"}})"));
  rewards.AddApply("127.0.0.9", "PC09", 1);
  toConsoles.clear();
  // PC08 is in HL_IPLIST and is matched even though the list is lowercase and has spaces.
  commands->SetSelfInfo(request({"", "Client", "SetSelfInfo", "PC08", "CC", "1", "0", "0"}));
  commands->SetSelfInfo(request({"", "Client", "SetSelfInfo", "PC09", "CC", "1", "0", "0"}, "127.0.0.3"));
  EXPECT_TRUE(toConsoles.empty());
  // Too few items answers "-1".
  EXPECT_EQ(commands->SetSelfInfo(request({"", "Client", "SetSelfInfo", "PC02"})), "-1");
}

// With no password configured even an empty one is refused. Once UNLOCK_PASS is set, only the
// exact, case-matching text unlocks.
TEST_F(SeatCommandsFixture, UnlockPasswordMustMatchASetPassword) {
  EXPECT_EQ(commands->SetUnlockByPwd(request({"", "Client", "SetUnlockByPwd", ""})), "-1");
  ASSERT_TRUE(config.ParseConfig(R"({"SPEECH":{},"SYSTEM":{},"BQ":{"UNLOCK_PASS":"k9"}})"));
  EXPECT_EQ(commands->SetUnlockByPwd(request({"", "Client", "SetUnlockByPwd", "k9"})), "{\"status\":1}");
  EXPECT_EQ(commands->SetUnlockByPwd(request({"", "Client", "SetUnlockByPwd", "K9"})), "-1");
  EXPECT_EQ(commands->SetUnlockByPwd(request({"", "Client", "SetUnlockByPwd"})), "-1");
}

TEST_F(SeatCommandsFixture, SongRequestsAndLibraryQueries) {
  const std::vector<std::string> items = {"", "Client", "CallMusic", "PC02", "", "127.0.0.2", "歌", "人", "200", "u"};
  // With voice down, CallMusic answers -4 and queues no song row.
  voiceUp = false;
  EXPECT_EQ(commands->CallMusic(request(items)), "-4");
  EXPECT_TRUE(songs.Rows().empty());
  voiceUp = true;
  // The first accepted request answers "0,0"; sending the same request again answers -5.
  EXPECT_EQ(commands->CallMusic(request(items)), "0,0");
  EXPECT_EQ(commands->CallMusic(request(items)), "-5");
  EXPECT_NE(platform::GbkToUtf8(commands->GetMusicList(request({"", "Client", "GetMusicList"}))), "");

  EXPECT_EQ(commands->AddLocalMusicClick(request({"", "Client", "AddLocalMusicClick", "{bad"})), "-1");
  // The click JSON is given only in path while items hold three entries, and it is accepted, so
  // the command reads its argument from the path text.
  THttpCommand click = request({"", "Client", "AddLocalMusicClick"});
  click.path = R"(/Client/AddLocalMusicClick/{"name":"歌","singer":"人"})";
  EXPECT_EQ(commands->AddLocalMusicClick(click), "1");
  // An unknown list name answers -1, and so does singer with no further item; TOP100 alone does
  // not.
  EXPECT_EQ(commands->LocalMusicInterFace(request({"", "Client", "LocalMusicInterFace", "nosuch", "x"})), "-1");
  EXPECT_EQ(commands->LocalMusicInterFace(request({"", "Client", "LocalMusicInterFace", "singer"})), "-1");
  EXPECT_NE(commands->LocalMusicInterFace(request({"", "Client", "LocalMusicInterFace", "TOP100"})), "-1");

  const std::string time = commands->GetServerTime(request({"", "Client", "GetServerTime"}));
  // Only the prefix is compared, because the time value follows it.
  EXPECT_EQ(time.substr(0, 22), R"({"status":1,"nowtime":)");
}

}  // namespace
}  // namespace quorvan::core
