#pragma once

#include "common/TRateLimit.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::console {

class TAuditList;
class TMusicPostThread;
class TPreviewBar;
class TSongList;

// The songs room of the console (Ts_Music): the request list with "切歌", the idle-music box and
// the song desk, and the audit list of uploaded songs with its preview, approval and deletion.
// It builds its widgets into the page it is given and reaches the window only through the
// functions below. Main thread; the audit decisions run on TMusicPostThread.
class TSongPage : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSkipLockMs = 5000;     // Timer_PlayOver_Dis
  static constexpr int kConfirmDelayMs = 100;  // Timer_MusicPost: lets the mouse handling end first
  static constexpr int kDroppedLinesPerSecond = 5;  // log lines of dropped packets, at most

  TSongPage(QWidget* page, platform::MainThread& main);
  ~TSongPage() override;

  // What the room needs of the window.
  std::function<void(const std::string& packet)> SendPacket;
  std::function<void(const QString& html, const QString& data, int type)> ShowNotice;
  // An OK/Cancel question; true on OK. Tests replace it.
  std::function<bool(const QString& text, const QString& caption)> Ask;
  std::function<void(const std::string& source, const std::string& text)> Log;
  std::function<void()> VolumeClicked;  // But_Volume1

  // After the start-up: the core's HTTP base starts the audit worker.
  void SetCore(const std::string& baseUrl);
  void SetClientUrl(const std::string& clientUrl) { m_clientUrl = clientUrl; }
  void SetProgramFolder(const std::filesystem::path& folder) { m_programFolder = folder; }
  // The preview player, driven by the control strip; null leaves the warning label in view.
  void SetPlayer(QMediaPlayer* player);

  // The room's packets; false when the code is not one of them.
  bool HandlePacket(std::uint32_t code, const std::string& packet);
  // The link dropped: the request list empties (the core sends its queue again).
  void LinkLost();

  void But_DeleteMusicClick();
  void Cb_AutoMusicClick();
  void But_Music_BankClick();
  // A click at a point of the audit list's viewport.
  void Lv_MusicPostMouseDown(const QPoint& at);
  void Timer_MusicPostTimer();
  void Cb_Post_SelectAllClick();
  void But_AllPassClick();
  // The notice's "musicpost" command: the upload sub-page.
  void ShowSongUploads();
  void ShowRequests();

  static std::string SendSongSkipPacket(const std::string& id);
  static std::string SendAutoMusicPacket(bool on);
  // base + "/Console/music/未审核歌曲/" + singer + "-" + song + ".mp3", the names percent-encoded.
  static QString PreviewUrl(const std::string& baseUrl, const QString& singer, const QString& song);
  static std::filesystem::path SongDeskProgram(const std::filesystem::path& programFolder);

  TSongList& Songs() const { return *m_songs; }
  TAuditList& Audits() const { return *m_audits; }
  TMusicPostThread* Worker() const { return m_worker.get(); }
  QTreeWidget* MusicList() const { return m_musicList; }
  QTreeWidget* PostList() const { return m_postList; }
  QPushButton* SkipButton() const { return m_skip; }
  QPushButton* PostButton() const { return m_postButton; }
  QCheckBox* AutoMusicBox() const { return m_autoMusic; }
  QCheckBox* SelectAllBox() const { return m_selectAll; }
  QLabel* WmpError() const { return m_wmpError; }
  QMediaPlayer* Player() const { return m_player; }
  TPreviewBar* PreviewBar() const { return m_previewBar; }
  QStackedWidget* SubPages() const { return m_subPages; }
  // The last song desk start: the program and its arguments (empty when the file was missing).
  const QStringList& LastSongDesk() const { return m_lastSongDesk; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build(QWidget* page);
  void log(const std::string& source, const std::string& text);
  // A packet the room cannot read: logged at a bounded rate, the count of the others kept.
  void dropped(const std::string& source, const std::string& what, const std::string& packet);
  void auditChanged(bool notify);
  void showAuditResult(const std::string& json, bool ok);
  void queue(QTreeWidgetItem* row, int flag);

  platform::MainThread& m_main;
  std::unique_ptr<TSongList> m_songs;
  std::unique_ptr<TAuditList> m_audits;
  std::unique_ptr<TMusicPostThread> m_worker;
  std::string m_baseUrl;
  std::string m_clientUrl;
  std::filesystem::path m_programFolder;
  QMediaPlayer* m_player = nullptr;
  TPreviewBar* m_previewBar = nullptr;
  QStringList m_lastSongDesk;

  // The audit action between the click on its link and the confirmation.
  struct Pending {
    QString song;
    QString singer;
    int flag = 0;
  } m_pending;

  QStackedWidget* m_subPages = nullptr;
  QTreeWidget* m_musicList = nullptr;
  QTreeWidget* m_postList = nullptr;
  QPushButton* m_listButton = nullptr;
  QPushButton* m_postButton = nullptr;
  QPushButton* m_skip = nullptr;
  QCheckBox* m_autoMusic = nullptr;
  QCheckBox* m_selectAll = nullptr;
  QLabel* m_wmpError = nullptr;
  QTimer m_skipLock;
  QTimer m_confirm;
  common::TRateLimit m_droppedLog{std::chrono::seconds(1), kDroppedLinesPerSecond};
};

}  // namespace quorvan::console
