/*
 * These tests exercise the TDllHttp transport and the THttpObject calls built on it against a
 * loopback httplib server that records every request. Each test creates a RecordingServer and
 * points the transport at it, through THttpObject's base URL or SetBaseUrl. It then makes calls
 * and compares seen() with the expected wire form, or uses answer() to change the status and body
 * of later replies. The handler runs on the server's own threads, so the records and the reply
 * settings sit behind one mutex.
 */
#include "common/webapi/THttpObject.h"

#include "common/CipherEnvelope.h"
#include "common/Base64.h"
#include "common/XXTEA.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvan::webapi {
namespace {

// A web service on a free loopback port that records what it received and answers as told.
class RecordingServer {
 public:
  // The trickle lasts 8 × 250 = 2000 ms, but no gap is longer than 250 ms. The read-limit test
  // depends on both numbers with its 1000 ms limit.
  static constexpr std::size_t kTricklePieces = 8;
  static constexpr int kTrickleGapMs = 250;
  struct Seen {
    std::string method;
    std::string target;
    std::string v;  // the form field or query value "v", decoded by the server
    std::string body;
    std::string cookie;
    std::string contentType;
  };

  RecordingServer() {
    // One handler serves both GET and POST. It records the request before any delay. The cancel
    // and stop tests wait for seen() to be non-empty, and that then means the request is already
    // in flight.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.target, req.get_param_value("v"), req.body, req.get_header_value("Cookie"),
                req.get_header_value("Content-Type")};
      int status = 200;
      std::string answer;
      {
        std::lock_guard lock(m_lock);
        m_seen.push_back(seen);
        status = m_status;
        answer = m_answer;
      }
      // The 3 s sleep is longer than the 1000 ms read limit and longer than the cancel and stop
      // tests take to cut the request off.
      if (req.get_param_value("a") == "slow") std::this_thread::sleep_for(std::chrono::seconds(3));
      if (req.get_param_value("a") == "setcookie") res.set_header("Set-Cookie", "PHPSESSID=abc123; Path=/");
      res.status = status;
      res.set_content(answer, "text/plain");
    };
    // Eight pieces a quarter second apart: slow, but never silent for long.
    m_server.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      // The offset passed in is the number of bytes sent so far. Each call writes one byte, so
      // offset counts pieces and the stream ends after the eighth.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= kTricklePieces) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleGapMs));
        sink.write("x", 1);
        return true;
      });
    });
    // "/trickle" is registered before the ".*" catch-all because httplib tries GET handlers in
    // registration order.
    m_server.Get(".*", handler);
    m_server.Post(".*", handler);
    // The server binds a free port first, and listen runs on its own thread. The constructor then
    // spins until the server is running, so the first request cannot reach a port with no listener
    // yet.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  // Stopping and joining closes the port. The failure test relies on this to get a refused
  // connection.
  ~RecordingServer() {
    m_server.stop();
    m_thread.join();
  }
  // The base ends in "?", so callers append "m=...&a=..." directly.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/index.php?"; }
  void answer(int status, std::string body) {
    std::lock_guard lock(m_lock);
    m_status = status;
    m_answer = std::move(body);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_lock);
    return m_seen;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;  // guards the fields below; the server's threads write, the test reads
  std::vector<Seen> m_seen;
  int m_status = 200;
  std::string m_answer = "{\"status\":1}";
};

// This turns the envelope back into plain text, so the checks read as the parameter forms that
// were sent.
std::string opened(const std::string& v) { return common::DecodeParams(v); }

TEST(TDllHttpTest, ParameterFormsTravelInTheEnvelopeUnescaped) {
  RecordingServer server;
  TDllHttp http;
  THttpObject web(server.base(), http);
  std::string reply;
  ASSERT_TRUE(web.GetConfigTime(false, "12", "a,b", true, reply));
  EXPECT_EQ(reply, "{\"status\":1}");
  ASSERT_TRUE(web.NetbarLogin(false, "网吧", "p w=1", "", reply));
  ASSERT_TRUE(web.NetbarLogin(false, "u", "p", "2.0.0.1", reply));
  ASSERT_TRUE(web.GetTsNotice(false, reply));
  TConsoleHandOverInfo handOver;
  handOver.username = "op";
  handOver.password = "pw";
  handOver.netbar_id = "7";
  handOver.bill_money = 12.5;
  ASSERT_TRUE(web.ConsoleHandOver(false, handOver, reply));
  ASSERT_TRUE(web.AddOnLine(false, "{\"n\":\"a b\"}", reply));
  ASSERT_TRUE(web.SendSms(false, reply));

  const auto seen = server.seen();
  // Seven calls give seven requests, recorded in call order.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(opened(seen[0].v), "netbar_id=12,db_name=a,b,update_online=1");
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(seen[0].target.rfind("/index.php?m=ServerIapp&a=getConfigTime&v=", 0), 0u) << seen[0].target;
  // The envelope's Base64 signs travel percent-encoded, upper-case hexadecimal.
  const std::string wire = seen[0].target.substr(seen[0].target.find("v=") + 2);
  // The raw query text equals WireEncode applied to the envelope, and no raw '+', '/' or '='
  // appears in it.
  EXPECT_EQ(wire, TDllHttp::WireEncode(common::EncodeParams("netbar_id=12,db_name=a,b,update_online=1")));
  EXPECT_EQ(wire.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(opened(seen[1].v), "username=网吧,password=p w=1");
  EXPECT_EQ(opened(seen[2].v), "username=u,password=p,version=2.0.0.1");
  // GetTsNotice sends an empty v.
  EXPECT_EQ(seen[3].target, "/index.php?m=ServerIapp&a=getTsNotice&v=");
  // A bill_money of 12.5 goes out as "12.50", and unset money fields go out as "0.00". bill_user
  // repeats the username.
  EXPECT_EQ(opened(seen[4].v),
            "username=op,password=pw,netbar_id=7,market_ip=,type=2,bill_code=,bill_user=op,bill_nextRelief=0,"
            "goods_list=,bill_memo=,bill_money=12.50,bill_balanceMoney=0.00,bill_turnMoney=0.00,"
            "bill_remainingMoney=0.00,bill_realityMoney=0.00,bill_errorMoney=0.00,bill_begindate=,other_money=0.00,"
            "sw_money=0.00,card_money=0.00,callinfo=");
  // AddOnLine posts v as a form field. Its target keeps the trailing '&' and carries no v.
  EXPECT_EQ(seen[5].method, "POST");
  EXPECT_EQ(seen[5].target, "/index.php?m=ServerIapp&a=addOnLine&");
  EXPECT_EQ(seen[5].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(opened(seen[5].v), "{\"n\":\"a b\"}");
  // SendSms sends no v at all and has no trailing '&'.
  EXPECT_EQ(seen[6].target, "/index.php?m=ServerIapp&a=sendSms");
}

TEST(TDllHttpTest, FailuresLeaveTheReplyAsItWas) {
  RecordingServer server;
  TDllHttp http;
  // With a 1000-byte cap, the 5000-byte reply below fails even though its status is 200.
  http.SetMaxReplyBytes(1000);
  THttpObject web(server.base(), http);
  std::string reply = "before";
  server.answer(500, "oops");
  EXPECT_FALSE(web.GetServerTime(false, reply));
  EXPECT_EQ(reply, "before");
  EXPECT_EQ(TDllHttp::LastError(), "HTTP status 500");
  server.answer(200, std::string(5000, 'x'));
  EXPECT_FALSE(web.GetServerTime(false, reply));
  EXPECT_EQ(reply, "before");
  // Nothing listens on the server's port once it is gone.
  {
    // The other server is destroyed at the end of this block, so the base URL points at a closed
    // port.
    RecordingServer other;
    http.SetBaseUrl(other.base());
  }
  EXPECT_FALSE(web.GetServerTime(false, reply));
  EXPECT_EQ(reply, "before");
}

TEST(TDllHttpTest, TheReadLimitCutsSilenceNotASlowTransfer) {
  RecordingServer server;
  TDllHttp http;
  const std::string root = server.base().substr(0, server.base().find("/index.php"));
  constexpr int kLimitMs = 1000;  // the trickle takes twice that in all
  std::string reply;
  // The last argument limits silence, not total time. The 2000 ms trickle passes because no gap
  // exceeds 250 ms.
  ASSERT_TRUE(http.GetUrl(root + "/trickle", reply, kLimitMs)) << TDllHttp::LastError();
  EXPECT_EQ(reply, std::string(RecordingServer::kTricklePieces, 'x'));
  reply = "before";
  // The 3 s silence exceeds 1000 ms, so the call fails, names the limit and leaves reply
  // untouched.
  EXPECT_FALSE(http.GetUrl(root + "/index.php?m=ServerIapp&a=slow", reply, kLimitMs));
  EXPECT_EQ(TDllHttp::LastError(), "no data for 1000 ms");
  EXPECT_EQ(reply, "before");
}

TEST(TDllHttpTest, DecodedRepliesAndEmptyDecodingFails) {
  RecordingServer server;
  TDllHttp http;
  THttpObject web(server.base(), http);
  const std::string inner = common::Base64Encode("{\"status\":1}");
  // The reply is built as Base64(XXTEA(Base64(json), phrase)). GetNotice with decoding on must
  // undo all three layers to return the json.
  server.answer(200, common::Base64Encode(common::XXTEAEncryptString(inner, common::kDefaultEnvelopePhrase)));
  std::string reply;
  ASSERT_TRUE(web.GetNotice(true, reply));
  EXPECT_EQ(reply, "{\"status\":1}");
  server.answer(200, "not an envelope");
  // A body that does not decode makes the call fail.
  EXPECT_FALSE(web.GetNotice(true, reply));
}

TEST(TDllHttpTest, CookieOfOneRequestGoesWithTheNextOnAnotherThread) {
  RecordingServer server;
  TDllHttp http;
  std::string reply;
  http.SetBaseUrl(server.base());
  // Each request runs on its own joined thread. The cookie set by the first request can only reach
  // the second through the shared http object.
  std::thread([&] { ASSERT_TRUE(http.GetWithParams("m=ServerIapp&a=setcookie&", {}, reply)); }).join();
  std::thread([&] { ASSERT_TRUE(http.GetWithParams("m=ServerIapp&a=getNotice&", {}, reply)); }).join();
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].cookie, "");
  EXPECT_EQ(seen[1].cookie, "PHPSESSID=abc123");
}

TEST(TDllHttpTest, ACancelFlagEndsTheThreadsRequestInFlight) {
  RecordingServer server;
  TDllHttp http;
  http.SetBaseUrl(server.base());
  std::atomic<bool> cancel{false};
  bool ok = true;
  std::string reply;
  std::thread worker([&] {
    // The flag is installed on the worker thread, the one whose request it should end.
    TDllHttp::SetThreadCancelFlag(&cancel);
    ok = http.GetWithParams("m=ServerIapp&a=slow&", {}, reply);
  });
  while (server.seen().empty()) std::this_thread::yield();
  cancel = true;
  worker.join();
  EXPECT_FALSE(ok);  // the server would have answered after 3 s
}

// The transport's stop ends a request under way on any thread, and every later one fails at once.
TEST(TDllHttpTest, StopEndsRequestsUnderWayAndRefusesLaterOnes) {
  RecordingServer server;
  TDllHttp http;
  http.SetBaseUrl(server.base());
  bool ok = true;
  std::string error;
  std::string reply;
  std::thread worker([&] {
    ok = http.GetWithParams("m=ServerIapp&a=slow&", {}, reply);
    error = TDllHttp::LastError();
  });
  while (server.seen().empty()) std::this_thread::yield();
  // Stop is called from the main thread while the worker's request is still pending.
  http.Stop();
  worker.join();
  EXPECT_FALSE(ok);  // the server would have answered after 3 s
  EXPECT_EQ(error, "cut short: stopping");
  EXPECT_FALSE(http.GetWithParams("m=ServerIapp&a=getNotice&", {}, reply));
  EXPECT_EQ(TDllHttp::LastError(), "cut short: stopping");
  // The request after Stop never reaches the server.
  EXPECT_EQ(server.seen().size(), 1u);
}

}  // namespace
}  // namespace quorvan::webapi
