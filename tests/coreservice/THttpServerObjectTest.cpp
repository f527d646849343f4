#include "coreservice/http/THttpServerObject.h"

#include "common/TLog.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using quorvan::core::THttpCommand;
using quorvan::core::THttpCommandTable;
using quorvan::core::THttpFileServer;
using quorvan::core::THttpServerObject;
using quorvan::test::connectTo;
using quorvan::test::RawReply;
using quorvan::test::rawRequest;
using quorvan::test::readReply;
using quorvan::test::sendAll;
using quorvan::test::TempDir;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

const std::string kNotFound = THttpFileServer::kNotFoundBody;
const std::string kSecret = "top secret outside the served folders";

std::string joinItems(const THttpCommand& cmd) {
  std::string out;
  for (std::size_t i = 3; i < cmd.items.size(); ++i) out += (i > 3 ? "|" : "") + cmd.items[i];
  return out;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = m_dir.path() / "home";
    writeFile(m_dir.path() / "secret.txt", kSecret);
    writeFile(home / "secret.txt", kSecret);
    writeFile(home / "Data" / "goods" / "1.jpg", "JPEGDATA");
    writeFile(home / "Data" / "html" / "notice.html", "stale file");
    writeFile(home / "Data" / "activelist.js", "stale");
    writeFile(home / "Data" / "site.css", "body{}");
    writeFile(home / "Music" / "song.mp3", "MP3");
    writeFile(home / "Music" / "\xE7\xBD\x91\xE5\x8F\x8B\xE4\xB8\x8A\xE4\xBC\xA0" / "a-b.mp3", "UPLOADED");
    writeFile(home / "Update" / "Client_2.4.1.0.rar", std::string(300000, 'R'));
    fs::create_symlink(m_dir.path() / "secret.txt", home / "Data" / "link.txt");

    m_table.SetHandler("CallHelp", [](const THttpCommand& cmd) { return "callhelp:" + joinItems(cmd); });
    m_table.SetHandler("echo", [](const THttpCommand& cmd) { return "echo:" + joinItems(cmd); });
    m_table.SetHandler("boom", [](const THttpCommand&) -> std::string { throw std::runtime_error("broken"); });
    m_table.SetHandler("startcheckmusic", [](const THttpCommand&) { return std::string("{\"status\":1}"); });

    m_server = std::make_unique<THttpServerObject>(home, home / "Music", m_table, m_clock, nullptr);
    m_server->SetBindAddress("127.0.0.1");
    m_server->SetDefaultPort(0);
    ASSERT_TRUE(m_server->Start());
    m_port = m_server->Port();
    ASSERT_GT(m_port, 0);
  }
  void TearDown() override {
    if (m_server) m_server->Stop();
  }

  std::string get(const std::string& target) { return rawRequest(m_port, target).body; }

  TempDir m_dir;
  quorvan::platform::ManualClock m_clock{QDateTime(QDate(2024, 3, 5), QTime(14, 3, 7), Qt::UTC)};
  THttpCommandTable m_table;
  std::unique_ptr<THttpServerObject> m_server;
  int m_port = 0;
};

TEST_F(HttpServerTest, DispatchesOnTheSecondItemWithoutCase) {
  const struct {
    const char* target;
    std::string reply;
  } rows[] = {
      {"/Client/CallHelp/K1/PC01/1", "callhelp:K1|PC01|1"},
      {"/x/callhelp/K2", "callhelp:K2"},
      {"/Console/ECHO/1/\"a%20b%2Fc\"/tail", "echo:1|a b/c|tail"},
      {"/Console/echo/\"He%20said%20\"\"no\"\"\"", "echo:He said \"no\""},
      {"/Console/echo/%22%E4%B8%AD+%E6%96%87%22", "echo:\xE4\xB8\xAD \xE6\x96\x87"},
      {"/Client", "-1"},
      {"/", "-1"},
      {"/Client/nosuchword/1", "-1"},
      {"/Reward/RewardApply/PC01/123", "-1"},
      {"/Client/GetGoodsList", "-1"},  // a known word nobody implements yet
      {"/Client/CallHelp/%zz", "-1"},
      {"/Client/CallHelp/%C3%28", "-1"},
      {"/Client/boom/1", "-1"},
  };
  for (const auto& row : rows) EXPECT_EQ(get(row.target), row.reply) << row.target;
}

TEST_F(HttpServerTest, PostGoesToTheUploadHandler) {
  httplib::Client client("127.0.0.1", m_port);
  auto before = client.Post("/Client/UploadMusic/x", "body", "application/octet-stream");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->body, "-1");

  m_table.SetPostHandler([](const THttpCommand& cmd) { return cmd.items.at(2) + ":" + cmd.body; });
  auto after = client.Post("/Client/UploadMusic/x", "song bytes", "application/octet-stream");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "UploadMusic:song bytes");
}

TEST_F(HttpServerTest, APostOverTheBodyCapGetsTheUploadHandlersAnswerWithoutTheBody) {
  m_server->Stop();
  m_server->SetMaxBodyBytes(16);
  ASSERT_TRUE(m_server->Start());
  m_port = m_server->Port();
  m_table.SetPostHandler([](const THttpCommand& cmd) { return cmd.items.at(2) + ":" + cmd.body; });
  EXPECT_EQ(rawRequest(m_port, "/Client/postmp3/a/b", "POST", nullptr, std::string(16, 'x')).body,
            "postmp3:" + std::string(16, 'x'));
  const RawReply refused = rawRequest(m_port, "/Client/postmp3/a/b", "POST", nullptr, std::string(17, 'x'));
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "postmp3:");
}

TEST_F(HttpServerTest, ControlCommandsAnswerOnlyThisMachine) {
  EXPECT_EQ(rawRequest(m_port, "/contorl/startcheckmusic").body, "{\"status\":1}");
  // Another loopback address stands in for a seat on the network.
  EXPECT_EQ(rawRequest(m_port, "/contorl/startcheckmusic", "GET", "127.0.0.2").body, "-1");
  EXPECT_EQ(rawRequest(m_port, "/Client/startcheckmusic", "GET", "127.0.0.2").body, "-1");
  EXPECT_EQ(rawRequest(m_port, "/contorl/callhelp/K1", "GET", "127.0.0.2").body, "-1");
  EXPECT_EQ(rawRequest(m_port, "/Client/callhelp/K1", "GET", "127.0.0.2").body, "callhelp:K1");
}

// Refused and failed requests, which any caller can send, write a few lines that carry the count,
// each on its own line whatever the path holds.
TEST_F(HttpServerTest, RefusedAndFailedRequestsWriteAFewCountedLines) {
  m_server->Stop();
  const fs::path folder = m_dir.path() / "logged";
  quorvan::common::TLog log(1, folder, quorvan::common::TLog::kDefaultRetentionDays);
  log.setDebugOutput([](std::string_view) {});
  log.Start();
  THttpServerObject server(m_dir.path() / "home", m_dir.path() / "home" / "Music", m_table, m_clock, &log);
  server.SetBindAddress("127.0.0.1");
  server.SetDefaultPort(0);
  ASSERT_TRUE(server.Start());
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(rawRequest(server.Port(), "/contorl/startcheckmusic/%0Aforged", "GET", "127.0.0.2").body, "-1");
    EXPECT_EQ(rawRequest(server.Port(), "/Client/boom/1").body, "-1");
  }
  server.Stop();
  log.Stop();
  std::size_t refused = 0, failed = 0;
  for (const auto& line : quorvan::test::readLogLines(folder)) {
    EXPECT_EQ(line.rfind("0000", 0), 0u) << line;
    refused += line.find("control command from 127.0.0.2 refused") != std::string::npos;
    failed += line.find("request failed (command word boom): broken") != std::string::npos;
  }
  EXPECT_GE(refused, 1u);
  EXPECT_LT(refused, static_cast<std::size_t>(kRequests) / 2);
  EXPECT_LT(failed, static_cast<std::size_t>(kRequests) / 2);
}

TEST_F(HttpServerTest, ImageServesDataWithItsHeaders) {
  const RawReply reply = rawRequest(m_port, "/client/image/goods/1.jpg");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "JPEGDATA");
  EXPECT_EQ(reply.header("content-type"), "image/jpeg");
  EXPECT_EQ(reply.header("server"), "IIS/6.0");
  EXPECT_EQ(reply.header("cache-control"), "no-cache");
  EXPECT_EQ(reply.header("pragma"), "no-cache");
  EXPECT_EQ(reply.header("date"), "Tue, 05 Mar 2024 14:03:07 GMT");

  // Exact name first, then without case in the same folder.
  EXPECT_EQ(get("/client/image/GOODS/1.JPG"), "JPEGDATA");
  EXPECT_EQ(rawRequest(m_port, "/client/image/site.css").header("content-type"), "text/css");

  const RawReply missing = rawRequest(m_port, "/client/image/goods/2.jpg");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, kNotFound);
  EXPECT_EQ(get("/client/image"), kNotFound);
  EXPECT_EQ(get("/client/image/goods"), kNotFound);  // a folder is no file

  const RawReply head = rawRequest(m_port, "/client/image/goods/1.jpg", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "8");
  EXPECT_EQ(head.header("content-type"), "image/jpeg");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(HttpServerTest, GeneratedFilesComeFromTheirProviders) {
  // Without providers the files on disk are served.
  EXPECT_EQ(get("/client/image/html/notice.html"), "stale file");
  // Nor does an empty notice hide the installed page.
  m_server->Files().SetBarNoticeProvider([] { return std::string(); });
  EXPECT_EQ(get("/client/image/html/notice.html"), "stale file");
  m_server->Files().SetBarNoticeProvider([] { return std::string("<p>\xE5\x85\xAC\xE5\x91\x8A</p>"); });
  m_server->Files().SetActiveListProvider([] { return std::string("[{\"n\":\"\xE7\xA7\x92\"}]"); });
  EXPECT_EQ(get("/client/image/Html/Notice.html"), "<p>\xE5\x85\xAC\xE5\x91\x8A</p>");
  EXPECT_EQ(get("/client/image/activelist.js"),
            "var json=" + quorvan::platform::Utf8ToGbk("[{\"n\":\"\xE7\xA7\x92\"}]"));
  // The file on disk only has to exist.
  std::filesystem::remove(m_dir.path() / "home" / "Data" / "activelist.js");
  EXPECT_EQ(get("/client/image/activelist.js"), kNotFound);
}

TEST_F(HttpServerTest, MusicServesTheMusicFolder) {
  EXPECT_EQ(get("/client/music/song.mp3"), "MP3");
  EXPECT_EQ(get("/client/music/%E7%BD%91%E5%8F%8B%E4%B8%8A%E4%BC%A0/a-b.mp3"), "UPLOADED");
  EXPECT_EQ(get("/client/music/%E7%BD%91%E5%8F%8B%E4%B8%8A%E4%BC%A0%5Ca-b.mp3"), "UPLOADED");
  // A name sent in GBK finds the UTF-8 name on disk.
  EXPECT_EQ(get("/client/music/%CD%F8%D3%D1%C9%CF%B4%AB/a-b.mp3"), "UPLOADED");
  // The word is found without case, the file only after a lower-case "music".
  EXPECT_EQ(get("/client/MUSIC/song.mp3"), kNotFound);
  EXPECT_EQ(get("/client/music"), kNotFound);
  EXPECT_EQ(get("/client/music/nosuch.mp3"), kNotFound);
}

TEST_F(HttpServerTest, NamesInAnotherCaseAreFoundWhileTheFoldersChange) {
  const fs::path music = m_dir.path() / "home" / "Music";
  writeFile(music / "Singer" / "Love Song.mp3", "LOVE");
  EXPECT_EQ(get("/client/music/SONG.MP3"), "MP3");
  EXPECT_EQ(get("/client/music/singer/LOVE%20SONG.mp3"), "LOVE");
  EXPECT_EQ(get("/client/image/GOODS/1.JPG"), "JPEGDATA");
  // A file added, renamed or removed after its folder was looked in counts as written at once,
  // and in another case once its folder is listed again, in the folder and below it.
  const auto becomes = [this](const std::string& target, const std::string& body) {
    return waitFor([&] { return get(target) == body; });
  };
  for (int i = 0; i < 10; ++i) {
    const std::string name = "new" + std::to_string(i) + ".mp3";
    const std::string asked = "/client/music/NEW" + std::to_string(i) + ".MP3";
    EXPECT_EQ(get(asked), kNotFound) << i;
    writeFile(music / name, "NEW");
    EXPECT_EQ(get("/client/music/" + name), "NEW") << i;
    EXPECT_TRUE(becomes(asked, "NEW")) << i;
    EXPECT_EQ(get("/client/music/SINGER/" + name), kNotFound) << i;
    fs::rename(music / name, music / "Singer" / name);
    EXPECT_TRUE(becomes(asked, kNotFound)) << i;
    EXPECT_EQ(get("/client/music/SINGER/" + name), "NEW") << i;
    fs::remove(music / "Singer" / name);
    EXPECT_EQ(get("/client/music/SINGER/" + name), kNotFound) << i;
  }
  // A folder put in the place of another is looked in afresh.
  fs::rename(music / "Singer", music / "Old");
  writeFile(music / "Singer" / "Other.mp3", "OTHER");
  EXPECT_TRUE(becomes("/client/music/singer/OTHER.mp3", "OTHER"));
  EXPECT_EQ(get("/client/music/singer/LOVE%20SONG.mp3"), kNotFound);
  EXPECT_TRUE(becomes("/client/music/OLD/love%20song.MP3", "LOVE"));
}

TEST_F(HttpServerTest, RequestsAreAnsweredWhileTheirFolderIsListed) {
  // One event thread, and every listing of a folder held until the test lets it go: the event
  // thread answers on meanwhile, from what it knows.
  std::mutex lock;
  std::condition_variable wake;
  bool hold = true;
  int holding = 0;    // listings waiting in the hook now
  int timedOut = 0;   // listings that waited for the test in vain
  auto& index = m_server->Files().FolderIndex();
  index.SetListingHook([&](const fs::path&) {
    std::unique_lock guard(lock);
    ++holding;
    wake.notify_all();
    if (!wake.wait_for(guard, std::chrono::seconds(10), [&] { return !hold; })) ++timedOut;
    --holding;
  });
  const auto setHold = [&](bool on) {
    std::lock_guard guard(lock);
    hold = on;
    wake.notify_all();
  };
  // However the test ends, no listing calls the hook once its data is gone.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } unhook{[&] {
    index.SetListingHook(nullptr);
    setHold(false);
    EXPECT_TRUE(waitFor([&] { return index.Waiting() == 0; }));
  }};
  m_table.SetHandler("tick", [](const THttpCommand&) { return std::string("tick"); });
  m_table.SetQuick("tick");
  m_server->Stop();
  m_server->SetEventThreads(1);
  ASSERT_TRUE(m_server->Start());
  m_port = m_server->Port();
  const auto whileHeld = [&](const std::string& target) {
    const std::string body = get(target);
    std::lock_guard guard(lock);
    return holding > 0 && timedOut == 0 ? body : "answered after the listing: " + body;
  };

  // The first look at the folder waits for its listing on a request thread.
  auto first = std::async(std::launch::async, [&] { return get("/client/music/SONG.MP3"); });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(20), [&] { return holding > 0; }));
  }
  EXPECT_EQ(whileHeld("/x/tick"), "tick");
  EXPECT_EQ(whileHeld("/client/music/song.mp3"), "MP3");
  setHold(false);
  EXPECT_EQ(first.get(), "MP3");

  // A change: the next listing is held, and the last one answers meanwhile.
  ASSERT_TRUE(waitFor([&] {
    const std::uint64_t before = index.Listings();
    return get("/client/music/nosuch.mp3") == kNotFound && index.Waiting() == 0 && index.Listings() == before;
  }));
  const fs::path music = m_dir.path() / "home" / "Music";
  setHold(true);
  writeFile(music / "Added.mp3", "ADDED");
  EXPECT_EQ(get("/client/music/nosuch.mp3"), kNotFound);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(20), [&] { return holding > 0; }));
  }
  EXPECT_EQ(whileHeld("/client/music/SONG.MP3"), "MP3");
  EXPECT_EQ(whileHeld("/client/music/Added.mp3"), "ADDED");
  EXPECT_EQ(whileHeld("/client/music/ADDED.MP3"), kNotFound);  // not listed yet
  EXPECT_EQ(whileHeld("/x/tick"), "tick");
  setHold(false);
  EXPECT_TRUE(waitFor([&] { return get("/client/music/ADDED.MP3") == "ADDED"; }));
}

TEST_F(HttpServerTest, APipeliningConnectionLeavesItsEventThreadToOthers) {
  // One event thread: a connection that sends many requests at once has them answered in
  // shares, and another connection's request, there meanwhile, is answered between them.
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::vector<std::string> order;  // the requests as the handler saw them
  m_table.SetHandler("tick", [&](const THttpCommand& cmd) {
    std::unique_lock guard(lock);
    order.push_back(cmd.items[3]);
    wake.notify_all();
    // The first of the pipeline holds the thread until the other connection's request is there.
    if (cmd.items[3] == "A0") wake.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
    return "tick:" + cmd.items[3];
  });
  m_table.SetQuick("tick");
  m_server->Stop();
  m_server->SetEventThreads(1);
  ASSERT_TRUE(m_server->Start());
  m_port = m_server->Port();

  const int other = connectTo(m_port);
  ASSERT_TRUE(sendAll(other, "GET /x/tick/B0 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(readReply(other, false).body, "tick:B0");

  // Ticks pipelined with files, found and missing; the last request closes the connection.
  constexpr int kPipelined = 400;
  std::string pipeline;
  std::string expected;
  for (int i = 0; i < kPipelined; ++i) {
    std::string target = "/x/tick/A" + std::to_string(i);
    std::string body = "tick:A" + std::to_string(i);
    if (i % 4 == 1) {
      target = "/client/music/Song.MP3";
      body = "MP3";
    } else if (i % 4 == 3) {
      target = "/client/music/nosuch" + std::to_string(i) + ".mp3";
      body = kNotFound;
    }
    pipeline += "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + (i + 1 == kPipelined ? "Connection: close\r\n" : "") +
                "\r\n";
    expected += body;
  }
  const int piped = connectTo(m_port);
  ASSERT_TRUE(sendAll(piped, pipeline));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(20), [&] { return order.back() == "A0"; }));
  }
  ASSERT_TRUE(sendAll(other, "GET /x/tick/B1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Taken in by the server's socket (acknowledged) before the pipeline goes on.
  ASSERT_TRUE(waitFor([&] {
    int unacknowledged = -1;
    return ::ioctl(other, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  }));
  {
    std::lock_guard guard(lock);
    release = true;
  }
  wake.notify_all();
  EXPECT_EQ(readReply(other, false).body, "tick:B1");

  // Every pipelined request is answered, in order, though no more bytes came for them.
  std::string answers;
  char buffer[65536];
  for (ssize_t got; (got = ::recv(piped, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, static_cast<std::size_t>(got));
  std::string bodies;
  for (std::size_t at = 0; (at = answers.find("\r\n\r\n", at)) != std::string::npos;) {
    at += 4;
    const std::size_t next = answers.find("HTTP/1.1 ", at);
    bodies += answers.substr(at, next == std::string::npos ? std::string::npos : next - at);
  }
  EXPECT_EQ(bodies, expected);
  ::close(piped);
  ::close(other);

  std::lock_guard guard(lock);
  const auto b1 = std::find(order.begin(), order.end(), "B1");
  const auto last = std::find(order.begin(), order.end(), "A" + std::to_string(kPipelined - 2));
  ASSERT_NE(b1, order.end());
  ASSERT_NE(last, order.end());
  EXPECT_LT(b1 - order.begin(), (last - order.begin()) / 2) << "the other connection waited for the pipeline";
}

TEST_F(HttpServerTest, UpdateexeServesUpdateArchives) {
  httplib::Client client("127.0.0.1", m_port);
  auto archive = client.Get("/getupdate/updateexe/Client_2.4.1.0.rar");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->status, 200);
  EXPECT_EQ(archive->body, std::string(300000, 'R'));
  const RawReply head = rawRequest(m_port, "/getupdate/updateexe/Client_2.4.1.0.rar", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "300000");
  EXPECT_TRUE(head.body.empty());

  for (const char* target : {"/getupdate/updateexe/Voice_2.4.1.0.rar", "/getupdate/updateexe"}) {
    const RawReply missing = rawRequest(m_port, target);
    EXPECT_EQ(missing.status, 404) << target;
    EXPECT_TRUE(missing.body.empty()) << target;
  }
}

TEST_F(HttpServerTest, RequestsNeverLeaveTheServedFolders) {
  const char* targets[] = {
      "/client/image/../secret.txt",
      "/client/image/../../secret.txt",
      "/client/image/..%2fsecret.txt",
      "/client/image/..%2F..%2Fsecret.txt",
      "/client/image/%2e%2e/secret.txt",
      "/client/image/..%5Csecret.txt",
      "/client/image/\"../secret.txt\"",
      "/client/image/%22..%2F..%2Fsecret.txt%22",
      "/client/image//etc/passwd",
      "/client/image/%2Fetc%2Fpasswd",
      "/client/image/link.txt",
      "/client/music/../secret.txt",
      "/client/music/..%2f..%2fsecret.txt",
      "/client/music/%2Fetc/passwd",
      "/client/music/\"../../secret.txt\"",
      "/getupdate/updateexe/../secret.txt",
      "/getupdate/updateexe/..%2F..%2Fsecret.txt",
      "/getupdate/updateexe/%2Fetc%2Fpasswd",
  };
  // Links that lead out, each way a name can be looked up (exactly, without case, inside a
  // linked folder), in every served folder.
  const fs::path home = m_dir.path() / "home";
  fs::create_directory_symlink(m_dir.path(), home / "Data" / "up");
  fs::create_symlink(m_dir.path() / "secret.txt", home / "Music" / "s.mp3");
  fs::create_symlink(m_dir.path() / "secret.txt", home / "Update" / "Leak.rar");
  const char* linked[] = {"/client/image/up/secret.txt", "/client/image/UP/SECRET.TXT", "/client/image/Link.TXT",
                          "/client/music/s.mp3", "/client/music/S.MP3", "/getupdate/updateexe/Leak.rar",
                          "/getupdate/updateexe/leak.RAR"};
  for (const char* target : targets) {
    const RawReply reply = rawRequest(m_port, target);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
    EXPECT_TRUE(reply.body == kNotFound || (reply.status == 404 && reply.body.empty())) << target;
  }
  for (const char* target : linked) {
    const RawReply reply = rawRequest(m_port, target);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    EXPECT_TRUE(reply.body == kNotFound || (reply.status == 404 && reply.body.empty())) << target;
  }
}

TEST_F(HttpServerTest, LinksInsideTheFolderAreFollowedAndNothingButFilesIsOpened) {
  const fs::path data = m_dir.path() / "home" / "Data";
  fs::create_symlink(data / "goods" / "1.jpg", data / "alias.jpg");
  fs::create_directory_symlink(data / "goods", data / "shop");
  EXPECT_EQ(get("/client/image/alias.jpg"), "JPEGDATA");
  EXPECT_EQ(get("/client/image/ALIAS.JPG"), "JPEGDATA");
  EXPECT_EQ(get("/client/image/Shop/1.jpg"), "JPEGDATA");
  // A pipe is no file: answered at once, without waiting for a writer that never comes (the
  // event thread that opens it serves other connections too).
  ASSERT_EQ(::mkfifo((data / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(get("/client/image/pipe.jpg"), kNotFound);
  EXPECT_EQ(get("/client/image/goods/1.jpg"), "JPEGDATA");
}

TEST_F(HttpServerTest, KeepsConnectionsAliveForManyRequests) {
  const int fd = connectTo(m_port);
  for (int i = 0; i < 12; ++i) {
    const std::string request = "GET /x/callhelp/" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
    const RawReply reply = readReply(fd, false);
    EXPECT_EQ(reply.body, "callhelp:" + std::to_string(i));
    EXPECT_NE(reply.header("connection"), "close") << i;
  }
  ::close(fd);
}

TEST_F(HttpServerTest, LongRequestsAreServedOnlyFromAConsolesAddress) {
  // A cashier's sale of many goods lines comes as JSON in the path, from a console's address; a
  // seat's connection keeps its small memory and refuses (414) what does not fit it.
  const auto status = [&](std::size_t bytes) {
    try {
      const RawReply reply = rawRequest(m_port, "/Client/echo/" + std::string(bytes, 'x'));
      return reply.status == 200 && reply.body == "echo:" + std::string(bytes, 'x') ? 200 : reply.status;
    } catch (const std::exception&) {
      return 0;  // reset before the answer was read (the engine's refusal with the rest unread)
    }
  };
  EXPECT_EQ(status(12000), 200);
  EXPECT_EQ(status(13000), 414);
  m_server->AddLongRequestPeer("127.0.0.1");
  m_server->AddLongRequestPeer("127.0.0.1");  // a second console on the same machine
  EXPECT_EQ(status(300000), 200);
  EXPECT_EQ(status(THttpServerObject::kMaxLongRequestTargetBytes + 1), 414);
  const int pastTheEngine = status(2 * THttpServerObject::kLongRequestMemoryBytes);  // refused by the engine
  EXPECT_TRUE(pastTheEngine == 414 || pastTheEngine == 0) << pastTheEngine;
  m_server->RemoveLongRequestPeer("127.0.0.1");
  EXPECT_EQ(status(300000), 200);
  m_server->RemoveLongRequestPeer("127.0.0.1");
  EXPECT_EQ(status(300000), 414);
  EXPECT_EQ(m_server->OversizeRefusals(), 4u);
}

TEST_F(HttpServerTest, ABlockedCommandDoesNotStallOthers) {
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::atomic<int> waiting{0};
  m_table.SetHandler("slow", [&](const THttpCommand&) {
    std::unique_lock guard(lock);
    ++waiting;
    wake.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
    return std::string("slow done");
  });

  // More blocked connections than a fixed small pool would have threads.
  constexpr int kBlocked = 24;
  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < kBlocked; ++i)
    slow.push_back(std::async(std::launch::async, [this] { return rawRequest(m_port, "/x/slow").body; }));
  ASSERT_TRUE(quorvan::test::waitFor([&] { return waiting.load() == kBlocked; }));

  // The others are answered while every slow command still waits.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("/x/callhelp/" + std::to_string(i)), "callhelp:" + std::to_string(i));
  EXPECT_EQ(get("/client/image/goods/1.jpg"), "JPEGDATA");
  {
    std::lock_guard guard(lock);
    release = true;
  }
  wake.notify_all();
  for (auto& f : slow) EXPECT_EQ(f.get(), "slow done");
}

TEST_F(HttpServerTest, ABurstPastTheConnectionLimitLeavesTheServerServing) {
  // A small limit, and a burst of connections past it that send nothing: the server takes them
  // faster than it can look at any of them.
  constexpr std::size_t kLimit = 8;
  constexpr int kBurst = 40;
  m_server->Stop();
  m_server->SetMaxConnections(kLimit);
  ASSERT_TRUE(m_server->Start());
  m_port = m_server->Port();
  std::vector<int> burst;
  for (int i = 0; i < kBurst; ++i) burst.push_back(connectTo(m_port));

  // Those past the limit are closed at once, the others when idle too long: none stays open.
  const auto closedByServer = [&] {
    int closed = 0;
    for (const int fd : burst) {
      char byte;
      const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      closed += got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    return closed;
  };
  const bool allClosed = quorvan::test::waitFor([&] { return closedByServer() == kBurst; });
  const int closed = closedByServer();
  for (const int fd : burst) ::close(fd);
  if (!allClosed) {
    // A wedged engine never stops: leave it rather than hang the test.
    (void)m_server.release();
    FAIL() << closed << " of " << kBurst << " connections closed by the server";
  }

  // With room again, every new connection is served, and the server stops.
  for (int i = 0; i < 3 * static_cast<int>(kLimit); ++i)
    EXPECT_EQ(get("/x/callhelp/" + std::to_string(i)), "callhelp:" + std::to_string(i));
  m_server->Stop();
  EXPECT_FALSE(m_server->IsActive());
}

TEST_F(HttpServerTest, StartFailsOnABusyPortAndStopIsRepeatable) {
  THttpCommandTable table;
  THttpServerObject second(m_dir.path(), m_dir.path(), table, m_clock, nullptr);
  second.SetBindAddress("127.0.0.1");
  second.SetDefaultPort(m_port);
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(second.IsActive());

  m_server->Stop();
  m_server->Stop();
  EXPECT_FALSE(m_server->IsActive());
  EXPECT_THROW(rawRequest(m_port, "/x/callhelp/1"), std::runtime_error);
  ASSERT_TRUE(m_server->Start());
  EXPECT_EQ(rawRequest(m_server->Port(), "/x/callhelp/1").body, "callhelp:1");
}

}  // namespace
