// A transfer to a host name, in a network whose name server never answers: a stop ends it at
// once, and its time limits end it in time, not when the lookup gives up (glibc's retries take
// 10 s and more), saying that the lookup timed out. A name that resolves is fetched as before.

#include "common/CurlTransfer.h"
#include "support/PrivateNetwork.h"
#include "support/TestFileServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "updater/THttpClient.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quorvan::test {
namespace {

// The stop promise is 2 s for a whole program; the transfer itself is given half.
constexpr auto kTransferEndBound = std::chrono::milliseconds(1000);
// A transfer's time limit in the rows below, and what a loaded machine may add to it.
constexpr long kLimitMs = 1000;
constexpr auto kLimitMargin = std::chrono::milliseconds(1500);

std::size_t keep(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

class TransferNameLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!network.Enter(why)) GTEST_SKIP() << "no private network: " << why;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  }
  void TearDown() override {
    if (curl) curl_easy_cleanup(curl);
  }

  PrivateNetwork network;
  CURL* curl = nullptr;
  std::string body;
};

TEST_F(TransferNameLookup, AStopDoesNotWaitForTheNameServer) {
  curl_easy_setopt(curl, CURLOPT_URL, (std::string("http://") + PrivateNetwork::kSilentHost + ":8080/list").c_str());
  std::atomic<bool> cancel{false};
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread stopper([&] {
    // Stopped only once the lookup is under way at the name server.
    if (waitFor([&] { return network.questions() >= 1; })) {
      cancelledAt = std::chrono::steady_clock::now();
      cancel = true;
    }
  });
  const CURLcode code = common::PerformTransfer(curl, {}, {&cancel});
  // Taking the handle down must not wait for the lookup either.
  curl_easy_cleanup(curl);
  curl = nullptr;
  const auto endedAt = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(cancel.load()) << "the lookup never reached the name server";
  EXPECT_EQ(code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_TRUE(common::TransferStopped({&cancel}));
  EXPECT_LT(endedAt - cancelledAt, kTransferEndBound)
      << std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - cancelledAt).count() << " ms";
}

// One way of fetching by name with a time limit of kLimitMs: whether it failed, and why in words.
struct LimitCase {
  const char* transfer;
  std::function<bool(CURL* curl, const std::string& url, std::string& why)> failed;
};

const LimitCase kLimitCases[] = {
    {"a transfer with a connect limit",
     [](CURL* curl, const std::string& url, std::string& why) {
       curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
       const CURLcode code = common::PerformTransfer(curl, {.connectMs = kLimitMs});
       why = common::TransferErrorText(code);
       return code == CURLE_OPERATION_TIMEDOUT;
     }},
    {"a transfer with an overall limit",
     [](CURL* curl, const std::string& url, std::string& why) {
       curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
       const CURLcode code = common::PerformTransfer(curl, {.connectMs = 10 * kLimitMs, .totalMs = kLimitMs});
       why = common::TransferErrorText(code);
       return code == CURLE_OPERATION_TIMEDOUT;
     }},
    {"the updater's download, its read limit",
     [](CURL*, const std::string& url, std::string& why) {
       TempDir dir;
       updater::THttpClient client;
       client.setWatchIntervalMs(50);
       client.setReadTimeoutMs(kLimitMs);
       int result = -1;
       client.OnFinish = [&](int r) { result = r; };
       if (!client.Download(url, (dir.path() / "a.rar_Temp").string(), 0) || !waitFor([&] { return result != -1; }))
         return false;
       why = client.lastError();
       return result == updater::THttpClient::kResultFailed;
     }},
};

TEST_F(TransferNameLookup, ATimeLimitCountsTheLookupAndNamesIt) {
  const std::string url = std::string("http://") + PrivateNetwork::kSilentHost + ":8080/a.rar";
  for (const LimitCase& c : kLimitCases) {
    std::string why;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.failed(curl, url, why)) << c.transfer << ": " << why;
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, std::chrono::milliseconds(kLimitMs)) << c.transfer;
    EXPECT_LT(took, std::chrono::milliseconds(kLimitMs) + kLimitMargin)
        << c.transfer << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(why, std::string("name lookup of ") + PrivateNetwork::kSilentHost + " timed out after 1 s") << c.transfer;
  }
}

TEST_F(TransferNameLookup, AKnownNameIsFetchedAndAnUnknownAddressStillFails) {
  TestFileServer server;
  server.setBody("/list", "goods");
  const std::string port = server.base().substr(server.base().rfind(':'));
  curl_easy_setopt(curl, CURLOPT_URL, (std::string("http://") + PrivateNetwork::kKnownHost + port + "/list").c_str());
  EXPECT_EQ(common::PerformTransfer(curl, {}), CURLE_OK);
  EXPECT_EQ(body, "goods");
  // Addresses are not looked up: a closed port is refused at once.
  curl_easy_setopt(curl, CURLOPT_URL, "http://127.0.0.1:1/list");
  EXPECT_EQ(common::PerformTransfer(curl, {}), CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace quorvan::test
