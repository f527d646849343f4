#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::seat {

class TDownLoadPictureThread;

// The pop-up notice at the bottom-right corner of the work area: one notice at a time, drawn as
// a picture, with up to two buttons. It never takes the focus and stays behind a full-screen
// program. Main thread.
class TFrm_Notice : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPictureWidth = 296;
  static constexpr int kPictureHeight = 196;
  static constexpr int kTitleHeight = 30;
  static constexpr int kIconSize = 18;
  static constexpr int kButtonBarHeight = 36;
  static constexpr int kWidth = kPictureWidth + 4;
  static constexpr int kHeight = kTitleHeight + kPictureHeight + kButtonBarHeight + 2;
  static constexpr int kCheckMs = 1000;
  static constexpr int kPictureTag = 2;
  // Flash-sale pictures downloading at once (one per picture); a notice beyond them shows without
  // its picture (counted).
  static constexpr std::size_t kMaxPictureDownloads = 3;

  TFrm_Notice(platform::MainThread& main, QWidget* parent = nullptr);
  ~TFrm_Notice() override;

  // The notice number of a kind (0: a kind the window does not show).
  static int NumberOfKind(int kind);
  // Draws the notice and places the window at the work area's bottom-right corner; a kind
  // outside the table does nothing.
  void ShowNotice(const std::string& data, int kind);
  // No notice: the window is hidden until the next one.
  void Park();
  int CurrentNumber() const { return m_number; }
  void SetCafeName(const QString& name) { m_cafeName = name; }
  // The built JSON of the notice shown (title, content, captions), for the log and the tests.
  const std::string& NoticeJson() const { return m_json; }
  const QPixmap& Picture() const { return m_picture; }
  // The check timer's step: on top while the seat client holds the foreground; otherwise behind
  // a full-screen program or the billing lock window, in front of anything else.
  void CheckOrder();

  // Closed (close or cancel button, and first for OK): the current number.
  std::function<void(int number)> OnClosed;
  // The OK button's action after OnClosed: the notice number.
  std::function<void(int number)> OnAction;
  // Whether the foreground window covers the screen (the platform's check unless replaced).
  std::function<bool()> ForegroundFullScreen;
  // Whether the foreground window is one of the seat client's (the platform's check unless replaced).
  std::function<bool()> ForegroundOwn;
  // Whether the billing program's lock window is away (empty: it counts as away).
  std::function<bool()> BillingScreenFree;
  // Whether this notice came to the front at the last check.
  bool InFront() const { return m_inFront; }
  // Picture downloads running, and those not started because enough ran.
  std::size_t PictureDownloads() const;
  std::uint64_t DroppedPictureDownloads() const { return m_droppedPictures; }
  // Lines for the owner's log (level, text).
  std::function<void(int level, const std::string& text)> OnLog;

 private:
  void draw(const std::string& data, int kind);
  void finish(bool ok);
  void pictureArrived(int tag, const std::string& id, bool success, const QByteArray& data, const std::string& url);
  // Starts the download of a notice's picture, or lets the notice wait for the one of the same
  // picture running; false when too many run (the notice keeps its placeholder).
  bool fetchPicture(const std::string& url);

  struct TPictureDownload {
    std::string url;
    std::string id;
    std::unique_ptr<TDownLoadPictureThread> thread;
  };

  platform::MainThread& m_main;
  QLabel* m_title;
  QLabel* m_icon;
  QLabel* m_body;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QPushButton* m_close;
  QPixmap m_picture;
  QTimer m_check;
  QString m_cafeName;
  std::string m_json;
  std::string m_pictureId;
  QRect m_pictureBox;
  int m_number = 0;
  bool m_inFront = false;
  std::vector<TPictureDownload> m_downloads;
  std::uint64_t m_droppedPictures = 0;
};

}  // namespace quorvan::seat
