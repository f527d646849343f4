#include "coreservice/Required.h"
#include "coreservice/activities/TCallMusicObject.h"
#include "coreservice/activities/TGetJosnListThread.h"
#include "coreservice/activities/TGoodLuckObject.h"
#include "coreservice/activities/TQuestObject.h"
#include "coreservice/activities/TRewardObject.h"
#include "coreservice/activities/TSeckillObject.h"
#include "coreservice/billing/TBillingLink.h"
#include "coreservice/billing/TStatisticsObject.h"
#include "coreservice/console/TConsoleChannel.h"
#include "coreservice/console/TConsoleHttpCommands.h"
#include "coreservice/seats/TSeatHttpCommands.h"
#include "coreservice/voice/TVoiceLink.h"
#include "coreservice/web/TWebLinks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace quorvan::core {
namespace {

// A links record whose required functions could be left out would compile with an empty one;
// none of them may be default-constructible again.
template <typename... Records>
constexpr bool noneDefaultConstructible = (!std::is_default_constructible_v<Records> && ...);
static_assert(noneDefaultConstructible<TWebLinks, TRewardObject::Links, TGetJosnListThread::Links,
                                       TSeatHttpCommands::Links, TBillingLink::Links, TStatisticsLinks, TVoiceLinkPorts,
                                       TConsoleChannelPorts, TConsoleHttpCommands::Links, TCallMusicLinks,
                                       TQuestObject::Links, TGoodLuckObject::Links, TSeckillObject::Links>);

using SendFn = std::function<void(const std::string&)>;
static_assert(!std::is_constructible_v<Required<SendFn>, std::nullptr_t>, "an explicit null is refused");
static_assert(std::is_copy_constructible_v<Required<SendFn>>);

TEST(RequiredLinks, ReadsLikeTheFunctionItHolds) {
  std::string seen;
  Required<SendFn> send = [&](const std::string& p) { seen += p; };
  send("a");
  const SendFn plain = send;
  plain("b");
  Required<SendFn> copy = send;
  copy = [&](const std::string& p) { seen += "[" + p + "]"; };
  copy("c");
  send("d");
  EXPECT_EQ(seen, "ab[c]d");
  EXPECT_TRUE(static_cast<bool>(send));
  EXPECT_FALSE(static_cast<bool>(Required<SendFn>(SendFn())));  // an empty function passed on stays visible
}

}  // namespace
}  // namespace quorvan::core
