#pragma once

#include <cstdint>
#include <filesystem>

namespace quorvan::seat {

// Whether the luck points of this machine's run were already given: the file `zandorlog`
// (section Main: "1" the server's seconds when the configuration came, "2" the tick count then)
// is written at a member's first log-in of a run; a later start whose server time and tick count
// still agree with it (same day, within a minute) counts the points as given.
class TLuckFile {
 public:
  static constexpr const char* kFileName = "zandorlog";

  // Unix seconds of a day count (days since 1899-12-30), to the nearest second.
  static std::int64_t UnixSecondsOfDayCount(double days);
  // The check of the stored pair against the configuration's server seconds and tick.
  static bool AlreadyGiven(std::int64_t storedSeconds, std::uint32_t storedTick, std::int64_t serverSeconds,
                           std::uint32_t configTick);

  explicit TLuckFile(std::filesystem::path file) : m_file(std::move(file)) {}
  // Runs the check when the configuration is applied.
  void Check(double serverDayCount, std::uint64_t configTickMs);
  bool Given() const { return m_given; }
  // After a member's log-in or sign-up: writes the pair once per run (errors ignored).
  void Write();

 private:
  std::filesystem::path m_file;
  std::int64_t m_serverSeconds = 0;
  std::uint32_t m_configTick = 0;
  bool m_given = false;
};

}  // namespace quorvan::seat
