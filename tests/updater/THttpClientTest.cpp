#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"
#include "updater/THttpClient.h"

using quorvan::test::readFile;
using quorvan::test::TempDir;
using quorvan::test::TestFileServer;
using quorvan::test::waitFor;
using quorvan::updater::THttpClient;

TEST(THttpClient, BufferSizeIsClamped) {
  EXPECT_EQ(THttpClient::ClampBuffer(0), 32768);
  EXPECT_EQ(THttpClient::ClampBuffer(1000), 32768);
  EXPECT_EQ(THttpClient::ClampBuffer(102400), 102400);
  EXPECT_EQ(THttpClient::ClampBuffer(5000000), 1048576);
}

TEST(THttpClient, DownloadsOneFileAtATimeAndReportsTheEnd) {
  TestFileServer server;
  TempDir dir;
  const std::string body(300000, 'z');
  server.setBody("/a.rar", body);
  THttpClient client;
  client.setWatchIntervalMs(50);
  int result = -1;
  client.OnFinish = [&](int r) { result = r; };
  ASSERT_TRUE(client.Download(server.base() + "/a.rar", (dir.path() / "a.rar_Temp").string(), 0));
  EXPECT_FALSE(client.Download(server.base() + "/b.rar", (dir.path() / "b").string(), 0));
  EXPECT_EQ(client.receiveBuffer(), 32768);
  ASSERT_TRUE(waitFor([&] { return result != -1; }));
  EXPECT_EQ(result, THttpClient::kResultComplete);
  EXPECT_EQ(readFile(dir.path() / "a.rar_Temp"), body);
  EXPECT_FALSE(client.busy());

  // Not found, and a server that stops sending: both fail.
  result = -1;
  ASSERT_TRUE(client.Download(server.base() + "/missing.rar", (dir.path() / "m").string(), 0));
  ASSERT_TRUE(waitFor([&] { return result != -1; }));
  EXPECT_EQ(result, THttpClient::kResultFailed);

  server.setStalling("/stall.rar", "partial", 4000);
  client.setReadTimeoutMs(1000);
  result = -1;
  ASSERT_TRUE(client.Download(server.base() + "/stall.rar", (dir.path() / "s").string(), 0));
  ASSERT_TRUE(waitFor([&] { return result != -1; }));
  EXPECT_EQ(result, THttpClient::kResultFailed);
}

// A server that never finishes meets the overall limit; an endless or oversized body meets the
// size limit, with a declared length or without one, and the file stays at the limit.
TEST(THttpClient, OverallAndSizeLimitsEndTheTransfer) {
  TestFileServer server;
  TempDir dir;
  server.setTrickling("/trickle.rar", 50);
  server.setEndless("/endless.rar");
  server.setBody("/big.rar", std::string(3 << 20, 'b'));
  constexpr std::int64_t kMaxBytes = 1 << 20;
  THttpClient client;
  client.setWatchIntervalMs(50);
  client.setLimits(kMaxBytes, 1500);
  for (const char* name : {"/trickle.rar", "/endless.rar", "/big.rar"}) {
    int result = -1;
    client.OnFinish = [&](int r) { result = r; };
    const auto file = dir.path() / "f";
    ASSERT_TRUE(client.Download(server.base() + name, file.string(), 0)) << name;
    ASSERT_TRUE(waitFor([&] { return result != -1; })) << name;
    EXPECT_EQ(result, THttpClient::kResultFailed) << name;
    EXPECT_FALSE(client.lastError().empty()) << name;
    if (std::string(name) == "/trickle.rar") {
      EXPECT_EQ(client.lastError(), "not complete within the overall limit of 1500 ms");
    }
    EXPECT_LE(std::filesystem::file_size(file), static_cast<std::uintmax_t>(kMaxBytes)) << name;
  }
}

// A server that sends part of the file and then goes quiet is given up on at the read limit,
// counted from the last byte, and the reason names that limit, not the overall one.
TEST(THttpClient, AStallAfterSomeDataEndsAtTheReadLimit) {
  TestFileServer server;
  TempDir dir;
  server.setStalling("/stall.rar", std::string(100000, 'p'), 6000);
  THttpClient client;
  client.setWatchIntervalMs(50);
  client.setReadTimeoutMs(1000);
  client.setLimits(0, 60000);
  int result = -1;
  client.OnFinish = [&](int r) { result = r; };
  ASSERT_TRUE(client.Download(server.base() + "/stall.rar", (dir.path() / "s").string(), 0));
  ASSERT_TRUE(waitFor([&] { return result != -1; }));
  EXPECT_EQ(result, THttpClient::kResultFailed);
  EXPECT_EQ(client.lastError(), "no data for 1 s (read limit)");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "s"), 100000u);
}
