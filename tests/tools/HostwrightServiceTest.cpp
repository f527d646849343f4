#include "tools/hostwright/TFrm_Hostwright.h"

#include "common/CipherEnvelope.h"
#include "standins/webservice/TWebServiceStandIn.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/CoreServicePorts.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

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

// The real core logged in at the stand-in web service: the web link and the cafe's name reach
// the labels; the music check and the update request go to the core's local commands.
TEST(HostwrightService, WebLinkMusicCheckAndUpdateRequest) {
  quorvan::test::TempDir web;
  quorvan::standin::TWebServiceStandIn standIn(web.path(), std::string(quorvan::common::kDefaultEnvelopePhrase));
  const int webPort = standIn.Bind(0);
  ASSERT_GT(webPort, 0);
  std::thread webThread([&standIn] { standIn.Run(); });
  const std::string webBase = "http://127.0.0.1:" + std::to_string(webPort) + "/";
  quorvan::test::writeFile(web / "update" / "Update_Quorvan_2.txt",
                           "Version=99.0.0.0\r\nFileName=none.rar\r\nMd5=\r\n");

  quorvan::test::TempDir dir;
  std::filesystem::copy_file(quorvan::test::ChildProgram::BinaryPath("QuorvanServer"), dir / "QuorvanServer");
  quorvan::test::CoreServicePorts ports;
  ports.writeIni(dir.path(), {{"Settings", "UserName", "123456"},
                              {"Settings", "UserPwd", quorvan::common::EncodeParams("pw")},
                              {"Settings", "VoiceIp", "127.0.0.1"},
                              {"Settings", "GetBaseUrl_Addr", webBase + "getServerUrl.php"},
                              {"Settings", "MusicDir", (dir / "Music").string()}});

  TFrm_Hostwright window(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
  window.SetUnattended(true, true);
  auto& controller = window.Controller();
  const auto status = [&] { return controller.StatusLabel()->text(); };
  const auto label = [&](const char* name) { return window.findChild<QLabel*>(QString::fromLatin1(name))->text(); };
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("未安装"); }));
  controller.Install();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }));
  controller.StartClicked();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("运行"); }));

  ASSERT_TRUE(quorvan::test::waitFor([&] { return label("Lbl_Link") == QStringLiteral("登陆云服务器成功"); }, 30000));
  EXPECT_EQ(label("Lbl_NetBarName"), QStringLiteral("测试网吧"));
  EXPECT_EQ(label("Lbl_NetBarTime"), QStringLiteral("2030-12-31"));

  // The core takes the rescan, or is still at one.
  window.CheckMusicClicked();
  EXPECT_TRUE(label("Lbl_CheckMusic") == QStringLiteral("正在检测本地音乐...") ||
              window.LastMessage() == QStringLiteral("服务器正在检测中，请稍候再试!"))
      << window.LastMessage().toStdString();

  // The documented setup names only the lookup page (BaseUrl stays at its default): the tool
  // finds the newer version where the core does; Yes: the running core takes the request.
  window.UpdateCheckClicked();
  EXPECT_TRUE(window.LastMessage().startsWith(QStringLiteral("您当前的版本为["))) << window.LastMessage().toStdString();
  EXPECT_TRUE(window.LastMessage().contains(QStringLiteral("新版本为[99.0.0.0]")));

  // The account test reads a text status "1" as the core does.
  quorvan::test::writeFile(web / "netbarLogin.json", R"({"status":"1","data":{"netbar_id":"123456"}})");
  window.SetUnattended(true, false);
  window.TestClicked();
  EXPECT_EQ(window.LastMessage(), QStringLiteral("测试成功！是否保存信息？"));

  controller.StopClicked();
  ASSERT_TRUE(quorvan::test::waitFor([&] { return status() == QStringLiteral("停止"); }, 20000));
  EXPECT_EQ(label("Lbl_Link"), QString());
  standIn.Stop();
  webThread.join();
}
