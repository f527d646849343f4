/*
 * Decides whether this run's luck points were already given by comparing a pair stored in an INI
 * file with the server time and tick count that came with the current configuration. Check must
 * run before Write. Check records the server seconds and tick that Write later stores, and it sets
 * the flag that turns Write into a no-op once the pair is found to match or has been written.
 */
#include "seatclient/member/TLuckFile.h"

#include "platform/IniFile.h"

#include <cmath>
#include <string>

namespace quorvan::seat {

namespace {

constexpr const char* kSection = "Main";
constexpr std::int64_t kDaySeconds = 86400;

// The core's time arrives as local wall-clock time already: its calendar date is compared as it
// stands (a second shift turned the day at 16:00).
std::int64_t dayOf(std::int64_t seconds) {
  // Rounds toward minus infinity for negative times, so dayOf(-1) is -((1 + 86399) / 86400) = -1
  // and the second before zero falls on the day before day 0.
  return seconds >= 0 ? seconds / kDaySeconds : -((-seconds + kDaySeconds - 1) / kDaySeconds);
}

std::int64_t numberOr0(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    // Text with trailing characters, such as "12x", reads as 0, and so do empty or out-of-range
    // text through the catch.
    return used == text.size() ? value : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::int64_t TLuckFile::UnixSecondsOfDayCount(double days) {
  // 25569 is the day count at which Unix seconds start, so 25569.5 gives 0.5 * 86400 = 43200.
  return static_cast<std::int64_t>(std::llround((days - 25569.0) * 86400.0));
}

bool TLuckFile::AlreadyGiven(std::int64_t storedSeconds, std::uint32_t storedTick, std::int64_t serverSeconds,
                             std::uint32_t configTick) {
  if (dayOf(storedSeconds) != dayOf(serverSeconds)) return false;
  // The tick count wraps like the 32-bit one it stands for.
  const std::int64_t elapsed = static_cast<std::uint32_t>(configTick - storedTick) / 1000;
  // If the same run continues, the stored seconds plus the seconds ticked since then equal the
  // server's now. Example: stored 1000 at tick 5000, config tick 65000 gives elapsed 60, and a
  // server time of 1060 gives delta 0, so the points count as given.
  const std::int64_t delta = elapsed + storedSeconds - serverSeconds;
  return delta > -60 && delta < 60;
}

void TLuckFile::Check(double serverDayCount, std::uint64_t configTickMs) {
  m_given = false;
  m_serverSeconds = UnixSecondsOfDayCount(serverDayCount);
  // Truncated to 32 bits so it wraps the same way as the tick that Write stores.
  m_configTick = static_cast<std::uint32_t>(configTickMs);
  std::error_code ec;
  // With no file, m_given stays false, so the next Write creates the file.
  if (!std::filesystem::exists(m_file, ec)) return;
  platform::IniFile ini(m_file);
  const std::int64_t storedSeconds = numberOr0(ini.readString(kSection, "1", "0"));
  const std::int64_t tick = numberOr0(ini.readString(kSection, "2", "0"));
  // Keeps only the low 32 bits of the stored number, matching the 32-bit tick that Write printed.
  const auto storedTick = static_cast<std::uint32_t>(static_cast<std::int32_t>(tick));
  m_given = AlreadyGiven(storedSeconds, storedTick, m_serverSeconds, m_configTick);
}

void TLuckFile::Write() {
  if (m_given) return;
  m_given = true;
  platform::IniFile ini(m_file);
  ini.writeString(kSection, "1", std::to_string(m_serverSeconds));
  ini.writeString(kSection, "2", std::to_string(m_configTick));
}

}  // namespace quorvan::seat
