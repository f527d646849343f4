// The hardware report through the real programs: the seat client starts the real QuorvanHardInfo
// beside it, which loads the real libRigscope.so and hands its report over the seat's local
// socket; the seat sends it to the real core, whose store keeps it under the seat's name.

#include "platform/HardwareReportSocket.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "SeatHardwareReport.h"
#include "SeatProgramRig.h"
#include "support/ChildProgram.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {
namespace {

// The report the host composes here when no seat listens (its "@report=" line).
std::string HostReport() {
  ChildProgram host("QuorvanHardInfo");
  if (!host.start({}) || !host.waitForExit(kChildWaitMs)) return {};
  const std::string output = host.output();
  const std::size_t at = output.find("@report=");
  if (at == std::string::npos) return {};
  return output.substr(at + 8, output.find('\n', at) - at - 8);
}

TEST(SeatHardwareRoad, TheHostsReportReachesTheCoresStoreUnderTheSeatsNameAndBadInputIsDropped) {
  // The seat on an address of its own, as the trial cafe's second seat: the core takes a report
  // only from the address the seat registered from.
  SeatProgramOptions options;
  options.seatArgs = {"--bind", "127.0.0.2"};
  SeatProgramRig rig(options);
  ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
  OpenHardwareHostAtStart(rig);
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  const std::filesystem::path hardware = rig.seatDir() / "Hardware";
  std::filesystem::create_directories(hardware);
  for (const char* name : {"QuorvanHardInfo", "libRigscope.so"})
    std::filesystem::copy_file(ChildProgram::BinaryPath(name), hardware / name);
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();

  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("[1] (TFrm_VexoClient.OnWM_COPYDATA) 收到硬件信息："); }, 40000))
      << rig.diagnostics();
  // The core stores a new report before it queues its upload; its file is read once it has ended.
  ASSERT_TRUE(waitFor([&] { return rig.web().count("addHardWareData") > 0; }, 20000)) << rig.diagnostics();
  ASSERT_TRUE(rig.core().terminate(kChildWaitMs)) << rig.diagnostics();
  const Json::Value stored = StoredHardwareReport(rig.coreDir().path(), "PC07");
  ASSERT_FALSE(stored.isNull()) << rig.diagnostics();
  Json::Value expected;
  ASSERT_TRUE(platform::JsonRead(HostReport(), expected));
  // This machine's processor and memory as the library reads them.
  EXPECT_EQ(stored["cpu"].asString(), expected["cpu"].asString());
  EXPECT_EQ(stored["ram"].asString(), expected["ram"].asString());
  EXPECT_FALSE(stored["cpu"].asString().empty());
  EXPECT_EQ(stored["cpu_name"].asString(), expected["cpu_name"].asString());

  // Junk on the socket is logged and dropped; the seat stays up.
  const std::filesystem::path socket = platform::HardwareReportSocket::PathFor(rig.seatDir().path(), rig.seatDir().path());
  std::string why;
  ASSERT_TRUE(platform::HardwareReportSocket::Send(socket, "not json at all", 2000, why)) << why;
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("hardware text that is no JSON object: dropped"); }))
      << rig.diagnostics();
  platform::HardwareReportSocket::Send(socket, std::string(64 * 1024, 'x'), 2000, why);
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("bytes: dropped"); })) << rig.diagnostics();

  // A process of another user cannot hand in a report.
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      std::string ignored;
      const bool sent = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                        platform::HardwareReportSocket::Send(socket, R"({"pcname":"PC07","cpu":"forged"})", 2000, ignored);
      ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }
  serveEventsFor(500);
  EXPECT_FALSE(rig.seatLogContains("forged"));
  EXPECT_TRUE(rig.seat().isRunning());
}

}  // namespace
}  // namespace quorvan::test
