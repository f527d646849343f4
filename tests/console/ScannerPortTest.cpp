// The barcode scanner's port settings and the port itself on a socat pty pair: codes cut at CR LF
// across and within reads, endless or binary input, and a device that goes away.

#include "console/cashier/TScannerPort.h"
#include "platform/IniFile.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvan::console {
namespace {

using test::waitFor;

TEST(ComSettings, ReadsTheIndexesClampedAndTheRatesTheyStandFor) {
  struct Row {
    const char* baud;
    const char* data;
    const char* stop;
    int baudRate;
    int dataBits;
    int stopIndex;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, 9600, 8, 0},  // defaults
      {"20", "9", "5", 256000, 8, 2},           // above the ranges
      {"-3", "-1", "-7", 9600, 5, 0},           // below: index 0 ("custom") reads as 9600
      {"13", "2", "1", 115200, 7, 1},
      {"x", "", "1.5", 9600, 8, 0},             // not numbers: the defaults
  };
  for (const Row& r : rows) {
    test::TempDir dir;
    platform::IniFile ini(dir.path() / "Console.Ini");
    ini.writeString("Com", "ComPort", "/dev/ttyUSB0");
    if (r.baud) ini.writeString("Com", "BaudRate", r.baud);
    if (r.data) ini.writeString("Com", "DataBits", r.data);
    if (r.stop) ini.writeString("Com", "StopBits", r.stop);
    const TComSettings s = TComSettings::Read(ini.path());
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.portName, "/dev/ttyUSB0");
    EXPECT_EQ(s.BaudRate(), r.baudRate) << (r.baud ? r.baud : "-");
    EXPECT_EQ(s.DataBits(), r.dataBits) << (r.data ? r.data : "-");
    EXPECT_EQ(s.stopIndex, r.stopIndex) << (r.stop ? r.stop : "-");
  }
  test::TempDir dir;
  platform::IniFile ini(dir.path() / "Console.Ini");
  ini.writeString("Com", "BaudRate", "5");
  EXPECT_FALSE(TComSettings::Read(ini.path()).configured);
}

class ScannerOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.start());
    port.CodeScanned = [this](const std::string& code) { codes.push_back(code); };
    port.Log = [this](const std::string&, const std::string& text) { logs.push_back(text); };
    TComSettings settings;
    settings.stopIndex = 1;
    std::string why;
    ASSERT_TRUE(port.Open(pair.devicePath().string(), settings, &why)) << why;
  }
  // Sends and lets the port read it before the next piece comes.
  void send(const std::string& bytes) {
    ASSERT_TRUE(pair.send(bytes));
    test::serveEventsFor(kReadPauseMs);
  }

  static constexpr int kReadPauseMs = 100;
  test::TempDir dir;
  test::PtyPair pair{dir.path()};
  TScannerPort port;
  std::vector<std::string> codes;
  std::vector<std::string> logs;
};

TEST_F(ScannerOnPty, CodesAreCutAtLineEndsWithinAndAcrossReads) {
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs[0].find("one and a half stop bits"), std::string::npos) << logs[0];
  send("6901234567892\r\n");
  ASSERT_TRUE(waitFor([&] { return codes.size() == 1; }));
  EXPECT_EQ(codes[0], "6901234567892");
  // Two codes in one write, both in order; a code and its line end in three pieces is one code.
  send("abc\r\nDef\r\n");
  send("12");
  send("34\r");
  send("\n");
  ASSERT_TRUE(waitFor([&] { return codes.size() == 4; }));
  EXPECT_EQ(codes, (std::vector<std::string>{"6901234567892", "ABC", "DEF", "1234"}));
}

TEST_F(ScannerOnPty, EndlessAndBinaryInputIsDroppedOrPassedWithoutHarm) {
  logs.clear();
  send(std::string(1 << 20, '7'));
  ASSERT_TRUE(waitFor([&] { return !logs.empty(); }));
  EXPECT_NE(logs[0].find("without a line end dropped"), std::string::npos) << logs[0];
  send(std::string("\r\nX\x00\xff\x01Y\r\nOK\r\n", 14));
  ASSERT_TRUE(waitFor([&] { return !codes.empty() && codes.back() == "OK"; }));
  for (const std::string& code : codes) EXPECT_LE(code.size(), TScanLineReader::kMaxPendingBytes);
}

TEST_F(ScannerOnPty, ADeviceThatGoesAwayClosesThePortAndIsLogged) {
  logs.clear();
  send("12");
  pair.stop();
  ASSERT_TRUE(waitFor([&] { return !port.IsOpen(); }));
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("the scanner port is closed"), std::string::npos) << logs.back();
  EXPECT_TRUE(codes.empty());
}

}  // namespace
}  // namespace quorvan::console
