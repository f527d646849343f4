#pragma once

#include "billinginterface/TPubwinDB.h"
#include "tools/common/TServiceController.h"
#include "tools/common/TToolFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <vector>

class QMenu;
class QTimer;

namespace quorvan::tools {

// One billing product of the product box.
struct TDbProduct {
  int factory;
  const char* name;
  std::vector<int> dbTypes;  // DbType values offered, in the box's order
  bool statistics;           // the statistics box is enabled
  const char* fileFilter;    // the Access file dialog's filter; nullptr keeps the last one
};

// Tallyset's window: the billing interface's database product and connection, the connection
// test, and the interface's two link states. Main thread.
class TFrm_DbConfig : public TToolFrame {
  Q_OBJECT
 public:
  static constexpr const char* kIniFileName = "BillingDb.Ini";
  static constexpr const char* kServerIpHint = "请填写Velquist服务端IP";
  static constexpr const char* kFileNameHint = "Access文件位置";

  static const std::vector<TDbProduct>& Products();
  // The message of a failed connection test: the hint that the driver's own error code calls
  // for (by database type), then the code and the driver's text.
  static QString TestFailureText(int dbType, const QString& nativeError, const QString& error);

  // manager empty: the controller for the tool's folder (systemd or the pid-file controller).
  explicit TFrm_DbConfig(std::filesystem::path folder, std::unique_ptr<platform::ServiceManager> manager = {},
                         QWidget* parent = nullptr);
  ~TFrm_DbConfig() override;

  // The handler shared by the product, type and verification boxes.
  void DbFactoryChange(QObject* sender);
  void LoadSettings();
  // The checks shared by Save, Start, Restart and Test; false after the message.
  bool CheckSettings();
  // Writes the settings; false when a check failed or the file could not be written.
  bool SaveSettings() override;
  // The core service runs from this folder (its program lies beside the tool).
  bool CoreIsHere() const;
  // Asked on saving with an empty ServerIp and the core elsewhere: the core's address (empty
  // keeps this machine only); tests replace it.
  std::function<QString()> ServerIpAsker;
  QString ServerIp() const { return m_edtServerIp->text(); }
  // The Save button: save, then the not-installed notice or the restart question.
  void SaveClicked();
  // The Test button: the connection test on its own thread while the window waits.
  void TestClicked();
  bool CheckServicePath() override;
  // Empties Lbl_ServerLink (stopped only) and Lbl_Link.
  void ClearLinkLabels(bool notInstalled);

  TServiceController& Controller() { return *m_controller; }
  std::filesystem::path IniPath() const { return Folder() / kIniFileName; }
  QString FileFilter() const { return m_fileFilter; }
  QMenu* HelpMenu() const { return m_helpMenu; }
  // The database settings on the screen, as the billing interface would use them.
  billing::TDbInfo ScreenDbInfo() const;
  int SelectedDbType() const;
  int SelectedFactory() const;

 protected:
  void HandleStatus(const QJsonObject& object) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyFieldStates(QObject* sender, bool fillDefaults);
  QString askServerIp();
  void chooseAccessFile();
  void showHelpMenu();
  static void setLabel(QLabel* label, const QString& text, const char* color);

  TServiceController* m_controller = nullptr;
  int m_controlUdpPort = 10004;
  std::string m_envelopePhrase;
  std::string m_duduniuPassword;
  billing::TProductDefaults m_defaults;
  QString m_fileFilter;
  QComboBox* m_cbDbFactory = nullptr;
  QComboBox* m_cbDbType = nullptr;
  QComboBox* m_cbDbLinkMode = nullptr;
  QLineEdit* m_edtIp = nullptr;
  QLineEdit* m_edtFile = nullptr;
  QLineEdit* m_edtUserName = nullptr;
  QLineEdit* m_edtServerIp = nullptr;
  QCheckBox* m_cbStatistics = nullptr;
  QLabel* m_lblConfig = nullptr;
  QMenu* m_helpMenu = nullptr;
  QLabel* m_pnlTest = nullptr;
  QTimer* m_timerTest = nullptr;
  int m_testTick = 1;
  QLabel* m_lblLink = nullptr;
  QLabel* m_lblServerLink = nullptr;
};

}  // namespace quorvan::tools
