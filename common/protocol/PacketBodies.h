#pragma once

// Every packet body of the protocol, and the names of the bodies that share a generic form.
// Each record has Encode() (kSize bytes) and Decode(body) (false on a wrong length).

#include "common/protocol/TAutoLoginRec.h"
#include "common/protocol/TAutoMusicRec.h"
#include "common/protocol/TBroadcastPlayRec.h"
#include "common/protocol/TBroadcastRowRec.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TCallReplyRec.h"
#include "common/protocol/TDrawLevelRec.h"
#include "common/protocol/TDrawWinnerRec.h"
#include "common/protocol/TGotoUrlRec.h"
#include "common/protocol/TLuckUserRec.h"
#include "common/protocol/TPiecedTextRec.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "common/protocol/TReservedRec.h"
#include "common/protocol/TSeatNoticeRec.h"
#include "common/protocol/TShortTextRec.h"
#include "common/protocol/TSongRowRec.h"
#include "common/protocol/TSongStateRec.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "common/protocol/TVoiceDownloadRec.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoiceIdleRec.h"
#include "common/protocol/TVoicePlayRec.h"
#include "common/protocol/TVoiceTtsRec.h"
#include "common/protocol/TVolumeSetRec.h"

namespace quorvan::common {

// MSG_CLT_HANDSHAKE: the seat's computer name (upper case).
using THandshakeRec = TShortTextRec<30>;
// MSG_CON_SONG_REMOVE, MSG_CON_SONG_SKIP: a song request's identifier.
using TSongIdRec = TShortTextRec<30>;
// MSG_CON_CALL_STATE: a caller's card number or a confirmed goods order's identifier.
using TCallStateRec = TShortTextRec<40>;
// The JSON bodies (MSG_CLT_PC_CONTROL, the seat reports, the console's seat rows, link
// status, song audit ...) and MSG_VOI_PRELOAD's media file: one ShortString[255].
using TJsonTextRec = TShortTextRec<255>;
// MSG_CLT_HARDWARE_INFO: the seat's hardware text in eight pieces.
using THardwareInfoRec = TPiecedTextRec<8>;
// MSG_CLT_PC_STATUS, MSG_CLT_LETTERS: a text in two pieces.
using TTwoPieceTextRec = TPiecedTextRec<2>;
// MSG_CON_PC_HARDWARE, MSG_CON_NOTICE: a text in four pieces.
using TFourPieceTextRec = TPiecedTextRec<4>;

}  // namespace quorvan::common
