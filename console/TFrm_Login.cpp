/*
 * Runs the operator's log-in dialog and keeps the list of remembered user names and password
 * envelopes beside the program. At construction, TLoginList::Read fills the editable name box
 * newest first. Choosing a name decodes its envelope into a hidden label while the password box
 * shows only a mask, and GetPassword picks either the typed text or that label by the m_typed
 * flag. But_LoginClick sends name and password through THttp::CheckLogin, or THttp::LocalLogin
 * when the web service answers "-1". On success it stores the outcome in m_result, rewrites the
 * list with TLoginList::Save and accepts the dialog. Every message box, question and browser call
 * goes through the replaceable function members set up in the constructor.
 */
#include "console/TFrm_Login.h"

#include "common/ui/Captions.h"
#include "console/notices/TNoticeAlert.h"

#include "common/CipherEnvelope.h"
#include "common/ui/PlainMessageBox.h"
#include "common/ui/TFrm_IpInput.h"
#include "common/ui/TStarPasswordStyle.h"
#include "common/ui/TWindowDrag.h"
#include "console/TGoodsTable.h"
#include "console/TUserHintWindow.h"
#include "platform/IniFile.h"
#include "platform/NewFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShowEvent>
#include <QScreen>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quorvan::console {

TLoginList::TLoginList(std::filesystem::path file, std::string phrase)
    : m_file(std::move(file)), m_phrase(std::move(phrase)) {}

// Reads the list in the form Save writes it. Each line splits at its first '=', so "amy=ab=c"
// gives ("amy", "ab=c"), and a line with no '=' gives the name with an empty value. A missing or
// unreadable file yields an empty vector, which leaves the name box empty.
std::vector<std::pair<std::string, std::string>> TLoginList::Read() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(m_file, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    // Save ends lines with "\r\n" and getline leaves the '\r', which would otherwise end up in the
    // stored envelope.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) out.emplace_back(line, std::string());
    else out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// The entries arrive by value, so the caller's copy is untouched. Only the first entry named user
// is dropped before the new one goes on top. When remember is false the value is empty, which Open
// turns back into an empty password.
bool TLoginList::Save(std::vector<std::pair<std::string, std::string>> entries, const std::string& user,
                      const std::string& password, bool remember) const {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == user) {
      entries.erase(it);
      break;
    }
  }
  entries.insert(entries.begin(), {user, remember ? common::EncodeParams(password, m_phrase) : std::string()});
  std::string text;
  // Every entry is written as "name=value\r\n", the form Read splits again.
  for (const auto& [name, value] : entries) text += name + "=" + value + "\r\n";
  // Owner-only from the first byte: the file holds passwords.
  const std::filesystem::path temp = m_file.string() + ".new";
  // Writing a sibling file and renaming it over the list replaces the list in one step, so a
  // failed write leaves the old list whole.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // An installed console's folder takes no new file; the list itself was made writable.
  if (fd < 0) return platform::FolderRefusesNewFile(errno) && platform::WriteInPlace(m_file, text, true);
  ::fchmod(fd, 0600);
  // A short write counts as failure, and close's result is kept too, since close can also report a
  // write error.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, m_file, ec);
  // On any failure the temporary file is removed and the old list stays as it was.
  if (!ok || ec) std::filesystem::remove(temp, ec);
  return ok && !ec;
}

// An empty stored value means no remembered password and is never handed to DecodeParams.
std::string TLoginList::Open(const std::string& stored) const {
  return stored.empty() ? std::string() : common::DecodeParams(stored, m_phrase);
}

// m_list is built from m_in in the initializer list, which works because m_in is declared before
// m_list in the class; swapping their declarations would read m_in before it is built.
TFrm_Login::TFrm_Login(TLoginInputs inputs, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint),
      m_in(std::move(inputs)),
      m_list(m_in.programFolder / "LoginList.Txt", m_in.envelopePhrase) {
  setObjectName("TFrm_Login");
  setWindowTitle(QString::fromUtf8(ui::caption::kConsoleShort));
  resize(460, 260);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* left = new QWidget(this);
  left->setObjectName("Pnl_Left");
  left->setStyleSheet("#Pnl_Left { background: rgb(34,120,190); } QLabel { color: white; }");
  auto* leftLayout = new QVBoxLayout(left);
  auto* title = new QLabel(QString::fromUtf8(ui::caption::kConsoleShort), left);
  QFont big = title->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  title->setFont(big);
  leftLayout->addStretch();
  leftLayout->addWidget(title);
  auto* version = new QLabel("V" + QString::fromStdString(m_in.version), left);
  version->setObjectName("Lbl_Version");
  leftLayout->addWidget(version);
  leftLayout->addStretch();
  layout->addWidget(left, 2);

  auto* right = new QWidget(this);
  right->setObjectName("Pnl_Right");
  // Either panel drags the borderless window (their labels with them; fields and buttons keep
  // their presses).
  auto* drag = new ui::TWindowDrag(this);
  drag->AddArea(left);
  drag->AddArea(right);
  auto* form = new QVBoxLayout(right);
  form->addWidget(new QLabel(QString::fromUtf8("云账号"), right));
  m_name = new QComboBox(right);
  m_name->setObjectName("Cb_Name");
  m_name->setEditable(true);
  form->addWidget(m_name);
  form->addWidget(new QLabel(QString::fromUtf8("密码"), right));
  m_pwd = new QLineEdit(right);
  m_pwd->setObjectName("Edt_Pwd");
  ui::TStarPasswordStyle::Apply(m_pwd);
  form->addWidget(m_pwd);
  auto* row = new QHBoxLayout;
  m_save = new QCheckBox(QString::fromUtf8("保存密码"), right);
  m_save->setObjectName("Cb_SavePwd");
  row->addWidget(m_save);
  // QLabel does not open the link itself here, so linkActivated carries the address to the
  // desktop's browser.
  auto* cloud = new QLabel(QString("<a href='%1'>%2</a>").arg(kCloudAddress, QString::fromUtf8("登录云平台")), right);
  cloud->setObjectName("Lbl_Cloud");
  connect(cloud, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
  row->addWidget(cloud);
  form->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* login = new QPushButton(QString::fromUtf8("登录"), right);
  login->setObjectName("But_Login");
  // As the default button, Log in is pressed by Return on the dialog; in the two boxes the event
  // filter handles Return first.
  login->setDefault(true);
  auto* close = new QPushButton(QString::fromUtf8("关闭"), right);
  close->setObjectName("But_Close");
  buttons->addWidget(login);
  buttons->addWidget(close);
  form->addLayout(buttons);
  // The hidden label holds the decoded remembered password, and GetPassword reads it while the
  // operator has not typed in the password box.
  m_savedPwd = new QLabel(right);
  m_savedPwd->setObjectName("Lbl_Pwd");
  m_savedPwd->hide();
  layout->addWidget(right, 3);

  m_hint = new TUserHintWindow(this);
  m_hint->SetColour(Qt::white);
  // The hint goes away after 5000 ms or at any press.
  m_hint->SetHidePause(5000);
  m_hint->SetHideOnAnyPress(true);

  connect(login, &QPushButton::clicked, this, &TFrm_Login::But_LoginClick);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // textEdited fires only on the operator's own edits, not on setText, so a password loaded by
  // SetSavedPassword never sets m_typed.
  connect(m_pwd, &QLineEdit::textEdited, this, [this] { m_typed = true; });
  connect(m_name, &QComboBox::currentIndexChanged, this, [this] { Cb_NameChange(); });
  connect(m_name, &QComboBox::editTextChanged, this, [this] {
    // Example: with "amy" chosen, typing "amyx" makes the text differ from item 0, so the index
    // drops to -1. Cb_NameChange then clears the remembered password and the save box, and the
    // typed "amyx" is put back.
    if (m_name->currentIndex() >= 0 && m_name->currentText() != m_name->itemText(m_name->currentIndex())) {
      // Leaving the remembered entry empties the box: put back what the operator typed.
      const QString typed = m_name->currentText();
      m_name->setCurrentIndex(-1);
      m_name->setEditText(typed);
    }
  });
  // The filter moves focus between the two boxes and logs in on Return; see eventFilter.
  m_pwd->installEventFilter(this);
  m_name->installEventFilter(this);

  ShowMessage = [this](const QString& text) { showLoginHint(text); };
  // The core's words (the console's address) among the texts: shown as text.
  ShowInfo = [this](const QString& text, const QString& caption) {
    ui::ShowPlainMessage(this, QMessageBox::Information, caption, text);
  };
  OpenUrl = [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); };
  Ask = [this](const QString& text, const QString& caption) {
    return ui::ShowPlainMessage(this, QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
  };
  // Opens the address dialog seeded with the current core address and with the discovery port and
  // host from the inputs. Cancelling gives an empty string, which But_LoginClick takes as no
  // change.
  AskAddress = [this](const std::string& current) {
    ui::TFrm_IpInput dialog(this);
    dialog.SetDiscoverPort(m_in.serverUdpPort);
    dialog.SetDiscoverHost(m_in.discoverHost);
    dialog.SetIp(current);
    return dialog.exec() == QDialog::Accepted ? dialog.GetIp() : std::string();
  };

  // Entries come newest first. After each addItem, index 0 is chosen and its password loaded, so
  // the dialog opens on the newest user whether or not currentIndexChanged fired.
  for (const auto& [user, value] : m_list.Read()) {
    m_name->addItem(QString::fromStdString(user), QString::fromStdString(value));
    m_name->setCurrentIndex(0);
    Cb_NameChange();
  }
}

TFrm_Login::~TFrm_Login() = default;

std::string TFrm_Login::GetPassword() const {
  // Typed text is trimmed; the remembered password is returned exactly as stored.
  return m_typed ? m_pwd->text().trimmed().toStdString() : m_savedPwd->text().toStdString();
}

void TFrm_Login::SetSavedPassword(const std::string& password) {
  // Signals from the password box are blocked so that setting the mask text cannot count as
  // typing.
  const QSignalBlocker block(m_pwd);
  m_savedPwd->setText(QString::fromStdString(password));
  m_typed = false;
  // A stand-in text: the remembered password itself never reaches the screen.
  m_pwd->setText(password.empty() ? QString() : QString("00000"));
}

// Index -1 means the text matches no remembered entry. That branch clears only after some entry
// was chosen, so at start-up with an empty list nothing is touched. The save box follows whether
// the chosen entry had a password.
void TFrm_Login::Cb_NameChange() {
  const int index = m_name->currentIndex();
  if (index >= 0) {
    const std::string password = m_list.Open(m_name->itemData(index).toString().toStdString());
    SetSavedPassword(password);
    m_save->setChecked(!password.empty());
    m_nameChosen = true;
  } else if (m_nameChosen) {
    SetSavedPassword({});
    m_save->setChecked(false);
  }
}

void TFrm_Login::showEvent(QShowEvent* event) {
  // Centred by us, not left to the window manager: a place the manager chose for a frameless
  // window is not always the one Qt knows, and the hint balloon is placed from Qt's.
  if (!event->spontaneous()) {
    // Spontaneous shows come from the window system, such as a restore, and leave the place alone.
    // Example: an available area of 1920 by 1040 at the origin has centre (959, 519), and the 460
    // by 260 rect has centre (229, 129), so the dialog moves to (730, 390).
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  }
  QDialog::showEvent(event);
}

void TFrm_Login::showLoginHint(const QString& text) {
  // Any shown hint is hidden first, so a new message replaces it. The point used is 6 pixels below
  // the password box's top-left, mapped into the dialog and offset by the dialog's place on
  // screen.
  m_hint->HideHint();
  // From the frameless window's own place: under a window manager the native window's idea of its
  // place can stay at the manager's frame origin until the window is first moved.
  m_hint->ShowHintAt(pos() + m_pwd->mapTo(this, QPoint(0, 6)), 10, QPixmap(), text);
}

// Rebuilds the entries from the name box, whose item data still hold the envelopes read at
// start-up, then lets TLoginList::Save put user on top. Save's result is not used, so a list that
// cannot be written does not stop the log-in.
void TFrm_Login::saveLoginList(const std::string& user) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < m_name->count(); ++i)
    entries.emplace_back(m_name->itemText(i).toStdString(), m_name->itemData(i).toString().toStdString());
  m_list.Save(entries, user, GetPassword(), m_save->isChecked());
}

// Checks for a name and a non-empty password box, where the mask counts, then runs one cloud
// log-in and acts on THttp::CheckLogin's code.
void TFrm_Login::But_LoginClick() {
  const std::string user = m_name->currentText().trimmed().toStdString();
  if (user.empty()) {
    ShowMessage(QString::fromUtf8("请输入用户名！"));
    m_name->setFocus();
    return;
  }
  if (m_pwd->text().trimmed().isEmpty()) {
    ShowMessage(QString::fromUtf8("请输入密码！"));
    m_pwd->setFocus();
    return;
  }
  // Clearing the result drops any reply from an earlier attempt, so CheckLogin starts with an
  // empty ip and network bar name.
  m_result = TLoginResult{};
  TLoginReply& reply = m_result.reply;
  const std::string password = GetPassword();
  // The table is emptied before the call, so a failed log-in leaves no goods from an earlier try;
  // CheckLogin refills it only on status 1.
  if (m_in.goods) m_in.goods->Clear();
  const int code = m_in.http->CheckLogin(user, password, reply, m_in.goods);
  const QString hint = QString::fromUtf8(ui::caption::kHint);
  const QString consoleHint = QString::fromUtf8(ui::caption::kConsoleHint);
  switch (code) {
    case 1:
      m_result.user = user;
      m_result.password = password;
      saveLoginList(user);
      accept();
      return;
    case 0:
      ShowMessage(QString::fromUtf8("未知错误,请重新登录！"));
      return;
    // -999 is CheckLogin's answer when the web service replied "-1". The operator may then log in
    // against the core itself, and a success is marked offline with the cloud address as the
    // back-office info.
    case -999: {
      if (!Ask(QString::fromUtf8("连接云服务器失败，是否本地登陆？"), hint)) return;
      std::string ip;
      const int local = m_in.http->LocalLogin(user, password, ip);
      if (local == 1) {
        m_result.user = user;
        m_result.password = password;
        m_result.offline = true;
        reply.ip = ip;
        reply.info = kCloudAddress;
        saveLoginList(user);
        accept();
      } else if (local == 0) {
        ShowMessage(QString::fromUtf8("本地登陆密码错误,请重试！"));
      } else {
        ShowMessage(QString::fromUtf8("本地登陆失败,请重试！"));
      }
      return;
    }
    // -99 means no reply at all. A new address is only written to Console.Ini under
    // Settings/ServerIp and takes effect when the console is opened again, so the dialog stays
    // open.
    case -99: {
      if (!Ask(QString::fromUtf8("连接核心服务端失败，是否重新配置IP地址？"), consoleHint)) return;
      const std::string address = AskAddress(m_in.serverIp);
      if (address.empty()) return;
      platform::IniFile ini(m_in.programFolder / "Console.Ini");
      ini.writeString("Settings", "ServerIp", address);
      ShowInfo(QString::fromUtf8("核心服务端IP设置成功，请重新打开控制台生效！"), consoleHint);
      return;
    }
    // -5 reports the console's address, carried in the reply's ip, as not added; reply.info holds
    // the address offered for adding it.
    case -5:
      if (Ask(QString::fromUtf8("您的控制台IP：") + QString::fromStdString(reply.ip) +
                  QString::fromUtf8(" 没有在后台添加，\r\n是否现在添加？"),
              consoleHint)) {
        // The address comes from the web service: only a web address goes to the browser.
        const QString address = QString::fromStdString(reply.info);
        if (TNoticeAlert::BrowsableAddress(address) && OpenUrl) OpenUrl(address);
      }
      return;
    // Any other code shows the service's own info text.
    default:
      ShowMessage(QString::fromStdString(reply.info));
      return;
  }
}

// Up in the password box goes back to the name box. Return there logs in and is consumed, so the
// default button does not log in a second time. Return or Down in the name box moves to the
// password box, so Down does not step through the remembered names.
bool TFrm_Login::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == m_pwd) {
      if (key->key() == Qt::Key_Up) {
        m_name->setFocus();
        return true;
      }
      if (enter) {
        But_LoginClick();
        return true;
      }
    } else if (watched == m_name && (enter || key->key() == Qt::Key_Down)) {
      m_pwd->setFocus();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quorvan::console
