#pragma once

#include "tools/common/TServiceController.h"
#include "tools/common/TToolFrame.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <memory>

class QMenu;
class QPushButton;

namespace quorvan::webapi {
class TDllHttp;
}

namespace quorvan::tools {

// Hostwright's window: the core service's cafe account, the voice and billing addresses, the
// update switch and the core's link states. Main thread.
class TFrm_Hostwright : public TToolFrame {
  Q_OBJECT
 public:
  static constexpr const char* kIniFileName = "VexoServer.Ini";
  static constexpr const char* kBillingIpHint = "请填写Velquist-计费接口IP";

  // manager empty: the controller for the tool's folder (systemd or the pid-file controller).
  explicit TFrm_Hostwright(std::filesystem::path folder, std::unique_ptr<platform::ServiceManager> manager = {},
                           QWidget* parent = nullptr);
  ~TFrm_Hostwright() override;

  // "检测音乐：": asks the running core to rescan the local music.
  void CheckMusicClicked();
  // "测试": the cafe ID and password tried at the web service.
  void TestClicked();
  // "检测升级": the core's program beside the tool against the web service's version file.
  void UpdateCheckClicked();
  // The music-folder menu's "更改目录" and "打开目录".
  void ChangeMusicFolder();
  void OpenMusicFolder();
  // The sign-up hint window, centred over this one.
  void ShowHint();
  QWidget* Hint() const { return m_hint; }
  QMenu* MusicMenu() const { return m_musicMenu; }
  // The folder dialog of "更改目录" (title, current folder) → the chosen folder, empty when
  // cancelled; tests replace it.
  std::function<QString(const QString& title, const QString& current)> FolderChooser;

  // The first "Version" value of a version file newer than local; readable false when the file
  // has too few or too many lines to be one.
  static QString FindNewerVersion(const QString& text, const QString& local, bool& readable);

  // The web API's address as the core finds it: the lookup page's answer (GetBaseUrl_Addr),
  // else the configured BaseUrl.
  std::string WebApiAddress();

  // The Save button: save, then the not-installed notice or the restart question.
  void SaveClicked();
  // The start-up check: false (after the message and the exit) when the registered program
  // lives in another folder.
  bool CheckServicePath() override;
  TServiceController& Controller() { return *m_controller; }

  void LoadSettings();
  // The checks shared by Save, Start, Restart and the account test; false after the message.
  bool CheckSettings();
  // Writes the settings; false when a check failed or the file could not be written.
  bool SaveSettings() override;
  // "获取IP": the discovery dialog for the voice program (true) or the billing interface.
  void ChooseAddress(bool voice);
  // Empties the seven link labels (service stopped or not installed).
  void ClearLinkLabels();

  std::filesystem::path IniPath() const { return Folder() / kIniFileName; }
  int ControlUdpPort() const { return m_controlUdpPort; }

 protected:
  void HandleStatus(const QJsonObject& object) override;

 private:
  QLabel* stateLabel(const char* name);
  QString musicDir() const;
  // GET on a thread while the window goes on; false when the request failed.
  bool httpGet(const std::string& url, std::string& reply);
  static void setLabel(QLabel* label, const QString& text, const char* color);

  TServiceController* m_controller = nullptr;
  int m_controlUdpPort = 10003;
  int m_voicePort = 9997;
  int m_billingPort = 9995;
  QLineEdit* m_edtUserName = nullptr;
  QLineEdit* m_edtVoiceIp = nullptr;
  QLineEdit* m_edtDbIp = nullptr;
  QCheckBox* m_cbAutoUpdate = nullptr;
  QLabel* m_lblLink = nullptr;
  QLabel* m_lblVoice = nullptr;
  QLabel* m_lblPubwin = nullptr;
  QLabel* m_lblNetBarName = nullptr;
  QLabel* m_lblNetBarType = nullptr;
  QLabel* m_lblNetBarTime = nullptr;
  QLabel* m_lblCheckMusic = nullptr;
  QPushButton* m_butTest = nullptr;
  QLabel* m_lblMusicOperate = nullptr;
  QMenu* m_musicMenu = nullptr;
  QWidget* m_hint = nullptr;
  std::string m_envelopePhrase;
  std::unique_ptr<webapi::TDllHttp> m_http;
};

}  // namespace quorvan::tools
