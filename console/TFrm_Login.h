#pragma once

#include "console/THttp.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvan::console {

class TUserHintWindow;

// LoginList.Txt beside the program: "user=envelope of the password" per line, newest first;
// written owner-only because it holds passwords.
class TLoginList {
 public:
  TLoginList(std::filesystem::path file, std::string phrase);
  std::vector<std::pair<std::string, std::string>> Read() const;
  // The entries with user moved to the top, its value the envelope of password when remember.
  bool Save(std::vector<std::pair<std::string, std::string>> entries, const std::string& user,
            const std::string& password, bool remember) const;
  std::string Open(const std::string& stored) const;
  const std::filesystem::path& File() const { return m_file; }

 private:
  std::filesystem::path m_file;
  std::string m_phrase;
};

// Where the log-in stands and what it keeps.
struct TLoginInputs {
  THttp* http = nullptr;
  TGoodsTable* goods = nullptr;  // the program's goods table, refilled by a cloud log-in
  std::filesystem::path programFolder;
  std::string envelopePhrase;
  std::string serverIp;
  int serverUdpPort = 10002;
  std::string discoverHost = "255.255.255.255";
  std::string version;
};

struct TLoginResult {
  std::string user;
  std::string password;
  bool offline = false;
  TLoginReply reply;  // ip, auto alert, info (the back-office address), shift
};

// The operator's log-in window (TFrm_Login): one log-in through the core; offline against the
// core's remembered operators when the core's web service is down. Main thread.
class TFrm_Login : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kCloudAddress = "http://yun.velquist.example/";

  explicit TFrm_Login(TLoginInputs inputs, QWidget* parent = nullptr);
  ~TFrm_Login() override;

  void But_LoginClick();
  std::string GetPassword() const;
  void SetSavedPassword(const std::string& password);
  void Cb_NameChange();
  const TLoginResult& Result() const { return m_result; }

  QComboBox* NameBox() const { return m_name; }
  QLineEdit* PasswordBox() const { return m_pwd; }
  QCheckBox* SavePassword() const { return m_save; }
  TUserHintWindow* Hint() const { return m_hint; }

  // Message boxes and questions; tests replace them.
  std::function<void(const QString&)> ShowMessage;
  // An information message box with its caption.
  std::function<void(const QString& text, const QString& caption)> ShowInfo;
  std::function<bool(const QString& text, const QString& caption)> Ask;
  // The address dialog of an unreachable core: the chosen address, or empty.
  std::function<std::string(const std::string& current)> AskAddress;
  // The desktop's browser opener; only http and https addresses reach it.
  std::function<bool(const QString& address)> OpenUrl;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showLoginHint(const QString& text);
  void saveLoginList(const std::string& user);

  TLoginInputs m_in;
  TLoginList m_list;
  TLoginResult m_result;
  QComboBox* m_name;
  QLineEdit* m_pwd;
  QCheckBox* m_save;
  QLabel* m_savedPwd;
  bool m_typed = false;  // Lbl_Pwd's Tag: the operator typed a password
  bool m_nameChosen = false;
  TUserHintWindow* m_hint;
};

}  // namespace quorvan::console
