#pragma once

#include <QObject>

#include <memory>
#include <string>

class QProcess;

namespace quorvan::updater {

// The notice "网吧Velquist客户端 / 正在更新中..." in the system tray while an update runs, on a
// desktop that has a tray host; nothing elsewhere (a service's updater, a desktop without a
// tray). The icon lives in a child process of the updater (the updater run with kChildOption),
// so that a display that goes away mid-update (the user logs off) ends only the notice and not
// the update that is moving files. The child ends when its standard input closes: when the
// updater ends the notice, or ends itself in any way.
class TUpdateTrayNotice {
 public:
  static constexpr const char* kChildOption = "--tray-notice";
  static constexpr const char* kTip = "网吧Velquist客户端\n正在更新中...";

  TUpdateTrayNotice();
  ~TUpdateTrayNotice();
  TUpdateTrayNotice(const TUpdateTrayNotice&) = delete;
  TUpdateTrayNotice& operator=(const TUpdateTrayNotice&) = delete;

  // Starts the notice's child when the display has a tray host; false (why set) when it does not.
  bool Show(const std::string& updaterProgram, std::string& why);
  // Ends the notice's child.
  void Hide();

  // The child's whole life: the icon until its standard input closes. Its exit code.
  static int RunChild(int argc, char** argv);

 private:
  std::unique_ptr<QProcess> m_child;
};

}  // namespace quorvan::updater
