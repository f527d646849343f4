/*
 * Checks the fixed-size packet bodies byte by byte against hand-built expectations, and checks
 * that each message code's table length equals the 8-byte header plus its body. A Samples object
 * gives every record kind distinct field values. Tests encode them, compare slices at known
 * offsets, and decode them back through ExpectRoundTrip. Text fields are given in UTF-8 and
 * expected on the wire in GBK, cut only on whole characters, as a length-prefixed string, as a run
 * of 255-byte pieces, or as a zero-padded char array. Later tests drive TPacketBuilder to wrap
 * records in packets and TPubwinChunkJoin to reassemble chunked billing answers, including pieces
 * cut inside a character.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkJoin.h"
#include "common/protocol/TextPieces.h"

namespace qc = quorvan::common;

namespace {

// Expected wire bytes, written out independently of the writer.
std::string LE32(std::int32_t v) {
  // Casting to unsigned first gives a negative value its two's-complement bytes, taken lowest
  // first: LE32(-1) is four 0xFF bytes, and LE32(-7) is 0xF9 followed by three 0xFF bytes.
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
          static_cast<char>((u >> 24) & 0xFF)};
}
// Same little-endian layout on two bytes, used for the 16-bit call count.
std::string LE16(std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}
// One raw byte, used for length prefixes, one-byte flags and volume levels.
std::string B(unsigned v) { return std::string(1, static_cast<char>(v)); }
// A ShortString of ASCII text as it must appear on the wire (length byte + text).
std::string SS(const std::string& ascii) { return B(static_cast<unsigned>(ascii.size())) + ascii; }

// Each UTF-8 constant has a GBK twin holding the same text. Records take UTF-8 in memory, and the
// GBK twins are the bytes the writer must emit, two per character, so each length prefix counts
// GBK bytes.
const std::string kZhang = "\xe5\xbc\xa0";          // 张 in UTF-8
const std::string kZhangGbk = "\xd5\xc5";            // 张 in GBK
const std::string kWangGuan = "\xe7\xbd\x91\xe7\xae\xa1";  // 网管
const std::string kWangGuanGbk = "\xcd\xf8\xb9\xdc";

// Builds the long texts for the length and piece limits; n of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One filled record of every kind, each field a distinct value.
struct Samples {
  // Four one-byte levels, expected at body offsets 0 to 3 in the order given.
  qc::TVolumeSetRec volumes{11, 22, 33, 44};
  qc::TUpdateNoticeRec update{"2.4.1.0", 10000, "getupdate/updateexe/", "Console_2.4.1.0.rar"};
  qc::TCallReplyRec reply{1700000001, kWangGuan + " ok"};
  // The 300-byte login text is longer than one 255-byte piece, so it must come out as a 255-byte
  // piece and a 45-byte piece starting at offset 159.
  qc::TAutoLoginRec autoLogin{"C0001", "HK-77", 0, 1, 1, 0, Repeat("x", 300)};
  qc::TSeatNoticeRec notice{-1, "notice " + kZhang};
  qc::TCallInfoRec call{"{GUID-1}", "KEY-9", 4, 3, "two cokes " + kZhang, "PC-017", "192.168.0.17", 1700000002, 1,
                        "DESK-2"};
  qc::TSongRowRec song{"CMT123", 1700000003, "PC-018", "192.168.0.18", "Song " + kZhang, "Singer", 245, "CMT122"};
  qc::TBroadcastRowRec broadcastRow{77, "Theme", "v1\\a.mp3", "VoiceName", "bg-9", "BgName"};
  qc::TBroadcastPlayRec broadcastPlay{80, "v1\\a.mp3", "bg.mp3"};
  qc::TVoicePlayRec voicePlay{"CHT0001", 4, 1, 0, 70, 30, "CMC0001", "3,\"a.wav|b.wav\",,2000"};
  qc::TVoiceIdRec voiceId{"CMT0002", 2};
  qc::TPubwinQueryRec pubwinQuery{"VPC0001", "PC-019", "192.168.0.19"};
  qc::TPubwinMemberRec member{"VPC0002", "PC-020", "192.168.0.20", "C0002", "secret", "Name " + kZhang, "HK-88", 1234, 1, -1};
  qc::TPubwinListQueryRec listQuery{"TAG-1", 20240101, -7};
  // The piece is given already in GBK, and the expected wire bytes are those same bytes, so this
  // record carries its piece without conversion.
  qc::TPubwinChunkRec chunk{"TAG-2", 3, 1, "{\"a\":" + kWangGuanGbk + "}"};
  qc::TDrawWinnerRec winner{5, 1700000004, 2, "Prize", "PC-021", "C0003", 1};
  qc::TDrawLevelRec level{3, 12};
  qc::TLuckUserRec luck{3, "R-1", "CERT-1", 66};
  qc::TSongStateRec songState{101, 202, 1};
  qc::TGotoUrlRec gotoUrl{"2.5.0.0", 1700000005, "http://example.invalid/"};
  qc::TAutoMusicRec autoMusic{1, 1};
  qc::TVoiceIdleRec idle{90, 0};
  qc::TVoiceDownloadRec download{1, "VoiceA", "http://h/voice/"};
  qc::TVoiceTtsRec tts{"VCT01", "hello " + kZhang};
  qc::THandshakeRec handshake{"PC-022"};
  qc::TCallStateRec callState{"KEY-10"};
  qc::TJsonTextRec json{"{\"pcname\":\"PC-023\",\"status\":3}"};
  // 1019 ASCII bytes plus one two-byte GBK character make 1021 bytes. The character falls where
  // the fourth 255-byte piece would end, so it has to move whole into the fifth, leaving the sixth
  // empty.
  qc::THardwareInfoRec hardware{Repeat("h", 1019) + kZhang};
  qc::TTwoPieceTextRec twoPieces{Repeat("s", 300)};
  qc::TFourPieceTextRec fourPieces{Repeat(kZhang, 400)};
  // A non-zero fill makes a round trip that lost or zeroed the reserved bytes show up.
  qc::TReservedRec<46> reserved{std::string(46, '\x5a')};
};

// Every record has a fixed body size kSize. Encoding must produce exactly that many bytes, and
// decoding must accept them and give back an equal record.
template <typename Rec>
void ExpectRoundTrip(const Rec& rec, const char* name) {
  const std::string body = rec.Encode();
  EXPECT_EQ(body.size(), Rec::kSize) << name;
  Rec back;
  ASSERT_TRUE(back.Decode(body)) << name;
  EXPECT_EQ(back, rec) << name;
  // A body of the wrong length is refused and leaves the record as it was.
  for (const std::string& wrong : {body.substr(0, body.size() - 1), body + '\0', std::string()}) {
    // Decoding into a copy proves that a refused Decode writes no field. One byte short, one extra
    // zero byte, and an empty body must all leave the copy equal to rec.
    Rec untouched = rec;
    EXPECT_FALSE(untouched.Decode(wrong)) << name << " length " << wrong.size();
    EXPECT_EQ(untouched, rec) << name;
  }
}

}  // namespace

// Maps every code in the message table to the size of the body its record encodes, so a change to
// a record layout or to the table length shows up as a mismatch. Default-constructed records
// suffice because the encoded size is always kSize, whatever the content.
TEST(PacketBodies, EveryCodeLengthIsHeaderPlusItsBody) {
  const std::size_t none = 0;
  const std::map<std::uint32_t, std::size_t> bodies = {
      // Header-only codes.
      {qc::MSG_BASE, none}, {qc::MSG_CLT_DRAW_START, none}, {qc::MSG_CLT_GOODS_CHANGED, none},
      {qc::MSG_CLT_MOVIES_CHANGED, none}, {qc::MSG_CLT_MUSIC_CHANGED, none}, {qc::MSG_CLT_RESERVED_229, none},
      {qc::MSG_CLT_ACTIVITY_CHANGED, none}, {qc::MSG_CLT_WEB_URL_CHANGED, none}, {qc::MSG_CLT_PROTECT_MARK, none},
      {qc::MSG_CLT_DRAW_COUNT, none}, {qc::MSG_CLT_IMAGES_CHANGED, none}, {qc::MSG_CON_HEARTBEAT, none},
      {qc::MSG_CON_RESERVED_322, none}, {qc::MSG_CON_DRAW_END, none}, {qc::MSG_CON_DRAW_REFRESH, none},
      {qc::MSG_CON_TIME_CHANGED, none}, {qc::MSG_CON_PROTECT_VIEW, none}, {qc::MSG_CON_PC_POLL_SWITCH, none},
      {qc::MSG_CON_DRAW_BILLING_ERROR, none}, {qc::MSG_VOI_HEARTBEAT, none}, {qc::MSG_BIL_HEARTBEAT, none},
      {qc::MSG_BIL_LINK_STATE, none}, {qc::MSG_DISCOVER, none},
      // Reserved bodies.
      {qc::MSG_CLT_RESERVED_200, qc::TReservedRec<46>().Encode().size()},
      {qc::MSG_CLT_RESERVED_202, qc::TReservedRec<144>().Encode().size()},
      {qc::MSG_CLT_RESERVED_206, qc::TReservedRec<8>().Encode().size()},
      {qc::MSG_CLT_RESERVED_228, qc::TReservedRec<516>().Encode().size()},
      {qc::MSG_CON_RESERVED_301, qc::TReservedRec<8>().Encode().size()},
      {qc::MSG_CON_RESERVED_307, qc::TReservedRec<9>().Encode().size()},
      {qc::MSG_CON_RESERVED_313, qc::TReservedRec<114>().Encode().size()},
      {qc::MSG_CON_RESERVED_314, qc::TReservedRec<1850>().Encode().size()},
      {qc::MSG_CON_RESERVED_315, qc::TReservedRec<8>().Encode().size()},
      {qc::MSG_CON_RESERVED_316, qc::TReservedRec<1971>().Encode().size()},
      // Seat channel.
      {qc::MSG_CLT_HANDSHAKE, qc::THandshakeRec().Encode().size()},
      {qc::MSG_CLT_CALL_REPLY, qc::TCallReplyRec().Encode().size()},
      {qc::MSG_CLT_GOODS_REPLY, qc::TCallReplyRec().Encode().size()},
      {qc::MSG_CLT_AUTO_LOGIN, qc::TAutoLoginRec().Encode().size()},
      {qc::MSG_CLT_DRAW_RESULT, qc::TDrawWinnerRec().Encode().size()},
      {qc::MSG_CLT_NOTICE, qc::TSeatNoticeRec().Encode().size()},
      {qc::MSG_CLT_BIND_CARD_REPLY, qc::TSeatNoticeRec().Encode().size()},
      {qc::MSG_CLT_SECKILL_NOTICE, qc::TSeatNoticeRec().Encode().size()},
      {qc::MSG_CLT_HARDWARE_INFO, qc::THardwareInfoRec().Encode().size()},
      {qc::MSG_CLT_PC_CONTROL, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CLT_PC_STATUS, qc::TTwoPieceTextRec().Encode().size()},
      {qc::MSG_CLT_TIMED_NOTICE, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CLT_QUIZ_NOTICE, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CLT_LUCK_USER, qc::TLuckUserRec().Encode().size()},
      {qc::MSG_CLT_LETTERS, qc::TTwoPieceTextRec().Encode().size()},
      {qc::MSG_CLT_LUCK_ONLINE, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CLT_LUCK_MATCH, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CLT_QUEST_TIME, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CLT_QUEST_STATE, qc::TJsonTextRec().Encode().size()},
      // Console channel.
      {qc::MSG_CON_CALL_NEW, qc::TCallInfoRec().Encode().size()},
      {qc::MSG_CON_CALL_STATE, qc::TCallStateRec().Encode().size()},
      {qc::MSG_CON_SONG_ADD, qc::TSongRowRec().Encode().size()},
      {qc::MSG_CON_SONG_REMOVE, qc::TSongIdRec().Encode().size()},
      {qc::MSG_CON_SONG_STATE, qc::TSongStateRec().Encode().size()},
      {qc::MSG_CON_BROADCAST_PLAY, qc::TBroadcastPlayRec().Encode().size()},
      {qc::MSG_CON_BROADCAST_LIST, qc::TBroadcastRowRec().Encode().size()},
      {qc::MSG_CON_CALL_LIST, qc::TCallInfoRec().Encode().size()},
      {qc::MSG_CON_VOLUMES, qc::TVolumeSetRec().Encode().size()},
      {qc::MSG_CON_SONG_SKIP, qc::TSongIdRec().Encode().size()},
      {qc::MSG_CON_DRAW_RUN, qc::TDrawLevelRec().Encode().size()},
      {qc::MSG_CON_DRAW_WINNER, qc::TDrawWinnerRec().Encode().size()},
      {qc::MSG_CON_GOTO_URL, qc::TGotoUrlRec().Encode().size()},
      {qc::MSG_CON_SET_VOLUMES, qc::TVolumeSetRec().Encode().size()},
      {qc::MSG_CON_UPDATE_INFO, qc::TUpdateNoticeRec().Encode().size()},
      {qc::MSG_CON_SET_AUTO_MUSIC, qc::TAutoMusicRec().Encode().size()},
      {qc::MSG_CON_AUTO_MUSIC, qc::TAutoMusicRec().Encode().size()},
      {qc::MSG_CON_PC_ADD, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_DROP, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_ADDRESS, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_PROTECT_STATE, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_ERROR_ADD, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_ERROR_END, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_ONLINE_STATE, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_LOGIN, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_PC_HARDWARE, qc::TFourPieceTextRec().Encode().size()},
      {qc::MSG_CON_PC_HARDWARE_DROP, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_MESSAGE_COUNT, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_NOTICE, qc::TFourPieceTextRec().Encode().size()},
      {qc::MSG_CON_LINK_STATUS, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_CON_SONG_AUDIT, qc::TJsonTextRec().Encode().size()},
      // Voice channel.
      {qc::MSG_VOI_PLAY, qc::TVoicePlayRec().Encode().size()},
      {qc::MSG_VOI_PLAY_DONE, qc::TVoiceIdRec().Encode().size()},
      {qc::MSG_VOI_IDLE, qc::TVoiceIdleRec().Encode().size()},
      {qc::MSG_VOI_PRELOAD, qc::TJsonTextRec().Encode().size()},
      {qc::MSG_VOI_STOP, qc::TVoiceIdRec().Encode().size()},
      {qc::MSG_VOI_DOWNLOAD, qc::TVoiceDownloadRec().Encode().size()},
      {qc::MSG_VOI_TTS, qc::TVoiceTtsRec().Encode().size()},
      {qc::MSG_VOI_TTS_DONE, qc::TVoiceIdRec().Encode().size()},
      {qc::MSG_VOI_SET_VOLUMES, qc::TVolumeSetRec().Encode().size()},
      {qc::MSG_VOI_UPDATE_INFO, qc::TUpdateNoticeRec().Encode().size()},
      {qc::MSG_VOI_VOLUMES, qc::TVolumeSetRec().Encode().size()},
      // Billing channel.
      {qc::MSG_BIL_SEAT_MEMBER_QUERY, qc::TPubwinQueryRec().Encode().size()},
      {qc::MSG_BIL_CARD_QUERY, qc::TPubwinQueryRec().Encode().size()},
      {qc::MSG_BIL_PROTECT_QUERY, qc::TPubwinQueryRec().Encode().size()},
      {qc::MSG_BIL_SEAT_MEMBER_REPLY, qc::TPubwinMemberRec().Encode().size()},
      {qc::MSG_BIL_CARD_REPLY, qc::TPubwinMemberRec().Encode().size()},
      {qc::MSG_BIL_PROTECT_REPLY, qc::TPubwinMemberRec().Encode().size()},
      {qc::MSG_BIL_UPDATE_INFO, qc::TUpdateNoticeRec().Encode().size()},
  };
  // The billing list queries all share one query record, and their chunk answers share one chunk
  // record, so they are added in loops instead of as map rows.
  std::map<std::uint32_t, std::size_t> all = bodies;
  for (std::uint32_t code : {qc::MSG_BIL_STATS_QUERY, qc::MSG_BIL_RECHARGE_QUERY, qc::MSG_BIL_ONLINE_MEMBERS_QUERY,
                             qc::MSG_BIL_ONLINE_PCS_QUERY, qc::MSG_BIL_DRAW_POOL_QUERY, qc::MSG_BIL_DRAW_MEMBERS_QUERY,
                             qc::MSG_BIL_ONLINE_STATS_QUERY}) {
    all[code] = qc::TPubwinListQueryRec().Encode().size();
  }
  for (std::uint32_t code : {qc::MSG_BIL_STATS_CHUNK, qc::MSG_BIL_RECHARGE_CHUNK, qc::MSG_BIL_ONLINE_MEMBERS_CHUNK,
                             qc::MSG_BIL_ONLINE_PCS_CHUNK, qc::MSG_BIL_DRAW_POOL_CHUNK, qc::MSG_BIL_DRAW_MEMBERS_CHUNK,
                             qc::MSG_BIL_ONLINE_STATS_CHUNK}) {
    all[code] = qc::TPubwinChunkRec().Encode().size();
  }
  // Each table row needs a body entry, and its length must be the 8-byte header plus that body;
  // for example, MSG_CON_VOLUMES is 8 + 4 = 12.
  for (const qc::TMessageCodeInfo& row : qc::TMessageCodeTable::All()) {
    const auto it = all.find(row.code);
    ASSERT_NE(it, all.end()) << row.name << " has no body row";
    EXPECT_EQ(row.length, 8 + it->second) << row.name;
  }
  // Every table code was found, so equal sizes mean the map also holds no code the table lacks.
  EXPECT_EQ(all.size(), qc::TMessageCodeTable::All().size());
}

// Checks exact bytes at chosen offsets inside encoded bodies: field order, widths, zero padding
// and text conversion, with no alignment gaps between fields.
TEST(PacketBodies, FieldsSitAtTheirOffsets) {
  const Samples s;
  // Each row checks only the slice of body starting at offset with the length of bytes; the rest
  // of the body is left to other rows. field names the row in failure output.
  struct Row {
    const char* field;
    std::string body;
    std::size_t offset;
    std::string bytes;
  };
  // Offsets follow from packed field widths. A ShortString[30] takes 31 bytes, so
  // TUpdateNoticeRec.httpPort sits at 31 and urlPath at 35. Unused text bytes are zeros, as the 23
  // after SS("CMT0002") show. Length bytes count GBK bytes: "Song " plus one character is 5 + 2 =
  // 7. The call count is a 16-bit value at odd offset 83, straight after the one-byte type.
  const std::vector<Row> rows = {
      {"TVolumeSetRec", s.volumes.Encode(), 0, B(11) + B(22) + B(33) + B(44)},
      {"TUpdateNoticeRec.version", s.update.Encode(), 0, SS("2.4.1.0")},
      {"TUpdateNoticeRec.httpPort", s.update.Encode(), 31, LE32(10000)},
      {"TUpdateNoticeRec.urlPath", s.update.Encode(), 35, SS("getupdate/updateexe/")},
      {"TUpdateNoticeRec.fileName", s.update.Encode(), 86, SS("Console_2.4.1.0.rar")},
      {"TCallReplyRec.time", s.reply.Encode(), 0, LE32(1700000001)},
      {"TCallReplyRec.text", s.reply.Encode(), 4, B(7) + kWangGuanGbk + " ok"},
      {"TAutoLoginRec.cardNumber", s.autoLogin.Encode(), 0, SS("C0001")},
      {"TAutoLoginRec.hkid", s.autoLogin.Encode(), 51, SS("HK-77")},
      {"TAutoLoginRec.flags", s.autoLogin.Encode(), 152, LE32(0) + B(1) + B(1) + B(0)},
      {"TAutoLoginRec.loginText", s.autoLogin.Encode(), 159, SS(Repeat("x", 255)) + SS(Repeat("x", 45))},
      {"TSeatNoticeRec", s.notice.Encode(), 0, LE32(-1) + B(9) + "notice " + kZhangGbk},
      {"TSeatNoticeRec.second", s.notice.Encode(), 260, B(0)},
      {"TCallInfoRec.callId", s.call.Encode(), 0, SS("{GUID-1}")},
      {"TCallInfoRec.cardNumber", s.call.Encode(), 41, SS("KEY-9")},
      {"TCallInfoRec.type+count", s.call.Encode(), 82, B(4) + LE16(3)},
      {"TCallInfoRec.callText", s.call.Encode(), 85, "two cokes " + kZhangGbk + B(0)},
      {"TCallInfoRec.computerName", s.call.Encode(), 1086, SS("PC-017")},
      {"TCallInfoRec.seatAddress", s.call.Encode(), 1137, SS("192.168.0.17")},
      {"TCallInfoRec.time+status", s.call.Encode(), 1158, LE32(1700000002) + LE32(1)},
      {"TCallInfoRec.answeredBy", s.call.Encode(), 1166, SS("DESK-2")},
      {"TSongRowRec.requestId", s.song.Encode(), 0, SS("CMT123")},
      {"TSongRowRec.createTime", s.song.Encode(), 31, LE32(1700000003)},
      {"TSongRowRec.computerName", s.song.Encode(), 35, SS("PC-018")},
      {"TSongRowRec.seatAddress", s.song.Encode(), 56, SS("192.168.0.18")},
      {"TSongRowRec.songName", s.song.Encode(), 77, B(7) + "Song " + kZhangGbk},
      {"TSongRowRec.singer", s.song.Encode(), 128, SS("Singer")},
      {"TSongRowRec.songSeconds", s.song.Encode(), 149, LE32(245)},
      {"TSongRowRec.previousId", s.song.Encode(), 153, SS("CMT122")},
      {"TBroadcastRowRec.themeId", s.broadcastRow.Encode(), 0, LE32(77)},
      {"TBroadcastRowRec.name", s.broadcastRow.Encode(), 4, SS("Theme")},
      {"TBroadcastRowRec.voiceFile", s.broadcastRow.Encode(), 105, SS("v1\\a.mp3")},
      {"TBroadcastRowRec.voiceName", s.broadcastRow.Encode(), 206, SS("VoiceName")},
      {"TBroadcastRowRec.bgMusicId", s.broadcastRow.Encode(), 257, SS("bg-9")},
      {"TBroadcastRowRec.bgMusicName", s.broadcastRow.Encode(), 358, SS("BgName")},
      {"TBroadcastPlayRec", s.broadcastPlay.Encode(), 0, B(80) + SS("v1\\a.mp3")},
      {"TBroadcastPlayRec.backgroundFile", s.broadcastPlay.Encode(), 102, SS("bg.mp3")},
      {"TVoicePlayRec.id", s.voicePlay.Encode(), 0, SS("CHT0001")},
      {"TVoicePlayRec.bytes", s.voicePlay.Encode(), 31, B(4) + B(1) + B(0) + B(70) + B(30)},
      {"TVoicePlayRec.bindId", s.voicePlay.Encode(), 36, SS("CMC0001")},
      {"TVoicePlayRec.playInfo", s.voicePlay.Encode(), 67, std::string("3,\"a.wav|b.wav\",,2000") + B(0)},
      {"TVoiceIdRec", s.voiceId.Encode(), 0, SS("CMT0002") + std::string(23, '\0') + B(2)},
      {"TPubwinQueryRec.tag", s.pubwinQuery.Encode(), 0, SS("VPC0001")},
      {"TPubwinQueryRec.name", s.pubwinQuery.Encode(), 31, SS("PC-019")},
      {"TPubwinQueryRec.seatAddress", s.pubwinQuery.Encode(), 82, SS("192.168.0.19")},
      {"TPubwinMemberRec.tag", s.member.Encode(), 0, SS("VPC0002")},
      {"TPubwinMemberRec.queryName", s.member.Encode(), 31, SS("PC-020")},
      {"TPubwinMemberRec.seatAddress", s.member.Encode(), 82, SS("192.168.0.20")},
      {"TPubwinMemberRec.cardNumber", s.member.Encode(), 133, SS("C0002")},
      {"TPubwinMemberRec.password", s.member.Encode(), 184, SS("secret")},
      {"TPubwinMemberRec.memberName", s.member.Encode(), 235, B(7) + "Name " + kZhangGbk},
      {"TPubwinMemberRec.hkid", s.member.Encode(), 336, SS("HK-88")},
      {"TPubwinMemberRec.tail", s.member.Encode(), 437, LE32(1234) + B(1) + LE32(-1)},
      {"TPubwinListQueryRec", s.listQuery.Encode(), 0, SS("TAG-1") + std::string(25, '\0') + LE32(20240101) + LE32(-7)},
      {"TPubwinChunkRec", s.chunk.Encode(), 0, SS("TAG-2") + std::string(25, '\0') + LE32(3) + B(1)},
      {"TPubwinChunkRec.piece", s.chunk.Encode(), 36, B(10) + "{\"a\":" + kWangGuanGbk + "}"},
      {"TDrawWinnerRec.ints", s.winner.Encode(), 0, LE32(5) + LE32(1700000004) + LE32(2)},
      {"TDrawWinnerRec.prizeName", s.winner.Encode(), 12, SS("Prize")},
      {"TDrawWinnerRec.seatName", s.winner.Encode(), 63, SS("PC-021")},
      {"TDrawWinnerRec.cardNumber", s.winner.Encode(), 94, SS("C0003")},
      {"TDrawWinnerRec.levelComplete", s.winner.Encode(), 125, LE32(1)},
      {"TDrawLevelRec", s.level.Encode(), 0, LE32(3) + LE32(12)},
      {"TLuckUserRec.kind", s.luck.Encode(), 0, LE32(3) + SS("R-1")},
      {"TLuckUserRec.certificate", s.luck.Encode(), 55, SS("CERT-1")},
      {"TLuckUserRec.luckPoints", s.luck.Encode(), 156, LE32(66)},
      {"TSongStateRec", s.songState.Encode(), 0, LE32(101) + LE32(202) + B(1)},
      {"TGotoUrlRec", s.gotoUrl.Encode(), 0, SS("2.5.0.0")},
      {"TGotoUrlRec.releaseDate", s.gotoUrl.Encode(), 21, LE32(1700000005) + SS("http://example.invalid/")},
      {"TAutoMusicRec", s.autoMusic.Encode(), 0, B(1) + B(1)},
      {"TVoiceIdleRec", s.idle.Encode(), 0, LE32(90) + LE32(0)},
      {"TVoiceDownloadRec", s.download.Encode(), 0, B(1) + SS("VoiceA")},
      {"TVoiceDownloadRec.url", s.download.Encode(), 22, SS("http://h/voice/")},
      {"TVoiceTtsRec.id", s.tts.Encode(), 0, SS("VCT01")},
      {"TVoiceTtsRec.text", s.tts.Encode(), 31, "hello " + kZhangGbk + B(0)},
      {"THandshakeRec", s.handshake.Encode(), 0, SS("PC-022")},
      {"TJsonTextRec", s.json.Encode(), 0, SS("{\"pcname\":\"PC-023\",\"status\":3}")},
      {"THardwareInfoRec.pieces", s.hardware.Encode(), 0, SS(Repeat("h", 255))},
      // The character that would straddle pieces four and five moves whole into five.
      {"THardwareInfoRec.fourth", s.hardware.Encode(), 768, B(254) + Repeat("h", 254)},
      {"THardwareInfoRec.fifth", s.hardware.Encode(), 1024, B(2) + kZhangGbk},
      {"THardwareInfoRec.sixth", s.hardware.Encode(), 1280, B(0)},
  };
  // The bound is asserted first so that an offset past the end is reported as such, instead of as
  // a byte mismatch from a clamped substr.
  for (const Row& row : rows) {
    ASSERT_LE(row.offset + row.bytes.size(), row.body.size()) << row.field;
    EXPECT_EQ(row.body.substr(row.offset, row.bytes.size()), row.bytes) << row.field;
  }
}

// Every sample goes through encoding to the exact size, decoding, the equality check and the three
// wrong-length refusals.
TEST(PacketBodies, EveryRecordRoundTrips) {
  const Samples s;
  ExpectRoundTrip(s.volumes, "TVolumeSetRec");
  ExpectRoundTrip(s.update, "TUpdateNoticeRec");
  ExpectRoundTrip(s.reply, "TCallReplyRec");
  ExpectRoundTrip(s.autoLogin, "TAutoLoginRec");
  ExpectRoundTrip(s.notice, "TSeatNoticeRec");
  ExpectRoundTrip(s.call, "TCallInfoRec");
  ExpectRoundTrip(s.song, "TSongRowRec");
  ExpectRoundTrip(s.broadcastRow, "TBroadcastRowRec");
  ExpectRoundTrip(s.broadcastPlay, "TBroadcastPlayRec");
  ExpectRoundTrip(s.voicePlay, "TVoicePlayRec");
  ExpectRoundTrip(s.voiceId, "TVoiceIdRec");
  ExpectRoundTrip(s.pubwinQuery, "TPubwinQueryRec");
  ExpectRoundTrip(s.member, "TPubwinMemberRec");
  ExpectRoundTrip(s.listQuery, "TPubwinListQueryRec");
  ExpectRoundTrip(s.chunk, "TPubwinChunkRec");
  ExpectRoundTrip(s.winner, "TDrawWinnerRec");
  ExpectRoundTrip(s.level, "TDrawLevelRec");
  ExpectRoundTrip(s.luck, "TLuckUserRec");
  ExpectRoundTrip(s.songState, "TSongStateRec");
  ExpectRoundTrip(s.gotoUrl, "TGotoUrlRec");
  ExpectRoundTrip(s.autoMusic, "TAutoMusicRec");
  ExpectRoundTrip(s.idle, "TVoiceIdleRec");
  ExpectRoundTrip(s.download, "TVoiceDownloadRec");
  ExpectRoundTrip(s.tts, "TVoiceTtsRec");
  ExpectRoundTrip(s.handshake, "THandshakeRec");
  ExpectRoundTrip(s.callState, "TCallStateRec");
  ExpectRoundTrip(s.json, "TJsonTextRec");
  ExpectRoundTrip(s.hardware, "THardwareInfoRec");
  ExpectRoundTrip(s.twoPieces, "TTwoPieceTextRec");
  ExpectRoundTrip(s.fourPieces, "TFourPieceTextRec");
  ExpectRoundTrip(s.reserved, "TReservedRec");
}

// Texts longer than their field are cut after the last whole GBK character that fits, and what
// decodes back is the matching UTF-8 prefix.
TEST(PacketBodies, LongTextsAreCutOnCharacterBoundaries) {
  // ShortString[30]: "a" + Chinese characters; 30 bytes would end inside a character.
  qc::THandshakeRec name{"a" + Repeat(kZhang, 20)};
  std::string body = name.Encode();
  // "a" plus 14 GBK characters is 1 + 28 = 29 bytes. A 15th character would need bytes 30 and 31
  // of a 30-byte field, so the length byte is 29 and the spare byte stays zero.
  EXPECT_EQ(static_cast<unsigned char>(body[0]), 29u);
  EXPECT_EQ(body.substr(1, 29), "a" + Repeat(kZhangGbk, 14));
  EXPECT_EQ(body[30], '\0');
  qc::THandshakeRec back;
  ASSERT_TRUE(back.Decode(body));
  EXPECT_EQ(back.text, "a" + Repeat(kZhang, 14));

  // A 60-character ASCII text in a ShortString[50] keeps 50 characters.
  qc::TSongRowRec song;
  // ASCII needs no boundary care: 60 bytes are cut to the 50-byte capacity.
  song.songName = Repeat("m", 60);
  ASSERT_TRUE(song.Decode(song.Encode()));
  EXPECT_EQ(song.songName, Repeat("m", 50));

  // char[1001]: a text of exactly 1001 bytes has no zero before the next field.
  qc::TCallInfoRec call;
  // A char[1001] field holds 1001 text bytes at offsets 85 to 1085 with no terminator. The decoder
  // must stop at the field end, and computerName must still start at 1086.
  call.callText = Repeat("t", 1001);
  call.computerName = "PC";
  body = call.Encode();
  EXPECT_EQ(body.substr(85, 1001), Repeat("t", 1001));
  EXPECT_EQ(body.substr(1086, 3), SS("PC"));
  qc::TCallInfoRec callBack;
  ASSERT_TRUE(callBack.Decode(body));
  EXPECT_EQ(callBack.callText, Repeat("t", 1001));
  // ... and a Chinese text too long for it ends on a whole character.
  call.callText = "a" + Repeat(kZhang, 600);
  // "a" plus 600 characters is 1201 GBK bytes; 1 + 2 × 500 = 1001 fills the field exactly, so 500
  // characters survive.
  ASSERT_TRUE(callBack.Decode(call.Encode()));
  EXPECT_EQ(callBack.callText, "a" + Repeat(kZhang, 500));
}

// A two-piece text fills the first piece, at body offset 4, before starting the second at 260.
// Each piece is a length byte plus 255 bytes, and any text that fits must decode back unchanged.
TEST(PacketBodies, TwoPieceTextsSplitAt255) {
  struct Case {
    std::string text;
    std::size_t first;
    std::size_t second;
  };
  // The last case is 1 + 400 = 401 GBK bytes. "a" plus 127 characters fills 255 exactly, which
  // leaves 73 characters, or 146 bytes, for the second piece.
  const std::vector<Case> cases = {
      {Repeat("r", 255), 255, 0},
      {Repeat("r", 256), 255, 1},
      {Repeat("r", 510), 255, 255},
      {"a" + Repeat(kZhang, 200), 255, 146},  // a character never straddles the two pieces
  };
  for (const Case& c : cases) {
    qc::TSeatNoticeRec rec{2, c.text};
    const std::string body = rec.Encode();
    EXPECT_EQ(static_cast<unsigned char>(body[4]), c.first) << c.text.size();
    EXPECT_EQ(static_cast<unsigned char>(body[260]), c.second) << c.text.size();
    qc::TSeatNoticeRec back;
    ASSERT_TRUE(back.Decode(body));
    EXPECT_EQ(back.text, c.text);
  }
  // More than two pieces hold: the rest is dropped.
  qc::TSeatNoticeRec longRec{0, Repeat("r", 600)};
  qc::TSeatNoticeRec back;
  // 600 bytes exceed the 510 that two pieces hold; decoding still succeeds and gives the first
  // 510.
  ASSERT_TRUE(back.Decode(longRec.Encode()));
  EXPECT_EQ(back.text, Repeat("r", 510));
}

// A length byte larger than its field is clamped to the field width, so the decoder reads the 40
// bytes of callId and keeps the following fields at their fixed offsets.
TEST(PacketBodies, BadLengthByteIsReadWithinItsField) {
  qc::TCallInfoRec call;
  call.callId = "ID";
  call.cardNumber = "CARD";
  std::string body = call.Encode();
  body[0] = static_cast<char>(200);  // claims more than the 40 bytes of the field
  qc::TCallInfoRec back;
  ASSERT_TRUE(back.Decode(body));
  // callId becomes all 40 bytes of the field, "ID" plus its zero padding, so its size is 40 and
  // neither 2 nor 200.
  EXPECT_EQ(back.callId.size(), 40u);
  EXPECT_EQ(back.cardNumber, "CARD");
}

// Builds a 611-byte GBK text (a 9-byte prefix, 150 four-byte pairs and a 2-byte suffix), sends it
// as chunk packets cut two ways, and joins the received pieces back to the UTF-8 text.
TEST(PacketBodies, ChunkedAnswerJoinsAgainWhateverTheCut) {
  const std::string json = "{\"list\":\"" + Repeat(kWangGuan, 150) + "\"}";
  const std::string gbk = "{\"list\":\"" + Repeat(kWangGuanGbk, 150) + "\"}";
  // Our writer cuts on characters; another writer may cut inside one. Both join to the text.
  std::vector<std::vector<std::string>> splits = {qc::TextPieces::SplitGbk(gbk)};
  std::vector<std::string> byBytes;
  // Cutting every 255 bytes gives pieces of 255, 255 and 101 bytes. The cut at 510 lies 501 bytes
  // into the two-byte characters, an odd count, so it splits one character between pieces two and
  // three.
  for (std::size_t i = 0; i < gbk.size(); i += 255) byBytes.push_back(gbk.substr(i, 255));
  splits.push_back(byBytes);
  for (const auto& pieces : splits) {
    std::vector<std::string> received;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // Pieces are numbered from 1, and only the last carries flag 1.
      qc::TPubwinChunkRec chunk{"TAG", static_cast<std::int32_t>(i + 1), i + 1 == pieces.size() ? std::uint8_t{1} : std::uint8_t{0},
                                pieces[i]};
      const std::string packet = qc::TPacketBuilder::MakeRec(qc::MSG_BIL_STATS_CHUNK, chunk);
      // 300 = 8-byte header + 31-byte tag + 4-byte piece number + 1-byte flag + 256-byte piece.
      ASSERT_EQ(packet.size(), 300u);
      qc::TPubwinChunkRec back;
      ASSERT_TRUE(qc::TPacketBuilder::ReadRec(packet, back));
      EXPECT_EQ(back.pieceNumber, static_cast<std::int32_t>(i + 1));
      received.push_back(back.pieceGbk);
    }
    // Matching the UTF-8 text after both cuts means a character split across two pieces must still
    // convert correctly.
    EXPECT_EQ(qc::TextPieces::JoinToUtf8(received), json);
  }
  // An empty text yields no pieces at all, not one empty piece.
  EXPECT_EQ(qc::TextPieces::SplitGbk("").size(), 0u);
}

// MakeRec wraps a record in a packet of exactly its code's table length. ReadRec refuses input
// shorter than that, whether it is cut mid-body or is shorter than a header.
TEST(PacketBodies, PacketOfARecordHasItsCodeLength) {
  qc::TVoicePlayRec play{"CHT9", 4, 1, 0, 80, 0, "", "3,\"a.wav\",,2000"};
  const std::string packet = qc::TPacketBuilder::MakeRec(qc::MSG_VOI_PLAY, play);
  EXPECT_EQ(packet.size(), qc::TMessageCodeTable::LengthOf(qc::MSG_VOI_PLAY));
  qc::TVoicePlayRec back;
  ASSERT_TRUE(qc::TPacketBuilder::ReadRec(packet, back));
  EXPECT_EQ(back, play);
  EXPECT_FALSE(qc::TPacketBuilder::ReadRec(packet.substr(0, 100), back));
  EXPECT_FALSE(qc::TPacketBuilder::ReadRec(std::string_view("abc"), back));
}

// The join accepts pieces only for the tag set by Reset, and only in order from 1. It answers More
// until a flag-1 piece completes the text. It answers Failed for a flag-2 piece or once the total
// passes kMaxBytes, and ignores later pieces of a failed tag.
TEST(TPubwinChunkJoin, JoinsInTurnAndDropsWhatOutgrowsItsCap) {
  using Step = qc::TPubwinChunkJoin::Step;
  auto piece = [](const std::string& tag, int n, int flag, std::string gbk) {
    qc::TPubwinChunkRec c;
    c.tag = tag;
    c.pieceNumber = n;
    c.flag = static_cast<std::uint8_t>(flag);
    c.pieceGbk = std::move(gbk);
    return c;
  };
  qc::TPubwinChunkJoin join;
  EXPECT_EQ(join.Add(piece("", 1, 1, "x")), Step::Ignored);  // waiting for nothing
  join.Reset("T1");
  EXPECT_EQ(join.Add(piece("T0", 1, 1, "old")), Step::Ignored);
  // The right tag with number 2 while piece 1 is expected is ignored, and it does not disturb the
  // sequence that follows.
  EXPECT_EQ(join.Add(piece("T1", 2, 1, "late")), Step::Ignored);
  // "中" in GBK split over two pieces.
  EXPECT_EQ(join.Add(piece("T1", 1, 0, "[\"\xD6")), Step::More);
  // The two GBK halves are joined as bytes before conversion, so Text() holds the one character in
  // UTF-8.
  EXPECT_EQ(join.Add(piece("T1", 2, 1, "\xD0\"]")), Step::Complete);
  EXPECT_EQ(join.Text(), "[\"中\"]");

  join.Reset("T2");
  // Flag 2 fails the answer at once, and the join then ignores the rest of that tag.
  EXPECT_EQ(join.Add(piece("T2", 1, 2, "")), Step::Failed);
  EXPECT_EQ(join.Add(piece("T2", 2, 1, "x")), Step::Ignored);

  // A peer that never ends its answer: dropped at the cap, nothing kept.
  join.Reset("T3");
  const std::string block(255, 'a');
  // Every 255-byte piece has flag 0, so the loop runs until the join stops answering More. The
  // result must be Failed, and only after more than kMaxBytes were offered.
  Step step = Step::More;
  int n = 0;
  while (step == Step::More) step = join.Add(piece("T3", ++n, 0, block));
  EXPECT_EQ(step, Step::Failed);
  EXPECT_GT(static_cast<std::size_t>(n) * block.size(), qc::TPubwinChunkJoin::kMaxBytes);
  // After the cap failure, even a closing piece with the next number is ignored.
  EXPECT_EQ(join.Add(piece("T3", n + 1, 1, "x")), Step::Ignored);
}
