/*
 * Builds and drives the billing interface's configuration window. The product box fills the
 * database-type box, and applyFieldStates enables only the fields that the chosen type and
 * verification mode use. LoadSettings puts the saved settings on screen, CheckSettings validates
 * them, and SaveSettings writes them to the ini file in the tool's folder with the password
 * encoded. TestClicked runs a TTestThread and polls it while the window is disabled, and
 * HandleStatus turns status JSON into the two link labels. The constructor loads the settings
 * before it opens the status listener, because the listener's port comes from them.
 */
#include "tools/tallyset/TFrm_DbConfig.h"

#include "billinginterface/BillingSettings.h"
#include "common/CipherEnvelope.h"
#include "platform/IniFile.h"
#include "tools/tallyset/TTestThread.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace quorvan::tools {

namespace {

constexpr const char* kSettings = "Settings";
// Verification-mode values as saved under DbLinkMode; they equal the link-mode box index plus one,
// because the local item is added first.
constexpr int kLocalMode = 1;
constexpr int kMixedMode = 2;
// Factory numbers, matching the first field of the Products() entries that applyFieldStates treats
// specially.
constexpr int kPubwin2007 = 1;
constexpr int kPubwin2009 = 2;
constexpr int kLongguanjia = 4;
constexpr int kDuduniu = 8;
constexpr int kTestPollMs = 100;
constexpr int kTestAnimationMs = 200;

// Window size, page offset and the service program name that TToolFrame receives for this tool.
TToolFrameSettings tallysetFrame() {
  TToolFrameSettings settings;
  settings.title = QStringLiteral("网吧Velquist - 计费接口配置");
  settings.clientWidth = 297;
  settings.clientHeight = 460;
  settings.pageTop = 180;
  settings.serviceProgram = QStringLiteral("QuorvanDBInterface");
  return settings;
}

QString trimmed(const QLineEdit* edit) { return edit->text().trimmed(); }

// Any type other than SQL Server and MySQL, kDbOdbc included, is labelled as Access.
QString typeName(int type) {
  switch (type) {
    case billing::kDbSqlServer: return QStringLiteral("Microsoft SQL");
    case billing::kDbMySql: return QStringLiteral("MySql");
    default: return QStringLiteral("Access");
  }
}

// The help pages, one per product, on the maker's web site.
struct HelpEntry {
  const char* name;
  const char* path;
};
constexpr HelpEntry kHelpPages[] = {
    {"PUBWIN2007&&2009 WINDOWS版", "Home/Index/helpChild/cid/305/id/1193.html"},
    {"PUBWIN2007&&2009 LINUX版", "Home/Index/helpChild/cid/305/id/1192.html"},
    {"万象2008&&OL版", "Home/Index/helpChild/cid/305/id/1191.html"},
    {"龙管家V8", "Home/Index/helpChild/cid/305/id/1190.html"},
    {"恒信一卡通ACCESS版", "Home/Index/helpChild/cid/305/id/1189.html"},
    {"恒信一卡通Server版", "Home/Index/helpChild/cid/305/id/1188.html"},
    {"爱克吧ACCESS版", "Home/Index/helpChild/cid/305/id/1187.html"},
    {"嘟嘟牛", "Home/Index/helpChild/cid/305/id/1186.html"},
    {"雨人旺旺吧", "Home/Index/helpChild/cid/305/id/1185.html"},
};
constexpr const char* kHelpCenter = "Home/Index/helpByclass/cid/305.html";

// When the value is absent, this returns -1 and leaves the current selection as it was;
// LoadSettings relies on that to fall back to the first product.
int selectData(QComboBox* box, int value) {
  const int index = box->findData(value);
  if (index >= 0) box->setCurrentIndex(index);
  return index;
}

}  // namespace

const std::vector<TDbProduct>& TFrm_DbConfig::Products() {
  using billing::kDbMySql;
  using billing::kDbOdbc;
  using billing::kDbSqlServer;
  // Built once on the first call; the box order and the factory numbers both come from this list.
  static const std::vector<TDbProduct> products = {
      {1, "Pubwin2007", {kDbSqlServer, kDbMySql}, true, nullptr},
      {2, "Pubwin2009", {kDbSqlServer, kDbMySql}, true, nullptr},
      {3, "万象2008", {kDbSqlServer}, true, nullptr},
      {4, "龙管家V7", {kDbSqlServer}, true, nullptr},
      {5, "恒信一卡通", {kDbSqlServer, kDbOdbc}, true, "bardb.mdb"},
      {6, "万象OL版", {kDbSqlServer}, true, nullptr},
      {7, "爱克吧", {kDbOdbc}, false, "nethouseser.mdb"},
      {8, "嘟嘟牛", {kDbMySql}, false, nullptr},
      {9, "雨人旺旺吧", {kDbSqlServer}, false, nullptr},
  };
  return products;
}

namespace {

enum class FailureHint { None, Unreachable, BadLogin };

// The drivers' own codes of the two failures that have a plain-language hint: the server that
// does not answer and the refused log-in (SQL Server's 17 and 18456 where its own client runs).
struct NativeFailure {
  int dbType;
  const char* code;
  FailureHint hint;
};
constexpr NativeFailure kNativeFailures[] = {
    {billing::kDbMySql, "2002", FailureHint::Unreachable},      // no server on the socket or port
    {billing::kDbMySql, "2003", FailureHint::Unreachable},      // connection to the host refused
    {billing::kDbMySql, "2005", FailureHint::Unreachable},      // unknown host
    {billing::kDbMySql, "1045", FailureHint::BadLogin},         // access denied
    {billing::kDbSqlServer, "20009", FailureHint::Unreachable}, // FreeTDS: server unavailable
    {billing::kDbSqlServer, "18456", FailureHint::BadLogin},    // the server's log-in failure
    {billing::kDbSqlServer, "17", FailureHint::Unreachable},
};

}  // namespace

// Example: MySQL with nativeError "2003;1045". The code 2003 sets Unreachable first, and 1045 is
// then skipped because only the first matching code sets the hint. The message is the unreachable
// hint followed by "[2003;1045] " and the driver text.
QString TFrm_DbConfig::TestFailureText(int dbType, const QString& nativeError, const QString& error) {
  FailureHint hint = FailureHint::None;
  // ODBC hands back one code per diagnostic record, joined by ";".
  for (const QString& code : nativeError.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    for (const NativeFailure& failure : kNativeFailures) {
      if (failure.dbType == dbType && code.trimmed() == QLatin1String(failure.code) && hint == FailureHint::None) {
        hint = failure.hint;
      }
    }
  }
  // Without a native code, only the driver text follows the hint.
  const QString text = nativeError.isEmpty() ? error : QStringLiteral("[") + nativeError + QStringLiteral("] ") + error;
  switch (hint) {
    case FailureHint::Unreachable:
      return QStringLiteral("连接数据库无响应，请检查数据库是否启动或数据库IP地址是否正确!\r\n错误代码：") + text;
    case FailureHint::BadLogin:
      return QStringLiteral("数据库账号或密码错误，请检查!\r\n错误代码：") + text;
    default:
      return QStringLiteral("测试连接失败，请检查连接设置！\r\n错误代码：") + text;
  }
}

TFrm_DbConfig::TFrm_DbConfig(std::filesystem::path folder, std::unique_ptr<platform::ServiceManager> manager,
                             QWidget* parent)
    : TToolFrame(tallysetFrame(), std::move(folder), parent) {
  setObjectName(QStringLiteral("TFrm_DbConfig"));

  // Service group: the controls, the two link states and the help centre.
  QGridLayout* serviceGrid = nullptr;
  auto* gbService = makeServiceGroup(serviceGrid);
  m_lblLink = addStateRow(serviceGrid, 0, QStringLiteral("数据库："), "Lbl_Link");
  m_lblServerLink = addStateRow(serviceGrid, 1, QStringLiteral("核心服务："), "Lbl_ServerLink");
  auto* helpCentre = new QLabel(QStringLiteral("<a href=\"help\">帮助中心</a>"), gbService);
  helpCentre->setObjectName(QStringLiteral("Lbl_Help"));
  serviceGrid->addWidget(helpCentre, 1, 2, Qt::AlignRight);
  serviceGrid->setColumnStretch(1, 1);
  // With no manager passed in, one is made for the tool's folder before the controller takes
  // ownership of it.
  if (!manager) manager = platform::MakeServiceManager(Folder());
  TServiceSettings service;
  service.serviceName = "Quorvan_DBInterface";
  service.displayName = "网吧Velquist计费接口";
  service.programFile = "QuorvanDBInterface";
  service.trayHintStopped = QStringLiteral("网吧Velquist-计费接口：停止");
  service.trayHintRunning = QStringLiteral("网吧Velquist-计费接口：运行");
  // The service controls sit inside the service group, above its link states.
  m_controller = new TServiceController(service, Folder(), std::move(manager), gbService);
  m_controller->ClearLinks = [this](bool notInstalled) { ClearLinkLabels(notInstalled); };
  m_controller->TrayChanged = [this](bool running, const QString& hint) { SetTrayState(running, hint); };
  // Starting the service first validates the screen and saves it through ReadyToStartService, so
  // the service never starts on unchecked settings.
  m_controller->PrepareStart = [this] {
    return ReadyToStartService([this] { return CheckSettings(); }, [this] { return SaveSettings(); });
  };

  // Settings page.
  auto* pageLayout = new QVBoxLayout(m_settingsPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  auto* gbDb = new QGroupBox(QStringLiteral("数据库配置"), m_settingsPage);
  gbDb->setObjectName(QStringLiteral("Gb_DbConfig"));
  auto* form = new QGridLayout(gbDb);
  form->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
  form->setVerticalSpacing(kRowSpacing);
  const auto combo = [gbDb](const char* name) {
    auto* box = new QComboBox(gbDb);
    box->setObjectName(QString::fromLatin1(name));
    return box;
  };
  const auto edit = [gbDb](const char* name) {
    auto* field = new QLineEdit(gbDb);
    field->setObjectName(QString::fromLatin1(name));
    return field;
  };
  // Each product item carries its factory number as data, which SelectedFactory reads back.
  m_cbDbFactory = combo("Cb_DbFactory");
  for (const TDbProduct& product : Products()) m_cbDbFactory->addItem(QString::fromUtf8(product.name), product.factory);
  m_cbDbType = combo("Cb_DbType");
  m_cbDbLinkMode = combo("Cb_DbLinkMode");
  m_cbDbLinkMode->addItem(QStringLiteral("本地验证模式"), kLocalMode);
  m_cbDbLinkMode->addItem(QStringLiteral("混合验证模式"), kMixedMode);
  m_edtIp = edit("Edt_Ip");
  m_edtIp->setText(QStringLiteral("127.0.0.1"));
  m_edtFile = edit("Edt_File");
  // The file field is read-only: the event filter turns a click on it into the file dialog.
  m_edtFile->setReadOnly(true);
  m_edtFile->installEventFilter(this);
  m_edtUserName = edit("Edt_UserName");
  // Reparenting moves the password field into the form's group box, and setParent leaves a widget
  // hidden, so it has to be shown again.
  m_edtPwd->setParent(gbDb);
  m_edtPwd->show();
  m_edtServerIp = edit("Edt_ServerIp");
  m_edtServerIp->hide();
  m_cbStatistics = new QCheckBox(QStringLiteral("开启营业数据分析"), gbDb);
  m_cbStatistics->setObjectName(QStringLiteral("Cb_Statistics"));
  int row = 0;
  const auto addRow = [&](const QString& caption, QWidget* field) {
    form->addWidget(new QLabel(caption, gbDb), row, 0);
    form->addWidget(field, row, 1);
    ++row;
  };
  addRow(QStringLiteral("计费系统："), m_cbDbFactory);
  addRow(QStringLiteral("数据库类型："), m_cbDbType);
  addRow(QStringLiteral("验证模式："), m_cbDbLinkMode);
  addRow(QStringLiteral("数据库地址："), m_edtIp);
  addRow(QStringLiteral("Access文件："), m_edtFile);
  addRow(QStringLiteral("用户名："), m_edtUserName);
  addRow(QStringLiteral("密码："), m_edtPwd);
  auto* serverIpLabel = new QLabel(QStringLiteral("服务端地址："), gbDb);
  serverIpLabel->hide();
  form->addWidget(m_cbStatistics, row++, 0, 1, 2);
  auto* note = new QLabel(QStringLiteral("提示:请确保客户机的计算机名与计费系统中的配置一致,否则会导致数据获取失败"), gbDb);
  note->setWordWrap(true);
  // Two lines at the window's width: the note is shown whole.
  note->setMinimumHeight(2 * note->fontMetrics().lineSpacing());
  note->setStyleSheet(QStringLiteral("color: red"));
  form->addWidget(note, row++, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  m_lblConfig = new QLabel(QStringLiteral("<a href=\"config\">配置教程</a>"), gbDb);
  m_lblConfig->setObjectName(QStringLiteral("Lbl_Config"));
  auto* butTest = new QPushButton(QStringLiteral("测试"), gbDb);
  butTest->setObjectName(QStringLiteral("But_Test"));
  auto* butSave = new QPushButton(QStringLiteral("保存"), gbDb);
  butSave->setObjectName(QStringLiteral("But_Save"));
  buttons->addWidget(m_lblConfig);
  buttons->addStretch();
  buttons->addWidget(butTest);
  buttons->addWidget(butSave);
  form->addLayout(buttons, row++, 0, 1, 2);
  pageLayout->addWidget(gbDb);

  // The waiting panel over the settings group while a test runs.
  m_pnlTest = new QLabel(QStringLiteral("     连接测试中，请稍候......"), this);
  m_pnlTest->setObjectName(QStringLiteral("Pnl_Test"));
  m_pnlTest->setStyleSheet(
      QStringLiteral("background: #ffffe1; color: #ff8000; font-weight: bold; font-size: 16px;"));
  m_pnlTest->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pnlTest->hide();
  m_timerTest = new QTimer(this);
  m_timerTest->setObjectName(QStringLiteral("Timer_Test"));
  m_timerTest->setInterval(kTestAnimationMs);
  // Each tick adds one dot, from 1 up to 6, and then starts again at 1, so the panel text animates
  // while the test runs.
  connect(m_timerTest, &QTimer::timeout, this, [this] {
    m_testTick = m_testTick >= 6 ? 1 : m_testTick + 1;
    m_pnlTest->setText(QStringLiteral("     连接测试中，请稍候") + QString(m_testTick, QLatin1Char('.')));
  });

  // The help list and its menu.
  m_helpMenu = new QMenu(this);
  m_helpMenu->setObjectName(QStringLiteral("Pm_Help"));
  for (const HelpEntry& entry : kHelpPages) {
    // "&&" shows as one "&" in a menu caption.
    QAction* action = m_helpMenu->addAction(QString::fromUtf8(entry.name));
    const QString path = QString::fromUtf8(entry.path);
    connect(action, &QAction::triggered, this, [this, path] { OpenWebPage(path); });
  }

  // QComboBox::activated fires only on a user's choice, so the programmatic selections in
  // LoadSettings do not reach this handler, and LoadSettings calls it explicitly.
  for (QComboBox* box : {m_cbDbFactory, m_cbDbType, m_cbDbLinkMode}) {
    connect(box, &QComboBox::activated, this, [this, box] { DbFactoryChange(box); });
  }
  WatchEdit(m_edtIp);
  WatchEdit(m_edtFile);
  WatchEdit(m_edtUserName);
  connect(m_cbStatistics, &QCheckBox::clicked, this, [this] { MarkModified(); });
  connect(butSave, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(butTest, &QPushButton::clicked, this, [this] { TestClicked(); });
  connect(m_lblConfig, &QLabel::linkActivated, this, [this] { showHelpMenu(); });
  connect(helpCentre, &QLabel::linkActivated, this,
          [this] { OpenWebPage(QLatin1String(kHelpCenter)); });

  // The order matters here: LoadSettings sets m_controlUdpPort before the listener opens on it,
  // and the controller starts only once the fields hold the saved values.
  LoadSettings();
  ShowSettingsPage();
  OpenStatusListener(m_controlUdpPort);
  m_controller->Start();
}

TFrm_DbConfig::~TFrm_DbConfig() = default;

int TFrm_DbConfig::SelectedFactory() const { return m_cbDbFactory->currentData().toInt(); }
int TFrm_DbConfig::SelectedDbType() const { return m_cbDbType->currentData().toInt(); }

// A product change rebuilds the type box from that product's dbTypes and selects the first one. It
// keeps the previous file filter when the product has none, and sets whether statistics can be
// enabled. Defaults are then filled, which overwrites any typed user name.
void TFrm_DbConfig::DbFactoryChange(QObject* sender) {
  MarkModified();
  if (sender == m_cbDbFactory) {
    const int factory = SelectedFactory();
    for (const TDbProduct& product : Products()) {
      if (product.factory != factory) continue;
      m_cbDbType->clear();
      for (const int type : product.dbTypes) m_cbDbType->addItem(typeName(type), type);
      m_cbDbType->setCurrentIndex(0);
      if (product.fileFilter != nullptr) m_fileFilter = QString::fromUtf8(product.fileFilter);
      m_cbStatistics->setEnabled(product.statistics);
    }
  }
  applyFieldStates(sender, true);
}

// sender nullptr (from LoadSettings) and the link-mode box both keep the current verification
// mode; any other sender resets it to the type's default. With fillDefaults false, only the
// enabled states change and no text is touched.
void TFrm_DbConfig::applyFieldStates(QObject* sender, bool fillDefaults) {
  const int factory = SelectedFactory();
  const bool fromLinkMode = sender == m_cbDbLinkMode;
  const auto setFields = [this](bool address, bool file) {
    m_edtIp->setEnabled(address);
    m_edtUserName->setEnabled(address);
    m_edtPwd->setEnabled(address);
    m_edtFile->setEnabled(file);
  };
  switch (SelectedDbType()) {
    case billing::kDbSqlServer:
      // For SQL Server, factory 4 defaults to local verification and every other product to mixed.
      // The address, user and password fields are enabled only in mixed mode.
      if (!fromLinkMode && sender != nullptr) selectData(m_cbDbLinkMode, factory == kLongguanjia ? kLocalMode : kMixedMode);
      m_cbDbLinkMode->setEnabled(true);
      setFields(m_cbDbLinkMode->currentData().toInt() == kMixedMode, false);
      if (fillDefaults) {
        m_edtUserName->setText(factory == kPubwin2007 || factory == kPubwin2009 ? QStringLiteral("netcafe")
                                                                                 : QStringLiteral("sa"));
      }
      break;
    case billing::kDbMySql:
      // MySQL always uses mixed verification, so the box is locked there.
      if (!fromLinkMode && sender != nullptr) selectData(m_cbDbLinkMode, kMixedMode);
      m_cbDbLinkMode->setEnabled(false);
      setFields(true, false);
      if (fillDefaults) {
        m_edtUserName->setText(QStringLiteral("root"));
        // Only factory 8 gets its stored product password filled in.
        if (factory == kDuduniu) SetTypedPassword(QString::fromStdString(m_duduniuPassword));
      }
      break;
    default:
      // The Access/ODBC types use the file field instead of the address, user and password fields.
      if (!fromLinkMode && sender != nullptr) selectData(m_cbDbLinkMode, kMixedMode);
      m_cbDbLinkMode->setEnabled(false);
      setFields(false, true);
      break;
  }
}

void TFrm_DbConfig::LoadSettings() {
  const billing::BillingSettings settings = billing::BillingSettings::Read(Folder());
  const platform::IniFile ini(IniPath());
  m_controlUdpPort = settings.controlUdpPort;
  m_envelopePhrase = settings.envelopePhrase;
  // A product's built-in password, kept as a setting with the same default.
  m_duduniuPassword = ini.readString(kSettings, "DuduniuDbPwd", "qmvbrowtekjalpfuzny");
  m_defaults = settings.defaults;

  // Selecting index 0 first means an unknown saved factory leaves the first product chosen.
  m_cbDbFactory->setCurrentIndex(0);
  selectData(m_cbDbFactory, settings.dbFactory);
  // The type box has to be filled for the product before the saved type can be selected. This call
  // also fills default text, and the setText calls below replace it with the saved values.
  DbFactoryChange(m_cbDbFactory);
  selectData(m_cbDbType, settings.dbType);
  // A saved DbLinkMode of 1 selects local mode; any other value selects mixed.
  m_cbDbLinkMode->setCurrentIndex(settings.dbLinkMode == kLocalMode ? 0 : 1);

  m_edtIp->setText(QString::fromStdString(settings.dbIp));
  // Hints are placeholders, never field text, so Save never writes them.
  m_edtFile->setPlaceholderText(QString::fromUtf8(kFileNameHint));
  // A saved value equal to the hint loads as empty text, so the field shows only the placeholder.
  m_edtFile->setText(settings.dbFileName == kFileNameHint ? QString() : QString::fromStdString(settings.dbFileName));
  m_edtUserName->setText(QString::fromStdString(settings.userName));
  SetStoredPassword(QString::fromStdString(settings.userPwd));
  m_edtServerIp->setPlaceholderText(QString::fromUtf8(kServerIpHint));
  m_edtServerIp->setText(QString::fromStdString(settings.serverIp));
  m_cbStatistics->setChecked(settings.isOpenStatistics);

  // This enables the fields for the loaded verification mode without touching their text.
  // ClearModified then drops the modified mark that DbFactoryChange set.
  applyFieldStates(nullptr, false);
  ClearModified();
}

// Only enabled fields are checked, so the disabled fields of the chosen type never block a save or
// a test. The password is never required.
bool TFrm_DbConfig::CheckSettings() {
  const auto fail = [this](const QString& text, QWidget* field) {
    ShowToolMessage(text);
    field->setFocus();
    return false;
  };
  if (m_cbDbFactory->currentIndex() < 0) return fail(QStringLiteral("请选择数据库版本！"), m_cbDbFactory);
  if (m_cbDbType->currentIndex() < 0) return fail(QStringLiteral("请选择数据库类型！"), m_cbDbType);
  if (m_cbDbLinkMode->currentIndex() < 0) return fail(QStringLiteral("请选择数据库验证模式！"), m_cbDbLinkMode);
  if (m_edtIp->isEnabled() && trimmed(m_edtIp).isEmpty()) return fail(QStringLiteral("请输入服务器地址！"), m_edtIp);
  if (m_edtFile->isEnabled()) {
    std::error_code error;
    const std::filesystem::path file = trimmed(m_edtFile).toStdString();
    // The error_code overload reports a missing or unreadable path as not a regular file instead
    // of throwing.
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
      return fail(QStringLiteral("Access数据文件不存在，请重新选择文件！"), m_edtFile);
    }
  }
  if (m_edtUserName->isEnabled() && trimmed(m_edtUserName).isEmpty()) {
    return fail(QStringLiteral("请输入用户名！"), m_edtUserName);
  }
  return true;
}

bool TFrm_DbConfig::CoreIsHere() const {
  std::error_code error;
  // Any filesystem error counts as the core not being here, which leads SaveSettings to ask for
  // its address.
  return std::filesystem::exists(Folder() / "QuorvanServer", error);
}

bool TFrm_DbConfig::SaveSettings() {
  if (!CheckSettings()) return false;
  // An empty ServerIp admits the core from this machine only: a core elsewhere must be named.
  if (trimmed(m_edtServerIp).isEmpty() && !CoreIsHere()) {
    const QString address = askServerIp();
    // A cancelled or empty answer leaves ServerIp empty, and the save still goes ahead.
    if (!address.isEmpty()) m_edtServerIp->setText(address);
  }
  ClearModified();
  const QString password = GetEffectivePassword();
  platform::IniFile ini(IniPath());
  ini.setPrivate(true);
  // The && chain stops at the first write that fails, so the later keys are not written.
  // DbLinkMode is written as index plus one: 1 for local, 2 for mixed.
  const bool written =
      ini.writeInteger(kSettings, "DbType", SelectedDbType()) &&
      ini.writeInteger(kSettings, "DbFactory", SelectedFactory()) &&
      ini.writeInteger(kSettings, "DbLinkMode", m_cbDbLinkMode->currentIndex() + 1) &&
      ini.writeString(kSettings, "DbIp", trimmed(m_edtIp).toStdString()) &&
      ini.writeString(kSettings, "DbFileName", trimmed(m_edtFile).toStdString()) &&
      ini.writeString(kSettings, "UserName", trimmed(m_edtUserName).toStdString()) &&
      ini.writeString(kSettings, "UserPwd", common::EncodeParams(password.toStdString(), m_envelopePhrase)) &&
      ini.writeString(kSettings, "ServerIp", trimmed(m_edtServerIp).toStdString()) &&
      ini.writeBool(kSettings, "IsOpenStatistics", m_cbStatistics->isChecked());
  // The on-screen password becomes the stored one whether or not the writes succeeded.
  SetStoredPassword(password);
  if (!written) {
    ShowToolMessage(QStringLiteral("保存失败！") + QString::fromStdString(IniPath().string()));
    return false;
  }
  return true;
}

QString TFrm_DbConfig::askServerIp() {
  // A set ServerIpAsker replaces the dialog. In unattended runs no dialog is shown and the answer
  // is empty.
  if (ServerIpAsker) return ServerIpAsker().trimmed();
  if (Unattended()) return {};
  bool ok = false;
  const QString text = QInputDialog::getText(
      this, windowTitle(), QString::fromUtf8(kServerIpHint), QLineEdit::Normal,
      QString(), &ok);
  return ok ? text.trimmed() : QString();
}

void TFrm_DbConfig::SaveClicked() {
  if (!SaveSettings()) return;
  // A service that is not installed cannot be restarted, so the user only gets a notice.
  if (m_controller->State() == platform::kServiceNotInstalled) {
    ShowToolMessage(QStringLiteral("保存成功！服务接口未安装，请安装并启动服务！"));
  } else if (AskQuestion(QStringLiteral("保存成功！是否重启服务？"))) {
    m_controller->RequestRestart();
  }
}

billing::TDbInfo TFrm_DbConfig::ScreenDbInfo() const {
  billing::TDbInfo info;
  info.address = trimmed(m_edtIp).toStdString();
  info.user = trimmed(m_edtUserName).toStdString();
  // This uses the same index-plus-one mapping as the saved DbLinkMode.
  info.linkMode = m_cbDbLinkMode->currentIndex() + 1;
  info.fileName = trimmed(m_edtFile).toStdString();
  info.password = GetEffectivePassword().toStdString();
  info.programFolder = Folder();
  info.defaults = m_defaults;
  return info;
}

void TFrm_DbConfig::TestClicked() {
  if (!CheckSettings()) return;
  // The panel covers the full width from the settings page's top, 65 pixels high.
  m_pnlTest->setGeometry(0, m_settingsPage->y(), width(), 65);
  m_pnlTest->raise();
  m_pnlTest->show();
  m_testTick = 1;
  m_timerTest->start();
  SetExitEnabled(false);
  setEnabled(false);
  // Lets the panel and the disabled window paint before the loop starts waiting.
  QApplication::processEvents();

  // The thread object lives on this stack, so every path below waits for it before it goes out of
  // scope.
  TTestThread thread(SelectedDbType(), SelectedFactory(), ScreenDbInfo());
  thread.start();
  bool abandoned = false;
  while (thread.Result() == 0) {
    if (!KeepRunning() || QCoreApplication::closingDown()) {
      abandoned = true;
      break;
    }
    // Events are handled for up to 100 ms, then the loop sleeps 100 ms if the test is still
    // running, checking the result about every 200 ms.
    QApplication::processEvents(QEventLoop::AllEvents, kTestPollMs);
    if (thread.Result() == 0) QThread::msleep(kTestPollMs);
  }
  m_pnlTest->hide();
  m_timerTest->stop();
  if (abandoned) {
    // A database that does not answer would hold the tool's end for its time-outs. Abandoned again
    // until the thread ends: a statement not yet with its driver at the first call is not reached.
    std::fprintf(stderr, "Tallyset: the connection test abandoned: the tool is ending\n");
    // Abandon is repeated every 100 ms until the thread finishes.
    do {
      thread.Abandon();
    } while (!thread.wait(QDeadlineTimer(kTestPollMs)));
  } else {
    const int result = thread.Result();
    const QString error = QString::fromStdString(thread.ErrorText());
    if (result == 1) {
      // Success offers to save through SaveClicked, which brings the same checks and the restart
      // question.
      if (AskQuestion(QStringLiteral("测试连接成功！是否保存信息？"))) SaveClicked();
    } else {
      ShowToolMessage(TestFailureText(SelectedDbType(), QString::fromStdString(thread.NativeError()), error));
    }
  }
  // This returns at once when the thread has already finished, as it has on both paths above.
  thread.wait();
  setEnabled(true);
  SetExitEnabled(true);
}

bool TFrm_DbConfig::CheckServicePath() {
  const QString message = m_controller->PathMismatch();
  // An empty message means the paths match. Otherwise the message is shown and the tool exits.
  if (message.isEmpty()) return true;
  ShowToolMessage(message);
  Exit();
  return false;
}

void TFrm_DbConfig::ClearLinkLabels(bool notInstalled) {
  m_lblLink->clear();
  if (!notInstalled) m_lblServerLink->clear();
}

void TFrm_DbConfig::setLabel(QLabel* label, const QString& text, const char* color) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(color)));
}

void TFrm_DbConfig::HandleStatus(const QJsonObject& object) {
  // Objects whose status is not 1 are ignored, so the labels keep their last text.
  if (object.value(QStringLiteral("status")).toInt() != 1) return;
  // A missing isserverlink reads as -1 and shows as disconnected in red.
  switch (object.value(QStringLiteral("isserverlink")).toInt(-1)) {
    case 0: setLabel(m_lblServerLink, QStringLiteral("等待连接"), "blue"); break;
    case 1: setLabel(m_lblServerLink, QStringLiteral("运行"), "blue"); break;
    case 2: setLabel(m_lblServerLink, QStringLiteral("IP地址不合法"), "red"); break;
    default: setLabel(m_lblServerLink, QStringLiteral("断开"), "red"); break;
  }
  // A missing isdblink reads as 0, so the database shows as disconnected.
  if (object.value(QStringLiteral("isdblink")).toInt() == 1) {
    setLabel(m_lblLink, QStringLiteral("运行"), "blue");
  } else {
    setLabel(m_lblLink, QStringLiteral("断开"), "red");
  }
}

bool TFrm_DbConfig::eventFilter(QObject* watched, QEvent* event) {
  // A click on the disabled file field is passed on unchanged. On an enabled field the release
  // opens the dialog and the event is consumed.
  if (watched == m_edtFile && event->type() == QEvent::MouseButtonRelease && m_edtFile->isEnabled()) {
    chooseAccessFile();
    return true;
  }
  return TToolFrame::eventFilter(watched, event);
}

void TFrm_DbConfig::chooseAccessFile() {
  // Example: the filter bardb.mdb becomes "bardb.mdb (bardb.mdb)", so the dialog lists only that
  // file name. An empty filter lists every file.
  const QString filter = m_fileFilter.isEmpty() ? QString() : m_fileFilter + QStringLiteral(" (") + m_fileFilter + ")";
  const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(), filter);
  // Cancelling returns an empty name and leaves the field as it was.
  if (!chosen.isEmpty()) m_edtFile->setText(chosen);
}

void TFrm_DbConfig::showHelpMenu() {
  // Right-aligned: the menu's top-right corner at the label's bottom-right corner.
  const QPoint corner = m_lblConfig->mapToGlobal(QPoint(m_lblConfig->width(), m_lblConfig->height()));
  // Example: if the corner maps to (500, 300) and the menu is 180 wide, the menu opens at (320,
  // 300).
  m_helpMenu->popup(QPoint(corner.x() - m_helpMenu->sizeHint().width(), corner.y()));
}

}  // namespace quorvan::tools
