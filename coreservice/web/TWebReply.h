#pragma once

#include "common/webapi/TWebReply.h"

namespace quorvan::core {

using TWebReply = webapi::TWebReply;

}  // namespace quorvan::core
