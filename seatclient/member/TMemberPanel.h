#pragma once

#include <QObject>
#include <QPixmap>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace quorvan::common {
class TLog;
}
namespace quorvan::platform {
class MainThread;
}

namespace quorvan::seat {

struct TLocalInfo;
struct TUserInfo;
class TDownLoadPictureThread;

// The member panel in the title bar of the main window: name, score, luck points, the photo and
// the log-in, sign-up and log-out links. Its controls are children of the host window, named as
// the skins expect them; what a click does is the owner's (function members). Owned by its
// owner's object (setParent), not by the host.
// Main thread.
class TMemberPanel : public QObject {
 public:
  static constexpr int kPhotoTimeoutMs = 5000;
  static constexpr int kPhotoSize = 40;

  TMemberPanel(QWidget* host, std::filesystem::path programFolder, platform::MainThread& main, common::TLog* log);
  ~TMemberPanel() override;

  // The labels and links of the member (or of nobody), and the photo when its address changed.
  void Show(const TUserInfo& user, const TLocalInfo& info);
  // Timer_DownImage: the member's photo, or the default one for an empty address.
  void DownloadPhoto(const std::string& url);
  bool PhotoIsDefault() const { return m_photoDefault; }
  bool PhotoLoading() const { return m_photoDownload != nullptr; }

  std::function<void()> OnPhotoClicked;
  std::function<void()> OnLoginClicked;
  std::function<void()> OnRegisterClicked;
  std::function<void()> OnLogoutClicked;
  std::function<void()> OnLuckRefreshClicked;
  std::function<void()> OnLuckHelpClicked;

 private:
  QLabel* addLabel(const char* name, const QString& text, int x, int y, int width, int height, const QString& style);
  void showPhoto(const QPixmap& picture, bool isDefault);

  QWidget* m_host;
  std::filesystem::path m_programFolder;
  platform::MainThread& m_main;
  common::TLog* m_log;
  QLabel* m_info = nullptr;
  QLabel* m_score = nullptr;
  QLabel* m_luck = nullptr;
  QLabel* m_photo = nullptr;
  std::vector<QWidget*> m_loggedOutOnly;
  std::vector<QWidget*> m_loggedInOnly;
  QWidget* m_luckHelp = nullptr;
  std::unique_ptr<TDownLoadPictureThread> m_photoDownload;
  // Downloads of an earlier address still running; joined once finished.
  std::vector<std::unique_ptr<TDownLoadPictureThread>> m_oldPhotoDownloads;
  int m_photoTag = 0;
  bool m_photoDefault = true;
  std::string m_photoUrl;
};

}  // namespace quorvan::seat
