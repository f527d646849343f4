#pragma once

// Included by a test file whose program shows the notice page: its command scheme must be known
// before the test main builds the application.

#include "console/notices/TFrm_Notice.h"

namespace quorvan::test {
namespace {

const bool kNoticeSchemeRegistered = [] {
  console::TFrm_Notice::RegisterScheme();
  return true;
}();

}  // namespace
}  // namespace quorvan::test
