// Update notices through the real QuorvanServer: a console, the voice program and the billing
// interface are told of their archive in Update/ when they connect, and only then; the archive
// is served over HTTP at the path the notice names.

#include <gtest/gtest.h>

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TUpdateNoticeRec.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeBilling.h"
#include "support/FakeConsole.h"
#include "support/FakeVoice.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace qc = quorvan::common;
namespace qt = quorvan::test;

namespace {

// The parameter decides the setup: true writes three archives into Update/ before the service
// starts, while false leaves that folder absent.
class UpdateNotices : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Port 0 lets billing bind a free port. Both fake peers must have their ports before the ini
    // that points the service at them is written.
    ASSERT_TRUE(billing.Listen(0));
    ASSERT_TRUE(voice.listening());
    ports.voice = voice.port();
    ports.billing = billing.port();
    ports.writeIni(dir.path());
    if (GetParam()) {
      std::filesystem::create_directories(dir.path() / "Update");
      // Each archive's content names its file, so the HTTP download further down can be matched to
      // the file.
      for (const char* name : {"Console_2.4.1.0.rar", "Voice_2.4.1.0.rar", "DbInterface_2.4.1.0.rar"})
        qt::writeFile(dir.path() / "Update" / name, std::string("archive ") + name);
    }
    // Both the console port and the HTTP port must listen before a test connects; if they don't,
    // the service's output is shown.
    ASSERT_TRUE(daemon.start({"--home", dir.str()}));
    ASSERT_TRUE(qt::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << daemon.output();
    ASSERT_TRUE(qt::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << daemon.output();
  }
  void TearDown() override {
    // Terminate must succeed with exit code 0, so a crash at shutdown fails every test.
    EXPECT_TRUE(daemon.terminate());
    EXPECT_EQ(daemon.exitCode(), 0) << daemon.output();
  }

  // A packet that fails to read fails the test but still returns a default record.
  static qc::TUpdateNoticeRec noticeIn(const qt::RecordedPacket& packet) {
    qc::TUpdateNoticeRec rec;
    EXPECT_TRUE(qc::TPacketBuilder::ReadRec(packet.bytes, rec));
    return rec;
  }

  qt::TempDir dir;
  qt::CoreServicePorts ports;
  qt::FakeBilling billing;
  qt::FakeVoice voice;
  qt::ChildProgram daemon{"QuorvanServer"};
};

}  // namespace

TEST_P(UpdateNotices, PeersAreToldOfTheirArchiveOnConnect) {
  const bool archives = GetParam();
  qt::FakeConsole console;
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
  // The voice connection, its first volume packet and the billing connection are all awaited, so
  // all three peers are in before notices are checked.
  ASSERT_TRUE(voice.waitForConnections(1));
  ASSERT_TRUE(voice.received().waitForCount(qc::MSG_VOI_SET_VOLUMES, 1));
  ASSERT_TRUE(billing.WaitForConnection());
  const auto http = static_cast<std::uint16_t>(ports.http);
  if (archives) {
    ASSERT_TRUE(console.received().waitForCount(qc::MSG_CON_UPDATE_INFO, 1));
    // Each notice carries the version taken from the archive name, the HTTP port, the download
    // path and that peer's own archive.
    EXPECT_EQ(noticeIn(console.received().packetsOf(qc::MSG_CON_UPDATE_INFO).at(0)),
              (qc::TUpdateNoticeRec{"2.4.1.0", http, "getupdate/updateexe/", "Console_2.4.1.0.rar"}));
    ASSERT_TRUE(voice.received().waitForCount(qc::MSG_VOI_UPDATE_INFO, 1));
    EXPECT_EQ(noticeIn(voice.received().packetsOf(qc::MSG_VOI_UPDATE_INFO).at(0)),
              (qc::TUpdateNoticeRec{"2.4.1.0", http, "getupdate/updateexe/", "Voice_2.4.1.0.rar"}));
    ASSERT_TRUE(billing.received().waitForCount(qc::MSG_BIL_UPDATE_INFO, 1));
    EXPECT_EQ(noticeIn(billing.received().packetsOf(qc::MSG_BIL_UPDATE_INFO).at(0)),
              (qc::TUpdateNoticeRec{"2.4.1.0", http, "getupdate/updateexe/", "DbInterface_2.4.1.0.rar"}));
    // The peer downloads the archive from the path the notice names.
    EXPECT_EQ(qt::rawRequest(ports.http, "/getupdate/updateexe/Console_2.4.1.0.rar").body, "archive Console_2.4.1.0.rar");
  } else {
    // With no archives the service gets 500 of served events to send anything, and then no notice
    // of any kind may have arrived.
    qt::serveEventsFor(500);
    EXPECT_EQ(console.received().countOf(qc::MSG_CON_UPDATE_INFO), 0u);
    EXPECT_EQ(voice.received().countOf(qc::MSG_VOI_UPDATE_INFO), 0u);
    EXPECT_EQ(billing.received().countOf(qc::MSG_BIL_UPDATE_INFO), 0u);
  }
}

// Bool() runs the test twice, once with archives and once without.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutArchives, UpdateNotices, ::testing::Bool());
