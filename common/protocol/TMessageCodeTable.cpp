/*
 * Holds one compile-time table of every message code, each row with its stringized name, its total
 * packet length and the bit set of programs that frame it. A static_assert keeps the rows sorted
 * by code, so Find can binary-search them with std::lower_bound. NameOf and LengthOf are thin
 * lookups over Find that answer empty or 0 for an unknown code. TPacketFramer builds each
 * program's framing table by filtering All() on the framedBy bits.
 */
#include "common/protocol/TMessageCodeTable.h"

#include <algorithm>
#include <array>

#include "common/protocol/MessageCodes.h"

namespace quorvan::common {
namespace {

// One bit per TProgramKind, taken from ProgramBit; a row may OR several together, as MSG_DISCOVER
// does for three programs.
constexpr unsigned kCore = ProgramBit(TProgramKind::CoreService);
constexpr unsigned kCon = ProgramBit(TProgramKind::Console);
constexpr unsigned kSeat = ProgramBit(TProgramKind::SeatClient);
constexpr unsigned kVoi = ProgramBit(TProgramKind::Voice);
// Lengths are the header plus a body record: each 47-byte billing query is 8 plus the 39-byte
// TPubwinListQueryRec, each 300-byte chunk is 8 plus the 292-byte TPubwinChunkRec, and each
// 454-byte member reply is 8 plus the 446-byte TPubwinMemberRec.
constexpr unsigned kBil = ProgramBit(TProgramKind::BillingInterface);
// A row marked kNobody is still known to NameOf and LengthOf, but no framer holds it, so a packet
// with that code is Unframeable for every program.
constexpr unsigned kNobody = 0;

// #code stringizes the argument as written, before any macro expansion, so the name is the
// identifier text, such as "MSG_CON_CALL_NEW", and not its number.
#define QV_ROW(code, length, framedBy) TMessageCodeInfo{code, #code, length, framedBy}

// Kept in ascending code order: Find() searches it by halves.
constexpr std::array kCodes = {
    // Seat client channel.
    QV_ROW(MSG_BASE, 8, kCore),
    QV_ROW(MSG_CLT_RESERVED_200, 54, kCore),
    QV_ROW(MSG_CLT_RESERVED_202, 152, kCore),
    QV_ROW(MSG_CLT_RESERVED_206, 16, kCore),
    QV_ROW(MSG_CLT_HANDSHAKE, 39, kCore),
    QV_ROW(MSG_CLT_CALL_REPLY, 213, kSeat),
    QV_ROW(MSG_CLT_GOODS_REPLY, 213, kSeat),
    QV_ROW(MSG_CLT_AUTO_LOGIN, 679, kSeat),
    QV_ROW(MSG_CLT_DRAW_RESULT, 137, kSeat),
    QV_ROW(MSG_CLT_DRAW_START, 8, kSeat),
    QV_ROW(MSG_CLT_NOTICE, 524, kSeat),
    QV_ROW(MSG_CLT_GOODS_CHANGED, 8, kSeat),
    QV_ROW(MSG_CLT_MOVIES_CHANGED, 8, kSeat),
    QV_ROW(MSG_CLT_BIND_CARD_REPLY, 524, kSeat),
    QV_ROW(MSG_CLT_MUSIC_CHANGED, 8, kSeat),
    QV_ROW(MSG_CLT_SECKILL_NOTICE, 524, kSeat),
    QV_ROW(MSG_CLT_RESERVED_228, 524, kSeat),
    QV_ROW(MSG_CLT_RESERVED_229, 8, kSeat),
    QV_ROW(MSG_CLT_ACTIVITY_CHANGED, 8, kSeat),
    QV_ROW(MSG_CLT_WEB_URL_CHANGED, 8, kSeat),
    QV_ROW(MSG_CLT_PROTECT_MARK, 8, kSeat),
    QV_ROW(MSG_CLT_HARDWARE_INFO, 2056, kCore),
    QV_ROW(MSG_CLT_PC_CONTROL, 264, kSeat),
    QV_ROW(MSG_CLT_PC_STATUS, 520, kCore),
    QV_ROW(MSG_CLT_TIMED_NOTICE, 264, kSeat),
    QV_ROW(MSG_CLT_QUIZ_NOTICE, 264, kSeat),
    QV_ROW(MSG_CLT_LUCK_USER, 168, kSeat),
    QV_ROW(MSG_CLT_LETTERS, 520, kSeat),
    QV_ROW(MSG_CLT_LUCK_ONLINE, 264, kCore),
    QV_ROW(MSG_CLT_LUCK_MATCH, 264, kCore),
    QV_ROW(MSG_CLT_DRAW_COUNT, 8, kSeat),
    QV_ROW(MSG_CLT_IMAGES_CHANGED, 8, kSeat),
    QV_ROW(MSG_CLT_QUEST_TIME, 264, kCore),
    QV_ROW(MSG_CLT_QUEST_STATE, 264, kSeat),
    // Console channel.
    QV_ROW(MSG_CON_HEARTBEAT, 8, kCore),
    QV_ROW(MSG_CON_RESERVED_301, 16, kCore),
    QV_ROW(MSG_CON_CALL_NEW, 1225, kCon),
    QV_ROW(MSG_CON_CALL_STATE, 49, kCon),
    QV_ROW(MSG_CON_SONG_ADD, 192, kCon),
    QV_ROW(MSG_CON_SONG_REMOVE, 39, kCon),
    QV_ROW(MSG_CON_RESERVED_307, 17, kCore),
    QV_ROW(MSG_CON_SONG_STATE, 17, kCon),
    QV_ROW(MSG_CON_BROADCAST_PLAY, 211, kCore),
    QV_ROW(MSG_CON_BROADCAST_LIST, 417, kCon),
    QV_ROW(MSG_CON_CALL_LIST, 1225, kCon),
    QV_ROW(MSG_CON_RESERVED_313, 122, kCore),
    QV_ROW(MSG_CON_RESERVED_314, 1858, kCore),
    QV_ROW(MSG_CON_RESERVED_315, 16, kCore),
    QV_ROW(MSG_CON_RESERVED_316, 1979, kCore),
    QV_ROW(MSG_CON_VOLUMES, 12, kCon),
    QV_ROW(MSG_CON_SONG_SKIP, 39, kCore),
    QV_ROW(MSG_CON_DRAW_RUN, 16, kCon),
    QV_ROW(MSG_CON_DRAW_WINNER, 137, kCon),
    QV_ROW(MSG_CON_RESERVED_322, 8, kCon),
    QV_ROW(MSG_CON_DRAW_END, 8, kCon),
    QV_ROW(MSG_CON_DRAW_REFRESH, 8, kCon),
    QV_ROW(MSG_CON_GOTO_URL, 289, kCon),
    QV_ROW(MSG_CON_SET_VOLUMES, 12, kCore),
    QV_ROW(MSG_CON_UPDATE_INFO, 125, kCon),
    QV_ROW(MSG_CON_TIME_CHANGED, 8, kCon),
    QV_ROW(MSG_CON_SET_AUTO_MUSIC, 10, kCore),
    QV_ROW(MSG_CON_AUTO_MUSIC, 10, kCon),
    QV_ROW(MSG_CON_PC_ADD, 264, kCon),
    QV_ROW(MSG_CON_PC_DROP, 264, kCon),
    QV_ROW(MSG_CON_PC_ADDRESS, 264, kCon),
    QV_ROW(MSG_CON_PC_PROTECT_STATE, 264, kCon),
    QV_ROW(MSG_CON_PC_ERROR_ADD, 264, kCon),
    QV_ROW(MSG_CON_PC_ERROR_END, 264, kCon),
    QV_ROW(MSG_CON_PC_ONLINE_STATE, 264, kCon),
    QV_ROW(MSG_CON_PC_LOGIN, 264, kCon),
    QV_ROW(MSG_CON_PC_HARDWARE, 1032, kCon),
    QV_ROW(MSG_CON_PC_HARDWARE_DROP, 264, kCon),
    QV_ROW(MSG_CON_PROTECT_VIEW, 8, kCon),
    QV_ROW(MSG_CON_PC_POLL_SWITCH, 8, kCon),
    QV_ROW(MSG_CON_MESSAGE_COUNT, 264, kCon),
    QV_ROW(MSG_CON_NOTICE, 1032, kCon),
    QV_ROW(MSG_CON_LINK_STATUS, 264, kCon),
    QV_ROW(MSG_CON_DRAW_BILLING_ERROR, 8, kCon),
    QV_ROW(MSG_CON_SONG_AUDIT, 264, kCon),
    // Voice program channel.
    QV_ROW(MSG_VOI_HEARTBEAT, 8, kVoi),
    QV_ROW(MSG_VOI_PLAY, 1876, kVoi),
    QV_ROW(MSG_VOI_PLAY_DONE, 40, kCore),
    QV_ROW(MSG_VOI_IDLE, 16, kCore),
    QV_ROW(MSG_VOI_PRELOAD, 264, kVoi),
    QV_ROW(MSG_VOI_STOP, 40, kVoi),
    QV_ROW(MSG_VOI_DOWNLOAD, 131, kVoi),
    QV_ROW(MSG_VOI_TTS, 1040, kVoi),
    QV_ROW(MSG_VOI_TTS_DONE, 40, kCore),
    QV_ROW(MSG_VOI_SET_VOLUMES, 12, kVoi),
    QV_ROW(MSG_VOI_UPDATE_INFO, 125, kVoi),
    QV_ROW(MSG_VOI_VOLUMES, 12, kCore),
    // Billing interface channel.
    QV_ROW(MSG_BIL_HEARTBEAT, 8, kBil),
    QV_ROW(MSG_BIL_SEAT_MEMBER_QUERY, 121, kBil),
    QV_ROW(MSG_BIL_SEAT_MEMBER_REPLY, 454, kCore),
    QV_ROW(MSG_BIL_CARD_QUERY, 121, kBil),
    QV_ROW(MSG_BIL_CARD_REPLY, 454, kCore),
    QV_ROW(MSG_BIL_STATS_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_STATS_CHUNK, 300, kCore),
    QV_ROW(MSG_BIL_UPDATE_INFO, 125, kBil),
    QV_ROW(MSG_BIL_RECHARGE_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_RECHARGE_CHUNK, 300, kCore),
    QV_ROW(MSG_BIL_ONLINE_MEMBERS_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_ONLINE_MEMBERS_CHUNK, 300, kNobody),
    QV_ROW(MSG_BIL_LINK_STATE, 8, kCore),
    QV_ROW(MSG_BIL_ONLINE_PCS_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_ONLINE_PCS_CHUNK, 300, kCore),
    QV_ROW(MSG_BIL_PROTECT_QUERY, 121, kBil),
    QV_ROW(MSG_BIL_PROTECT_REPLY, 454, kCore),
    QV_ROW(MSG_BIL_DRAW_POOL_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_DRAW_POOL_CHUNK, 300, kCore),
    QV_ROW(MSG_BIL_DRAW_MEMBERS_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_DRAW_MEMBERS_CHUNK, 300, kCore),
    QV_ROW(MSG_BIL_ONLINE_STATS_QUERY, 47, kBil),
    QV_ROW(MSG_BIL_ONLINE_STATS_CHUNK, 300, kCore),
    // Discovery.
    QV_ROW(MSG_DISCOVER, 8, kCore | kBil | kVoi),
};

#undef QV_ROW

// The comparison is strict, so a duplicate code fails just as a misplaced row does; a new code
// placed under its channel heading compiles only if its value also falls between its neighbours.
constexpr bool IsAscending() {
  for (std::size_t i = 1; i < kCodes.size(); ++i) {
    if (kCodes[i - 1].code >= kCodes[i].code) return false;
  }
  return true;
}
// The check runs at compile time, so a misordered table stops the build instead of making Find
// miss rows at run time.
static_assert(IsAscending(), "the code table must stay in ascending code order");

}  // namespace

// The span views the static array, which lives for the whole program, so callers may keep it.
std::span<const TMessageCodeInfo> TMessageCodeTable::All() { return kCodes; }

// The comparator takes the row first and the code second, which is the order lower_bound passes
// them in; the result is the first row whose code is not below the one sought.
const TMessageCodeInfo* TMessageCodeTable::Find(std::uint32_t code) {
  const auto it = std::lower_bound(kCodes.begin(), kCodes.end(), code,
                                   [](const TMessageCodeInfo& row, std::uint32_t c) { return row.code < c; });
  // lower_bound only gives a position, so the equality test tells a present code apart from the
  // slot where it would be inserted; the returned pointer stays valid for the program's life.
  return (it != kCodes.end() && it->code == code) ? &*it : nullptr;
}

// Every row has a name, so an empty result means the code is unknown.
std::string_view TMessageCodeTable::NameOf(std::uint32_t code) {
  const TMessageCodeInfo* row = Find(code);
  return row ? row->name : std::string_view{};
}

// Every row's length is at least 8, so 0 never clashes with a real length; for example,
// MSG_CLT_LUCK_USER is 168, which is 8 plus the 160-byte TLuckUserRec.
std::size_t TMessageCodeTable::LengthOf(std::uint32_t code) {
  const TMessageCodeInfo* row = Find(code);
  return row ? row->length : 0;
}

}  // namespace quorvan::common
