#include "tools/hostwright/TFrm_Hostwright.h"

#include "common/CipherEnvelope.h"
#include "common/ui/TFrm_GetIp.h"
#include "platform/IniFile.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvan::tools {

namespace {

constexpr const char* kSettings = "Settings";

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
  auto* gbService = new QGroupBox(QStringLiteral("服务操作"), m_serviceArea);
  gbService->setObjectName(QStringLiteral("Gb_Service"));
  auto* serviceGrid = new QGridLayout(gbService);
  const auto addState = [&](int row, const QString& caption, QLabel*& label, const char* name) {
    serviceGrid->addWidget(new QLabel(caption, gbService), row, 0);
    label = new QLabel(gbService);
    label->setObjectName(QString::fromLatin1(name));
    serviceGrid->addWidget(label, row, 1);
  };
  addState(0, QStringLiteral("WEB连接："), m_lblLink, "Lbl_Link");
  addState(1, QStringLiteral("语音端："), m_lblVoice, "Lbl_Voice");
  addState(2, QStringLiteral("计费接口："), m_lblPubwin, "Lbl_Pubwin");
  addState(3, QStringLiteral("网吧名称："), m_lblNetBarName, "Lbl_NetBarName");
  addState(4, QStringLiteral("账号类型："), m_lblNetBarType, "Lbl_NetBarType");
  addState(5, QStringLiteral("到期时间："), m_lblNetBarTime, "Lbl_NetBarTime");
  auto* serviceLayout = new QVBoxLayout(m_serviceArea);
  serviceLayout->setContentsMargins(0, 0, 0, 0);
  serviceLayout->addWidget(gbService);
  if (!manager) manager = platform::MakeServiceManager(Folder());
  TServiceSettings service;
  service.serviceName = "Quorvan_Server";
  service.displayName = "网吧Velquist服务端";
  service.programFile = "QuorvanServer";
  service.trayHintStopped = QStringLiteral("网吧Velquist-核心服务:停止");
  service.trayHintRunning = QStringLiteral("网吧Velquist-核心服务:运行");
  m_controller = new TServiceController(service, Folder(), std::move(manager), m_serviceArea);
  m_controller->ClearLinks = [this](bool) { ClearLinkLabels(); };
  m_controller->TrayChanged = [this](bool running, const QString& hint) { SetTrayState(running, hint); };
  m_controller->PrepareStart = [this] {
    if (!CheckSettings()) return false;
    if (SettingsModified()) {
      if (!AskQuestion(QStringLiteral("配置信息已修改，是否保存？"))) return false;
      return SaveSettings();
    }
    return true;
  };

  // Settings page: the music group and the server group.
  auto* pageLayout = new QVBoxLayout(m_settingsPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  auto* gbMusic = new QGroupBox(QStringLiteral("本地音乐"), m_settingsPage);
  gbMusic->setObjectName(QStringLiteral("Gb_Music"));
  auto* musicLayout = new QHBoxLayout(gbMusic);
  musicLayout->addWidget(new QLabel(QStringLiteral("检测音乐："), gbMusic));
  m_lblCheckMusic = new QLabel(gbMusic);
  m_lblCheckMusic->setObjectName(QStringLiteral("Lbl_CheckMusic"));
  musicLayout->addWidget(m_lblCheckMusic, 1);
  pageLayout->addWidget(gbMusic);

  auto* gbDb = new QGroupBox(QStringLiteral("服务器配置"), m_settingsPage);
  gbDb->setObjectName(QStringLiteral("Gb_DbConfig"));
  auto* form = new QGridLayout(gbDb);
  m_edtUserName = new QLineEdit(gbDb);
  m_edtUserName->setObjectName(QStringLiteral("Edt_UserName"));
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
  form->addWidget(new QLabel(QStringLiteral("网吧ID是一个6位的数字，"), gbDb), 5, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  auto* butTest = new QPushButton(QStringLiteral("测试"), gbDb);
  butTest->setObjectName(QStringLiteral("But_Test"));
  auto* butSave = new QPushButton(QStringLiteral("保存"), gbDb);
  butSave->setObjectName(QStringLiteral("But_Save"));
  buttons->addStretch();
  buttons->addWidget(butTest);
  buttons->addWidget(butSave);
  form->addLayout(buttons, 6, 0, 1, 3);
  pageLayout->addWidget(gbDb);

  WatchEdit(m_edtUserName);
  WatchEdit(m_edtVoiceIp);
  WatchEdit(m_edtDbIp);
  connect(m_cbAutoUpdate, &QCheckBox::clicked, this, [this] { MarkModified(); });
  connect(butSave, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(butVoice, &QPushButton::clicked, this, [this] { ChooseAddress(true); });
  connect(butDb, &QPushButton::clicked, this, [this] { ChooseAddress(false); });

  LoadSettings();
  ShowSettingsPage();
  OpenStatusListener(m_controlUdpPort);
  m_controller->Start();
}

void TFrm_Hostwright::SaveClicked() {
  if (!SaveSettings()) return;
  if (m_controller->State() == platform::kServiceNotInstalled) {
    ShowToolMessage(QStringLiteral("保存成功！服务接口未安装，请安装并启动服务！"));
  } else if (AskQuestion(QStringLiteral("保存成功！是否重启服务？"))) {
    m_controller->RequestRestart();
  }
}

bool TFrm_Hostwright::CheckServicePath() {
  const QString message = m_controller->PathMismatch();
  if (message.isEmpty()) return true;
  ShowToolMessage(message);
  Exit();
  return false;
}

void TFrm_Hostwright::LoadSettings() {
  const platform::IniFile ini(IniPath());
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
  SetStoredPassword(QString::fromStdString(envelope.empty() ? std::string() : common::DecodeParams(envelope)));
  m_cbAutoUpdate->setChecked(ini.readBool(kSettings, "IsAutoUpdate", true));
  ClearModified();
}

bool TFrm_Hostwright::CheckSettings() {
  const auto fail = [this](const QString& text, QLineEdit* field) {
    ShowToolMessage(text);
    field->setFocus();
    return false;
  };
  if (!isCafeId(trimmed(m_edtUserName))) return fail(QStringLiteral("网吧ID是一个6位的数字！"), m_edtUserName);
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
  const bool written = ini.writeString(kSettings, "VoiceIp", trimmed(m_edtVoiceIp).toStdString()) &&
                       ini.writeString(kSettings, "BillingIp", trimmed(m_edtDbIp).toStdString()) &&
                       ini.writeString(kSettings, "UserName", trimmed(m_edtUserName).toStdString()) &&
                       ini.writeString(kSettings, "UserPwd", common::EncodeParams(password.toStdString())) &&
                       ini.writeBool(kSettings, "IsAutoUpdate", m_cbAutoUpdate->isChecked());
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
    if (!chosen.isEmpty()) (voice ? m_edtVoiceIp : m_edtDbIp)->setText(chosen);
  });
  dialog->Probe();
  dialog->open();
}

void TFrm_Hostwright::setLabel(QLabel* label, const QString& text, const char* color) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(color)));
}

void TFrm_Hostwright::ClearLinkLabels() {
  for (QLabel* label : {m_lblLink, m_lblVoice, m_lblPubwin, m_lblNetBarName, m_lblNetBarType, m_lblNetBarTime,
                        m_lblCheckMusic}) {
    label->clear();
  }
}

void TFrm_Hostwright::HandleStatus(const QJsonObject& object) {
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
  if (number("checkmusicstatus") != 0) {
    setLabel(m_lblCheckMusic, QStringLiteral("正在检测本地音乐..."), "blue");
  } else {
    setLabel(m_lblCheckMusic, QStringLiteral("检测本地音乐完成"), "black");
  }
}

}  // namespace quorvan::tools
