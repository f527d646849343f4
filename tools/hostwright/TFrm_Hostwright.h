#pragma once

#include "tools/common/TServiceController.h"
#include "tools/common/TToolFrame.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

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
  bool SaveSettings();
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
};

}  // namespace quorvan::tools
