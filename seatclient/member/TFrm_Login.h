#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;

namespace quorvan::seat {

// The member log-in window: asks for the member site's user name (an e-mail address) and
// password, checks their form, hands the log-in to the main window and reports the outcome with
// the return code of the page the member came from. Modeless; closing hides it.
//
// Main thread.
class TFrm_Login : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 230;
  static constexpr int kMaxLength = 30;
  static constexpr int kMaxListHeight = 117;
  // The mail services offered after the name, in this order.
  static const std::array<const char*, 11> kDomains;

  // The error text of a log-in attempt ("" when it may go on) and the field to focus (0 name,
  // 1 password, -1 none).
  static QString CheckInput(const QString& name, const QString& password, bool loggedIn, int& focus);
  // The suggestions for what is typed in the name field.
  static QStringList Suggestions(const QString& typed);

  explicit TFrm_Login(QWidget* mainWindow = nullptr);
  ~TFrm_Login() override;

  // Resets the label, the fields, the list and the outcome, keeps the return code and shows the
  // window centred on the main window.
  void OpenLogin(int returnCode);
  // The log-in image, "登 录" or Enter in the password field.
  void DoLogin();
  int Outcome() const { return m_outcome; }
  int ReturnCode() const { return m_returnCode; }
  // The member site's address (for the forgotten-password page).
  void SetMemberSite(std::string site) { m_site = std::move(site); }

  // The main window's member log-in: the site's status.
  std::function<int(const std::string& name, const std::string& password)> MemberLogin;
  // Whether a member is logged in on this seat.
  std::function<bool()> MemberLoggedIn;
  // Outcome 1, -1 or -3, after the window closed (the main window's message 2028).
  std::function<void(int outcome, int returnCode)> OnLoggedIn;
  // "立刻免费注册" and the QQ image: carried out by the main window.
  std::function<void()> OnRegister;
  std::function<void(int returnCode)> OnQqLogin;
  // Opens an address in the desktop's browser.
  std::function<void(const std::string& url)> OpenInBrowser;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setInfo(const QString& text, const char* colour);
  void nameChanged(const QString& text);
  void takeSuggestion();
  void forgotPassword();

  QWidget* m_main;
  QLabel* m_info = nullptr;
  QLineEdit* m_name = nullptr;
  QLineEdit* m_password = nullptr;
  QListWidget* m_list = nullptr;
  int m_outcome = 0;
  int m_returnCode = 0;
  bool m_taking = false;
  std::string m_site;
};

}  // namespace quorvan::seat
