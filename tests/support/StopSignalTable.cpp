/*
 * Builds the stop-signal table. Each Row runs the caller's run twice, for SIGTERM and SIGINT,
 * under the desktop or offscreen environment, and records and prints each result at once. Stop
 * times a program's end and checks that it was a clean shutdown.
 */
#include "support/StopSignalTable.h"

#include "support/ChildProgram.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace quorvan::test {

void StopSignalTable::Row(const std::string& name, bool desktop, const std::function<std::string(int)>& run) {
  // Setup happens only while no display exists; once Xvfb and openbox are up they serve every
  // later desktop row.
  if (desktop && !m_display) {
    const char* missing = !DesktopWindowManager::Available() ? "openbox, xprop or xdotool" : nullptr;
    if (missing == nullptr) {
      m_display = std::make_unique<XvfbDisplay>();
      if (!m_display->running()) missing = "Xvfb";
    }
    if (missing == nullptr) {
      m_windowManager = std::make_unique<DesktopWindowManager>();
      if (!m_windowManager->Start()) {
        ADD_FAILURE() << "openbox did not come up";
        missing = "a window manager";
      }
    }
    // Both are dropped on any failure, so the next desktop row tries the setup again.
    if (missing != nullptr) {
      m_display.reset();
      m_windowManager.reset();
      m_rows.emplace_back(name, std::string("skipped (no ") + missing + ")");
      return;
    }
  }
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    const std::string row = name + ", " + (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    SCOPED_TRACE(row);
    const ScopedEnv platform("QT_QPA_PLATFORM", desktop ? "xcb" : "offscreen");
    // As root the programs turn the browser engine's sandbox off themselves.
    std::optional<ScopedEnv> sandbox;
    if (::geteuid() != 0) sandbox.emplace("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const ScopedEnv serviceControl("QUORVAN_SERVICE_CONTROL", "pidfile");
    m_rows.emplace_back(row, run(signalNumber));
    // Printed as each row ends, so the results so far appear even when a later row hangs or fails.
    std::printf("%s: %s\n", row.c_str(), m_rows.back().second.c_str());
  }
}

std::string StopSignalTable::Stop(ChildProgram& program, int signalNumber, qint64& ms) {
  QElapsedTimer clock;
  clock.start();
  const bool ended = program.terminate(kChildWaitMs, signalNumber);
  ms = clock.elapsed();
  // These checks do not stop the test, so a failed stop still yields its row.
  EXPECT_TRUE(ended) << "still running " << ms << " ms after the signal";
  EXPECT_TRUE(program.exitedNormally()) << "ended by the signal itself, without its shutdown";
  EXPECT_EQ(program.exitCode(), 0) << program.output();
  return ended ? std::to_string(ms) + " ms" : "still running after " + std::to_string(ms) + " ms";
}

void StopSignalTable::Print(const char* header) const {
  std::printf("%-75s %s\n", header, "time to exit");
  for (const auto& [row, result] : m_rows) std::printf("%-75s %s\n", row.c_str(), result.c_str());
}

}  // namespace quorvan::test
