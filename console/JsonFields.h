#pragma once

#include "platform/JsonFields.h"

namespace quorvan::console {

// The lenient readers of the platform layer, under the names the console has used.
using platform::JsonInt;
using platform::JsonReal;
using platform::JsonText;

}  // namespace quorvan::console
