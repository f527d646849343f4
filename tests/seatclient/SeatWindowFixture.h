#pragma once

#include "common/TLog.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "seatclient/TFrm_VexoClient.h"
#include "seatclient/member/TSeatMember.h"
#include "support/ChildProgram.h"
#include "support/FakeSeat.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorvan::test {

// A seat client's main window in this process (offscreen), in a temporary program folder whose
// VexoClient.ini names the core's HTTP port and datagram port, with no boot delay. The core's
// address is 127.0.0.1.
class SeatWindowFixture : public ::testing::Test {
 protected:
  void writeSettings(int httpPort, int serverUdpPort, int udpPort, std::vector<IniEntry> extra = {}) {
    std::vector<IniEntry> entries{{"Settings", "ServerIp", "127.0.0.1"},
                                  {"Settings", "ServerPort", std::to_string(httpPort)},
                                  {"Settings", "ServerUdpPort", std::to_string(serverUdpPort)},
                                  {"Settings", "UdpPort", std::to_string(udpPort)},
                                  {"Settings", "StartDelayCount", "0"}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    writeIni(dir / "VexoClient.ini", entries);
    seatUdpPort = udpPort;
  }

  void startWindow(seat::TCommandLine command = {}) {
    log = std::make_unique<common::TLog>(common::TLog::kLogTypeDaily, dir.path(), 10.0);
    log->Start();
    seat::TClientOptions options;
    options.programFolder = dir.path();
    options.pcName = "PC07";
    options.hasTrayHost = [this] { return trayHost; };
    if (adjustOptions) adjustOptions(options);
    window = std::make_unique<seat::TFrm_VexoClient>(options, command, log.get(), main, clock);
    ASSERT_TRUE(window->FormCreate());
  }

  void TearDown() override {
    window.reset();
    if (log) log->Stop();
  }

  // The tray's road by default; false is a desktop without a tray host.
  bool trayHost = true;
  // Changes a test makes to the options before the window is made.
  std::function<void(seat::TClientOptions&)> adjustOptions;
  TempDir dir;
  platform::MainThread main;
  platform::ManualClock clock;
  std::unique_ptr<common::TLog> log;
  std::unique_ptr<seat::TFrm_VexoClient> window;
  int seatUdpPort = 0;
};

}  // namespace quorvan::test
