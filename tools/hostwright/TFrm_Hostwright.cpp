#include "tools/hostwright/TFrm_Hostwright.h"

#include "common/UExeUpdate.h"

#include "common/CipherEnvelope.h"
#include "common/ui/TFrm_GetIp.h"
#include "common/webapi/ServerUrlLookup.h"
#include "common/webapi/TDllHttp.h"
#include "common/webapi/THttpObject.h"
#include "common/webapi/TWebReply.h"
#include "common/webapi/UpdateFolder.h"
#include "platform/FileVersion.h"
#include "platform/IniFile.h"
#include "tools/hostwright/TFrm_Hint.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvan::tools {

namespace {

// Every key this window reads or writes lives in this one ini section.
constexpr const char* kSettings = "Settings";
constexpr const char* kDefaultGetBaseUrlAddr = "http://127.0.0.1/getServerUrl.php";
constexpr const char* kDefaultBaseUrl = "http://127.0.0.1/index.php?";
constexpr const char* kDefaultUpdateInfoName = "Update_Quorvan_2.txt";
constexpr int kDefaultHttpPort = 10000;
// Line-count bounds for a version file, counted after one trailing empty line is dropped: 2 lines
// is unreadable, 3 to 199 are accepted.
constexpr int kMinVersionLines = 3;
constexpr int kMaxVersionLines = 199;
// The tool's web requests give up after this long without an answer.
constexpr int kWebReadTimeoutMs = 5000;

// A link-styled label that calls back on a click.
QLabel* linkLabel(QWidget* parent, const char* name, const QString& caption) {
  // The caption is HTML-escaped so that it shows as text; the "#" target exists only so the label
  // emits linkActivated on a click.
  auto* label = new QLabel(QStringLiteral("<a href=\"#\">") + caption.toHtmlEscaped() + QStringLiteral("</a>"), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// The JSON object of a reply; empty when the reply is not one.
QJsonObject jsonObject(const std::string& reply, bool& isJson) {
  // An empty or non-JSON reply, or a JSON array, leaves isJson false and returns an empty object,
  // whose missing "status" reads as 0.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply));
  isJson = document.isObject();
  return document.object();
}

// pageTop is where the settings page starts inside the frame's client area.
TToolFrameSettings hostwrightFrame() {
  TToolFrameSettings settings;
  settings.title = QStringLiteral("网吧Velquist - 核心服务");
  settings.clientWidth = 297;
  settings.clientHeight = 455;
  settings.pageTop = 205;
  settings.serviceProgram = QStringLiteral("QuorvanServer");
  return settings;
}

QString trimmed(const QLineEdit* edit) { return edit->text().trimmed(); }

// Exactly six ASCII digits, not all zero.
bool isCafeId(const QString& text) {
  if (text.size() != 6) return false;
  bool allZero = true;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    if (c != QLatin1Char('0')) allZero = false;
  }
  return !allZero;
}

}  // namespace

TFrm_Hostwright::TFrm_Hostwright(std::filesystem::path folder, std::unique_ptr<platform::ServiceManager> manager,
                                 QWidget* parent)
    : TToolFrame(hostwrightFrame(), std::move(folder), parent) {
  setObjectName(QStringLiteral("TFrm_Hostwright"));

  // Service group: the link states (the service buttons join it).
  QGridLayout* serviceGrid = nullptr;
  // makeServiceGroup returns the group and hands its grid back through serviceGrid; the state rows
  // below go into that grid.
  auto* gbService = makeServiceGroup(serviceGrid);
  m_lblLink = addStateRow(serviceGrid, 0, QStringLiteral("WEB连接："), "Lbl_Link");
  m_lblVoice = addStateRow(serviceGrid, 1, QStringLiteral("语音端："), "Lbl_Voice");
  m_lblPubwin = addStateRow(serviceGrid, 2, QStringLiteral("计费接口："), "Lbl_Pubwin");
  m_lblNetBarName = addStateRow(serviceGrid, 3, QStringLiteral("网吧名称："), "Lbl_NetBarName");
  m_lblNetBarType = addStateRow(serviceGrid, 4, QStringLiteral("账号类型："), "Lbl_NetBarType");
  m_lblNetBarTime = addStateRow(serviceGrid, 5, QStringLiteral("到期时间："), "Lbl_NetBarTime");
  auto* helpCentre = linkLabel(gbService, "Lbl_Help", QStringLiteral("帮助中心"));
  // The help link shares row 5 with the expiry time and sits in the third column, at the right.
  serviceGrid->addWidget(helpCentre, 5, 2, Qt::AlignRight);
  serviceGrid->setColumnStretch(1, 1);
  connect(helpCentre, &QLabel::linkActivated, this, [this] {
    OpenWebPage(QStringLiteral("Home/Index/helpChild/cid/22/id/1195.html"));
  });
  // A missing manager is replaced by the one MakeServiceManager builds for the tool's folder.
  if (!manager) manager = platform::MakeServiceManager(Folder());
  TServiceSettings service;
  service.serviceName = "Quorvan_Server";
  service.displayName = "网吧Velquist服务端";
  service.programFile = "QuorvanServer";
  service.trayHintStopped = QStringLiteral("网吧Velquist-核心服务:停止");
  service.trayHintRunning = QStringLiteral("网吧Velquist-核心服务:运行");
  // The service controls sit inside the service group, above its link states.
  m_controller = new TServiceController(service, Folder(), std::move(manager), gbService);
  // The controller's flag argument is ignored: the labels are emptied either way.
  m_controller->ClearLinks = [this](bool) { ClearLinkLabels(); };
  m_controller->TrayChanged = [this](bool running, const QString& hint) { SetTrayState(running, hint); };
  // Before a start, ReadyToStartService gets the check and the save, so the settings have to pass
  // and be written before the service starts.
  m_controller->PrepareStart = [this] {
    return ReadyToStartService([this] { return CheckSettings(); }, [this] { return SaveSettings(); });
  };

  // Settings page: the music group and the server group.
  auto* pageLayout = new QVBoxLayout(m_settingsPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(kRowSpacing);
  auto* gbMusic = new QGroupBox(QStringLiteral("本地音乐"), m_settingsPage);
  gbMusic->setObjectName(QStringLiteral("Gb_Music"));
  auto* musicLayout = new QHBoxLayout(gbMusic);
  musicLayout->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
  auto* checkMusic = linkLabel(gbMusic, "Lbl_CheckMusicLink", QStringLiteral("检测音乐："));
  musicLayout->addWidget(checkMusic);
  m_lblCheckMusic = new QLabel(gbMusic);
  m_lblCheckMusic->setObjectName(QStringLiteral("Lbl_CheckMusic"));
  musicLayout->addWidget(m_lblCheckMusic, 1);
  m_lblMusicOperate = linkLabel(gbMusic, "Lbl_MusicOperate", QStringLiteral("音乐目录"));
  musicLayout->addWidget(m_lblMusicOperate);
  m_musicMenu = new QMenu(this);
  m_musicMenu->setObjectName(QStringLiteral("Pm_MusicOperate"));
  m_musicMenu->addAction(QStringLiteral("查看帮助"), this, [this] {
    OpenWebPage(QStringLiteral("Home/Index/helpChild/cid/0/id/734.html"));
  });
  m_musicMenu->addAction(QStringLiteral("更改目录"), this, [this] { ChangeMusicFolder(); });
  m_musicMenu->addAction(QStringLiteral("打开目录"), this, [this] { OpenMusicFolder(); });
  connect(checkMusic, &QLabel::linkActivated, this, [this] { CheckMusicClicked(); });
  connect(m_lblMusicOperate, &QLabel::linkActivated, this, [this] {
    // Bottom-right corner of the menu at the label's top-right corner.
    const QPoint corner = m_lblMusicOperate->mapToGlobal(QPoint(m_lblMusicOperate->width(), 0));
    const QSize size = m_musicMenu->sizeHint();
    m_musicMenu->popup(QPoint(corner.x() - size.width(), corner.y() - size.height()));
  });
  pageLayout->addWidget(gbMusic);

  auto* gbDb = new QGroupBox(QStringLiteral("服务器配置"), m_settingsPage);
  gbDb->setObjectName(QStringLiteral("Gb_DbConfig"));
  auto* form = new QGridLayout(gbDb);
  form->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
  form->setVerticalSpacing(kRowSpacing);
  m_edtUserName = new QLineEdit(gbDb);
  m_edtUserName->setObjectName(QStringLiteral("Edt_UserName"));
  // The password field is the base frame's, moved into this group and shown here; it has no
  // WatchEdit call below.
  m_edtPwd->setParent(gbDb);
  m_edtPwd->show();
  m_edtVoiceIp = new QLineEdit(gbDb);
  m_edtVoiceIp->setObjectName(QStringLiteral("Edt_VoiceIp"));
  m_edtDbIp = new QLineEdit(gbDb);
  m_edtDbIp->setObjectName(QStringLiteral("Edt_DbIp"));
  auto* butVoice = new QPushButton(QStringLiteral("获取IP"), gbDb);
  butVoice->setObjectName(QStringLiteral("But_GetIp_Voice"));
  auto* butDb = new QPushButton(QStringLiteral("获取IP"), gbDb);
  butDb->setObjectName(QStringLiteral("Edt_GetIp_Db"));
  form->addWidget(new QLabel(QStringLiteral("网吧ID："), gbDb), 0, 0);
  form->addWidget(m_edtUserName, 0, 1, 1, 2);
  form->addWidget(new QLabel(QStringLiteral("密码："), gbDb), 1, 0);
  form->addWidget(m_edtPwd, 1, 1, 1, 2);
  form->addWidget(new QLabel(QStringLiteral("语音端IP："), gbDb), 2, 0);
  form->addWidget(m_edtVoiceIp, 2, 1);
  form->addWidget(butVoice, 2, 2);
  form->addWidget(new QLabel(QStringLiteral("计费接口IP："), gbDb), 3, 0);
  form->addWidget(m_edtDbIp, 3, 1);
  form->addWidget(butDb, 3, 2);
  m_cbAutoUpdate = new QCheckBox(QStringLiteral("启动自动升级功能"), gbDb);
  m_cbAutoUpdate->setObjectName(QStringLiteral("Cb_AutoUpdate"));
  form->addWidget(m_cbAutoUpdate, 4, 0, 1, 3);
  auto* hints = new QHBoxLayout;
  auto* idText = linkLabel(gbDb, "Lbl_IdHint", QStringLiteral("网吧ID是一个6位的数字，"));
  auto* getId = linkLabel(gbDb, "Lbl_GetId", QStringLiteral("获得网吧ID"));
  auto* checkUpdate = linkLabel(gbDb, "Lbl_CheckUpdate", QStringLiteral("检测升级"));
  hints->addWidget(idText);
  hints->addWidget(getId);
  hints->addStretch();
  hints->addWidget(checkUpdate);
  form->addLayout(hints, 5, 0, 1, 3);
  connect(idText, &QLabel::linkActivated, this, [this] { ShowHint(); });
  connect(getId, &QLabel::linkActivated, this, [this] { ShowHint(); });
  connect(checkUpdate, &QLabel::linkActivated, this, [this] { UpdateCheckClicked(); });
  auto* buttons = new QHBoxLayout;
  auto* butTest = new QPushButton(QStringLiteral("测试"), gbDb);
  butTest->setObjectName(QStringLiteral("But_Test"));
  m_butTest = butTest;
  auto* butSave = new QPushButton(QStringLiteral("保存"), gbDb);
  butSave->setObjectName(QStringLiteral("But_Save"));
  buttons->addStretch();
  buttons->addWidget(butTest);
  buttons->addWidget(butSave);
  form->addLayout(buttons, 6, 0, 1, 3);
  pageLayout->addWidget(gbDb);

  // The check box uses clicked rather than toggled, so the setChecked call in LoadSettings does
  // not mark the form modified.
  WatchEdit(m_edtUserName);
  WatchEdit(m_edtVoiceIp);
  WatchEdit(m_edtDbIp);
  connect(m_cbAutoUpdate, &QCheckBox::clicked, this, [this] { MarkModified(); });
  connect(butSave, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(butTest, &QPushButton::clicked, this, [this] { TestClicked(); });
  connect(butVoice, &QPushButton::clicked, this, [this] { ChooseAddress(true); });
  connect(butDb, &QPushButton::clicked, this, [this] { ChooseAddress(false); });

  // The 5-second timeout bounds every request this window sends through m_http, both to the local
  // core and to the web.
  m_http = std::make_unique<webapi::TDllHttp>();
  m_http->SetReadTimeoutMs(kWebReadTimeoutMs);
  // The hint is parented to this window and only built here; ShowHint positions and shows it.
  m_hint = new TFrm_Hint([this](const QString& path) { OpenWebPage(path); }, this);

  // LoadSettings must run first: OpenStatusListener reads m_controlUdpPort from it, and the
  // controller's callbacks touch the labels and fields built above.
  LoadSettings();
  ShowSettingsPage();
  OpenStatusListener(m_controlUdpPort);
  m_controller->Start();
}

TFrm_Hostwright::~TFrm_Hostwright() = default;

void TFrm_Hostwright::SaveClicked() {
  if (!SaveSettings()) return;
  // SaveSettings has already shown its own message on failure, so an early return shows nothing
  // more.
  if (m_controller->State() == platform::kServiceNotInstalled) {
    ShowToolMessage(QStringLiteral("保存成功！服务接口未安装，请安装并启动服务！"));
  } else if (AskQuestion(QStringLiteral("保存成功！是否重启服务？"))) {
    m_controller->RequestRestart();
  }
}

bool TFrm_Hostwright::CheckServicePath() {
  // An empty message means the registered program is in this tool's folder.
  const QString message = m_controller->PathMismatch();
  if (message.isEmpty()) return true;
  ShowToolMessage(message);
  // The registered folder is opened in the file browser before the tool exits, so the other copy
  // can be found.
  OpenUrl(QUrl::fromLocalFile(QString::fromStdString(m_controller->RegisteredFolder().string())));
  Exit();
  return false;
}

void TFrm_Hostwright::LoadSettings() {
  const platform::IniFile ini(IniPath());
  // Missing keys fall back to these defaults, the same values the member initialisers hold.
  m_controlUdpPort = ini.readInteger(kSettings, "ControlUdpPort", 10003);
  m_voicePort = ini.readInteger(kSettings, "VoicePort", 9997);
  m_billingPort = ini.readInteger(kSettings, "BillingPort", 9995);
  m_edtVoiceIp->setText(QString::fromStdString(ini.readString(kSettings, "VoiceIp", "127.0.0.1")));
  const QString billingIp = QString::fromStdString(ini.readString(kSettings, "BillingIp", ""));
  if (billingIp.isEmpty()) {
    // A hint, not a value: shown as placeholder so that Save never writes it.
    m_edtDbIp->clear();
    m_edtDbIp->setPlaceholderText(QString::fromUtf8(kBillingIpHint));
  } else {
    m_edtDbIp->setText(billingIp);
  }
  m_edtUserName->setText(QString::fromStdString(ini.readString(kSettings, "UserName", "")));
  const std::string envelope = ini.readString(kSettings, "UserPwd", "");
  // The phrase is read before the password is decoded; SaveSettings and TestClicked reuse it.
  m_envelopePhrase = common::ReadEnvelopePhrase(ini, kSettings);
  SetStoredPassword(
      QString::fromStdString(envelope.empty() ? std::string() : common::DecodeParams(envelope, m_envelopePhrase)));
  m_cbAutoUpdate->setChecked(ini.readBool(kSettings, "IsAutoUpdate", true));
  // The setText calls above fire the watched edits, so the modified flag is cleared only
  // afterwards.
  ClearModified();
}

bool TFrm_Hostwright::CheckSettings() {
  // fail returns false, so each check can return the result of fail directly; the first failing
  // check wins and gets the focus.
  const auto fail = [this](const QString& text, QLineEdit* field) {
    ShowToolMessage(text);
    field->setFocus();
    return false;
  };
  if (!isCafeId(trimmed(m_edtUserName))) return fail(QStringLiteral("网吧ID是一个6位的数字！"), m_edtUserName);
  // The password check passes when either the stored password or the typed field is non-empty.
  if (GetEffectivePassword().isEmpty() && trimmed(m_edtPwd).isEmpty()) {
    return fail(QStringLiteral("请输入密码！"), m_edtPwd);
  }
  if (trimmed(m_edtVoiceIp).isEmpty()) return fail(QStringLiteral("请输入语音台IP！"), m_edtVoiceIp);
  if (trimmed(m_edtDbIp) == QStringLiteral("127.0.0.1")) return fail(QStringLiteral("不能使用系统保留的IP！"), m_edtDbIp);
  return true;
}

bool TFrm_Hostwright::SaveSettings() {
  if (!CheckSettings()) return false;
  ClearModified();
  platform::IniFile ini(IniPath());
  ini.setPrivate(true);
  const QString password = GetEffectivePassword();
  // The && chain stops at the first failed write: if BillingIp fails, UserName, UserPwd and
  // IsAutoUpdate are not written.
  const bool written = ini.writeString(kSettings, "VoiceIp", trimmed(m_edtVoiceIp).toStdString()) &&
                       ini.writeString(kSettings, "BillingIp", trimmed(m_edtDbIp).toStdString()) &&
                       ini.writeString(kSettings, "UserName", trimmed(m_edtUserName).toStdString()) &&
                       ini.writeString(kSettings, "UserPwd", common::EncodeParams(password.toStdString(), m_envelopePhrase)) &&
                       ini.writeBool(kSettings, "IsAutoUpdate", m_cbAutoUpdate->isChecked());
  // The stored password is set whether or not the writes succeeded.
  SetStoredPassword(password);
  if (!written) {
    ShowToolMessage(QStringLiteral("保存失败！") + QString::fromStdString(IniPath().string()));
    return false;
  }
  return true;
}

void TFrm_Hostwright::ChooseAddress(bool voice) {
  auto* dialog = new ui::TFrm_GetIp(voice ? QStringLiteral("语音端") : QStringLiteral("计费接口"),
                                    voice ? m_voicePort : m_billingPort, "255.255.255.255", this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog, voice] {
    const QString chosen = QString::fromStdString(dialog->ChosenIp());
    // An empty choice leaves the field's current text in place.
    if (!chosen.isEmpty()) (voice ? m_edtVoiceIp : m_edtDbIp)->setText(chosen);
  });
  // open() returns at once, and the result arrives through the accepted connection above.
  dialog->open();
}

void TFrm_Hostwright::setLabel(QLabel* label, const QString& text, const char* color) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(color)));
}

void TFrm_Hostwright::ClearLinkLabels() {
  // The music-check label is cleared along with the six service-group labels.
  for (QLabel* label : {m_lblLink, m_lblVoice, m_lblPubwin, m_lblNetBarName, m_lblNetBarType, m_lblNetBarTime,
                        m_lblCheckMusic}) {
    label->clear();
  }
}

void TFrm_Hostwright::HandleStatus(const QJsonObject& object) {
  // Any status other than 1, including a missing key (read as 0), leaves all labels unchanged.
  if (object.value(QStringLiteral("status")).toInt() != 1) return;
  const auto number = [&object](const char* key) { return object.value(QLatin1String(key)).toInt(); };
  const auto text = [&object](const char* key) { return object.value(QLatin1String(key)).toString(); };
  if (number("isweblink") == 1) {
    setLabel(m_lblLink, QStringLiteral("登陆云服务器成功"), "black");
    m_lblNetBarName->setText(text("netbarname"));
    m_lblNetBarType->setText(text("netbartype"));
    m_lblNetBarTime->setText(text("netbartime"));
  } else {
    setLabel(m_lblLink, QStringLiteral("登陆云服务器异常"), "red");
    m_lblNetBarName->clear();
    m_lblNetBarType->clear();
    m_lblNetBarTime->clear();
  }
  if (number("islinkvoice") == 1) {
    setLabel(m_lblVoice, QStringLiteral("成功"), "blue");
  } else {
    setLabel(m_lblVoice, QStringLiteral("失败"), "red");
  }
  // Example: islinkpubwin 1 with islinkpubwindb 0 falls through to "异常", as does any value other
  // than 0, 1 or 2.
  const int pubwin = number("islinkpubwin");
  if (pubwin == 0) {
    setLabel(m_lblPubwin, QStringLiteral("未连接"), "black");
  } else if (pubwin == 1 && number("islinkpubwindb") == 1) {
    setLabel(m_lblPubwin, QStringLiteral("成功"), "blue");
  } else if (pubwin == 2) {
    setLabel(m_lblPubwin, QStringLiteral("IP地址不合法"), "red");
  } else {
    setLabel(m_lblPubwin, QStringLiteral("异常"), "red");
  }
  // Any non-zero value, not only 1, counts as a scan in progress.
  if (number("checkmusicstatus") != 0) {
    setLabel(m_lblCheckMusic, QStringLiteral("正在检测本地音乐..."), "blue");
  } else {
    setLabel(m_lblCheckMusic, QStringLiteral("检测本地音乐完成"), "black");
  }
}

bool TFrm_Hostwright::httpGet(const std::string& url, std::string& reply) {
  bool ok = false;
  // ok is captured by reference and set inside the responsive call, so it holds the GET's result
  // once RunResponsive returns.
  RunResponsive([&] { ok = m_http->GetUrl(url, reply); }, "a request to the core service or the update site");
  return ok;
}

void TFrm_Hostwright::CheckMusicClicked() {
  const platform::IniFile ini(IniPath());
  // The port is re-read from the ini on every click rather than taken from LoadSettings.
  const int port = ini.readInteger(kSettings, "ServerHttpPort", kDefaultHttpPort);
  std::string reply;
  bool isJson = false;
  const bool ok = httpGet("http://127.0.0.1:" + std::to_string(port) + "/contorl/startcheckmusic", reply);
  const QJsonObject answer = jsonObject(reply, isJson);
  // A failed request or a non-JSON reply counts as status 0 and takes the final branch, the
  // failure message.
  const int status = ok && isJson ? answer.value(QStringLiteral("status")).toInt() : 0;
  if (status == 1) {
    setLabel(m_lblCheckMusic, QStringLiteral("正在检测本地音乐..."), "blue");
  } else if (status == 2) {
    ShowToolMessage(QStringLiteral("服务器正在检测中，请稍候再试!"));
  } else {
    ShowToolMessage(QStringLiteral("提交信息失败！"));
  }
}

std::string TFrm_Hostwright::WebApiAddress() {
  const platform::IniFile ini(IniPath());
  const std::string lookupUrl = ini.readString(kSettings, "GetBaseUrl_Addr", kDefaultGetBaseUrlAddr);
  const std::string configured = ini.readString(kSettings, "BaseUrl", kDefaultBaseUrl);
  // The lookup request goes out through m_http with the configured BaseUrl as its base.
  webapi::THttpObject web(configured, *m_http);
  webapi::TServerUrlLookup answer;
  RunResponsive([&] { answer = webapi::LookupServerUrl(web, lookupUrl); }, "the web API address lookup");
  // If the lookup finds nothing, the configured BaseUrl is returned unchanged.
  return answer.Found() ? answer.address : configured;
}

void TFrm_Hostwright::TestClicked() {
  if (!CheckSettings()) return;
  // The button is disabled here and enabled again at the end on every path that passes
  // CheckSettings, which keeps a second test from starting while one is running.
  m_butTest->setEnabled(false);
  // SetBaseUrl changes m_http's base for the requests sent after this one too.
  m_http->SetBaseUrl(WebApiAddress());
  m_http->SetEnvelopePhrase(m_envelopePhrase);
  // Qt's text is Unicode: both values go out as UTF-8.
  const webapi::TParams params = {{"username", trimmed(m_edtUserName).toStdString()},
                                  {"password", GetEffectivePassword().toStdString()}};
  std::string reply;
  bool ok = false;
  RunResponsive([&] { ok = m_http->GetWithParams("m=ServerIapp&a=netbarLogin&", params, reply); },
                "the account test (netbarLogin)");
  if (!ok) {
    ShowToolMessage(QStringLiteral("测试连接失败，请检查用户名和密码，或URL设置！"));
  } else {
    // The status as the core reads it: a text "1" is 1.
    const webapi::TWebReply answer = webapi::TWebReply::Read(reply);
    bool isJson = false;
    const QJsonObject fields = jsonObject(reply, isJson);
    if (!answer.readable) {
      ShowToolMessage(QStringLiteral("获取数据失败，请检查用户名和密码，或URL设置！"));
    } else if (answer.status != 1) {
      ShowToolMessage(QStringLiteral("测试连接失败，服务器返回值：[") + QString::number(answer.status) +
                      QStringLiteral("]，") + fields.value(QStringLiteral("info")).toString());
    } else if (AskQuestion(QStringLiteral("测试成功！是否保存信息？"))) {
      // Saving through SaveClicked brings the not-installed notice or the restart question
      // afterwards.
      SaveClicked();
    }
  }
  m_butTest->setEnabled(true);
}

QString TFrm_Hostwright::FindNewerVersion(const QString& text, const QString& local, bool& readable) {
  QStringList lines = text.split(QLatin1Char('\n'));
  // Dropping one trailing empty line means a file that ends in a newline is not counted one line
  // too long.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // Example: "a\nVersion = 2.1\r\nb\n" becomes three lines and is readable.
  readable = lines.size() >= kMinVersionLines && lines.size() <= kMaxVersionLines;
  if (!readable) return {};
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Lines without "=" or with a key other than "Version" after trimming are skipped.
    if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Version")) continue;
    const QString version = line.mid(equals + 1).trimmed();
    // The first newer value is returned, not the highest; older Version lines are passed over and
    // later ones are still checked.
    if (common::IsNewVersion(local.toStdString(), version.toStdString())) return version;
  }
  // A readable file with no newer version returns empty with readable true, which the caller
  // reports as the latest version.
  return {};
}

void TFrm_Hostwright::UpdateCheckClicked() {
  const platform::IniFile ini(IniPath());
  const std::string name = ini.readString(kSettings, "UpdateInfoName", kDefaultUpdateInfoName);
  const int port = ini.readInteger(kSettings, "ServerHttpPort", kDefaultHttpPort);
  // The local version is that of the QuorvanServer file in the tool's folder; an empty result
  // stops the check.
  const QString local = QString::fromStdString(platform::GetFileVersion(Folder() / "QuorvanServer"));
  if (local.isEmpty()) {
    ShowToolMessage(QStringLiteral("获取本地程序版本号信息失败！"));
    return;
  }
  // The version file lies where the core finds it: in the update folder of the looked-up address.
  const std::string folder = webapi::UpdateFolderOf(WebApiAddress());
  std::string reply;
  bool readable = false;
  QString newer;
  // An empty update folder or a failed GET leaves readable false, so both end up as the
  // failed-check message.
  if (!folder.empty() && httpGet(folder + name, reply)) newer = FindNewerVersion(QString::fromStdString(reply), local, readable);
  // A file that cannot be read as a version file is a failed check, not "the latest version".
  if (!readable) {
    ShowToolMessage(QStringLiteral("检测升级文件信息失败！"));
    return;
  }
  if (newer.isEmpty()) {
    ShowToolMessage(QStringLiteral("您的当前的版本[") + local + QStringLiteral("]为最新版本!"));
    return;
  }
  if (!AskQuestion(QStringLiteral("您当前的版本为[") + local + QStringLiteral("],新版本为[") + newer +
                   QStringLiteral("]。") + QStringLiteral("\r\n是否升级(Y/N)？"))) {
    return;
  }
  // The upgrade itself is requested from the running core, so a stopped service ends the flow
  // after the question.
  if (!m_controller->ServiceRunning()) {
    ShowToolMessage(QStringLiteral("服务未启动，请启动服务后再升级！"));
    return;
  }
  // reply is cleared before reuse, so text from the version file does not stay in front of the
  // core's answer.
  reply.clear();
  bool isJson = false;
  const bool ok = httpGet("http://127.0.0.1:" + std::to_string(port) + "/contorl/startcheckupdate", reply);
  const QJsonObject answer = jsonObject(reply, isJson);
  if (!ok || !isJson || answer.value(QStringLiteral("status")).toInt() != 1) {
    ShowToolMessage(QStringLiteral("提交信息失败！"));
  }
}

QString TFrm_Hostwright::musicDir() const {
  const platform::IniFile ini(IniPath());
  const std::string fallback = (Folder() / "Music").string();
  // A missing key or an empty stored value gives the Music folder beside the tool.
  const std::string folder = ini.readString(kSettings, "MusicDir", fallback);
  return QString::fromStdString(folder.empty() ? fallback : folder);
}

void TFrm_Hostwright::ChangeMusicFolder() {
  QString current = musicDir();
  std::error_code error;
  // The folder is created so that the dialog can open in it; if it still is not a directory, the
  // dialog starts with no folder.
  std::filesystem::create_directories(current.toStdString(), error);
  if (!std::filesystem::is_directory(current.toStdString(), error)) current.clear();
  const QString title = QStringLiteral("选择本地音乐文件夹");
  // FolderChooser, when set, replaces the file dialog.
  const QString chosen = FolderChooser ? FolderChooser(title, current)
                                       : QFileDialog::getExistingDirectory(this, title, current);
  // A cancel returns empty, and nothing is written.
  if (chosen.isEmpty()) return;
  platform::IniFile ini(IniPath());
  // The file holds the cafe's password: private after every write.
  ini.setPrivate(true);
  if (!ini.writeString(kSettings, "MusicDir", chosen.toStdString())) {
    ShowToolMessage(QStringLiteral("保存失败！") + QString::fromStdString(IniPath().string()));
  }
}

void TFrm_Hostwright::OpenMusicFolder() {
  const QString folder = musicDir();
  std::error_code error;
  // The folder is created first, so a configured but absent folder is made rather than reported.
  std::filesystem::create_directories(folder.toStdString(), error);
  if (std::filesystem::is_directory(folder.toStdString(), error)) {
    OpenUrl(QUrl::fromLocalFile(folder));
  } else {
    ShowToolMessage(QStringLiteral("音乐文件夹不存在，请检查配置文件！"));
  }
}

// m_hint was built as a TFrm_Hint in the constructor, so the cast matches the object's real type.
void TFrm_Hostwright::ShowHint() { static_cast<TFrm_Hint*>(m_hint)->ShowOver(*this); }

}  // namespace quorvan::tools
