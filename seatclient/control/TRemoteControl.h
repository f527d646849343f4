#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::seat {

// The staff's control command for a seat (0x20234): restart, power off or lock. Restart and
// power off run the system's command through one launcher program that a setting names
// (`PowerLauncher` in VexoClient.ini), so a test can put a recording program in its place.
//
// Main thread.
class TRemoteControl {
 public:
  // The command is run this many times in a row, as the desk expects.
  static constexpr int kPowerRuns = 5;
  static constexpr const char* kDefaultLauncher = "/usr/bin/systemctl";

  enum class TCommand { None, Restart, PowerOff, Lock };

  // The command of a control text for this seat: None for another seat, another status, or a
  // text that is no JSON object with a text `pcname` and an integer `status` (why then says so).
  static TCommand Parse(const std::string& jsonText, const std::string& pcName, std::string& why);
  // The launcher's arguments for restart and power off (empty for the others).
  static std::vector<std::string> LauncherArguments(TCommand command);

  explicit TRemoteControl(std::filesystem::path launcher) : m_launcher(std::move(launcher)) {}

  // Runs the launcher kPowerRuns times, betweenRuns after each of the first ones; the number of
  // runs that started (why holds the last failure).
  int Power(TCommand command, const std::function<void()>& betweenRuns, std::string& why) const;
  const std::filesystem::path& Launcher() const { return m_launcher; }

 private:
  std::filesystem::path m_launcher;
};

}  // namespace quorvan::seat
