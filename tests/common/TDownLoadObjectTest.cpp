#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/TDownLoadObject.h"
#include "common/UPublic.h"
#include "support/LogReader.h"
#include "support/SilentPeer.h"
#include "support/FreePort.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

namespace qc = quorvan::common;
using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::TestFileServer;
using quorvan::test::waitFor;
using quorvan::test::writeFile;

namespace {

qc::TDownLoadOptions fast(qc::TDownLoadOptions o = qc::TDownLoadOptions::Core()) {
  o.tickMs = 5;
  return o;
}

// The lines a queue logs, from its worker and from the adding thread.
struct Lines {
  std::function<void(int, std::string_view, std::string_view)> fn() {
    return [this](int, std::string_view, std::string_view text) {
      std::lock_guard<std::mutex> guard(lock);
      lines.emplace_back(text);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
  std::size_t countHolding(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : taken()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// Queues the entries and waits until the worker has handled n of them (retries included).
void runAll(qc::TDownLoadObject& queue, std::uint64_t n) {
  ASSERT_TRUE(waitFor([&] { return queue.Handled() >= n && queue.Pending() == 0; }));
}

}  // namespace

TEST(TDownLoadObject, EncodeUrlEscapesPathBytesAndFormEncodesTheQuery) {
  EXPECT_EQ(qc::TDownLoadObject::EncodeUrl("http://h:1/a b#c%d*e+f<g>h.jpg"),
            "http://h:1/a%20b%23c%25d%2Ae%2Bf%3Cg%3Eh.jpg");
  EXPECT_EQ(qc::TDownLoadObject::EncodeUrl("http://h/图片/x.png"), "http://h/%E5%9B%BE%E7%89%87/x.png");
  EXPECT_EQ(qc::TDownLoadObject::EncodeUrl("http://h/x.png?a=b c&d=e/f"), "http://h/x.png?a=b+c&d=e%2Ff");
}

TEST(TDownLoadObject, FetchesOnlyWhatIsNotCurrent) {
  TestFileServer server;
  TempDir home;
  server.setBody("/pic/new.jpg", "new picture");
  server.setBody("/pic/same.jpg", "12345");
  server.setBody("/pic/stale.jpg", "longer than before");
  server.setBody("/pic/empty.jpg", "server copy");
  server.setBodyWithoutLength("/pic/nolength.jpg", "body");
  server.setBody("/%E5%9B%BE.jpg", "chinese");
  const auto folder = home.path() / "Data" / "smallImages";
  std::filesystem::create_directories(folder);
  writeFile(folder / "same.jpg", "abcde");
  writeFile(folder / "stale.jpg", "short");
  writeFile(folder / "empty.jpg", "");

  qc::TDownLoadObject queue(home.path(), fast());
  for (const char* name : {"new.jpg", "same.jpg", "stale.jpg", "empty.jpg", "nolength.jpg"})
    queue.AddDownLoad("Data\\smallImages", server.base() + "/pic/" + name);
  queue.AddDownLoad("Data\\smallImages", server.base() + "/图.jpg");
  queue.AddDownLoad("Data\\smallImages", server.base() + "/pic/");  // no file name
  runAll(queue, 7);

  EXPECT_EQ(readFile(folder / "new.jpg"), "new picture");
  EXPECT_EQ(readFile(folder / "same.jpg"), "abcde");  // same size: only asked for headers
  EXPECT_EQ(server.count("HEAD /pic/same.jpg"), 1);
  EXPECT_EQ(server.count("GET /pic/same.jpg"), 0);
  EXPECT_EQ(readFile(folder / "stale.jpg"), "longer than before");
  EXPECT_EQ(readFile(folder / "empty.jpg"), "");  // size 0 is never replaced
  EXPECT_EQ(server.count("HEAD /pic/nolength.jpg"), 1);
  EXPECT_EQ(server.count("GET /pic/nolength.jpg"), 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "nolength.jpg"));
  EXPECT_EQ(readFile(folder / "图.jpg"), "chinese");
  EXPECT_EQ(server.count("GET /%E5%9B%BE.jpg"), 1);
  EXPECT_EQ(server.count("HEAD /pic/"), 0);  // dropped without a request
}

TEST(TDownLoadObject, RefusesNamesThatAreNotPlain) {
  TestFileServer server;
  TempDir home;
  const auto inside = home.path() / "inside";
  std::filesystem::create_directory(inside);
  server.setBody("/a/..%5Cescape.txt", "x");
  server.setBody("/a/..", "x");
  qc::TDownLoadObject queue(inside, fast());
  queue.AddDownLoad("Data", server.base() + "/a/..\\escape.txt");
  queue.AddDownLoad("Data", server.base() + "/a/..");
  queue.AddDownLoad("../outside", server.base() + "/a/x.txt");
  runAll(queue, 3);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "outside"));
  EXPECT_FALSE(std::filesystem::exists(inside / "escape.txt"));
}

TEST(TDownLoadObject, VoiceVariantRetriesTwiceAndLogsEachFailure) {
  TestFileServer server;
  TempDir home;
  std::mutex lock;
  std::vector<std::string> lines;
  auto options = fast(qc::TDownLoadOptions::Voice(false));
  options.log = [&](int level, std::string_view source, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(std::to_string(level) + " " + std::string(source) + " " + std::string(text));
  };
  server.setBody("/v/%CD%BC.wav", "gbk name");
  qc::TDownLoadObject queue(home.path(), options);
  queue.AddDownLoad("Voice", server.base() + "/v/missing.wav");
  queue.AddDownLoad("Voice", server.base() + "/v/图.wav");  // sent as GBK bytes without DownLoadIsUtf8
  runAll(queue, 4);
  EXPECT_EQ(readFile(home.path() / "Voice" / "图.wav"), "gbk name");
  EXPECT_EQ(server.count("HEAD /v/missing.wav"), 3);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1 TDownLoadThread.Execute 下载失败：" + server.base() + "/v/missing.wav");
}

// A stop cuts short a picture download from a server that went quiet: the download is neither
// waited for nor counted as a failure of the address; the log says it was abandoned.
TEST(TDownLoadObject, StopCutsShortADownloadUnderWay) {
  TestFileServer server;
  TempDir home;
  server.setStalling("/p/stall.jpg", "part", 6000);  // well past the stop
  std::mutex lock;
  std::vector<std::string> lines;
  auto options = fast(qc::TDownLoadOptions::Voice(true));  // the variant that logs failures
  options.log = [&](int, std::string_view, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(text);
  };
  {
    qc::TDownLoadObject queue(home.path(), options);
    queue.AddDownLoad("Voice", server.base() + "/p/stall.jpg");
    ASSERT_TRUE(waitFor([&] { return server.count("GET /p/stall.jpg") == 1; }));
    queue.Stop();
  }
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(lines, std::vector<std::string>{"download abandoned at the stop: " + server.base() + "/p/stall.jpg"});
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Voice" / "stall.jpg"));
}

// A file past its folder's bound is refused with a log line and nothing of it is left, whether
// its size was announced or it only ran past the bound; the queue goes on with the next. A
// picture of one byte past the picture bound is refused where an activity picture of that size
// is taken; the voice variant holds its own bound and does not retry a refused file. A file that
// grew past the bound between the HEAD and the GET is refused with the size the GET announced.
TEST(TDownLoadObject, RefusesAFilePastItsBoundAndGoesOnWithTheNext) {
  TestFileServer server;
  TempDir home;
  const std::string big(static_cast<std::size_t>(qc::kPictureMaxBytes) + 1, 'p');
  server.setBody("/big.jpg", big);
  server.setEndless("/growing.jpg", 100);  // a small size announced, no end sent
  server.setEndless("/growing.wav", 100);
  server.setBody("/small.jpg", "ok");
  constexpr std::size_t kGrownBytes = 200u << 20;
  server.setGrown("/grown.wav", 1000, kGrownBytes);
  std::mutex lock;
  std::vector<std::string> lines;
  const auto capture = [&](int, std::string_view, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(text);
  };
  const std::string picture = "refused download larger than " + std::to_string(qc::kPictureMaxBytes) + " bytes";
  const std::string voice = "refused download larger than " + std::to_string(qc::kVoiceFileMaxBytes) + " bytes";
  const auto small = home.path() / "Data" / "smallImages";
  const auto active = home.path() / "Data" / "activeImages";
  {
    auto options = fast();
    options.log = capture;
    qc::TDownLoadObject queue(home.path(), options);
    queue.AddDownLoad("Data\\smallImages", server.base() + "/big.jpg");
    queue.AddDownLoad("Data\\smallImages", server.base() + "/growing.jpg");
    queue.AddDownLoad("Data\\activeImages", server.base() + "/big.jpg");
    queue.AddDownLoad("Data\\smallImages", server.base() + "/small.jpg");
    runAll(queue, 4);
  }
  {
    auto options = fast(qc::TDownLoadOptions::Voice(true));
    options.log = capture;
    qc::TDownLoadObject queue(home.path(), options);
    queue.AddDownLoad("Voice", server.base() + "/growing.wav");
    queue.AddDownLoad("Voice", server.base() + "/grown.wav");
    runAll(queue, 2);
  }
  EXPECT_FALSE(std::filesystem::exists(small / "big.jpg"));
  EXPECT_EQ(server.count("GET /big.jpg"), 1);  // the activity picture's only
  EXPECT_EQ(std::filesystem::file_size(active / "big.jpg"), big.size());
  EXPECT_EQ(readFile(small / "small.jpg"), "ok");
  for (const auto& gone : {small / "growing.jpg", small / "growing.jpg.part", home.path() / "Voice" / "growing.wav",
                           home.path() / "Voice" / "growing.wav.part", home.path() / "Voice" / "grown.wav",
                           home.path() / "Voice" / "grown.wav.part"})
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_EQ(server.count("GET /growing.wav"), 1);
  EXPECT_EQ(server.count("GET /grown.wav"), 1);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], picture + " (" + std::to_string(big.size()) + " bytes announced): " + server.base() + "/big.jpg");
  EXPECT_EQ(lines[1], picture + " (the body ran past it): " + server.base() + "/growing.jpg");
  EXPECT_EQ(lines[2], voice + " (the body ran past it): " + server.base() + "/growing.wav");
  EXPECT_EQ(lines[3], voice + " (" + std::to_string(kGrownBytes) + " bytes announced): " + server.base() + "/grown.wav");
}

// The core's two picture queues asked for one picture at once, one of the transfers cut: they
// never write one part file together, so the picture that came whole is kept, whichever was cut.
TEST(TDownLoadObject, TwoQueuesFetchingOnePictureKeepTheWholeOne) {
  using Take = TestFileServer::Take;
  struct Case {
    const char* name;
    std::vector<Take> takes;  // the first queue's GET, then the second's
  };
  const Case cases[] = {
      {"first-whole", {{4, 2000, true}, {4, 0, false}}},
      {"first-cut", {{4, 1500, false}, {4, 1500, true}}},
  };
  std::string body;
  for (int i = 0; i < 5000; ++i) body += std::to_string(i) + ",";
  TestFileServer server;
  TempDir home;
  const auto folder = home.path() / "Data" / "smallImages";
  for (const Case& c : cases) {
    const std::string url = server.base() + "/p/" + c.name + ".jpg";
    server.setTakes("/p/" + std::string(c.name) + ".jpg", body, c.takes);
    qc::TDownLoadObject first(home.path(), fast());
    qc::TDownLoadObject second(home.path(), fast());
    first.AddDownLoad("Data\\smallImages", url);
    ASSERT_TRUE(waitFor([&] { return server.count("GET /p/" + std::string(c.name) + ".jpg") == 1; })) << c.name;
    second.AddDownLoad("Data\\smallImages", url);
    runAll(first, 1);
    runAll(second, 1);
    const std::string kept = readFile(folder / (std::string(c.name) + ".jpg"));
    EXPECT_TRUE(kept == body) << c.name << ": " << kept.size() << " of " << body.size() << " bytes kept";
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().extension(), ".jpg") << entry.path();  // no part file left
}

// Past its bound of entries, or of servers named, an entry waits for room, in order, and is
// fetched once room comes (an entry ends, or one set aside for a server that did not answer
// gives way); past as many waiting it is dropped with a counted line. One already
// held is not queued again (into another folder it is); the worker's own retries go on while the
// queue is full.
TEST(TDownLoadObject, HoldsABoundedQueueWithEachEntryOnce) {
  TestFileServer server;
  TestFileServer other;
  other.setBody("/b.wav", "b");
  server.setBody("/m9.wav", "m9");
  TempDir home;
  Lines log;
  auto options = qc::TDownLoadOptions::Voice(true);  // three attempts each
  options.tickMs = 20;
  options.maxQueued = 3;
  options.maxServers = 2;
  options.silentHoldMs = 50;
  options.log = log.fn();
  const std::string third = "http://127.0.0.1:" + std::to_string(quorvan::test::freePort()) + "/c.wav";  // refuses
  {
    qc::TDownLoadObject queue(home.path(), options);
    queue.AddDownLoad("Vo=ice", server.base() + "/m0.wav");  // would come back as another entry
    EXPECT_EQ(queue.Pending(), 0u);
    for (const char* name : {"/m0.wav", "/m1.wav"}) queue.AddDownLoad("Voice", server.base() + name);
    queue.AddDownLoad("Voice", server.base() + "/m0.wav");  // held already
    queue.AddDownLoad("Voice", other.base() + "/b.wav");
    queue.AddDownLoad("Voice", third);  // a third server: waits
    queue.AddDownLoad("Other", server.base() + "/m0.wav");
    queue.AddDownLoad("Voice", server.base() + "/m9.wav");
    queue.AddDownLoad("Voice", server.base() + "/m8.wav");  // past as many waiting
    queue.AddDownLoad("Voice", server.base() + "/m7.wav");
    EXPECT_EQ(queue.Pending(), 6u);
    runAll(queue, 3 + 3 + 1 + 1 + 1 + 3 + 1);
  }
  EXPECT_EQ(server.count("HEAD /m0.wav"), 6);  // three tries in each folder
  EXPECT_EQ(server.count("HEAD /m1.wav"), 3);
  EXPECT_EQ(readFile(home.path() / "Voice" / "m9.wav"), "m9");
  EXPECT_EQ(server.count("HEAD /m8.wav") + server.count("HEAD /m7.wav"), 0);
  EXPECT_EQ(readFile(home.path() / "Voice" / "b.wav"), "b");
  const auto lines = log.taken();
  const auto counted = quorvan::test::countedLines(lines, "download queue full, dropped: ");
  EXPECT_TRUE(counted.AllTold() && counted.lastInAll == 2) << counted.Describe();
  EXPECT_EQ(counted.shown, 1u);
  // The third server's entry, set aside after its first try, gave way to the next waiting.
  EXPECT_EQ(log.countHolding("download queue full, set aside for a server that did not answer, gave way: Voice " + third), 1u);
  EXPECT_EQ(log.countHolding("下载失败："), 10u);  // three each for m0 in both folders and m1, one for the third
}

// A server that takes connections and never answers costs a time-out per try, not one per
// entry at once: its other entries are set aside meanwhile and the queue goes on with other
// servers; after each hold the oldest of them tries it again, with one line per hold, and each
// entry has had its own tries before it ends.
TEST(TDownLoadObject, ASilentServerCostsATimeOutPerHoldAndEachEntryHasItsTries) {
  quorvan::test::SilentPeer silent;
  ASSERT_TRUE(silent.Listen());
  TestFileServer server;
  server.setBody("/ok.wav", "ok");
  TempDir home;
  Lines log;
  auto options = fast(qc::TDownLoadOptions::Voice(true));
  options.readTimeoutMs = 1000;
  options.silentHoldMs = 300;
  options.maxUnanswered = 2;
  options.log = log.fn();
  constexpr int kEntries = 3;
  qc::TDownLoadObject queue(home.path(), options);
  const std::string set = "http://127.0.0.1:" + std::to_string(silent.port()) + "/set/";
  for (int i = 0; i < kEntries; ++i) queue.AddDownLoad("Silent", set + std::to_string(i) + ".wav");
  queue.AddDownLoad("Voice", server.base() + "/ok.wav");
  // Served after the first time-out, not after one per entry.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(home.path() / "Voice" / "ok.wav"); }));
  EXPECT_LE(silent.connections(), 2);
  ASSERT_TRUE(waitFor([&] { return queue.Pending() == 0; }, 60000));
  // The last entry's lines are written just after it leaves the count.
  EXPECT_TRUE(waitFor([&] { return log.countHolding("given up after 2 tries without an answer") == kEntries; }));
  EXPECT_EQ(silent.connections(), kEntries * 2);
  const std::string server_ = "127.0.0.1:" + std::to_string(silent.port());
  EXPECT_EQ(log.countHolding("server " + server_ + " did not answer ("), static_cast<std::size_t>(kEntries * 2));
  EXPECT_EQ(log.countHolding("server " + server_ + " did not answer (1 tries in a row): 3 downloads from it wait 300 ms"), 1u);
  EXPECT_EQ(log.countHolding("given up after 2 tries without an answer"), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(log.countHolding("下载失败："), static_cast<std::size_t>(kEntries * 2));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Silent")) << "a folder made for no answer";
}

// The core's goods pictures from a server whose first answer comes late (7 s, past the 5 s
// time-out): the request unanswered, or the answer's body stalled. Every picture arrives, the
// late one after the hold with a second try of its own; with a server that answers at once,
// each is asked for once.
TEST(TDownLoadObject, AServerThatAnswersItsFirstRequestLateLosesNoPicture) {
  enum class Late { None, Request, Body };
  const struct {
    const char* name;
    Late late;
  } rows[] = {{"answers at once", Late::None}, {"first request held", Late::Request}, {"first body stalls", Late::Body}};
  constexpr int kGoods = 20;
  constexpr int kLateMs = 7000;
  for (const auto& row : rows) {
    TestFileServer server;
    TempDir home;
    Lines log;
    for (int i = 0; i < kGoods; ++i)
      for (const char* size : {"small", "big"})
        server.setBody("/" + std::string(size) + "Images/" + std::to_string(i) + ".jpg", size + std::to_string(i));
    if (row.late == Late::Request) server.holdFirstRequest(kLateMs);
    // Headers at once, then no body byte for 7 s: a byte sent first could keep the client's
    // speed over its floor past the time-out.
    if (row.late == Late::Body) server.setTakes("/smallImages/0.jpg", "small0", {{0, kLateMs, true}});
    auto options = fast();
    options.silentHoldMs = 1000;
    options.log = log.fn();
    qc::TDownLoadObject queue(home.path(), options);
    for (int i = 0; i < kGoods; ++i) {
      queue.AddDownLoad("Data\\smallImages", server.base() + "/smallImages/" + std::to_string(i) + ".jpg");
      queue.AddDownLoad("Data\\bigImages", server.base() + "/bigImages/" + std::to_string(i) + ".jpg");
    }
    ASSERT_TRUE(waitFor([&] { return queue.Pending() == 0; }, 60000)) << row.name;
    for (int i = 0; i < kGoods; ++i)
      for (const char* size : {"small", "big"})
        EXPECT_EQ(readFile(home.path() / "Data" / (std::string(size) + "Images") / (std::to_string(i) + ".jpg")),
                  size + std::to_string(i))
            << row.name << " " << size << i;
    const bool late = row.late != Late::None;
    EXPECT_EQ(server.count("HEAD /smallImages/0.jpg"), late ? 2 : 1) << row.name;
    EXPECT_EQ(server.count("GET /smallImages/0.jpg"), row.late == Late::Body ? 2 : 1) << row.name;
    EXPECT_EQ(server.count("HEAD /bigImages/19.jpg"), 1) << row.name;
    EXPECT_EQ(log.countHolding(" did not answer (1 tries in a row): 40 downloads from it wait 1 s"), late ? 1u : 0u)
        << row.name;
  }
}

// Never-answering servers fill the queue, or its table of servers; a list queued after them
// waits for room and is fetched once each of them has failed once, whatever their holds: their
// set-aside entries give way to it.
TEST(TDownLoadObject, AListAfterAFloodOfSilentServersIsFetchedOnceEachFailedOnce) {
  const struct {
    const char* name;
    std::size_t maxQueued;
    std::size_t maxServers;
    int entriesEach;
  } rows[] = {{"queue full", 6, 64, 2}, {"server table full", 8192, 3, 1}};
  constexpr int kFlood = 3;
  constexpr int kList = 5;
  constexpr int kOnceFailedBoundMs = 60000;
  for (const auto& row : rows) {
    std::vector<std::unique_ptr<quorvan::test::SilentPeer>> flood;
    TestFileServer server;
    TempDir home;
    Lines log;
    for (int i = 0; i < kList; ++i) server.setBody("/l" + std::to_string(i) + ".wav", "list" + std::to_string(i));
    auto options = fast(qc::TDownLoadOptions::Voice(true));
    options.readTimeoutMs = 1000;
    options.silentHoldMs = 600000;  // no hold ends within the test
    options.maxQueued = row.maxQueued;
    options.maxServers = row.maxServers;
    options.log = log.fn();
    qc::TDownLoadObject queue(home.path(), options);
    for (int s = 0; s < kFlood; ++s) {
      flood.push_back(std::make_unique<quorvan::test::SilentPeer>());
      ASSERT_TRUE(flood.back()->Listen());
      for (int e = 0; e < row.entriesEach; ++e)
        queue.AddDownLoad("Voice", "http://127.0.0.1:" + std::to_string(flood.back()->port()) + "/f" + std::to_string(e) + ".wav");
    }
    for (int i = 0; i < kList; ++i) queue.AddDownLoad("Voice", server.base() + "/l" + std::to_string(i) + ".wav");
    EXPECT_EQ(queue.Pending(), static_cast<std::size_t>(kFlood * row.entriesEach + kList)) << row.name;  // none dropped
    ASSERT_TRUE(waitFor([&] {
      return std::all_of(flood.begin(), flood.end(), [](const auto& peer) { return peer->connections() >= 1; });
    })) << row.name;
    const auto fetched = [&] {
      for (int i = 0; i < kList; ++i)
        if (readFile(home.path() / "Voice" / ("l" + std::to_string(i) + ".wav")) != "list" + std::to_string(i)) return false;
      return true;
    };
    EXPECT_TRUE(waitFor(fetched, kOnceFailedBoundMs)) << row.name;
    for (const auto& peer : flood) EXPECT_EQ(peer->connections(), 1) << row.name;
    EXPECT_EQ(log.countHolding("download queue full, dropped: "), 0u) << row.name;
    EXPECT_GE(log.countHolding("download queue full, set aside for a server that did not answer, gave way: "), 1u)
        << row.name;
  }
}

TEST(TDownLoadObject, PlainNames) {
  for (const char* good : {"a.jpg", "图.png", "..a", "a b"}) EXPECT_TRUE(qc::IsPlainName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\tb", "\x7f"}) EXPECT_FALSE(qc::IsPlainName(bad)) << bad;
}
