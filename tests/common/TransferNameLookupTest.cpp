// A transfer to a host name, in a network whose name server never answers: a stop ends it at
// once, not when the lookup gives up (glibc's retries take 10 s and more). A name that resolves
// is fetched as before.

#include "common/CurlTransfer.h"
#include "support/PrivateNetwork.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quorvan::test {
namespace {

// The stop promise is 2 s for a whole program; the transfer itself is given half.
constexpr auto kTransferEndBound = std::chrono::milliseconds(1000);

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
  const CURLcode code = common::PerformTransfer(curl, {&cancel});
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

TEST_F(TransferNameLookup, AKnownNameIsFetchedAndAnUnknownAddressStillFails) {
  TestFileServer server;
  server.setBody("/list", "goods");
  const std::string port = server.base().substr(server.base().rfind(':'));
  curl_easy_setopt(curl, CURLOPT_URL, (std::string("http://") + PrivateNetwork::kKnownHost + port + "/list").c_str());
  EXPECT_EQ(common::PerformTransfer(curl), CURLE_OK);
  EXPECT_EQ(body, "goods");
  // Addresses are not looked up: a closed port is refused at once.
  curl_easy_setopt(curl, CURLOPT_URL, "http://127.0.0.1:1/list");
  EXPECT_EQ(common::PerformTransfer(curl), CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace quorvan::test
