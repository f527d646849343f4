#pragma once

namespace quorvan::test {

// Fillers for the links a test does not exercise: every link record must name all its required
// functions, and these stand for "nothing is there" (a send that goes nowhere, a request that
// fails, a state that is off), as an unwired link used to behave.
inline constexpr auto kIgnored = [](auto&&...) {};
inline constexpr auto kRefused = [](auto&&...) { return false; };

}  // namespace quorvan::test
