#include "tools/hostwright/TFrm_Hostwright.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/CoreServicePorts.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using quorvan::tools::TFrm_Hostwright;

// The real core service installed, started, reporting its links and stopped through the tool
// with the pid-file controller over a temporary program folder.
TEST(HostwrightService, InstallStartLinkStatesAndStop) {
  quorvan::test::TempDir dir;
  std::filesystem::copy_file(quorvan::test::ChildProgram::BinaryPath("QuorvanServer"), dir / "QuorvanServer");
  quorvan::test::CoreServicePorts ports;
  ports.writeIni(dir.path(), {{"Settings", "UserName", "123456"}, {"Settings", "VoiceIp", "127.0.0.1"}});

  TFrm_Hostwright window(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
  window.SetUnattended(true, true);
  auto& controller = window.Controller();
  const auto status = [&] { return controller.StatusLabel()->text(); };
  const auto label = [&](const char* name) { return window.findChild<QLabel*>(QString::fromLatin1(name))->text(); };

  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("未安装"); }));
  window.findChild<QPushButton*>(QStringLiteral("But_Create"))->click();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }));
  EXPECT_TRUE(window.CheckServicePath());

  // Start refuses a missing password; once typed, it asks to save and starts.
  controller.StartClicked();
  EXPECT_EQ(window.LastMessage(), QStringLiteral("请输入密码！"));
  EXPECT_NE(controller.State(), quorvan::platform::kServiceRunning);
  window.PasswordEdit()->setFocus();
  window.PasswordEdit()->insert(QStringLiteral("pw"));
  controller.StartClicked();
  EXPECT_EQ(window.LastMessage(), QStringLiteral("配置信息已修改，是否保存？"));
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("运行"); }));

  // The core's status datagrams reach the labels: no voice program runs here.
  ASSERT_TRUE(quorvan::test::waitFor([&] { return label("Lbl_Voice") == QStringLiteral("失败"); }));
  EXPECT_FALSE(label("Lbl_Link").isEmpty());

  window.findChild<QPushButton*>(QStringLiteral("But_Stop"))->click();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }));
  EXPECT_EQ(label("Lbl_Voice"), QString());
}
