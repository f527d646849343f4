#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/transport/TStreamFramer.h"

namespace qc = quorvan::common;

namespace {

struct Seen {
  std::vector<std::string> codes;
  std::vector<std::string> packets;
  std::vector<std::string> lost;
};

void feed(qc::TStreamFramer& stream, std::string chunk, Seen& seen) {
  stream.Feed(
      std::move(chunk),
      [&](const std::string& code, const std::string& packet) {
        seen.codes.push_back(code);
        seen.packets.push_back(packet);
      },
      [&](const std::string& data) { seen.lost.push_back(data); });
}

const qc::TPacketFramer& voiceFramer() { return qc::TPacketFramer::ForProgram(qc::TProgramKind::Voice); }

}  // namespace

// Three packets of two sizes, cut into two chunks at every byte: each cut gives the same
// packets in order, nothing lost and no tail left.
TEST(TStreamFramerTest, EverySplitOfAStreamGivesTheSamePackets) {
  const std::string a = qc::TPacketBuilder::HeaderOnly(qc::MSG_VOI_HEARTBEAT, 1);
  const std::string b = qc::TPacketBuilder::HeaderOnly(qc::MSG_VOI_PLAY, 2);
  const std::string c = qc::TPacketBuilder::HeaderOnly(qc::MSG_VOI_HEARTBEAT, 3);
  ASSERT_NE(a.size(), b.size());
  const std::string stream = a + b + c;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    qc::TStreamFramer framer(voiceFramer());
    Seen seen;
    feed(framer, stream.substr(0, cut), seen);
    feed(framer, stream.substr(cut), seen);
    EXPECT_EQ(seen.packets, (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(seen.codes, (std::vector<std::string>{std::to_string(qc::MSG_VOI_HEARTBEAT),
                                                    std::to_string(qc::MSG_VOI_PLAY),
                                                    std::to_string(qc::MSG_VOI_HEARTBEAT)}));
    EXPECT_TRUE(seen.lost.empty());
    EXPECT_FALSE(framer.HasTail());
  }
}

// An unknown code ends the cut: the whole rest is reported lost once, and a tail left at the
// close is reported too.
TEST(TStreamFramerTest, UnknownCodeLosesTheRestAndCloseReportsTheTail) {
  const std::string good = qc::TPacketBuilder::HeaderOnly(qc::MSG_VOI_HEARTBEAT);
  std::string bad = good + good;
  bad[0] = '\x7F';  // not a code this program receives
  qc::TStreamFramer framer(voiceFramer());
  Seen seen;
  feed(framer, good + bad, seen);
  EXPECT_EQ(seen.packets, std::vector<std::string>{good});
  EXPECT_EQ(seen.lost, std::vector<std::string>{bad});
  EXPECT_FALSE(framer.HasTail());

  feed(framer, good.substr(0, 5), seen);
  EXPECT_TRUE(framer.HasTail());
  framer.Close([&](const std::string& data) { seen.lost.push_back(data); });
  EXPECT_EQ(seen.lost.back(), good.substr(0, 5));
  EXPECT_FALSE(framer.HasTail());
}
