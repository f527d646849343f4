// Hostwright's account test, update check, music folder and hint window, against the stand-in
// web service in this process.

#include "tools/hostwright/TFrm_Hint.h"
#include "tools/hostwright/TFrm_Hostwright.h"

#include "common/CipherEnvelope.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "standins/webservice/TWebServiceStandIn.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <thread>

using quorvan::tools::TFrm_Hostwright;
namespace fs = std::filesystem;

namespace {

// The stand-in web service on a free port, serving from its own folder.
struct WebService {
  // root is declared first because members are built in declaration order and server is built from
  // root's path; port stays -1 until Bind returns.
  quorvan::test::TempDir root;
  quorvan::standin::TWebServiceStandIn server{root.path(), std::string(quorvan::common::kDefaultEnvelopePhrase)};
  std::thread thread;
  int port = -1;

  // Bind(0) takes a free port and returns it; Run keeps serving until Stop, so it runs on its own
  // thread.
  WebService() {
    port = server.Bind(0);
    thread = std::thread([this] { server.Run(); });
  }
  // Stop comes first so that Run returns and the join can finish.
  ~WebService() {
    server.Stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }
  // The opened texts of the recorded requests of an action.
  std::vector<QString> texts(const char* action) const {
    std::vector<QString> found;
    // The record file holds one JSON object per line, and lines whose action matches give their
    // text field. A line that is not JSON parses to an empty object and is skipped. The file is
    // never cleared during a test, so the counts add up over all of that test's requests.
    std::istringstream lines(quorvan::test::readFile(root / quorvan::standin::TWebServiceStandIn::kRecordFile));
    for (std::string line; std::getline(lines, line);) {
      const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (object.value("action").toString() == QLatin1String(action)) found.push_back(object.value("text").toString());
    }
    return found;
  }
};

// Like the plain fixture, but it uses the pid-file service manager over the temporary folder,
// where no service is installed or running. Questions are answered No until a test switches to
// SetUnattended(true, true).
struct HostwrightWeb {
  quorvan::test::TempDir dir;
  std::unique_ptr<TFrm_Hostwright> window;

  explicit HostwrightWeb(const std::string& ini) {
    quorvan::test::writeFile(dir / "VexoServer.Ini", "[Settings]\nControlUdpPort=" +
                                                         std::to_string(quorvan::test::freePort()) + "\n" + ini);
    window = std::make_unique<TFrm_Hostwright>(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
    window->SetUnattended(true, false);
  }
  QLineEdit* edit(const char* name) { return window->findChild<QLineEdit*>(QString::fromLatin1(name)); }
  std::string key(const char* name) {
    return quorvan::platform::IniFile(dir / "VexoServer.Ini").readString("Settings", name, "<none>");
  }
};

// The port was just found free and nothing in the test listens on it, so a request there fails.
std::string deadUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(quorvan::test::freePort()) + "/" + path;
}

}  // namespace

TEST(HostwrightWeb, AccountTestSendsTheEnvelopeAndShowsTheAnswer) {
  WebService web;
  HostwrightWeb f("GetBaseUrl_Addr=" + web.url("getServerUrl.php") + "\nBaseUrl=" + deadUrl("index.php?") +
                  "\nVoiceIp=10.0.0.2\n");
  f.edit("Edt_UserName")->setText(QStringLiteral("012345"));
  f.window->PasswordEdit()->setFocus();
  f.window->PasswordEdit()->insert(QStringLiteral("密码pw"));

  // The lookup page names the stand-in; the envelope opens to the cafe ID and password.
  f.window->TestClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("测试成功！是否保存信息？"));
  const auto texts = web.texts("netbarLogin");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], QStringLiteral("username=012345,password=密码pw"));
  // The answer No to the save question leaves UserPwd unwritten, and the test button is enabled
  // again afterwards.
  EXPECT_EQ(f.key("UserPwd"), "<none>");
  EXPECT_TRUE(f.window->findChild<QPushButton*>(QStringLiteral("But_Test"))->isEnabled());

  struct Case {
    const char* answer;  // the stand-in's netbarLogin.json; empty: none
    const char* status;  // its netbarLogin.status; empty: none
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"status":0,"info":"密码错误"})", "", "测试连接失败，服务器返回值：[0]，密码错误"},
      {"not json", "", "获取数据失败，请检查用户名和密码，或URL设置！"},
      {"", "500", "测试连接失败，请检查用户名和密码，或URL设置！"},
  };
  // Both files are removed first, so nothing from the previous case is served. A status 0 answer
  // shows its code and info; text that is not JSON gives the fetch failure; a status file of 500
  // with no answer gives the connection failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::error_code ec;
    fs::remove(web.root / "netbarLogin.json", ec);
    fs::remove(web.root / "netbarLogin.status", ec);
    if (*c.answer) quorvan::test::writeFile(web.root / "netbarLogin.json", c.answer);
    if (*c.status) quorvan::test::writeFile(web.root / "netbarLogin.status", c.status);
    f.window->TestClicked();
    EXPECT_EQ(f.window->LastMessage(), QString::fromUtf8(c.message));
  }
  fs::remove(web.root / "netbarLogin.status");

  // An unreachable lookup keeps the configured base address; Yes saves with its follow-up.
  quorvan::platform::IniFile ini(f.dir / "VexoServer.Ini");
  ini.writeString("Settings", "GetBaseUrl_Addr", deadUrl("getServerUrl.php"));
  ini.writeString("Settings", "BaseUrl", web.url("index.php?"));
  f.window->SetUnattended(true, true);
  f.window->TestClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("保存成功！服务接口未安装，请安装并启动服务！"));
  EXPECT_EQ(quorvan::common::DecodeParams(f.key("UserPwd")), "密码pw");

  // A failed check ends the test before any request.
  f.edit("Edt_UserName")->setText(QStringLiteral("12345"));
  f.window->TestClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("网吧ID是一个6位的数字！"));
  // One request from the first test, three from the cases and one from the fallback make 5; the
  // refused cafe ID adds none.
  EXPECT_EQ(web.texts("netbarLogin").size(), 5u);
}

TEST(HostwrightWeb, UpdateCheckReadsTheVersionFile) {
  WebService web;
  const QString local = QString::fromStdString(quorvan::platform::OwnFileVersion());
  HostwrightWeb f("BaseUrl=" + web.url("index.php?") + "\nServerHttpPort=" + std::to_string(quorvan::test::freePort()) +
                  "\n");
  // No QuorvanServer lies in the folder yet, so there is no local version to compare with.
  f.window->UpdateCheckClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("获取本地程序版本号信息失败！"));
  // This binary carries a version marker as the core's program does.
  fs::copy_file(QCoreApplication::applicationFilePath().toStdString(), f.dir / "QuorvanServer");

  struct Case {
    std::string file;  // empty: no version file
    const char* message;
  };
  const std::string same = "Version=" + local.toStdString() + "\r\nFileName=QuorvanServer.rar\r\nMd5=\r\n";
  // Each case replaces the version file, and only part of the message is compared. An empty file
  // string leaves no file, which fails the check; a file naming the local version reports it as
  // the latest.
  const std::vector<Case> cases = {
      {same, "为最新版本!"},
      {"Version=99.0.0.0\r\nFileName=QuorvanServer.rar\r\n", "检测升级文件信息失败！"},
      {"Name=x\r\nversion=99.0.0.0\r\n Version = 0.0.0.1 \r\nVersion=99.1\r\n", "为最新版本!"},
      {"", "检测升级文件信息失败！"},
      {"Other=1\r\nVersion=99.0.0.0\r\nFileName=QuorvanServer.rar\r\n", "新版本为[99.0.0.0]"},
  };
  const fs::path file = web.root / "update" / quorvan::standin::TWebServiceStandIn::kVersionFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::error_code ec;
    fs::remove(file, ec);
    if (!c.file.empty()) quorvan::test::writeFile(file, c.file);
    f.window->UpdateCheckClicked();
    EXPECT_TRUE(f.window->LastMessage().contains(QString::fromUtf8(c.message))) << f.window->LastMessage().toStdString();
  }
  quorvan::test::writeFile(file, same);
  f.window->UpdateCheckClicked();
  // The whole latest-version message, with the local version between its brackets.
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("您的当前的版本[") + local + QStringLiteral("]为最新版本!"));

  // A newer version with Yes while the service is not running.
  quorvan::test::writeFile(file, "Version=99.0.0.0\r\nFileName=QuorvanServer.rar\r\nMd5=\r\n");
  f.window->SetUnattended(true, true);
  // With a newer version and Yes, the pid-file manager finds no running service, so the tool
  // refuses to hand over the update request.
  f.window->UpdateCheckClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("服务未启动，请启动服务后再升级！"));

  // No core to ask for the music check.
  f.window->CheckMusicClicked();
  // ServerHttpPort names a free port where nothing listens, so the music-check request cannot be
  // delivered.
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("提交信息失败！"));
}

TEST(HostwrightWeb, MusicFolderMenu) {
  HostwrightWeb f("");
  QString offered;
  QString answer;
  // FolderChooser and UrlOpener replace the folder dialog and the browser. The chooser records the
  // folder it was offered and returns answer, which is empty, meaning cancelled, on the first
  // call.
  f.window->FolderChooser = [&](const QString& title, const QString& current) {
    EXPECT_EQ(title, QStringLiteral("选择本地音乐文件夹"));
    offered = current;
    return answer;
  };
  // Cancelled: nothing written; the default folder was made and offered.
  f.window->ChangeMusicFolder();
  EXPECT_EQ(offered.toStdString(), (f.dir / "Music").string());
  EXPECT_TRUE(fs::is_directory(f.dir / "Music"));
  EXPECT_EQ(f.key("MusicDir"), "<none>");

  answer = QString::fromStdString((f.dir / "歌曲").string());
  // A chosen folder is written to MusicDir, and the rewritten ini keeps mode 0600.
  f.window->ChangeMusicFolder();
  EXPECT_EQ(f.key("MusicDir"), (f.dir / "歌曲").string());
  struct stat info {};
  ASSERT_EQ(::stat((f.dir / "VexoServer.Ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  QUrl opened;
  f.window->UrlOpener = [&opened](const QUrl& url) { opened = url; };
  // Opening passes a local-file URL of MusicDir, which exists by then.
  f.window->OpenMusicFolder();
  EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString((f.dir / "歌曲").string())));
  EXPECT_TRUE(fs::is_directory(f.dir / "歌曲"));

  // A folder that cannot be made (under a file).
  quorvan::test::writeFile(f.dir / "plain", "x");
  // A MusicDir under a plain file cannot be made, so opening shows the missing-folder message and
  // opens nothing.
  quorvan::platform::IniFile(f.dir / "VexoServer.Ini").writeString("Settings", "MusicDir", (f.dir / "plain" / "m").string());
  opened.clear();
  f.window->OpenMusicFolder();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("音乐文件夹不存在，请检查配置文件！"));
  EXPECT_TRUE(opened.isEmpty());

  // The music menu's first action opens a help page on the web site.
  f.window->MusicMenu()->actions().at(0)->trigger();
  EXPECT_TRUE(opened.toString().endsWith(QStringLiteral("Home/Index/helpChild/cid/0/id/734.html")));
}

TEST(HostwrightWeb, HintWindowCentresAndOpensItsPages) {
  // CentredOver gives the hint's top-left for a window of the hint's 388 by 232 size. (297 - 388)
  // / 2 = -45.5 becomes -45, and (455 - 232) / 2 = 111.5 becomes 111. Over 389 by 233, both halves
  // are below 1, so the result is (0, 0).
  EXPECT_EQ(quorvan::tools::TFrm_Hint::CentredOver(QRect(100, 50, 297, 455)), QPoint(100 - 45, 50 + 111));
  EXPECT_EQ(quorvan::tools::TFrm_Hint::CentredOver(QRect(0, 0, 389, 233)), QPoint(0, 0));

  HostwrightWeb f("");
  QUrl opened;
  f.window->UrlOpener = [&opened](const QUrl& url) { opened = url; };
  f.window->show();
  // The hint shows at its fixed 388 by 232 size. Its register button opens the register page and
  // hides the hint; its close button only hides it.
  f.window->ShowHint();
  QWidget* hint = f.window->Hint();
  ASSERT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->size(), QSize(388, 232));
  hint->findChild<QPushButton*>(QStringLiteral("Lbl_Reg"))->click();
  EXPECT_TRUE(opened.toString().endsWith(QStringLiteral("/Chain/register")));
  EXPECT_FALSE(hint->isVisible());

  f.window->ShowHint();
  hint->findChild<QPushButton*>(QStringLiteral("Lbl_Close"))->click();
  EXPECT_FALSE(hint->isVisible());
}

// The documented setup names only the lookup page: the update check and the account test find
// the web service where the core finds it, and read its status as the core does.
TEST(HostwrightWeb, LookupAddressAndTextStatusAsTheCoreReadsThem) {
  WebService web;
  HostwrightWeb f("GetBaseUrl_Addr=" + web.url("getServerUrl.php") + "\nVoiceIp=10.0.0.2\n");
  fs::copy_file(QCoreApplication::applicationFilePath().toStdString(), f.dir / "QuorvanServer");
  quorvan::test::writeFile(web.root / "update" / quorvan::standin::TWebServiceStandIn::kVersionFile,
                           "Version=99.0.0.0\r\nFileName=QuorvanServer_99.rar\r\nMd5=\r\n");
  f.window->UpdateCheckClicked();
  EXPECT_TRUE(f.window->LastMessage().contains(QStringLiteral("新版本为[99.0.0.0]"))) << f.window->LastMessage().toStdString();
  const auto lookups = web.texts("getServerUrl");
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups.back(), QStringLiteral("versions=2")) << "the core's query";

  f.edit("Edt_UserName")->setText(QStringLiteral("012345"));
  f.window->SetTypedPassword(QStringLiteral("pw"));
  struct Case {
    const char* answer;
    const char* message;
  };
  // Status is accepted as text "1" or as the number 1, and each TestClicked sends exactly one
  // login request.
  const std::vector<Case> cases = {
      {R"({"status":"1","data":{"netbar_id":"12345"}})", "测试成功！是否保存信息？"},
      {R"({"status":"0","info":"停用"})", "测试连接失败，服务器返回值：[0]，停用"},
      {R"({"status":1})", "测试成功！是否保存信息？"},
  };
  for (const Case& c : cases) {
    quorvan::test::writeFile(web.root / "netbarLogin.json", c.answer);
    f.window->TestClicked();
    EXPECT_EQ(f.window->LastMessage(), QString::fromUtf8(c.message)) << c.answer;
  }
  EXPECT_EQ(web.texts("netbarLogin").size(), cases.size());
}

// The help pages and the hint window's pages lie on the web service's host as configured; an
// address that is not http or https never reaches the browser.
TEST(HostwrightWeb, PagesOpenOnTheConfiguredHost) {
  struct Case {
    const char* lookup;
    const char* site;
  };
  // The site is the lookup address's scheme, host and port, with the path dropped. A file or
  // javascript address falls back to the default site, and both the help link and the hint's login
  // button must open pages there.
  const std::vector<Case> cases = {
      {"http://127.0.0.5:8081/getServerUrl.php", "http://127.0.0.5:8081/"},
      {"https://web.example.test/a/getServerUrl.php", "https://web.example.test/"},
      {"file:///etc/passwd", "http://127.0.0.1/"},
      {"javascript:alert(1)", "http://127.0.0.1/"},
  };
  for (const Case& c : cases) {
    HostwrightWeb f(std::string("GetBaseUrl_Addr=") + c.lookup + "\n");
    EXPECT_EQ(f.window->WebSite(), QString::fromLatin1(c.site)) << c.lookup;
    std::vector<QUrl> opened;
    f.window->UrlOpener = [&opened](const QUrl& url) { opened.push_back(url); };
    // Emitting linkActivated acts as a click on the help label's link.
    emit f.window->findChild<QLabel*>(QStringLiteral("Lbl_Help"))->linkActivated(QStringLiteral("#"));
    f.window->show();
    f.window->ShowHint();
    f.window->Hint()->findChild<QPushButton*>(QStringLiteral("Lbl_Login"))->click();
    ASSERT_EQ(opened.size(), 2u) << c.lookup;
    EXPECT_EQ(opened[0].toString(), QString::fromLatin1(c.site) + QStringLiteral("Home/Index/helpChild/cid/22/id/1195.html"));
    EXPECT_EQ(opened[1].toString(), QString::fromLatin1(c.site));
  }
}

// The window at its fixed size, the service controls inside the service group.
TEST(HostwrightWeb, FixedSizeWithTheServiceControlsInTheirGroup) {
  // 297 by 455 is the fixed size, kept after switching to the log page; each service control must
  // lie inside Gb_Service.
  HostwrightWeb f("");
  f.window->show();
  EXPECT_EQ(f.window->size(), QSize(297, 455));
  auto* group = f.window->findChild<QWidget*>(QStringLiteral("Gb_Service"));
  ASSERT_NE(group, nullptr);
  for (const char* name : {"Lbl_Status", "But_Create", "But_Start", "But_Stop", "But_ReSet"}) {
    auto* control = f.window->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(group->isAncestorOf(control)) << name;
  }
  f.window->ShowLogPage();
  EXPECT_EQ(f.window->size(), QSize(297, 455));
}

// The web requests give up after 5 s: an answer after 5.6 s is a failed request (within the
// transport's own 10 s it would have been a success).
TEST(HostwrightWeb, WebRequestsGiveUpAfterFiveSeconds) {
  WebService web;
  HostwrightWeb f("GetBaseUrl_Addr=" + deadUrl("getServerUrl.php") + "\nBaseUrl=" + web.url("index.php?") +
                  "\nVoiceIp=10.0.0.2\n");
  f.edit("Edt_UserName")->setText(QStringLiteral("012345"));
  f.window->SetTypedPassword(QStringLiteral("pw"));
  quorvan::test::writeFile(web.root / "netbarLogin.delay", "5600");
  f.window->TestClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("测试连接失败，请检查用户名和密码，或URL设置！"));
}
