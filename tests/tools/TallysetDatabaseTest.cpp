// Tallyset against a MariaDB server of the binary's own: the connection test over the billing
// interface's database layer, and the real billing interface installed, started and watched.

#include "tools/tallyset/TFrm_DbConfig.h"

#include "common/CipherEnvelope.h"
#include "platform/IniFile.h"
#include "tests/billinginterface/AccessFixtures.h"
#include "tests/billinginterface/BillingSchemas.h"
#include "tests/billinginterface/MariaDbServer.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using quorvan::tools::TFrm_DbConfig;

namespace {

// Credentials that SetUp creates on the server. makeWindow writes this user name into the INI but
// never a password, so a password reaches the tool only through typePassword or a save.
constexpr const char* kUser = "tally";
constexpr const char* kPassword = "good-pw";

// Each test gets the shared MariaDB server with the Pubwin2007 schema and a password-bearing user,
// plus a fresh TempDir. makeWindow writes BillingDb.Ini into that folder and builds the window
// there.
class TallysetDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null Shared() skips the test instead of failing it, so machines without MariaDB still pass
    // the suite.
    server = quorvan::test::MariaDbServer::Shared();
    if (!server) GTEST_SKIP() << "no MariaDB server here";
    std::string error;
    // The schema is loaded on every SetUp. Exec reports failures through error, which the
    // assertion prints.
    ASSERT_TRUE(server->Exec(quorvan::test::Pubwin2007Schema(), &error)) << error;
    // The server runs without grant tables; loading them makes passwords count.
    ASSERT_TRUE(server->Exec({"FLUSH PRIVILEGES", std::string("CREATE USER IF NOT EXISTS '") + kUser +
                                                      "'@'%' IDENTIFIED BY '" + kPassword + "'",
                              std::string("GRANT ALL PRIVILEGES ON *.* TO '") + kUser + "'@'%'"},
                             &error))
        << error;
  }

  // A MySQL Pubwin2007 tool in dir pointing at the server (or at dbPort).
  std::unique_ptr<TFrm_DbConfig> makeWindow(std::uint16_t dbPort = 0, const std::string& more = {},
                                            const std::string& product = "DbType=2\nDbFactory=1\n") {
    quorvan::test::writeFile(
        dir / "BillingDb.Ini",
        "[Settings]\nControlUdpPort=" + std::to_string(quorvan::test::freePort()) +
            "\nServerPort=" + std::to_string(quorvan::test::freePort()) + "\n" + product + "DbIp=127.0.0.1:" +
            std::to_string(dbPort != 0 ? dbPort : server->port()) + "\nUserName=" + kUser + "\n" + more);
    // The tool reads its INI from dir. Its pid-file service manager is rooted in the same folder,
    // which is why the install test copies the interface binary there.
    auto window = std::make_unique<TFrm_DbConfig>(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
    // Unattended: the tool answers its own prompts. The second argument is the answer, and the
    // first test shows false acting as No.
    window->SetUnattended(true, false);
    return window;
  }
  // Focus, select-all, then insert replaces whatever the field shows, as typing would. The install
  // test relies on this edit counting as a change, because Start then asks to save.
  static void typePassword(TFrm_DbConfig& window, const QString& text) {
    window.PasswordEdit()->setFocus();
    window.PasswordEdit()->selectAll();
    window.PasswordEdit()->insert(text);
  }
  std::string key(const char* name) {
    return quorvan::platform::IniFile(dir / "BillingDb.Ini").readString("Settings", name, "<none>");
  }

  // Stays null when SetUp skips the test.
  quorvan::test::MariaDbServer* server = nullptr;
  quorvan::test::TempDir dir;
};

}  // namespace

TEST_F(TallysetDatabase, ConnectionTestSucceedsAndSavesOnYes) {
  auto window = makeWindow();
  typePassword(*window, QString::fromLatin1(kPassword));
  // With the answer No, the success prompt appears but nothing is written. The window is enabled
  // again afterwards.
  window->TestClicked();
  EXPECT_EQ(window->LastMessage(), QStringLiteral("测试连接成功！是否保存信息？"));
  EXPECT_EQ(key("UserPwd"), "<none>");  // No: nothing saved
  EXPECT_TRUE(window->isEnabled());

  // Same window, now answering Yes: the same test saves. The follow-up message reports that no
  // service interface is installed in dir.
  window->SetUnattended(true, true);
  window->TestClicked();
  EXPECT_EQ(window->LastMessage(), QStringLiteral("保存成功！服务接口未安装，请安装并启动服务！"));
  // UserPwd is stored in the envelope; decoding it gives back the typed password.
  EXPECT_EQ(quorvan::common::DecodeParams(key("UserPwd")), kPassword);
}

TEST_F(TallysetDatabase, ConnectionTestFailuresShowTheHints) {
  {
    auto window = makeWindow();
    // The server rejects a wrong password with 1045, which selects the account-or-password hint.
    typePassword(*window, QStringLiteral("wrong"));
    window->TestClicked();
    const QString message = window->LastMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("数据库账号或密码错误，请检查!\r\n错误代码：[1045]"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Access denied"))) << message.toStdString();
    // The typed password never appears in the message shown.
    EXPECT_FALSE(message.contains(QStringLiteral("wrong")));
    // A failed test saves nothing.
    EXPECT_EQ(key("UserPwd"), "<none>");
  }
  {
    // No server on the port.
    auto window = makeWindow(quorvan::test::freePort());
    typePassword(*window, QString::fromLatin1(kPassword));
    window->TestClicked();
    const QString message = window->LastMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("连接数据库无响应，请检查数据库是否启动或数据库IP地址是否正确!\r\n错误代码：")))
        << message.toStdString();
    // The driver's own text follows the hint; only a case-insensitive "connect" is checked, since
    // its wording varies.
    EXPECT_TRUE(message.contains(QStringLiteral("connect"), Qt::CaseInsensitive)) << message.toStdString();
  }
  {
    // An SQL Server product through FreeTDS with no server on the port.
    auto window = makeWindow(quorvan::test::freePort(), {}, "DbType=1\nDbFactory=6\nDbLinkMode=2\n");
    // DbType=1 from the file must select SQL Server, so the FreeTDS path is the one exercised.
    ASSERT_EQ(window->SelectedDbType(), 1);
    typePassword(*window, QString::fromLatin1(kPassword));
    window->TestClicked();
    const QString message = window->LastMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("连接数据库无响应，请检查数据库是否启动或数据库IP地址是否正确!\r\n错误代码：")))
        << message.toStdString();
  }
}

// The real billing interface through the pid-file controller: its status datagrams turn the
// labels, and it reads the password the tool saved.
TEST_F(TallysetDatabase, InstallsStartsAndWatchesTheBillingInterface) {
  // The interface binary is placed beside the tool, where the pid-file controller installs and
  // starts it from.
  std::filesystem::copy_file(quorvan::test::ChildProgram::BinaryPath("QuorvanDBInterface"), dir / "QuorvanDBInterface");
  auto window = makeWindow();
  auto& controller = window->Controller();
  const auto status = [&] { return controller.StatusLabel()->text(); };
  // Looks the label up by object name; a missing label would be dereferenced as null.
  const auto label = [&](const char* name) { return window->findChild<QLabel*>(QString::fromLatin1(name))->text(); };

  // waitFor polls until the condition holds or its timeout passes. Nothing is installed yet, so
  // the status first reads as not installed.
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("未安装"); }));
  // Create installs the service, which then reports as stopped.
  window->findChild<QPushButton*>(QStringLiteral("But_Create"))->click();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }));
  EXPECT_TRUE(window->CheckServicePath());

  // Start asks to save the edited password; No ends the click.
  typePassword(*window, QString::fromLatin1(kPassword));
  // The edited password makes Start ask to save first. The answer No ends the click and leaves the
  // service stopped.
  controller.StartClicked();
  EXPECT_EQ(window->LastMessage(), QStringLiteral("配置信息已修改，是否保存？"));
  EXPECT_EQ(controller.State(), quorvan::platform::kServiceStopped);
  window->SetUnattended(true, true);
  // Answering Yes saves the password and then starts the interface.
  controller.StartClicked();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("运行"); }));
  // The database link label turns to running only after the interface has connected with the saved
  // password and reported it by datagram, hence the 20 s wait. On a timeout the INI is printed.
  ASSERT_TRUE(quorvan::test::waitFor([&] { return label("Lbl_Link") == QStringLiteral("运行"); }, 20000))
      << quorvan::test::readFile(dir / "BillingDb.Ini");
  // No core is running, so the server link stays waiting.
  EXPECT_EQ(label("Lbl_ServerLink"), QStringLiteral("等待连接"));

  window->findChild<QPushButton*>(QStringLiteral("But_Stop"))->click();
  // Stopping the service clears both link labels.
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }, 20000));
  EXPECT_EQ(label("Lbl_Link"), QString());
  EXPECT_EQ(label("Lbl_ServerLink"), QString());
}

// The Access products are tested the way the billing interface reads them: the file itself
// through MDBTools, 爱克吧's workgroup file not needed; a file that is no Access file fails with
// the reason.
TEST(TallysetAccess, ConnectionTestReachesTheAccessFile) {
  quorvan::test::TempDir dir;
  const auto hengxin = dir / "bardb.mdb";
  const auto aikeba = dir / "nethouseser.mdb";
  const auto bad = dir / "bad.mdb";
  // WriteAndCheckJetFile returns an empty string when the file was written and checked.
  ASSERT_EQ(quorvan::test::WriteAndCheckJetFile(hengxin, quorvan::test::HengxinAccessTables()), "");
  ASSERT_EQ(quorvan::test::WriteAndCheckJetFile(aikeba, quorvan::test::AikebaAccessTables()), "");
  // 8192 bytes of 'x', which is no Access file.
  quorvan::test::writeFile(bad, std::string(8192, 'x'));
  const struct {
    int product;
    std::filesystem::path file;
    bool works;
  } rows[] = {{5, hengxin, true}, {7, aikeba, true}, {7, bad, false}, {5, aikeba, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.product) + " " + row.file.filename().string());
    // DbType=3 selects Access. The INI is rewritten and a new window built for each row.
    quorvan::test::writeFile(dir / "BillingDb.Ini", "[Settings]\nControlUdpPort=" +
                                                        std::to_string(quorvan::test::freePort()) + "\nServerPort=" +
                                                        std::to_string(quorvan::test::freePort()) +
                                                        "\nDbType=3\nDbFactory=" + std::to_string(row.product) +
                                                        "\nDbFileName=" + row.file.string() + "\n");
    TFrm_DbConfig window(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
    window.SetUnattended(true, false);
    window.TestClicked();
    if (row.works) {
      EXPECT_EQ(window.LastMessage(), QStringLiteral("测试连接成功！是否保存信息？"));
    } else {
      // Failures are checked only for the error-code separator, since the reason text comes from
      // the reader.
      EXPECT_TRUE(window.LastMessage().contains(QStringLiteral("\r\n错误代码："))) << window.LastMessage().toStdString();
    }
  }
}
