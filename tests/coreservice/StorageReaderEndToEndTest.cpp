// The real QuorvanServer writing while another process reads its database files, as a backup or
// an administrator does, for longer than a writer would wait: nothing that was accepted is lost.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/PacketBodies.h"
#include "common/storage/TSqliteConnection.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeBilling.h"
#include "support/FakeConsole.h"
#include "support/FakeSeat.h"
#include "support/FakeVoice.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace quorvan::test {
namespace {

constexpr int kEach = 15;        // calls, orders, uploads and hardware reports each
// The reader's transaction: longer than a writer would wait for it.
constexpr int kHoldMs = storage::TSqliteConnection::kBusyWaitMs + 2000;
constexpr int kPauseMs = 100;    // between two of them
constexpr int kSeatBase = 20;    // seats on 127.0.0.20 and up, one per call or order

// The configuration in force from Config.fg: hardware reports are taken.
constexpr const char* kConfig =
    R"({"SPEECH":{"CLIENT_URL_ADDR":"http://127.0.0.1/client/","CLIENT_SHOW_MODEL":"[]",)"
    R"("BROADCAST":{"CALL_TYPETEXT_LIST":{"call_custom":["网管"]}},"TIMING":{"TIMING_MUSIC_LIST":[]}},)"
    R"("SYSTEM":{"CLIENT_MODAL":1},"BQ":{"OPEN_START":0},"HW":{"OPEN_START":2},"TEMPERATURE":{"OPEN_START":0}})";

// Percent-encodes the UTF-8 bytes and adds literal quotes. The non-ASCII text, the comma and the
// "\r\n" of an order therefore travel inside one path segment.
std::string quoted(const std::string& text) {
  return "\"" + QByteArray::fromStdString(text).toPercentEncoding().toStdString() + "\"";
}

// Opens the file read-only and returns the first column of every row as text. If opening or
// preparing fails, the EXPECT records it and the loop is skipped, so the caller sees an empty list
// and a count mismatch.
std::vector<std::string> column(const std::filesystem::path& file, const char* sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(StorageReaderEndToEnd, NothingAcceptedIsLostWhileAnotherProcessReads) {
  // The order matters: ports and the configuration are written before start, writes begin only
  // once the reader holds a transaction, and the files are read only after both processes exit.
  TempDir dir;
  FakeBilling billing;
  FakeVoice voice;
  FakeConsole console;
  CoreServicePorts ports;
  ASSERT_TRUE(billing.Listen(0));
  ASSERT_TRUE(voice.listening());
  ports.voice = voice.port();
  ports.billing = billing.port();
  ports.writeIni(dir.path());
  writeFile(dir / "Config.fg", kConfig);
  ChildProgram core{"QuorvanServer"};
  ASSERT_TRUE(core.start({"--home", dir.str()}));
  ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << core.output();
  ASSERT_TRUE(waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
  ASSERT_TRUE(waitFor([&] { return billing.connected(); })) << core.output();
  ASSERT_TRUE(voice.waitForConnections(1)) << core.output();
  ASSERT_TRUE(console.connect(static_cast<std::uint16_t>(ports.console)));
  // Waiting for this log line makes the hardware reports meet the configuration that accepts them.
  ASSERT_TRUE(waitFor([&] { return logContains(dir.path(), "configuration read from Config.fg"); })) << core.output();

  ChildProgram reader{"sqlite-reader"};
  const std::filesystem::path stop = dir / "reader.stop";
  ASSERT_TRUE(reader.start({stop.string(), std::to_string(kHoldMs), std::to_string(kPauseMs),
                            (dir / "Cashier.db").string(), (dir / "Music.db").string()}));
  // The loop starts only once the reader reports "held 1", so the first writes already meet an
  // open read transaction.
  ASSERT_TRUE(waitFor([&] { return reader.output().find("held 1") != std::string::npos; })) << reader.output();

  FakeSeat reporter("127.0.0.2", static_cast<std::uint16_t>(freePort()));
  ASSERT_TRUE(reporter.bound());
  int acceptedCalls = 0, acceptedOrders = 0, acceptedUploads = 0;
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    const std::string callSeat = "127.0.0." + std::to_string(kSeatBase + 2 * i);
    const std::string orderSeat = "127.0.0." + std::to_string(kSeatBase + 2 * i + 1);
    // Typed messages and orders of several lines hold no other seat back.
    const std::string call =
        rawRequest(ports.http, "/Client/CallHelp/K" + n + "/PCC" + n + "/4/1/" + quoted("消息" + n), "GET", callSeat.c_str())
            .body;
    EXPECT_EQ(call, "0") << i;
    acceptedCalls += call == "0";
    const std::string order = rawRequest(ports.http, "/Client/CallHelp/K" + n + "/PCO" + n + "/5/3/" +
                                                          quoted("G" + n + ",2\r\n订单" + n),
                                         "GET", orderSeat.c_str())
                                  .body;
    EXPECT_EQ(order, "0") << i;
    acceptedOrders += order == "0";
    // Uploads come from their own address and are counted against rows of Tb_AuditMusic.
    const std::string upload =
        rawRequest(ports.http, "/Client/postmp3/singer/song" + n, "POST", "127.0.0.3", "ID3 " + n).body;
    EXPECT_EQ(upload, "{\"status\":1}") << i;
    acceptedUploads += upload == "{\"status\":1}";
    common::THardwareInfoRec report;
    // Each report names PCH<i>. UDP gives no reply to count, so the stored rows are checked
    // against kEach itself.
    report.text = R"({"pcname":"PCH)" + n + R"(","cpu":"c)" + n + R"(","cpu_name":"i5","ram":"16G","harddisk":"d1"})";
    ASSERT_TRUE(reporter.sendTo(static_cast<std::uint16_t>(ports.serverUdp),
                                common::TPacketBuilder::MakeRec(common::MSG_CLT_HARDWARE_INFO, report)));
  }
  // Each report is shown to the consoles once it was handled (stored or not).
  ASSERT_TRUE(console.received().waitForCount(common::MSG_CON_PC_HARDWARE, kEach, 60000)) << core.output();
  // An empty stop file ends the reader. Its output is kept to explain a "not stored" log line.
  writeFile(stop, "");
  ASSERT_TRUE(reader.waitForExit(kChildWaitMs)) << reader.output();
  const std::string held = reader.output();
  // The server must exit cleanly before the files are opened, so every accepted write has had the
  // chance to reach disk.
  ASSERT_TRUE(core.terminate());
  EXPECT_EQ(core.exitCode(), 0) << core.output();

  // Rows are compared with what was accepted, not with kEach. A rejected request then fails only
  // its own count, and a lost accepted one shows as a row shortfall.
  EXPECT_EQ(acceptedCalls, kEach);
  EXPECT_EQ(acceptedOrders, kEach);
  EXPECT_EQ(acceptedUploads, kEach);
  EXPECT_EQ(column(dir / "Cashier.db", "select Call_Type from Tb_Client_Call where Call_Type = 4").size(),
            static_cast<std::size_t>(acceptedCalls));
  EXPECT_EQ(column(dir / "Cashier.db", "select Call_Type from Tb_Client_Call where Call_Type = 5").size(),
            static_cast<std::size_t>(acceptedOrders));
  EXPECT_EQ(column(dir / "Music.db", "select Music_Name from Tb_AuditMusic").size(),
            static_cast<std::size_t>(acceptedUploads));
  EXPECT_EQ(column(dir / "Cashier.db", "select PcName from Tb_PcHardwareInfo").size(), static_cast<std::size_t>(kEach));
  EXPECT_FALSE(logContains(dir.path(), "not stored")) << held;
}

}  // namespace
}  // namespace quorvan::test
