#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

class QLabel;

namespace quorvan::console {

// What the core tells the desk about the cafe: the cafe message count of the bottom bar, the
// console notices from the maker (a ticker line in the top bar, a prize notice or a linked
// announcement in the pop-up) and the first new-version link of a run. Main thread.
class TCafeNews : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickerMs = 250;
  static constexpr int kTickerWidth = 420;
  static constexpr int kBeijingOffsetSeconds = 28800;  // the core's times are shown in UTC+8
  static constexpr int kMessageNoticeType = 5;
  static constexpr int kLinkNoticeType = 4;
  static constexpr int kPrizeNoticeType = 8;

  // The ticker label and the cafe message label belong to the main window's bars.
  TCafeNews(QLabel* ticker, QLabel* messages, QObject* parent = nullptr);

  // The packets; false (and nothing shown) when the body cannot be read.
  bool ShowMessageCount(const std::string& packet);
  bool ShowConsoleNotice(const std::string& packet);
  bool ShowUpdateLink(const std::string& packet);
  // Starts the ticker over with a new text and link.
  void ShowTicker(const QString& text, const QString& link);
  void Timer_VipMsgTimer();
  // A click on the ticker: hidden, stopped, its link to the desktop's browser.
  void Lbl_VipMsgMouseDown();

  // The text with each line break (CR LF, CR, LF and the like) as one blank.
  static QString OneLine(const QString& text);
  static QString MessageCountHtml(int count, const QString& pcName, std::int64_t time);

  bool TickerRunning() const { return m_timer.isActive(); }
  int TickerPosition() const { return m_position; }
  const QString& TickerLink() const { return m_link; }

  std::function<void(const QString& html, const QString& data, int type)> ShowNotice;
  std::function<bool(const QString& address)> OpenUrl;
  // A click on the cafe message label.
  std::function<void()> MessagesClicked;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* m_ticker;
  QLabel* m_messages;
  QTimer m_timer;
  QString m_text;
  QString m_link;
  int m_position = 0;
  bool m_updateLinkShown = false;
};

}  // namespace quorvan::console
