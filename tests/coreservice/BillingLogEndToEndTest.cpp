// The core's log under what a billing peer sends, with the real QuorvanServer logged in at the
// stand-in web service: answers the core cannot pass on to a seat, at full speed, write a few
// counted lines of each kind, and peer text never starts a line of its own.

#include "ActivityCoreRig.h"

#include "common/protocol/TPacketBuilder.h"
#include "support/LogReader.h"

#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::core {
namespace {

using common::TPacketBuilder;

class BillingLog : public test::ActivityCoreRig {
 protected:
  std::uintmax_t logBytes() const {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "Log"))
      if (entry.is_regular_file()) bytes += entry.file_size();
    return bytes;
  }
};

// Member answers whose seat cannot be sent to (no address, or one with a line break and a forged
// line number), both kinds in turn as fast as the core reads them: the card answer and, the cafe
// being logged in, the seat member answer of kind 1. Each kind writes at most five lines a second,
// their counts tell every answer once the flood is over, and no line starts with the forged
// number. Before, each answer wrote a line, the address raw: 6.9 MB of log in 15 s.
TEST_F(BillingLog, AnswersThatCannotBeSentWriteAFewCountedLinesAndNoForgedOne) {
  constexpr int kFloodMs = 5000;
  constexpr std::size_t kLinesPerSecond = 5;
  constexpr std::uintmax_t kGrowthBound = 256 * 1024;  // some 60 lines of ~150 bytes are expected
  const std::string forged = "0000000099 FAKE LINE";
  const struct {
    std::uint32_t code;
    const char* prefix;
  } kinds[] = {{common::MSG_BIL_CARD_REPLY, "card binding answer could not be sent: "},
               {common::MSG_BIL_SEAT_MEMBER_REPLY, "automatic log-in could not be sent: "}};
  const std::vector<std::string> addresses = {"", "x\r\n" + forged};

  startCore();
  // The automatic log-in needs the cafe's number from the web service's log-in.
  ASSERT_TRUE(test::waitFor([&] { return test::logContains(dir.path(), "logged in as cafe 1001"); })) << core.output();
  std::string batch;
  int perBatch = 0;
  for (int n = 0; n < 200; ++n) {
    for (const auto& kind : kinds) {
      common::TPubwinMemberRec rec;
      rec.tag = "VPC" + std::to_string(n);
      rec.queryName = "PC1";
      rec.seatAddress = addresses[static_cast<std::size_t>(n) % addresses.size()];
      rec.cardNumber = "K" + std::to_string(n);
      rec.kind = 1;
      batch += TPacketBuilder::MakeRec(kind.code, rec);
    }
    ++perBatch;
  }
  const std::uintmax_t before = logBytes();
  QElapsedTimer flood;
  flood.start();
  std::uint64_t each = 0;  // answers of each kind sent
  while (flood.elapsed() < kFloodMs) {
    ASSERT_TRUE(billing.Send(batch)) << core.output();
    each += static_cast<std::uint64_t>(perBatch);
  }
  const auto spanSeconds = static_cast<std::size_t>(flood.elapsed() / 1000 + 1);

  for (const auto& kind : kinds) {
    const auto counted = test::waitForAllCounted(dir.path(), kind.prefix, each);
    EXPECT_TRUE(counted.AllTold() && counted.lastInAll == each) << kind.prefix << counted.Describe();
    EXPECT_LE(counted.shown, kLinesPerSecond * (spanSeconds + 2)) << kind.prefix << counted.Describe();
  }
  EXPECT_TRUE(test::logContains(dir.path(), "seat address \"x\\x0D\\x0A" + forged + "\""));
  std::size_t forgedLines = 0;
  for (const auto& line : test::readLogLines(dir.path())) forgedLines += line.rfind(forged, 0) == 0;
  EXPECT_EQ(forgedLines, 0u) << "lines that start with the peer's forged line number";
  const std::uintmax_t grown = logBytes() - before;
  std::printf("%llu answers of each kind in %zu s: the log grew %ju bytes\n", static_cast<unsigned long long>(each),
              spanSeconds, grown);
  EXPECT_LE(grown, kGrowthBound);
  EXPECT_TRUE(core.isRunning());
}

}  // namespace
}  // namespace quorvan::core
