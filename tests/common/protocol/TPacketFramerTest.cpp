/*
 * Checks how each program kind frames its incoming byte stream: which message codes its framer
 * accepts, what packet length it expects for each, and how it cuts whole packets off the front of
 * a buffer. Expected code sets are written as hex lists and ranges filtered through
 * TMessageCodeTable, and every framed length must equal the table length. CutOnePacket writes its
 * outputs only when a whole packet is present, and Probe classifies the same input as Incomplete,
 * Complete or Unframeable. The builder tests cover header-only packets, the three-notice handshake
 * answer and the length of a built packet.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"

namespace qc = quorvan::common;
using qc::FrameState;
using qc::TPacketFramer;
using qc::TProgramKind;

namespace {

// Codes in the hex range that the table does not know are skipped, so gaps in the numbering stay
// out of the expected sets.
std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to) {
  // Hex ranges of the code lists; only codes that exist in the system count.
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = from; c <= to; ++c) {
    if (qc::TMessageCodeTable::Find(c)) out.push_back(c);
  }
  return out;
}

std::set<std::uint32_t> Join(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::set<std::uint32_t> out;
  for (const auto& p : parts) out.insert(p.begin(), p.end());
  return out;
}

// Expected framing for one program: the exact set of codes it accepts and the value
// MaxPacketLength must return. For Console that value is 1225, the table length of
// MSG_CON_CALL_NEW, a code in its set.
struct ProgramRow {
  TProgramKind kind;
  std::set<std::uint32_t> codes;
  std::size_t maxLength;
};

// 0x99999 appears for CoreService, Voice and BillingInterface, but not for Console or SeatClient.
std::vector<ProgramRow> ProgramRows() {
  return {
      {TProgramKind::CoreService,
       Join({{0x20000, 0x20200, 0x20202, 0x20206, 0x20210, 0x20233, 0x20235, 0x20240, 0x20241, 0x20245,
              0x20300, 0x20301, 0x20307, 0x20309},
             Range(0x20313, 0x20316),
             {0x20319, 0x20326, 0x20329, 0x20402, 0x20403, 0x20408, 0x20411, 0x20602, 0x20604, 0x20606,
              0x20609, 0x20612, 0x20614, 0x20616, 0x20618, 0x20620, 0x20622, 0x99999}}),
       2056},
      {TProgramKind::Console,
       Join({Range(0x20303, 0x20306), {0x20308, 0x20310, 0x20312, 0x20317}, Range(0x20320, 0x20325),
             {0x20327, 0x20328}, Range(0x20330, 0x20347)}),
       1225},
      {TProgramKind::SeatClient,
       Join({Range(0x20211, 0x20213), {0x20216}, Range(0x20219, 0x20221), Range(0x20223, 0x20225),
             Range(0x20227, 0x20232), {0x20234}, Range(0x20236, 0x20239), {0x20242, 0x20244, 0x20246}}),
       679},
      {TProgramKind::Voice,
       Join({{0x20400, 0x20401}, Range(0x20404, 0x20407), {0x20409, 0x20410, 0x99999}}),
       1876},
      {TProgramKind::BillingInterface,
       Join({{0x20600, 0x20601, 0x20603, 0x20605, 0x20607, 0x20608, 0x20610, 0x20613, 0x20615, 0x20617,
              0x20619, 0x20621, 0x99999}}),
       125},
  };
}

// The header carries only the code and is followed by length - 8 filler bytes, so length must be
// at least 8, the header size.
std::string Packet(std::uint32_t code, std::size_t length, char fill = 'x') {
  qc::TPacketHeaderRec h;
  h.code = static_cast<std::int32_t>(code);
  return h.Encode() + std::string(length - 8, fill);
}

}  // namespace

// For every code in the table, a program's framer must know it exactly when it is in the expected
// set, and report its table length in that case and 0 otherwise.
TEST(TPacketFramer, EachProgramFramesExactlyItsCodesWithTableLengths) {
  for (const ProgramRow& row : ProgramRows()) {
    const TPacketFramer& framer = TPacketFramer::ForProgram(row.kind);
    const auto codes = framer.Codes();
    EXPECT_EQ(std::set<std::uint32_t>(codes.begin(), codes.end()), row.codes)
        << "program " << static_cast<int>(row.kind);
    EXPECT_EQ(framer.MaxPacketLength(), row.maxLength);
    for (const qc::TMessageCodeInfo& info : qc::TMessageCodeTable::All()) {
      const bool framed = row.codes.count(info.code) != 0;
      EXPECT_EQ(framer.Knows(info.code), framed) << info.name;
      EXPECT_EQ(framer.LengthOf(info.code), framed ? info.length : 0u) << info.name;
    }
  }
}

// Codes that seats send are absent from the seat framer, so it must report them as unknown.
TEST(TPacketFramer, SeatClientDoesNotFrameWhatSeatsSend) {
  const TPacketFramer& seat = TPacketFramer::ForProgram(TProgramKind::SeatClient);
  for (std::uint32_t code : {qc::MSG_CLT_HANDSHAKE, qc::MSG_CLT_HARDWARE_INFO, qc::MSG_CLT_LUCK_ONLINE,
                             qc::MSG_CLT_LUCK_MATCH, qc::MSG_CLT_QUEST_TIME}) {
    EXPECT_FALSE(seat.Knows(code)) << code;
  }
  // The online-members answer has no receiver anywhere.
  for (const ProgramRow& row : ProgramRows()) {
    EXPECT_FALSE(TPacketFramer::ForProgram(row.kind).Knows(qc::MSG_BIL_ONLINE_MEMBERS_CHUNK));
  }
}

// Unknown codes give an empty name and length 0. Every row has a unique name and a length of at
// least the 8-byte header.
TEST(TMessageCodeTable, NamesAndLengthsOfSampleCodes) {
  EXPECT_EQ(qc::TMessageCodeTable::NameOf(0x20303), "MSG_CON_CALL_NEW");
  EXPECT_EQ(qc::TMessageCodeTable::LengthOf(qc::MSG_CON_CALL_NEW), 1225u);
  EXPECT_EQ(qc::TMessageCodeTable::NameOf(0x99999), "MSG_DISCOVER");
  EXPECT_EQ(qc::TMessageCodeTable::LengthOf(0x20201), 0u);
  EXPECT_EQ(qc::TMessageCodeTable::NameOf(0x12345), "");
  std::set<std::string_view> names;
  for (const auto& row : qc::TMessageCodeTable::All()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.length, 8u);
  }
}

// One input fed to both CutOnePacket and Probe, with the expected outcome; packetLength is read
// only when cut is true.
struct CutCase {
  const char* what;
  TProgramKind kind;
  std::string data;
  bool cut;
  FrameState state;
  std::size_t packetLength;  // when cut
};

// CutOnePacket and Probe must agree. A known code with fewer bytes than its table length is
// Incomplete, and so is empty input. An unknown or foreign first code is Unframeable however much
// data follows, and that includes four 0xFF bytes read as code -1.
TEST(TPacketFramer, CutOnePacketAndProbe) {
  const std::string broadcast = Packet(qc::MSG_CON_BROADCAST_PLAY, 211, 'a');
  const std::string heartbeat = Packet(qc::MSG_CON_HEARTBEAT, 8);
  // CoreService frames 0x20210 but SeatClient does not, so the seat framer rejects this input on
  // its first header, even though the second packet's 0x20211 is one of its own codes.
  const std::string unknownFirst = Packet(0x20210, 39) + Packet(0x20211, 213);
  const std::vector<CutCase> cases = {
      {"empty", TProgramKind::CoreService, "", false, FrameState::Incomplete, 0},
      {"seven bytes", TProgramKind::CoreService, heartbeat.substr(0, 7), false, FrameState::Incomplete, 0},
      {"unknown code", TProgramKind::CoreService, Packet(0x12345, 16), false, FrameState::Unframeable, 0},
      {"code of another program", TProgramKind::SeatClient, unknownFirst, false, FrameState::Unframeable, 0},
      {"known code, short", TProgramKind::CoreService, broadcast.substr(0, 100), false, FrameState::Incomplete, 0},
      {"header only of a long code", TProgramKind::CoreService, broadcast.substr(0, 8), false,
       FrameState::Incomplete, 0},
      {"exact", TProgramKind::CoreService, broadcast, true, FrameState::Complete, 211},
      {"header-only packet", TProgramKind::CoreService, heartbeat, true, FrameState::Complete, 8},
      {"one and a part", TProgramKind::CoreService, broadcast + broadcast.substr(0, 100), true,
       FrameState::Complete, 211},
      {"heartbeat then broadcast", TProgramKind::CoreService, heartbeat + broadcast, true, FrameState::Complete, 8},
      {"negative code", TProgramKind::Console, std::string("\xff\xff\xff\xff", 4) + std::string(20, '\0'), false,
       FrameState::Unframeable, 0},
  };
  for (const CutCase& c : cases) {
    const TPacketFramer& framer = TPacketFramer::ForProgram(c.kind);
    // Sentinel values show that a refused cut writes none of the three outputs.
    std::string packet = "p", rest = "r", code = "c";
    EXPECT_EQ(framer.CutOnePacket(c.data, packet, rest, code), c.cut) << c.what;
    EXPECT_EQ(framer.Probe(c.data), c.state) << c.what;
    if (c.cut) {
      EXPECT_EQ(packet, c.data.substr(0, c.packetLength)) << c.what;
      EXPECT_EQ(rest, c.data.substr(c.packetLength)) << c.what;
      // The code output is the header code written as decimal text.
      EXPECT_EQ(code, std::to_string(qc::TPacketHeaderRec::CodeOf(c.data))) << c.what;
    } else {
      EXPECT_EQ(packet, "p") << c.what;
      EXPECT_EQ(rest, "r") << c.what;
      EXPECT_EQ(code, "c") << c.what;
    }
  }
}

// Feeding rest back in peels off packets in order and stops at the first partial one, leaving its
// bytes untouched.
TEST(TPacketFramer, RepeatedCutsSplitAReadAndLeaveTheUncutTail) {
  const TPacketFramer& core = TPacketFramer::ForProgram(TProgramKind::CoreService);
  const std::string tail = Packet(qc::MSG_CON_BROADCAST_PLAY, 211).substr(0, 100);
  std::string data = Packet(qc::MSG_CON_HEARTBEAT, 8) + Packet(qc::MSG_CON_BROADCAST_PLAY, 211) +
                     Packet(qc::MSG_CON_SET_VOLUMES, 12) + tail;
  std::vector<std::string> codes;
  std::string packet, rest, code;
  while (!data.empty() && core.CutOnePacket(data, packet, rest, code)) {
    codes.push_back(code);
    data = rest;  // the rest may be passed back as the next input
  }
  // These are the decimal forms of 0x20300, 0x20309 and 0x20326, the heartbeat, broadcast-play and
  // set-volumes codes.
  EXPECT_EQ(codes, (std::vector<std::string>{"131840", "131849", "131878"}));
  EXPECT_EQ(data, tail);
  EXPECT_EQ(core.Probe(data), FrameState::Incomplete);
}

// Only an unsigned decimal that fits 32 bits parses. Empty text, letters, a sign, a leading space
// and overflow all give 0; 629145 is 0x99999.
TEST(TPacketFramer, CodeFromText) {
  const std::vector<std::pair<std::string, std::uint32_t>> rows = {
      {"131840", 0x20300}, {"629145", qc::MSG_DISCOVER}, {"", 0}, {"12a", 0}, {"-5", 0}, {" 1", 0},
      {"99999999999", 0}};
  for (const auto& [text, code] : rows) EXPECT_EQ(TPacketFramer::CodeFromText(text), code) << text;
}

// Passing the input string itself as rest must still leave exactly the bytes after the first
// packet.
TEST(TPacketFramer, CutWhenOutputAliasesInput) {
  const TPacketFramer& core = TPacketFramer::ForProgram(TProgramKind::CoreService);
  std::string buffer = Packet(qc::MSG_CON_HEARTBEAT, 8) + Packet(qc::MSG_CON_SET_VOLUMES, 12, 'v');
  std::string packet, code;
  ASSERT_TRUE(core.CutOnePacket(buffer, packet, buffer, code));
  EXPECT_EQ(packet.size(), 8u);
  EXPECT_EQ(buffer, Packet(qc::MSG_CON_SET_VOLUMES, 12, 'v'));
}

TEST(TPacketBuilder, HeadersHandshakeAnswerAndDiscovery) {
  const std::string probe = qc::TPacketBuilder::HeaderOnly(qc::MSG_DISCOVER, 19991);
  // The expected eight bytes are compared whole, and the next two checks read the code and the
  // parameter back out of the same bytes.
  EXPECT_EQ(probe, std::string("\x99\x99\x09\x00\x17\x4e\x00\x00", 8));
  EXPECT_EQ(qc::TPacketHeaderRec::CodeOf(probe), qc::MSG_DISCOVER);
  EXPECT_EQ(qc::TPacketHeaderRec::ParamOf(probe), 19991);

  qc::TPacketHeaderRec h;
  // Seven bytes are too few for a header, so Decode refuses them.
  EXPECT_FALSE(h.Decode(probe.substr(0, 7)));
  ASSERT_TRUE(h.Decode(qc::TPacketBuilder::HeaderOnly(qc::MSG_CON_PROTECT_VIEW, -5)));
  EXPECT_EQ(h.param, -5);

  // A code that carries a body gets a zeroed one of its table length, also in debug builds.
  const std::string ack = qc::TPacketBuilder::HeaderOnly(qc::MSG_CLT_HANDSHAKE, 3);
  EXPECT_EQ(ack.size(), qc::TMessageCodeTable::LengthOf(qc::MSG_CLT_HANDSHAKE));
  EXPECT_EQ(ack.substr(8), std::string(ack.size() - 8, '\0'));
  EXPECT_EQ(qc::TPacketHeaderRec::ParamOf(ack), 3);

  // The handshake answer is three header-only notices that the seat cuts one by one.
  std::string answer = qc::TPacketBuilder::HandshakeAnswer();
  // Three 8-byte headers.
  ASSERT_EQ(answer.size(), 24u);
  const TPacketFramer& seat = TPacketFramer::ForProgram(TProgramKind::SeatClient);
  std::vector<std::uint32_t> codes;
  std::string packet, code;
  // The answer buffer doubles as the rest output, so each cut shrinks it until it is empty.
  while (!answer.empty() && seat.CutOnePacket(answer, packet, answer, code)) {
    codes.push_back(qc::TPacketHeaderRec::CodeOf(packet));
    EXPECT_EQ(qc::TPacketHeaderRec::ParamOf(packet), 0);
  }
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{qc::MSG_CLT_GOODS_CHANGED, qc::MSG_CLT_MOVIES_CHANGED,
                                               qc::MSG_CLT_MUSIC_CHANGED}));
  EXPECT_EQ(qc::kDiscoverAnswer.size(), 12u);
}

// MSG_CON_VOLUMES carries a 4-byte body, so Make gives 8 + 4 = 12 bytes, and BodyOf returns that
// body unchanged.
TEST(TPacketBuilder, MakeGivesTheTableLength) {
  const std::string body(4, '\x05');
  const std::string packet = qc::TPacketBuilder::Make(qc::MSG_CON_VOLUMES, body);
  ASSERT_EQ(packet.size(), 12u);
  EXPECT_EQ(qc::TPacketBuilder::BodyOf(packet), body);
}
