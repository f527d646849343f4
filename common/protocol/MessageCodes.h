/*
 * Names the 32-bit codes that open each packet, one constant per message. Apart from MSG_DISCOVER,
 * the codes sit in blocks above MSG_BASE, one block per channel: 0x202xx for the seat client,
 * 0x203xx for the console, 0x204xx for the voice program and 0x206xx for billing. The body layout
 * that goes with a code is one of the records gathered in PacketBodies.h, and several codes share
 * one layout. The signed integer constants at the end are values for a packet's param word, not
 * codes.
 */
#pragma once

#include <cstdint>
#include <string_view>

// Message codes of the binary packet protocol, shared by every program of the system.
// Every code has a fixed total length (see TMessageCodeTable); there is no length field.
namespace quorvan::common {

// Seat client channel (UDP).
inline constexpr std::uint32_t MSG_BASE = 0x20000;
// RESERVED constants are named after the last three hex digits of their code, so
// MSG_CLT_RESERVED_228 is 0x20228. They hold their value like any other code. A new constant given
// one of these values would put two equal case labels into any switch over the codes, and that
// does not compile.
inline constexpr std::uint32_t MSG_CLT_RESERVED_200 = 0x20200;
inline constexpr std::uint32_t MSG_CLT_RESERVED_202 = 0x20202;
inline constexpr std::uint32_t MSG_CLT_RESERVED_206 = 0x20206;
// The handshake's param word is kHandshakeFirst or kHandshakeAgain. Its body is THandshakeRec, a
// ShortString[30] holding the seat's computer name.
inline constexpr std::uint32_t MSG_CLT_HANDSHAKE = 0x20210;
// CALL_REPLY and GOODS_REPLY share the 205-byte TCallReplyRec layout, so only the code tells a
// reply to a call from a reply to a goods order.
inline constexpr std::uint32_t MSG_CLT_CALL_REPLY = 0x20211;
inline constexpr std::uint32_t MSG_CLT_GOODS_REPLY = 0x20212;
inline constexpr std::uint32_t MSG_CLT_AUTO_LOGIN = 0x20213;
inline constexpr std::uint32_t MSG_CLT_DRAW_RESULT = 0x20216;
inline constexpr std::uint32_t MSG_CLT_DRAW_START = 0x20219;
// The last digits count as if they were decimal: after 0x20219 comes 0x20220, and 0x2021A to
// 0x2021F have no name here. The same jump appears from 0x20239 to 0x20240, 0x20309 to 0x20310,
// 0x20409 to 0x20410 and 0x20609 to 0x20610. Adding 1 to a code therefore does not always give the
// next one.
inline constexpr std::uint32_t MSG_CLT_NOTICE = 0x20220;
inline constexpr std::uint32_t MSG_CLT_GOODS_CHANGED = 0x20221;
inline constexpr std::uint32_t MSG_CLT_MOVIES_CHANGED = 0x20223;
inline constexpr std::uint32_t MSG_CLT_BIND_CARD_REPLY = 0x20224;
inline constexpr std::uint32_t MSG_CLT_MUSIC_CHANGED = 0x20225;
inline constexpr std::uint32_t MSG_CLT_SECKILL_NOTICE = 0x20227;
inline constexpr std::uint32_t MSG_CLT_RESERVED_228 = 0x20228;
inline constexpr std::uint32_t MSG_CLT_RESERVED_229 = 0x20229;
inline constexpr std::uint32_t MSG_CLT_ACTIVITY_CHANGED = 0x20230;
inline constexpr std::uint32_t MSG_CLT_WEB_URL_CHANGED = 0x20231;
inline constexpr std::uint32_t MSG_CLT_PROTECT_MARK = 0x20232;
inline constexpr std::uint32_t MSG_CLT_HARDWARE_INFO = 0x20233;
inline constexpr std::uint32_t MSG_CLT_PC_CONTROL = 0x20234;
inline constexpr std::uint32_t MSG_CLT_PC_STATUS = 0x20235;
inline constexpr std::uint32_t MSG_CLT_TIMED_NOTICE = 0x20236;
inline constexpr std::uint32_t MSG_CLT_QUIZ_NOTICE = 0x20237;
inline constexpr std::uint32_t MSG_CLT_LUCK_USER = 0x20238;
inline constexpr std::uint32_t MSG_CLT_LETTERS = 0x20239;
inline constexpr std::uint32_t MSG_CLT_LUCK_ONLINE = 0x20240;
inline constexpr std::uint32_t MSG_CLT_LUCK_MATCH = 0x20241;
inline constexpr std::uint32_t MSG_CLT_DRAW_COUNT = 0x20242;
inline constexpr std::uint32_t MSG_CLT_IMAGES_CHANGED = 0x20244;
inline constexpr std::uint32_t MSG_CLT_QUEST_TIME = 0x20245;
inline constexpr std::uint32_t MSG_CLT_QUEST_STATE = 0x20246;

// Console channel (TCP).
inline constexpr std::uint32_t MSG_CON_HEARTBEAT = 0x20300;
inline constexpr std::uint32_t MSG_CON_RESERVED_301 = 0x20301;
// CALL_NEW and CALL_LIST both carry TCallInfoRec (1217 bytes). In list rows its count field holds
// the stored Call_IsReturn instead of the count sent with the call.
inline constexpr std::uint32_t MSG_CON_CALL_NEW = 0x20303;
inline constexpr std::uint32_t MSG_CON_CALL_STATE = 0x20304;
inline constexpr std::uint32_t MSG_CON_SONG_ADD = 0x20305;
// SONG_REMOVE and SONG_SKIP both carry TSongIdRec, a ShortString[30] holding the song request's
// identifier.
inline constexpr std::uint32_t MSG_CON_SONG_REMOVE = 0x20306;
inline constexpr std::uint32_t MSG_CON_RESERVED_307 = 0x20307;
inline constexpr std::uint32_t MSG_CON_SONG_STATE = 0x20308;
inline constexpr std::uint32_t MSG_CON_BROADCAST_PLAY = 0x20309;
inline constexpr std::uint32_t MSG_CON_BROADCAST_LIST = 0x20310;
inline constexpr std::uint32_t MSG_CON_CALL_LIST = 0x20312;
inline constexpr std::uint32_t MSG_CON_RESERVED_313 = 0x20313;
inline constexpr std::uint32_t MSG_CON_RESERVED_314 = 0x20314;
inline constexpr std::uint32_t MSG_CON_RESERVED_315 = 0x20315;
inline constexpr std::uint32_t MSG_CON_RESERVED_316 = 0x20316;
inline constexpr std::uint32_t MSG_CON_VOLUMES = 0x20317;
inline constexpr std::uint32_t MSG_CON_SONG_SKIP = 0x20319;
inline constexpr std::uint32_t MSG_CON_DRAW_RUN = 0x20320;
inline constexpr std::uint32_t MSG_CON_DRAW_WINNER = 0x20321;
inline constexpr std::uint32_t MSG_CON_RESERVED_322 = 0x20322;
inline constexpr std::uint32_t MSG_CON_DRAW_END = 0x20323;
inline constexpr std::uint32_t MSG_CON_DRAW_REFRESH = 0x20324;
inline constexpr std::uint32_t MSG_CON_GOTO_URL = 0x20325;
inline constexpr std::uint32_t MSG_CON_SET_VOLUMES = 0x20326;
// UPDATE_INFO has a separate code on each channel: 0x20327 here, 0x20410 for voice and 0x20607 for
// billing. One channel's value does not match another channel's constant.
inline constexpr std::uint32_t MSG_CON_UPDATE_INFO = 0x20327;
inline constexpr std::uint32_t MSG_CON_TIME_CHANGED = 0x20328;
// SET_AUTO_MUSIC and AUTO_MUSIC both carry the 2-byte TAutoMusicRec.
inline constexpr std::uint32_t MSG_CON_SET_AUTO_MUSIC = 0x20329;
inline constexpr std::uint32_t MSG_CON_AUTO_MUSIC = 0x20330;
inline constexpr std::uint32_t MSG_CON_PC_ADD = 0x20331;
inline constexpr std::uint32_t MSG_CON_PC_DROP = 0x20332;
inline constexpr std::uint32_t MSG_CON_PC_ADDRESS = 0x20333;
inline constexpr std::uint32_t MSG_CON_PC_PROTECT_STATE = 0x20334;
inline constexpr std::uint32_t MSG_CON_PC_ERROR_ADD = 0x20335;
inline constexpr std::uint32_t MSG_CON_PC_ERROR_END = 0x20336;
inline constexpr std::uint32_t MSG_CON_PC_ONLINE_STATE = 0x20337;
inline constexpr std::uint32_t MSG_CON_PC_LOGIN = 0x20338;
inline constexpr std::uint32_t MSG_CON_PC_HARDWARE = 0x20339;
inline constexpr std::uint32_t MSG_CON_PC_HARDWARE_DROP = 0x20340;
inline constexpr std::uint32_t MSG_CON_PROTECT_VIEW = 0x20341;
inline constexpr std::uint32_t MSG_CON_PC_POLL_SWITCH = 0x20342;
inline constexpr std::uint32_t MSG_CON_MESSAGE_COUNT = 0x20343;
inline constexpr std::uint32_t MSG_CON_NOTICE = 0x20344;
inline constexpr std::uint32_t MSG_CON_LINK_STATUS = 0x20345;
inline constexpr std::uint32_t MSG_CON_DRAW_BILLING_ERROR = 0x20346;
inline constexpr std::uint32_t MSG_CON_SONG_AUDIT = 0x20347;

// Voice program channel (TCP).
inline constexpr std::uint32_t MSG_VOI_HEARTBEAT = 0x20400;
// Two voice requests are each followed by a matching DONE code: PLAY 0x20401 with PLAY_DONE
// 0x20402, and TTS 0x20407 with TTS_DONE 0x20408.
inline constexpr std::uint32_t MSG_VOI_PLAY = 0x20401;
inline constexpr std::uint32_t MSG_VOI_PLAY_DONE = 0x20402;
inline constexpr std::uint32_t MSG_VOI_IDLE = 0x20403;
inline constexpr std::uint32_t MSG_VOI_PRELOAD = 0x20404;
inline constexpr std::uint32_t MSG_VOI_STOP = 0x20405;
inline constexpr std::uint32_t MSG_VOI_DOWNLOAD = 0x20406;
inline constexpr std::uint32_t MSG_VOI_TTS = 0x20407;
inline constexpr std::uint32_t MSG_VOI_TTS_DONE = 0x20408;
inline constexpr std::uint32_t MSG_VOI_SET_VOLUMES = 0x20409;
inline constexpr std::uint32_t MSG_VOI_UPDATE_INFO = 0x20410;
inline constexpr std::uint32_t MSG_VOI_VOLUMES = 0x20411;

// Billing interface channel (TCP).
inline constexpr std::uint32_t MSG_BIL_HEARTBEAT = 0x20600;
// Each billing query code is followed directly by its REPLY or CHUNK code, from 0x20601/0x20602 to
// 0x20621/0x20622. UPDATE_INFO (0x20607) and LINK_STATE (0x20612) sit between the pairs and have
// no partner.
inline constexpr std::uint32_t MSG_BIL_SEAT_MEMBER_QUERY = 0x20601;
inline constexpr std::uint32_t MSG_BIL_SEAT_MEMBER_REPLY = 0x20602;
inline constexpr std::uint32_t MSG_BIL_CARD_QUERY = 0x20603;
inline constexpr std::uint32_t MSG_BIL_CARD_REPLY = 0x20604;
inline constexpr std::uint32_t MSG_BIL_STATS_QUERY = 0x20605;
inline constexpr std::uint32_t MSG_BIL_STATS_CHUNK = 0x20606;
inline constexpr std::uint32_t MSG_BIL_UPDATE_INFO = 0x20607;
inline constexpr std::uint32_t MSG_BIL_RECHARGE_QUERY = 0x20608;
inline constexpr std::uint32_t MSG_BIL_RECHARGE_CHUNK = 0x20609;
inline constexpr std::uint32_t MSG_BIL_ONLINE_MEMBERS_QUERY = 0x20610;
inline constexpr std::uint32_t MSG_BIL_ONLINE_MEMBERS_CHUNK = 0x20611;
inline constexpr std::uint32_t MSG_BIL_LINK_STATE = 0x20612;
inline constexpr std::uint32_t MSG_BIL_ONLINE_PCS_QUERY = 0x20613;
inline constexpr std::uint32_t MSG_BIL_ONLINE_PCS_CHUNK = 0x20614;
inline constexpr std::uint32_t MSG_BIL_PROTECT_QUERY = 0x20615;
inline constexpr std::uint32_t MSG_BIL_PROTECT_REPLY = 0x20616;
inline constexpr std::uint32_t MSG_BIL_DRAW_POOL_QUERY = 0x20617;
inline constexpr std::uint32_t MSG_BIL_DRAW_POOL_CHUNK = 0x20618;
inline constexpr std::uint32_t MSG_BIL_DRAW_MEMBERS_QUERY = 0x20619;
inline constexpr std::uint32_t MSG_BIL_DRAW_MEMBERS_CHUNK = 0x20620;
inline constexpr std::uint32_t MSG_BIL_ONLINE_STATS_QUERY = 0x20621;
inline constexpr std::uint32_t MSG_BIL_ONLINE_STATS_CHUNK = 0x20622;

// Discovery (UDP): header only, param = the prober's answer port.
inline constexpr std::uint32_t MSG_DISCOVER = 0x99999;

// The answer to MSG_DISCOVER: these 12 ASCII characters alone, without a header. Every
// answering program sends it and every prober looks for it.
inline constexpr std::string_view kDiscoverAnswer = "QUORVAN_HERE";

// Billing link states carried in the param word of MSG_BIL_LINK_STATE.
inline constexpr std::int32_t kBillingLinkStarted = 1;
inline constexpr std::int32_t kBillingDatabaseDown = 3;
inline constexpr std::int32_t kBillingDatabaseUp = 4;

// Param word of the seat's first handshake after it starts, and of every later one.
inline constexpr std::int32_t kHandshakeFirst = 1;
inline constexpr std::int32_t kHandshakeAgain = 2;

}  // namespace quorvan::common
