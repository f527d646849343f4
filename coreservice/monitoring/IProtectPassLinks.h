#pragma once

#include "common/protocol/TVoicePlayRec.h"

#include <cstdint>
#include <string>

namespace quorvan::core {

// What the protection pass needs of the window. Every member is required, so none can be left
// unwired (an unset billing-link reading used to switch the probing off without a word).
// Threads: called on the protection workers' threads.
class IProtectPassLinks {
 public:
  virtual ~IProtectPassLinks() = default;
  virtual void SendToConsoles(const std::string& packet) = 0;
  // The spoken billing-anomaly alert, to the voice program.
  virtual void SendAlert(const common::TVoicePlayRec& alert) = 0;
  // The billing interface's link state (1: linked).
  virtual std::int32_t BillingLinkState() const = 0;
};

}  // namespace quorvan::core
