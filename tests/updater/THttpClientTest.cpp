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
