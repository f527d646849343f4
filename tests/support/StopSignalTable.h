#pragma once

#include "seatclient/XvfbDisplay.h"
#include "support/DesktopWindowManager.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::test {

class ChildProgram;

// A timed table of programs ended by the stop signals: each program's row runs once for SIGTERM
// and once for SIGINT, in the environment our desktop programs run in under tests (the display's
// platform or offscreen, the browser engine's sandbox off where not root, the pid-file service
// control). Rows on a desktop get Xvfb with openbox, brought up at the first such row and kept.
class StopSignalTable {
 public:
  // run(signal) sets the program up, brings it where the signal is to reach it and stops it
  // (Stop); it gives the row's result. A desktop row where none can run is a skip.
  void Row(const std::string& name, bool desktop, const std::function<std::string(int signalNumber)>& run);
  // Sends the signal and waits for the end, which must be the program's own shutdown with exit
  // code 0; ms is the time from the signal to the end. The result: that time, or that it still ran.
  static std::string Stop(ChildProgram& program, int signalNumber, qint64& ms);
  // The table on stdout under its header.
  void Print(const char* header) const;

 private:
  std::unique_ptr<XvfbDisplay> m_display;
  std::unique_ptr<DesktopWindowManager> m_windowManager;
  std::vector<std::pair<std::string, std::string>> m_rows;
};

}  // namespace quorvan::test
