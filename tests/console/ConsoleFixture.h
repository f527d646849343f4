/*
 * Builds a console window for tests inside a temporary folder. writeConsoleIni puts the core's
 * address and ports into Console.Ini. makeWindow then creates the log once and the window,
 * collecting its messages, failures and notices in the vectors and scripting the log-in dialog
 * from the user, password and flag fields. The lambdas capture this and read those fields only
 * when called, so later changes still apply. openConnectedWindow chains these steps with
 * FormCreate, FormShow and a wait for the link.
 */
#pragma once

// A console window in a temporary program folder, its log-in driven by the test.

#include "common/TLog.h"
#include "console/TFrm_Console.h"
#include "platform/TrayHost.h"
#include "console/TFrm_Login.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::test {

// The top-level row whose text in column is name, or null.
inline QTreeWidgetItem* rowNamed(QTreeWidget* list, int column, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(column) == name) return list->topLevelItem(i);
  return nullptr;
}

class ConsoleFixture : public ::testing::Test {
 public:
  void writeConsoleIni(const std::string& serverIp, int tcpPort, int httpPort, int udpPort) {
    platform::IniFile ini(dir.path() / "Console.Ini");
    // An empty serverIp leaves ServerIp unwritten, so start-up finds no address; the three ports
    // are always written.
    if (!serverIp.empty()) ini.writeString("Settings", "ServerIp", serverIp);
    ini.writeInteger("Settings", "ServerPort", tcpPort);
    ini.writeInteger("Settings", "HttpServerPort", httpPort);
    ini.writeInteger("Settings", "ServerUdpPort", udpPort);
  }

  // A window whose log-in types user and password and presses the button (answering the offline
  // question with offlineAnswer); empty user: the log-in is skipped as done.
  void makeWindow() {
    // The log is made once per fixture and kept across repeated makeWindow calls, so every window
    // writes to the same log in dir.
    if (!log) {
      log = std::make_unique<common::TLog>(common::TLog::kLogTypeDaily, dir.path(), 1.0);
      log->Start();
    }
    console::TConsoleOptions options;
    options.programFolder = dir.path();
    options.hotKey = hotKey;
    // At -1 no mediaCheck is set and the options keep their own; otherwise the check gives its
    // reason through why and passes only when mediaPlayer is 1.
    if (mediaPlayer != -1) options.mediaCheck = [this](std::string* why) {
      if (why) *why = "taken away by the test";
      return mediaPlayer == 1;
    };
    // trayHost is read on each call, so a test can switch it after the window exists.
    options.hasTrayHost = [this] { return trayHost == -1 ? platform::HasTrayHost() : trayHost == 1; };
    // Runs after every other option is set, so it can override any of them.
    if (adjustOptions) adjustOptions(options);
    window = std::make_unique<console::TFrm_Console>(options, log.get(), main);
    window->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
    window->ShowFailure = [this](const QString& text, const QString&) { messages.push_back(text.toStdString()); };
    window->ShowNotice = [this](const QString& html, const QString& data, int type) {
      notices.push_back({html.toStdString(), data.toStdString(), type});
    };
    window->RunLoginWindow = [this](console::TFrm_Login& login) {
      ++logins;
      // A cancel wins over every other setting; an empty user is accepted without touching the
      // dialog. Both still count as a log-in.
      if (cancelLogin) return false;
      if (user.empty()) return true;
      login.ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
      login.Ask = [this](const QString& text, const QString&) {
        questions.push_back(text.toStdString());
        return offlineAnswer;
      };
      // With keepRemembered the dialog keeps the name and password it filled itself, and
      // shownPassword records that text.
      if (!keepRemembered) {
        login.NameBox()->setEditText(QString::fromStdString(user));
        login.PasswordBox()->setText(QString::fromStdString(password));
        // Emitted by hand because setText alone does not emit textEdited.
        login.PasswordBox()->textEdited(login.PasswordBox()->text());
      }
      shownPassword = login.PasswordBox()->text().toStdString();
      login.SavePassword()->setChecked(remember);
      login.But_LoginClick();
      // The log-in counts as done only if the dialog ended accepted after the button's handler
      // ran.
      return login.result() == QDialog::Accepted;
    };
  }

  // Writes the settings for a core on 127.0.0.1, makes and shows the window and waits until it
  // is connected.
  ::testing::AssertionResult openConnectedWindow(int tcpPort, int httpPort, int udpPort) {
    writeConsoleIni("127.0.0.1", tcpPort, httpPort, udpPort);
    makeWindow();
    if (!window->FormCreate()) return ::testing::AssertionFailure() << "the console window was not created";
    window->FormShow();
    if (!waitFor([&] { return window->Connected(); }))
      return ::testing::AssertionFailure() << "the console never connected to the core";
    return ::testing::AssertionSuccess();
  }

  // The window goes first, then the main thread's pending work runs, then the log stops, so lines
  // written during both still reach the log.
  void TearDown() override {
    window.reset();
    main.runPending();
    if (log) log->Stop();
  }

  struct Notice {
    std::string html;
    std::string data;
    int type = 0;
  };

  TempDir dir;
  std::function<void(console::TConsoleOptions&)> adjustOptions;
  platform::MainThread main;
  std::unique_ptr<common::TLog> log;
  std::unique_ptr<console::TFrm_Console> window;
  std::string user;
  std::string password;
  bool hotKey = false;
  bool remember = true;
  bool keepRemembered = false;
  bool offlineAnswer = true;
  bool cancelLogin = false;
  int mediaPlayer = -1;  // -1 the real check, 0 none usable, 1 usable
  int trayHost = -1;     // -1 the real check, 0 no tray host, 1 a tray host
  int logins = 0;
  std::string shownPassword;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<Notice> notices;
};

}  // namespace quorvan::test
