/*
 * Tests of the Hostwright window with no service running: the field checks, saving to
 * VexoServer.Ini, and status datagrams filling the labels. Each test builds a HostwrightFixture,
 * which writes the ini before the window exists, so the window starts from those settings. Results
 * are read back from the labels, LastMessage and the ini keys.
 */
#include "tools/hostwright/TFrm_Hostwright.h"

#include "common/CipherEnvelope.h"
#include "platform/IniFile.h"
#include "tests/support/FreePort.h"
#include "tests/support/MarkupTexts.h"
#include "tests/support/TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using quorvan::tools::TFrm_Hostwright;

namespace {

// A tool in its own folder with a free status port.
struct HostwrightFixture {
  quorvan::test::TempDir dir;
  std::unique_ptr<TFrm_Hostwright> window;

  // The window loads its fields from the ini when it is built, so the file is written first. Each
  // fixture takes its own free ControlUdpPort, and any extra text lands in [Settings] after that
  // line.
  explicit HostwrightFixture(const std::string& ini = {}) {
    quorvan::test::writeFile(dir / "VexoServer.Ini",
                             "[Settings]\nControlUdpPort=" + std::to_string(quorvan::test::freePort()) + "\n" + ini);
    window = std::make_unique<TFrm_Hostwright>(dir.path());
    window->SetUnattended(true);
  }
  QLineEdit* edit(const char* name) { return window->findChild<QLineEdit*>(QString::fromLatin1(name)); }
  QString label(const char* name) { return window->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  std::string key(const char* name) {
    return quorvan::platform::IniFile(dir / "VexoServer.Ini").readString("Settings", name, "<none>");
  }
};

}  // namespace

TEST(Hostwright, ChecksRefuseBadFieldsInOrder) {
  struct Case {
    const char* cafeId;
    const char* password;
    const char* voiceIp;
    const char* billingIp;
    const char* message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"000000", "pw", "10.0.0.2", "10.0.0.3", "网吧ID是一个6位的数字！"},
      {"12345", "pw", "10.0.0.2", "10.0.0.3", "网吧ID是一个6位的数字！"},
      {"12345a", "pw", "10.0.0.2", "10.0.0.3", "网吧ID是一个6位的数字！"},
      {"+12345", "pw", "10.0.0.2", "10.0.0.3", "网吧ID是一个6位的数字！"},
      {"１２３４５６", "pw", "10.0.0.2", "10.0.0.3", "网吧ID是一个6位的数字！"},
      {"012345", "", "10.0.0.2", "10.0.0.3", "请输入密码！"},
      {"012345", "pw", "  ", "10.0.0.3", "请输入语音台IP！"},
      {"012345", "pw", "10.0.0.2", " 127.0.0.1 ", "不能使用系统保留的IP！"},
      {"012345", "pw", "10.0.0.2", "", ""},
      {" 012345 ", "pw", "10.0.0.2", "10.0.0.3", ""},
  };
  for (const Case& c : cases) {
    HostwrightFixture f;
    f.edit("Edt_UserName")->setText(QString::fromUtf8(c.cafeId));
    // Focus, clear and insert enter the password as typed text, as the save test does; an empty
    // insert leaves the field empty for the missing-password case.
    f.edit("Edt_Pwd")->setFocus();
    f.edit("Edt_Pwd")->clear();
    f.edit("Edt_Pwd")->insert(QString::fromUtf8(c.password));
    f.edit("Edt_VoiceIp")->setText(QString::fromUtf8(c.voiceIp));
    f.edit("Edt_DbIp")->setText(QString::fromUtf8(c.billingIp));
    const bool accepted = f.window->CheckSettings();
    // An empty message marks a case that must pass; a refused case must show exactly its message.
    EXPECT_EQ(accepted, *c.message == '\0') << c.cafeId << " " << c.billingIp;
    if (!accepted) {
      EXPECT_EQ(f.window->LastMessage(), QString::fromUtf8(c.message)) << c.cafeId;
    }
  }
}

TEST(Hostwright, SaveWritesKeysAndKeepsStoredPassword) {
  HostwrightFixture f("UserName=123456\nUserPwd=" + quorvan::common::EncodeParams("old-pw") +
                      "\nIsAutoUpdate=0\nVoiceIp=10.0.0.9\n");
  // The stored password is never decoded into the field: the field holds a fixed mask, shown as
  // asterisks.
  EXPECT_EQ(f.edit("Edt_Pwd")->text(), QStringLiteral("00000"));
  EXPECT_EQ(f.edit("Edt_Pwd")->displayText(), QStringLiteral("*****"));
  EXPECT_EQ(f.edit("Edt_VoiceIp")->text(), QStringLiteral("10.0.0.9"));
  // The empty billing address shows a hint that is never a value.
  EXPECT_EQ(f.edit("Edt_DbIp")->text(), QString());
  EXPECT_EQ(f.edit("Edt_DbIp")->placeholderText(), QString::fromUtf8(TFrm_Hostwright::kBillingIpHint));
  EXPECT_FALSE(f.window->SettingsModified());

  f.edit("Edt_UserName")->setText(QStringLiteral(" 654321 "));
  EXPECT_TRUE(f.window->SettingsModified());
  // Saving with the mask untouched keeps the encoded old password. It also trims the cafe ID,
  // writes BillingIp empty rather than leaving it out, keeps IsAutoUpdate, and clears the modified
  // state.
  ASSERT_TRUE(f.window->SaveSettings());
  EXPECT_FALSE(f.window->SettingsModified());
  EXPECT_EQ(f.key("UserName"), "654321");
  EXPECT_EQ(f.key("BillingIp"), "");
  EXPECT_EQ(f.key("VoiceIp"), "10.0.0.9");
  EXPECT_EQ(quorvan::common::DecodeParams(f.key("UserPwd")), "old-pw");
  EXPECT_EQ(f.key("IsAutoUpdate"), "0");
  EXPECT_EQ(f.edit("Edt_Pwd")->text(), QStringLiteral("00000"));
  // The rewritten ini must be readable and writable by its owner only.
  struct stat info {};
  ASSERT_EQ(::stat((f.dir / "VexoServer.Ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A typed password replaces the stored one.
  f.edit("Edt_Pwd")->setFocus();
  // Select-all then insert replaces the mask as typing would; the save stores the new password,
  // and the field shows the mask again.
  f.edit("Edt_Pwd")->selectAll();
  f.edit("Edt_Pwd")->insert(QStringLiteral("new-pw"));
  ASSERT_TRUE(f.window->SaveSettings());
  EXPECT_EQ(quorvan::common::DecodeParams(f.key("UserPwd")), "new-pw");
  EXPECT_EQ(f.edit("Edt_Pwd")->text(), QStringLiteral("00000"));
}

// The cafe's name, account type and expiry come from the web service through the service's
// status datagram: each label shows them as received, markup and all.
TEST(Hostwright, TheWebServicesTextsShowAsReceived) {
  HostwrightFixture f;
  // Each markup text fills all three fields of one web-link datagram. The labels must show it as
  // received, in PlainText format, so it is never rendered as markup.
  for (const QString& text : quorvan::test::MarkupTexts()) {
    QJsonObject status{{"status", 1}, {"isweblink", 1}};
    for (const char* key : {"netbarname", "netbartype", "netbartime"}) status.insert(QLatin1String(key), text);
    f.window->HandleDatagram(QJsonDocument(status).toJson(QJsonDocument::Compact));
    for (const char* name : {"Lbl_NetBarName", "Lbl_NetBarType", "Lbl_NetBarTime"}) {
      auto* label = f.window->findChild<QLabel*>(QString::fromLatin1(name));
      ASSERT_NE(label, nullptr) << name;
      EXPECT_EQ(label->text(), text) << name;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << name << " " << text.toStdString();
    }
  }
}

TEST(Hostwright, StatusObjectsTurnTheLinkLabels) {
  HostwrightFixture f;
  struct Case {
    const char* datagram;
    std::vector<std::pair<const char*, const char*>> labels;
  };
  // The cases run in order on one window. A key left out resets its label, as the second case
  // shows. Pubwin needs islinkpubwin and islinkpubwindb both at 1 for success; islinkpubwin 2
  // gives the invalid-IP text and an unknown 7 gives the exception text. A status other than 1 is
  // ignored, so the last case still sees the label the case before left.
  const std::vector<Case> cases = {
      {R"({"status":1,"isweblink":1,"netbarname":"网吧A","netbartype":"VIP","netbartime":"2027-01-01",)"
       R"("islinkvoice":0,"islinkpubwin":1,"islinkpubwindb":0,"checkmusicstatus":1})",
       {{"Lbl_Link", "登陆云服务器成功"},
        {"Lbl_NetBarName", "网吧A"},
        {"Lbl_NetBarType", "VIP"},
        {"Lbl_NetBarTime", "2027-01-01"},
        {"Lbl_Voice", "失败"},
        {"Lbl_Pubwin", "异常"},
        {"Lbl_CheckMusic", "正在检测本地音乐..."}}},
      {R"({"status":1})",
       {{"Lbl_Link", "登陆云服务器异常"},
        {"Lbl_NetBarName", ""},
        {"Lbl_Voice", "失败"},
        {"Lbl_Pubwin", "未连接"},
        {"Lbl_CheckMusic", "检测本地音乐完成"}}},
      {R"({"status":1,"islinkvoice":1,"islinkpubwin":1,"islinkpubwindb":1})",
       {{"Lbl_Voice", "成功"}, {"Lbl_Pubwin", "成功"}}},
      {R"({"status":1,"islinkpubwin":2})", {{"Lbl_Pubwin", "IP地址不合法"}}},
      {R"({"status":1,"islinkpubwin":7})", {{"Lbl_Pubwin", "异常"}}},
      {R"({"status":5,"islinkpubwin":2})", {{"Lbl_Pubwin", "异常"}}},  // ignored: labels stay
  };
  for (const Case& c : cases) {
    f.window->HandleDatagram(QByteArray(c.datagram));
    for (const auto& [name, text] : c.labels) EXPECT_EQ(f.label(name), QString::fromUtf8(text)) << c.datagram << name;
  }
  // ClearLinkLabels empties the labels, whatever the last datagram set.
  f.window->ClearLinkLabels();
  EXPECT_EQ(f.label("Lbl_Pubwin"), QString());
}
