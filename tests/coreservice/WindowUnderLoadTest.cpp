// Many seats at once against the core service's window in this process, so that a thread
// checker sees the HTTP connection threads, the transport workers and the main thread side by
// side: calls and songs over HTTP while consoles change volumes and the voice program reports,
// and a shutdown with requests still in flight.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/TFrm_VexoServer.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;
using test::FakeConsole;
using test::FakeVoice;

constexpr int kWaitMs = test::kChildWaitMs;
constexpr int kSeats = 8;
constexpr int kRounds = 6;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string seatKey(int seat) { return "K" + std::to_string(seat); }
std::string seatName(int seat) { return "PC" + std::to_string(10 + seat); }

// A call's answer as the seat may get it: admitted, another announcement pending, or the
// seconds to wait; never a failure or no answer.
bool isCallAnswer(const std::string& answer) {
  if (answer == "0" || answer == "-2") return true;
  int seconds = 0;
  const auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), seconds);
  return ec == std::errc() && end == answer.data() + answer.size() && seconds > 0;
}

std::string get(int port, const std::string& target) {
  try {
    return test::rawRequest(port, target).body;
  } catch (const std::exception& e) {
    return std::string("<no answer: ") + e.what() + ">";
  }
}

class WindowUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.writeIni(dir.path(), {{"AutoMusic", "IsAutoMusic", "0"}});
    TFrm_VexoServer::Options options;
    options.programFolder = dir.path();
    options.linkSettings.recvTickMs = 5;
    options.linkSettings.sendTickMs = 5;
    options.callCheckMs = 10;
    options.musicPlayCheckMs = 10;
    window = std::make_unique<TFrm_VexoServer>(options);
    ASSERT_TRUE(window->Create()) << window->startError();
    ASSERT_TRUE(test::waitFor([&] { return window->isVoiceLinked(); }, kWaitMs));
  }

  void TearDown() override {
    if (window) window->Destroy();
    EXPECT_TRUE(voice.received().violations().empty())
        << "the voice program could not frame: " << voice.received().violations().front();
  }

  test::TempDir dir;
  FakeVoice voice;
  test::CoreServicePorts ports;
  std::unique_ptr<TFrm_VexoServer> window;
};

TEST_F(WindowUnderLoad, ConcurrentSeatsWhileConsolesAndTheVoiceProgramTalk) {
  FakeConsole first;
  FakeConsole second;
  for (FakeConsole* console : {&first, &second}) {
    ASSERT_TRUE(console->connect(static_cast<std::uint16_t>(ports.console)));
    ASSERT_TRUE(test::waitFor([&] { return console->received().countOf(common::MSG_CON_AUTO_MUSIC) == 1; }, kWaitMs));
  }

  struct Answer {
    int kind;  // 0: song request
    std::string text;
  };
  std::mutex answersLock;  // guards answers; the seat threads append, the test reads after joining
  std::vector<Answer> answers;
  std::atomic<int> seatsDone{0};
  std::vector<std::thread> seats;
  const int httpPort = ports.http;
  for (int seat = 0; seat < kSeats; ++seat) {
    seats.emplace_back([&, seat] {
      for (int round = 0; round < kRounds; ++round) {
        Answer answer;
        if (round % 3 == 2) {
          const std::string song = "s" + std::to_string(seat) + "_" + std::to_string(round);
          answer.kind = 0;
          answer.text = get(httpPort, "/Client/CallMusic/" + seatName(seat) + "//127.0.0.1/" + song +
                                          "/singer/180/%22http:%2F%2Fsongs%2F" + song + ".mp3%22");
        } else {
          answer.kind = round % 3 == 0 ? 1 : 4;
          answer.text = get(httpPort, "/Client/CallHelp/" + seatKey(seat) + "/" + seatName(seat) + "/" +
                                          std::to_string(answer.kind) + (answer.kind == 4 ? "/1/%22hi%22" : ""));
        }
        std::lock_guard lock(answersLock);
        answers.push_back(std::move(answer));
      }
      ++seatsDone;
    });
  }

  // Meanwhile the main thread serves the window, a console turns the volumes and the voice
  // program plays everything it gets to its end.
  std::uint8_t level = 10;
  const bool served = test::waitFor(
      [&] {
        common::TVolumeSetRec volumes;
        volumes.callVolume = volumes.broadcastVolume = volumes.musicVolume = level;
        level = static_cast<std::uint8_t>(level % 90 + 1);
        first.send(TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, volumes));
        while (const auto play = voice.takeNext()) voice.reportDone(play->id);
        return seatsDone.load() == kSeats;
      },
      4 * kWaitMs);
  for (auto& seat : seats) seat.join();
  ASSERT_TRUE(served);

  std::size_t admitted = 0;
  std::size_t announced = 0;
  for (const Answer& answer : answers) {
    if (answer.kind == 0) {
      EXPECT_TRUE(startsWith(answer.text, "0,")) << answer.text;
      continue;
    }
    EXPECT_TRUE(isCallAnswer(answer.text)) << answer.kind << ": " << answer.text;
    if (answer.kind == 4) {
      EXPECT_EQ(answer.text, "0");  // a typed message knows no intervals
    }
    if (answer.text == "0") {
      ++admitted;
      if (answer.kind == 1) ++announced;
    }
  }
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kSeats * kRounds));
  EXPECT_GE(announced, 1u);

  // Every admitted call reaches both consoles, and every announced one the voice program.
  for (FakeConsole* console : {&first, &second}) {
    EXPECT_TRUE(test::waitFor([&] { return console->received().countOf(common::MSG_CON_CALL_NEW) == admitted; }, kWaitMs))
        << console->received().countOf(common::MSG_CON_CALL_NEW) << " of " << admitted;
    EXPECT_TRUE(console->received().violations().empty())
        << "a console could not frame: " << console->received().violations().front();
  }
  const auto spokenCalls = [&] {
    std::size_t count = 0;
    for (const auto& play : voice.plays()) count += startsWith(play.id, "CHT") ? 1 : 0;
    return count;
  };
  EXPECT_TRUE(test::waitFor([&] { return spokenCalls() == announced; }, kWaitMs))
      << spokenCalls() << " of " << announced;
  first.disconnect();
  second.disconnect();
}

// The window stops while seats keep asking: requests in flight are answered or refused, and
// nothing they touch is freed under them.
TEST_F(WindowUnderLoad, ShutdownWithRequestsInFlight) {
  FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> seats;
  const int httpPort = ports.http;
  for (int seat = 0; seat < kSeats; ++seat) {
    seats.emplace_back([&, seat] {
      for (int round = 0; !stop; ++round) {
        const std::string target =
            round % 2 == 0 ? "/Client/CallHelp/" + seatKey(seat) + "/" + seatName(seat) + "/4/1/%22hi%22"
                           : "/Client/CallMusic/" + seatName(seat) + "//127.0.0.1/s" + std::to_string(round) +
                                 "/singer/180/%22http:%2F%2Fsongs%2Fs.mp3%22";
        try {
          const std::string body = test::rawRequest(httpPort, target).body;
          if (body == "0" || startsWith(body, "0,")) ++answered;
        } catch (const std::exception&) {
          // Refused once the server has stopped.
        }
      }
    });
  }
  const bool busy = test::waitFor([&] { return answered.load() >= 2 * kSeats; }, 4 * kWaitMs);
  window->Destroy();
  stop = true;
  for (auto& seat : seats) seat.join();
  EXPECT_TRUE(busy) << answered.load();
  EXPECT_THROW(test::rawRequest(httpPort, "/Client/GetServerTime"), std::exception);
  EXPECT_TRUE(console.received().violations().empty());
}

}  // namespace
}  // namespace quorvan::core
