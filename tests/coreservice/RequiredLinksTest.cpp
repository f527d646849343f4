/*
 * Checks, at compile time and at run time, that the Required wrapper makes links impossible to
 * leave out. Each listed links record lacks a default constructor, so every required member must
 * be given. Required refuses an explicit nullptr or a literal 0 at compile time, and throws
 * std::invalid_argument for a null pointer that only shows up at run time. Otherwise it reads like
 * the pointer or function it holds, including copies and assignment.
 */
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
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quorvan::core {
namespace {

// A links record whose required functions could be left out would compile with an empty one;
// none of them may be default-constructible again.
template <typename... Records>
constexpr bool noneDefaultConstructible = (!std::is_default_constructible_v<Records> && ...);
// The fold expression is true only if every listed type lacks a default constructor, so one record
// that gains a default constructor fails the build.
static_assert(noneDefaultConstructible<TWebLinks, TRewardObject::Links, TGetJosnListThread::Links,
                                       TSeatHttpCommands::Links, TBillingLink::Links, TStatisticsLinks, TVoiceLinkPorts,
                                       TConsoleChannelPorts, TConsoleHttpCommands::Links, TCallMusicLinks,
                                       TQuestObject::Links, TGoodLuckObject::Links, TSeckillObject::Links>);

using SendFn = std::function<void(const std::string&)>;
static_assert(!std::is_constructible_v<Required<SendFn>, std::nullptr_t>, "an explicit null is refused");
static_assert(std::is_copy_constructible_v<Required<SendFn>>);

struct Base {
  int value = 1;
};
struct Derived : Base {};
static_assert(!std::is_default_constructible_v<Required<Base*>>);
static_assert(!std::is_constructible_v<Required<Base*>, std::nullptr_t>, "an explicit null pointer is refused");
// A literal 0 could otherwise act as a null pointer and get past the nullptr check.
static_assert(!std::is_constructible_v<Required<Base*>, int>, "a literal 0 is no pointer");
// Conversions follow pointer rules: Derived* to const Base* is allowed, and the other way round is
// refused.
static_assert(std::is_constructible_v<Required<const Base*>, Derived*>);
static_assert(!std::is_constructible_v<Required<Derived*>, Base*>);

TEST(RequiredLinks, PointerReadsLikeThePointerAndRefusesARuntimeNull) {
  Derived object;
  Required<Base*> link = &object;
  link->value = 2;
  EXPECT_EQ((*link).value, 2);
  const Base* plain = link;
  EXPECT_EQ(plain, &object);
  Required<Base*> copy = link;
  EXPECT_EQ(copy.get(), &object);

  Base* missing = nullptr;  // e.g. an owner's unique_ptr not made yet
  // A null held in a variable cannot be caught at compile time, so the constructor checks the
  // value and throws.
  EXPECT_THROW(Required<Base*>{missing}, std::invalid_argument);
  // All four pointer members are null here, and the aggregate's construction throws as soon as it
  // reaches one of them.
  EXPECT_THROW((TBillingLink::Links{.config = static_cast<TConfigCSList*>(nullptr),
                                    .rewards = static_cast<TRewardList*>(nullptr),
                                    .monitor = static_cast<TMonitorInfoList*>(nullptr),
                                    .seats = static_cast<TSeatChannel*>(nullptr),
                                    .sendToBilling = [](const std::string&) {},
                                    .sendToConsoles = [](const std::string&) {},
                                    .log = [](int, std::string_view, std::string_view) {}}),
               std::invalid_argument);
}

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
  // "ab[c]d": send and the plain copy give a and b, the reassigned copy gives [c], and send still
  // holds its own lambda for d.
  EXPECT_EQ(seen, "ab[c]d");
  EXPECT_TRUE(static_cast<bool>(send));
  // An empty std::function is accepted, and its false bool value passes through the wrapper
  // unchanged.
  EXPECT_FALSE(static_cast<bool>(Required<SendFn>(SendFn())));  // an empty function passed on stays visible
}

}  // namespace
}  // namespace quorvan::core
