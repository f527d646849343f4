/*
 * Drives the tallyset configuration window without a database, from a BillingDb.Ini in a temporary
 * folder built by TallysetFixture. Tests find combo boxes, edits and labels by object name, pick
 * items as an operator would, and read saved keys back from the file. Status datagrams go straight
 * to HandleDatagram, and the UrlOpener and ServerIpAsker hooks stand in for the browser and the
 * address prompt. The failure hints are checked through the static TestFailureText. The last test
 * holds a connection test open on a socket that listens but never accepts.
 */
#include "tools/tallyset/TFrm_DbConfig.h"

#include "common/CipherEnvelope.h"
#include "platform/IniFile.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using quorvan::tools::TFrm_DbConfig;

namespace {

// A tool in its own folder with a free status port and the pid-file controller.
struct TallysetFixture {
  // Declared before window, so the window is destroyed before the folder is removed.
  quorvan::test::TempDir dir;
  std::unique_ptr<TFrm_DbConfig> window;

  // The INI holds only a free ControlUdpPort plus the caller's keys, so everything else comes from
  // the window's defaults. SetUnattended(true) uses the default answer.
  explicit TallysetFixture(const std::string& ini = {}) {
    quorvan::test::writeFile(dir / "BillingDb.Ini",
                             "[Settings]\nControlUdpPort=" + std::to_string(quorvan::test::freePort()) + "\n" + ini);
    window = std::make_unique<TFrm_DbConfig>(dir.path(), quorvan::platform::MakePidFileServiceManager(dir.path()));
    window->SetUnattended(true);
  }
  template <typename T>
  T* child(const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  QComboBox* box(const char* name) { return child<QComboBox>(name); }
  QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
  QString label(const char* name) { return child<QLabel>(name)->text(); }
  // As the operator picks an item.
  void choose(const char* name, const QString& item) {
    // setCurrentIndex alone does not emit activated, which Qt sends only for user picks, so the
    // signal is emitted by hand to run the window's reaction.
    QComboBox* combo = box(name);
    const int index = combo->findText(item);
    // An item that is not in the box fails here and returns from choose only; the calling test
    // goes on.
    ASSERT_GE(index, 0) << item.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  QStringList items(const char* name) {
    QStringList list;
    // Every item of the box in order, for comparing a product's database types.
    for (int i = 0; i < box(name)->count(); ++i) list << box(name)->itemText(i);
    return list;
  }
  std::string key(const char* name) {
    return quorvan::platform::IniFile(dir / "BillingDb.Ini").readString("Settings", name, "<none>");
  }
};

}  // namespace

// Each product's types, verification mode, enabled fields, default user and file filter.
TEST(Tallyset, ProductBoxRules) {
  struct Case {
    const char* product;
    QStringList types;
    bool statistics;
    const char* linkMode;
    bool linkModeEnabled;
    // One flag for three edits, because the rules enable or disable them together.
    bool address;  // Edt_Ip, Edt_UserName, Edt_Pwd enabled
    bool file;
    const char* user;  // nullptr: not filled
    const char* filter;
  };
  const QString sql = QStringLiteral("Microsoft SQL"), my = QStringLiteral("MySql"), acc = QStringLiteral("Access");
  // The order matters: one window serves every case, so each product is chosen over the previous
  // product's state.
  const std::vector<Case> cases = {
      {"Pubwin2007", {sql, my}, true, "混合验证模式", true, true, false, "netcafe", ""},
      {"Pubwin2009", {sql, my}, true, "混合验证模式", true, true, false, "netcafe", ""},
      {"万象2008", {sql}, true, "混合验证模式", true, true, false, "sa", ""},
      {"龙管家V7", {sql}, true, "本地验证模式", true, false, false, "sa", ""},
      {"恒信一卡通", {sql, acc}, true, "混合验证模式", true, true, false, "sa", "bardb.mdb"},
      {"万象OL版", {sql}, true, "混合验证模式", true, true, false, "sa", "bardb.mdb"},
      {"爱克吧", {acc}, false, "混合验证模式", false, false, true, nullptr, "nethouseser.mdb"},
      {"嘟嘟牛", {my}, false, "混合验证模式", false, true, false, "root", "nethouseser.mdb"},
      {"雨人旺旺吧", {sql}, false, "混合验证模式", true, true, false, "sa", "nethouseser.mdb"},
  };
  // Built with no product keys, so it starts on the defaults.
  TallysetFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    // A user name set before each pick shows whether the product overwrites it: a null user
    // expects "someone" to remain.
    f.edit("Edt_UserName")->setText(QStringLiteral("someone"));
    f.choose("Cb_DbFactory", QString::fromUtf8(c.product));
    // Picking a product counts as a change to be saved.
    EXPECT_TRUE(f.window->SettingsModified());
    EXPECT_EQ(f.items("Cb_DbType"), c.types);
    // Each pick resets the type box to its first entry.
    EXPECT_EQ(f.box("Cb_DbType")->currentIndex(), 0);
    EXPECT_EQ(f.child<QCheckBox>("Cb_Statistics")->isEnabled(), c.statistics);
    EXPECT_EQ(f.box("Cb_DbLinkMode")->currentText(), QString::fromUtf8(c.linkMode));
    EXPECT_EQ(f.box("Cb_DbLinkMode")->isEnabled(), c.linkModeEnabled);
    EXPECT_EQ(f.edit("Edt_Ip")->isEnabled(), c.address);
    EXPECT_EQ(f.edit("Edt_UserName")->isEnabled(), c.address);
    EXPECT_EQ(f.edit("Edt_Pwd")->isEnabled(), c.address);
    EXPECT_EQ(f.edit("Edt_File")->isEnabled(), c.file);
    EXPECT_EQ(f.edit("Edt_UserName")->text(), c.user ? QString::fromUtf8(c.user) : QStringLiteral("someone"));
    EXPECT_EQ(f.window->FileFilter(), QString::fromUtf8(c.filter));
  }
  // 嘟嘟牛's default password counts as typed; the statistics box is off.
  EXPECT_EQ(f.window->GetEffectivePassword(), QStringLiteral("qmvbrowtekjalpfuzny"));

  // 龙管家V7 switched to the mixed mode: the fields open and take the user "sa".
  f.choose("Cb_DbFactory", QStringLiteral("龙管家V7"));
  // Replaced by "sa" when the mode switches, as the next check shows.
  f.edit("Edt_UserName")->setText(QStringLiteral("x"));
  f.choose("Cb_DbLinkMode", QStringLiteral("混合验证模式"));
  EXPECT_TRUE(f.edit("Edt_Ip")->isEnabled());
  EXPECT_TRUE(f.edit("Edt_Pwd")->isEnabled());
  EXPECT_EQ(f.edit("Edt_UserName")->text(), QStringLiteral("sa"));

  // 恒信一卡通 over Access: address, user and password greyed, the file field open.
  f.choose("Cb_DbFactory", QStringLiteral("恒信一卡通"));
  // The product is chosen first, since picking a product resets the type box to its first entry.
  f.choose("Cb_DbType", QStringLiteral("Access"));
  EXPECT_FALSE(f.edit("Edt_Ip")->isEnabled());
  EXPECT_FALSE(f.edit("Edt_UserName")->isEnabled());
  EXPECT_TRUE(f.edit("Edt_File")->isEnabled());
  EXPECT_FALSE(f.box("Cb_DbLinkMode")->isEnabled());
  EXPECT_EQ(f.window->FileFilter(), QStringLiteral("bardb.mdb"));
}

TEST(Tallyset, LoadsTheFileOverTheProductDefaults) {
  {
    // DbFactory=8 loads as 嘟嘟牛. Its rules override IsOpenStatistics=1, leaving statistics
    // unchecked and disabled. Loading is not a modification.
    TallysetFixture f("DbFactory=8\nDbType=2\nIsOpenStatistics=1\n");
    EXPECT_EQ(f.box("Cb_DbFactory")->currentText(), QStringLiteral("嘟嘟牛"));
    EXPECT_FALSE(f.child<QCheckBox>("Cb_Statistics")->isChecked());
    EXPECT_FALSE(f.child<QCheckBox>("Cb_Statistics")->isEnabled());
    EXPECT_FALSE(f.window->SettingsModified());
    // The product's default password is not taken over a stored (here: none) one.
    EXPECT_EQ(f.window->GetEffectivePassword(), QString());
  }
  {
    // The stored password is enveloped with EncodeParams. The field shows the placeholder "00000",
    // while GetEffectivePassword returns the decoded "secret".
    TallysetFixture f("DbFactory=2\nDbType=1\nDbLinkMode=2\nUserName=admin\nDbIp=10.0.0.5\nUserPwd=" +
                      quorvan::common::EncodeParams("secret") + "\n");
    EXPECT_EQ(f.box("Cb_DbFactory")->currentText(), QStringLiteral("Pubwin2009"));
    EXPECT_EQ(f.box("Cb_DbType")->currentText(), QStringLiteral("Microsoft SQL"));
    EXPECT_EQ(f.edit("Edt_UserName")->text(), QStringLiteral("admin"));
    EXPECT_EQ(f.edit("Edt_Ip")->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(f.edit("Edt_Pwd")->text(), QStringLiteral("00000"));
    EXPECT_EQ(f.window->GetEffectivePassword(), QStringLiteral("secret"));
  }
  {
    // An unknown product keeps the first; the local mode greys the address.
    TallysetFixture f("DbFactory=42\nDbLinkMode=1\n");
    // The unknown DbFactory=42 leaves the first product selected.
    EXPECT_EQ(f.box("Cb_DbFactory")->currentText(), QStringLiteral("Pubwin2007"));
    EXPECT_EQ(f.box("Cb_DbLinkMode")->currentText(), QStringLiteral("本地验证模式"));
    // DbLinkMode=1 is the local mode, which disables the address field.
    EXPECT_FALSE(f.edit("Edt_Ip")->isEnabled());
  }
}

TEST(Tallyset, ChecksRefuseBadFieldsInOrder) {
  TallysetFixture f;
  f.choose("Cb_DbFactory", QStringLiteral("Pubwin2007"));
  // Whitespace-only counts as empty. The address is checked before the user name.
  f.edit("Edt_Ip")->setText(QStringLiteral("  "));
  EXPECT_FALSE(f.window->SaveSettings());
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("请输入服务器地址！"));
  f.edit("Edt_Ip")->setText(QStringLiteral("10.0.0.5"));
  f.edit("Edt_UserName")->setText(QString());
  EXPECT_FALSE(f.window->SaveSettings());
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("请输入用户名！"));

  // An Access-only product drops the address and user checks; the file must exist.
  f.choose("Cb_DbFactory", QStringLiteral("爱克吧"));
  EXPECT_FALSE(f.window->SaveSettings());
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("Access数据文件不存在，请重新选择文件！"));
  // A one-byte file passes the save check, which the test shows looks only for the file.
  quorvan::test::writeFile(f.dir / "nethouseser.mdb", "x");
  f.edit("Edt_File")->setText(QString::fromStdString((f.dir / "nethouseser.mdb").string()));
  EXPECT_TRUE(f.window->SaveSettings());
  // A successful save clears the modified flag.
  EXPECT_FALSE(f.window->SettingsModified());
}

// The keys in their order, the password's envelope, the mode 0600, and never a hint text.
TEST(Tallyset, SaveWritesTheKeysPrivately) {
  TallysetFixture f;
  // As loaded from a file: shown as "00000", kept when the field is not touched.
  f.window->SetStoredPassword(QStringLiteral("stored"));
  f.choose("Cb_DbFactory", QStringLiteral("龙管家V7"));
  // Spaces around the user name are trimmed on save.
  f.edit("Edt_UserName")->setText(QStringLiteral(" sa "));
  ASSERT_TRUE(f.window->SaveSettings());
  // 龙管家V7 saves as DbFactory 4 with type 1 and the local mode 1.
  EXPECT_EQ(f.key("DbFactory"), "4");
  EXPECT_EQ(f.key("DbType"), "1");
  EXPECT_EQ(f.key("DbLinkMode"), "1");
  EXPECT_EQ(f.key("UserName"), "sa");
  EXPECT_EQ(f.key("ServerIp"), "");
  EXPECT_EQ(f.key("DbFileName"), "");
  EXPECT_EQ(quorvan::common::DecodeParams(f.key("UserPwd")), "stored");
  EXPECT_EQ(f.edit("Edt_Pwd")->text(), QStringLiteral("00000"));
  struct stat info {};
  ASSERT_EQ(::stat((f.dir / "BillingDb.Ini").c_str(), &info), 0);
  // Only the owner may read or write the file, since it holds the enveloped password.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = quorvan::test::readFile(f.dir / "BillingDb.Ini");
  // Each search starts at the previous match, so a key that is missing or placed before its
  // predecessor fails the loop.
  const std::vector<const char*> order = {"DbType=", "DbFactory=", "DbLinkMode=", "DbIp=", "DbFileName=",
                                          "UserName=", "UserPwd=", "ServerIp=", "IsOpenStatistics="};
  std::size_t at = 0;
  for (const char* name : order) {
    const std::size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " out of order in\n" << text;
    at = found;
  }
  // Placeholder hint texts in empty fields are never saved as values.
  EXPECT_EQ(text.find("请填写"), std::string::npos);
  EXPECT_EQ(text.find("Access文件位置"), std::string::npos);

  // The mixed mode writes 2; a typed password replaces the stored one.
  f.choose("Cb_DbLinkMode", QStringLiteral("混合验证模式"));
  // Focus, select-all and insert stand for typing, which replaces the stored password.
  f.window->PasswordEdit()->setFocus();
  f.window->PasswordEdit()->selectAll();
  f.window->PasswordEdit()->insert(QStringLiteral("typed"));
  ASSERT_TRUE(f.window->SaveSettings());
  EXPECT_EQ(f.key("DbLinkMode"), "2");
  EXPECT_EQ(quorvan::common::DecodeParams(f.key("UserPwd")), "typed");
  // The secret never stands in the file in the clear.
  EXPECT_EQ(quorvan::test::readFile(f.dir / "BillingDb.Ini").find("typed"), std::string::npos);

  // Save's follow-up: the service is not installed here.
  f.window->SaveClicked();
  EXPECT_EQ(f.window->LastMessage(), QStringLiteral("保存成功！服务接口未安装，请安装并启动服务！"));
}

TEST(Tallyset, StatusObjectsTurnTheLinkLabels) {
  struct Case {
    const char* datagram;
    const char* serverLink;
    const char* dbLink;
  };
  // With status 1, isserverlink 0, 1 and 2 give waiting, running and invalid-IP; any other value,
  // such as 7, gives disconnected. isdblink 1 gives running, while 0 or a missing key gives
  // disconnected. A datagram with status 3 changes nothing.
  const std::vector<Case> cases = {
      {R"({"status":1,"isserverlink":0,"isdblink":1})", "等待连接", "运行"},
      {R"({"status":1,"isserverlink":1,"isdblink":0})", "运行", "断开"},
      {R"({"status":1,"isserverlink":2})", "IP地址不合法", "断开"},
      {R"({"status":1,"isserverlink":7,"isdblink":1})", "断开", "运行"},
      {R"({"status":3,"isserverlink":1,"isdblink":1})", "断开", "运行"},  // ignored: the last stays
  };
  // One window throughout, so the ignored datagram is checked against the labels the row before
  // left.
  TallysetFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    f.window->HandleDatagram(QByteArray(c.datagram));
    EXPECT_EQ(f.label("Lbl_ServerLink"), QString::fromUtf8(c.serverLink));
    EXPECT_EQ(f.label("Lbl_Link"), QString::fromUtf8(c.dbLink));
  }
  // With true, the database link label is emptied and the server link reads disconnected. With
  // false, both are emptied.
  f.window->ClearLinkLabels(true);
  EXPECT_EQ(f.label("Lbl_Link"), QString());
  EXPECT_EQ(f.label("Lbl_ServerLink"), QStringLiteral("断开"));
  f.window->ClearLinkLabels(false);
  EXPECT_EQ(f.label("Lbl_ServerLink"), QString());
}

// The hints follow the driver's own error code for the database type, never digits in the text.
TEST(Tallyset, TestFailureTextsGiveTheHints) {
  const char* unreachable = "连接数据库无响应，请检查数据库是否启动或数据库IP地址是否正确!\r\n错误代码：";
  const char* badLogin = "数据库账号或密码错误，请检查!\r\n错误代码：";
  const char* other = "测试连接失败，请检查连接设置！\r\n错误代码：";
  struct Case {
    int dbType;
    const char* native;
    const char* error;
    const char* prefix;
  };
  // Codes are read only as the database type defines them. For MySQL (2), 1045 gives the bad-login
  // hint and 2002 or 2003 unreachable. For SQL Server (1), 20009 within "20009;20002" gives
  // unreachable and 18456 bad login. A MySQL code under type 1, an empty code, or type 3 gives the
  // general hint.
  const std::vector<Case> cases = {
      {2, "1045", "Access denied for user 'tally'@'localhost'", badLogin},
      {2, "2003", "Can't connect to server on '127.0.0.1' (115)", unreachable},
      {2, "2002", "Can't connect to local server through socket", unreachable},
      {2, "", "Can't connect to server on '127.0.0.1:41723'", other},  // a port holding "17"
      {2, "1146", "Table 'netbar.member' doesn't exist", other},
      {1, "20009;20002", "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable", unreachable},
      {1, "18456", "Login failed for user 'sa'.", badLogin},
      {1, "1045", "a MySQL code from another driver", other},
      {3, "", "", other},
  };
  for (const Case& c : cases) {
    const QString native = QString::fromUtf8(c.native);
    // With a code, the text shown is "[code] error"; without one, the bare error.
    const QString shown = native.isEmpty() ? QString::fromUtf8(c.error)
                                           : QStringLiteral("[") + native + QStringLiteral("] ") + QString::fromUtf8(c.error);
    EXPECT_EQ(TFrm_DbConfig::TestFailureText(c.dbType, native, QString::fromUtf8(c.error)),
              QString::fromUtf8(c.prefix) + shown)
        << c.error;
  }
}

TEST(Tallyset, HelpMenuOpensTheProductPages) {
  TallysetFixture f;
  QUrl opened;
  // Records the URL instead of opening a browser.
  f.window->UrlOpener = [&opened](const QUrl& url) { opened = url; };
  const QList<QAction*> actions = f.window->HelpMenu()->actions();
  // Nine product pages; the first is the Pubwin entry, and "&&" shows a single ampersand in a Qt
  // menu.
  ASSERT_EQ(actions.size(), 9);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("PUBWIN2007&&2009 WINDOWS版"));
  actions[8]->trigger();
  EXPECT_TRUE(opened.toString().endsWith(QStringLiteral("Home/Index/helpChild/cid/305/id/1185.html")));
  // Emitted as a click on the help link would, opening the class page.
  f.child<QLabel>("Lbl_Help")->linkActivated(QStringLiteral("help"));
  EXPECT_TRUE(opened.toString().endsWith(QStringLiteral("Home/Index/helpByclass/cid/305.html")));

  // The web service's host as the core beside the tool is configured.
  quorvan::test::writeFile(f.dir / "VexoServer.Ini", "[Settings]\nGetBaseUrl_Addr=http://127.0.0.7:8088/getServerUrl.php\n");
  // Once VexoServer.Ini exists, its scheme, host and port replace the default host, and the path
  // after them is dropped.
  actions[0]->trigger();
  EXPECT_EQ(opened.toString(), QStringLiteral("http://127.0.0.7:8088/Home/Index/helpChild/cid/305/id/1193.html"));
}

// An empty ServerIp admits the core from this machine only: with the core elsewhere, saving asks
// for its address; with the core beside the tool, or an address already set, it does not.
TEST(Tallyset, SavingAsksForTheCoresAddressWhenTheCoreIsElsewhere) {
  struct Case {
    const char* name;
    const char* serverIp;
    bool coreHere;
    const char* answer;
    int asked;
    const char* saved;
  };
  const std::vector<Case> cases = {
      {"core elsewhere, named", "", false, " 192.168.1.20 ", 1, "192.168.1.20"},
      {"core elsewhere, left empty", "", false, "", 1, ""},
      {"core beside the tool", "", true, "10.0.0.1", 0, ""},
      {"address already set", "192.168.1.9", false, "10.0.0.1", 0, "192.168.1.9"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case; the INI passes the other save checks, so only ServerIp varies.
    TallysetFixture f(std::string("DbType=2\nDbFactory=1\nDbIp=127.0.0.1\nUserName=root\nServerIp=") + c.serverIp + "\n");
    // An empty QuorvanServer file in the folder counts as the core beside the tool.
    if (c.coreHere) quorvan::test::writeFile(f.dir / "QuorvanServer", "");
    int asked = 0;
    f.window->ServerIpAsker = [&] {
      ++asked;
      return QString::fromUtf8(c.answer);
    };
    ASSERT_TRUE(f.window->SaveSettings()) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(f.key("ServerIp"), c.saved) << c.name;
  }
}

// The window at its fixed size, the service controls inside the service group, the red note whole.
TEST(Tallyset, FixedSizeWithTheServiceControlsInTheirGroup) {
  TallysetFixture f;
  f.window->show();
  // The window keeps its fixed 297 by 460 size once shown.
  EXPECT_EQ(f.window->size(), QSize(297, 460));
  auto* group = f.child<QWidget>("Gb_Service");
  for (const char* name : {"Lbl_Status", "But_Create", "But_Start", "But_Stop", "But_ReSet"}) {
    EXPECT_TRUE(group->isAncestorOf(f.child<QWidget>(name))) << name;
  }
  QLabel* note = nullptr;
  for (QLabel* label : f.window->findChildren<QLabel*>()) {
    // The last label whose text starts with "提示:" is taken as the note.
    if (label->text().startsWith(QStringLiteral("提示:"))) note = label;
  }
  ASSERT_NE(note, nullptr);
  // heightForWidth gives the height the wrapped text needs at the current width; anything less
  // cuts lines off.
  const int needed = note->heightForWidth(note->width());
  EXPECT_GE(note->height(), needed) << "the note is cut";
  // The note's rectangle mapped into window coordinates must lie wholly inside the window.
  const QRect inWindow(note->mapTo(f.window.get(), QPoint(0, 0)), note->size());
  EXPECT_TRUE(f.window->rect().contains(inWindow));
}

// The tool ending while a test waits on a database that never answers: the test is abandoned
// without a message; meanwhile the waiting panel shows and the window is disabled.
TEST(Tallyset, EndingTheToolAbandonsARunningTest) {
  // A listener that never accepts: the connection waits for the server's greeting.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads the choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes the handshake into the backlog, but nothing accepts or writes, so the
  // client waits for a greeting that never comes.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

  TallysetFixture f("DbType=2\nDbFactory=1\nUserName=root\nDbIp=127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                    "\n");
  bool panelShown = false;
  bool windowDisabled = false;
  // The check fires 300 ms into the wait, inside the event loop that TestClicked keeps running. It
  // records the panel and enabled state, then sends status 2, which ends the tool, as KeepRunning
  // shows afterwards.
  QTimer::singleShot(300, f.window.get(), [&] {
    panelShown = f.child<QLabel>("Pnl_Test")->isVisible();
    windowDisabled = !f.window->isEnabled();
    f.window->HandleDatagram(QByteArray(R"({"status":2})"));
  });
  f.window->show();
  // Returns only after the timer has fired and the tool has ended the test.
  f.window->TestClicked();
  EXPECT_TRUE(panelShown);
  EXPECT_TRUE(windowDisabled);
  EXPECT_FALSE(f.window->KeepRunning());
  // An abandoned test shows no message, and its panel is hidden again.
  EXPECT_EQ(f.window->LastMessage(), QString());
  EXPECT_FALSE(f.child<QLabel>("Pnl_Test")->isVisible());
  ::close(fd);
}
