// The cashier's keyboard mode under an Xvfb display of the test's own: a code from the scanner on
// a socat pty is typed into the focused text field of another program's window, without Enter.

#include "console/TGoodsTable.h"
#include "console/cashier/TCashierSale.h"
#include "console/cashier/TFrm_Cashier.h"
#include "platform/IniFile.h"
#include "platform/KeyboardInput.h"
#include "seatclient/XvfbDisplay.h"
#include "support/ChildProgram.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace quorvan::console {
namespace {

using test::waitFor;

// The keyboard-target program on the test's display, its output gathered as it comes.
class KeyboardTarget {
 public:
  bool start(const std::string& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("QT_QPA_PLATFORM", "xcb");
    m_process.setProcessEnvironment(env);
    m_process.start(QString::fromStdString(test::ChildProgram::BinaryPath("keyboard-target").string()), {});
    return m_process.waitForStarted() && waitFor([&] { return has("focused"); });
  }
  ~KeyboardTarget() {
    m_process.kill();
    m_process.waitForFinished();
  }
  bool has(const std::string& line) {
    m_output += m_process.readAllStandardOutput().toStdString();
    return m_output.find(line + "\n") != std::string::npos;
  }
  const std::string& output() const { return m_output; }

 private:
  QProcess m_process;
  std::string m_output;
};

TEST(KeyboardMode, AScannedCodeIsTypedIntoAnotherWindowsFocusedField) {
  test::XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "Xvfb is not installed";
  KeyboardTarget target;
  ASSERT_TRUE(target.start(display.name())) << target.output();

  test::TempDir dir;
  test::PtyPair scanner(dir.path(), "scan");
  ASSERT_TRUE(scanner.start());
  platform::IniFile(dir.path() / "Console.Ini").writeString("Com", "ComPort", scanner.devicePath().string());
  TGoodsTable goods;
  TGoodsRow cola;
  cola.goods_id = 11;
  cola.goods_name = "可乐";
  cola.goods_bar = "6901234567892";
  goods.Rows().push_back(cola);
  TFrm_Cashier cashier(goods, dir.path() / "Console.Ini");
  std::vector<std::string> logged;
  cashier.Log = [&](const std::string&, const std::string& text) { logged.push_back(text); };
  std::vector<std::string> codes;
  cashier.TypeText = [&](const std::string& code, std::string* why) {
    codes.push_back(code);
    return platform::TypeIntoFocusedWindow(code, why);
  };
  cashier.StartAfterLogin({7, 3, "张三", "小王"});
  ASSERT_TRUE(cashier.ScannerOpen());
  cashier.KeyUp(TCashierSale::kF3);
  ASSERT_EQ(cashier.Sale().Mode(), TCashierMode::BarcodeKeyboard);

  ASSERT_TRUE(scanner.send("6901234567892\r\n"));
  ASSERT_TRUE(waitFor([&] { return target.has("text:6901234567892"); })) << target.output();
  // The port reads codes in upper case; letters and "_" need the shift key, "-" and digits not.
  // The sale takes nothing meanwhile.
  ASSERT_TRUE(scanner.send("Ab-9_z\r\n"));
  ASSERT_TRUE(waitFor([&] { return target.has("text:6901234567892AB-9_Z"); })) << target.output();
  EXPECT_FALSE(target.has("enter"));
  EXPECT_TRUE(cashier.Sale().Rows().empty());
  EXPECT_TRUE(logged.empty()) << logged.front();

  // Bytes that are no printable text are not typed, and the log says why.
  ASSERT_TRUE(scanner.send("12\x01\r\n"));
  ASSERT_TRUE(waitFor([&] { return !logged.empty(); }));
  EXPECT_NE(logged.back().find("not printable"), std::string::npos) << logged.back();
  EXPECT_FALSE(target.has("text:6901234567892AB-9_Z1"));
  EXPECT_EQ(codes.size(), 3u);
}

}  // namespace
}  // namespace quorvan::console
