#pragma once

#include "platform/GlobalHotKey.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QMenu;
class QPushButton;
class QTextEdit;

namespace quorvan::seat {

class THttp;
class TMsg;
struct TLocalInfo;

// The seat's call-for-service window: call buttons (waiter, administrator, technician), a small
// conversation with the service desk, quick phrases, and the global hot key that calls the
// administrator without opening anything. Calls go straight to the core through THttp.
// Main thread; created once by the main window and hidden rather than closed.
class TFrm_VexoClientCall : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 381;
  static constexpr int kExpandedHeight = 380;
  static constexpr int kCompactHeight = 150;
  static constexpr int kMaxLines = 500;
  static constexpr int kMaxMessageChars = 100;

  // The seat's message box: text, caption, icon, button mode, countdown ms, and the window it
  // belongs to (a window manager raises that window with a modal box). ShowMsgDlg unless replaced.
  using ShowMessageFn = std::function<void(const QString&, const QString&, int, int, int, QWidget*)>;

  TFrm_VexoClientCall(THttp& http, const TMsg& msg, const TLocalInfo& info, QWidget* parent = nullptr);
  ~TFrm_VexoClientCall() override;

  // After the start-up configuration: buttons by "calltype", quick phrases, the hot key.
  void SetupCallWindow();
  void SetCompact(bool compact);
  bool Compact() const { return m_compact; }
  // A staff reply: unixTime is seconds since 1970 from the reply packet.
  void AddServiceLine(std::int64_t unixTime, const QString& text);
  void AddOwnLine(const QString& text);
  // The call of a button, and the hot key's call (kind 2, no message shown).
  void Call(int kind);
  void HotKeyCall();
  void SendMessage();
  // Shows the window centred, in front; with the keyboard unless takeFocus is false (another
  // program's window keeps it).
  void ShowCentred(bool takeFocus = true);

  // "CTRL+F12" and the like: modifier and function key (1 to 12, any other key text F12).
  static void ParseHotKey(const std::string& text, platform::GlobalHotKey::Modifier& modifier, int& functionKey);
  // The quick phrases of "callclientlist": every item after the first.
  static QStringList QuickPhrases(const std::string& list);

  ShowMessageFn ShowMessage;
  bool HotKeyRegistered() const { return m_hotKey.registered(); }
  QMenu* PhraseMenu() const { return m_menu; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void registerHotKey();
  void toggleConversation();
  void addLine(const QString& head, const QString& colour, const QString& text);

  THttp& m_http;
  const TMsg& m_msg;
  const TLocalInfo& m_info;
  platform::GlobalHotKey m_hotKey;
  bool m_compact = true;
  bool m_alternativeBackground = false;
  int m_lineCount = 0;
  QLabel* m_title;
  QLabel* m_hotKeyLabel;
  QPushButton* m_waiter;
  QPushButton* m_admin;
  QPushButton* m_technician;
  QPushButton* m_messageButton;
  QTextEdit* m_conversation;
  QTextEdit* m_message;
  QPushButton* m_send;
  QPushButton* m_phrase;
  QMenu* m_menu;
};

}  // namespace quorvan::seat
