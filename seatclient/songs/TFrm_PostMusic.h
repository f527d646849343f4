#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvan::seat {

// The song upload window: the guest picks an MP3 file, checks the song and singer names taken
// from its file name, and posts the file's bytes to the core service's "postmp3" command, which
// keeps it for the staff's audit. Every outcome is shown in the information label; nothing is
// retried by itself.
//
// Main thread. The POST runs on a thread of its own while every control is disabled, so the
// seat's datagrams and timers go on during the up to 3 s the core may take; its result comes
// back to the main thread. Lives as long as the main window; closing only hides it.
class TFrm_PostMusic : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 247;
  static constexpr int kTitleHeight = 30;
  static constexpr int kMaxFieldLength = 30;
  static constexpr int kReadTimeoutMs = 3000;
  // The core refuses larger bodies; the seat does not read such a file at all.
  static constexpr std::uint64_t kMaxUploadBytes = 50u * 1024u * 1024u;

  enum class TState { Idle = 0, FileChosen = 1, Uploading = 2, Failed = 3, Uploaded = 4 };

  // Replies of "postmp3"; anything else is a refusal.
  static constexpr int kStatusStored = 1;
  static constexpr int kStatusKnown = 2;
  static constexpr int kStatusNoReply = -1;

  static inline const QColor kPromptColor{0x6F, 0x6F, 0x6F};
  static inline const QColor kGoodColor{0x00, 0x87, 0x0A};
  static inline const QColor kErrorColor{0xE0, 0x00, 0x05};

  // baseUrl: "http://" + core + ":" + port, without a trailing slash.
  explicit TFrm_PostMusic(std::string baseUrl, QWidget* parent = nullptr);
  ~TFrm_PostMusic() override;

  // Requests leave from this local address (empty: the system's choice).
  void SetSourceAddress(std::string address) { m_sourceAddress = std::move(address); }
  // Centred on the desktop and brought forward.
  void ShowCentred();

  // "选择歌曲": the file dialog (replaceable), then FileChosen with its answer unless cancelled.
  void ChooseClicked();
  std::function<QString()> ChooseFile;
  void FileChosen(const QString& path);
  // "确认上传".
  void UploadClicked();

  TState State() const { return m_state; }
  QString InfoText() const;
  QColor InfoColor() const { return m_infoColor; }
  const QString& ChosenPath() const { return m_path; }

  // The singer before the first "-" and the song after it, both trimmed; without "-" no singer
  // and the whole name as the song.
  static void SplitFileName(const QString& baseName, QString& singer, QString& song);
  // The "postmp3" address of a singer and song (each trimmed, quoted and percent-encoded UTF-8).
  static std::string UploadUrl(const std::string& baseUrl, const QString& singer, const QString& song);
  // A name the core may join to its audit folder: no separators, no "..", no control characters.
  static bool IsSafeName(const QString& name);
  // One POST of the body; the reply's "status", or kStatusNoReply when there is no readable one.
  static int PostSong(const std::string& url, const std::string& body, const std::string& sourceAddress);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetControlState(TState state);
  void ShowInfo(const QString& text, const QColor& color);
  void fieldsChanged();
  void uploadDone(std::uint64_t generation, int status);
  void joinWorker();

  std::string m_baseUrl;
  std::string m_sourceAddress;
  TState m_state = TState::Idle;
  QString m_path;
  QColor m_infoColor;
  QLabel* m_fileName = nullptr;
  QLabel* m_info = nullptr;
  QLineEdit* m_song = nullptr;
  QLineEdit* m_singer = nullptr;
  QPushButton* m_choose = nullptr;
  QPushButton* m_upload = nullptr;
  std::thread m_worker;
  // Bumped when the window closes: an upload still running then reports to nobody.
  std::uint64_t m_generation = 0;
};

}  // namespace quorvan::seat
