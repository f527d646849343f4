#pragma once

#include <QPoint>
#include <QSet>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace quorvan::console {

class THttp;

// The answer dialog of the call page: kind 4 answers a free-text call (TFrm_CallInfo, "回复"),
// kind 5 a goods order (TFrm_GoodsInfo, "确定"). Created once, kept for the program's life;
// closing hides it. Main thread; HTTP requests block it up to their timeout.
class TFrm_CallInfo : public QWidget {
  Q_OBJECT
 public:
  TFrm_CallInfo(int kind, THttp& http, std::string phrasesFile, QWidget* parent = nullptr);

  // Filled by the call page before ShowInfo.
  bool unanswered = true;
  std::string clientKey;
  std::string callId;
  std::string responder;
  std::string seatIp;

  // Brings the dialog into view at the bottom right (or its last place) and appends the history.
  void ShowInfo();
  // Sends the answer box (the reply button, Ctrl+Enter).
  void SendAnswer();
  // Hides the dialog (it lives on and comes back in its place).
  void CloseDialog();
  bool InView() const { return m_inView; }

  QTextEdit* Transcript() const { return m_recv; }
  QPlainTextEdit* AnswerBox() const { return m_send; }
  QMenu* PhraseMenu() const { return m_phrases; }

  // Message boxes; tests replace them.
  std::function<void(const QString&)> ShowMessage;
  // Told when the dialog leaves the view (DialogOpen cleared).
  std::function<void()> Closed;
  // Told when the core gave the history of a seat: it has set that seat's calls read.
  std::function<void(const std::string& clientKey)> HistoryRead;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void loadPhrases();
  void appendHistory(const std::string& reply);

  int m_kind;
  THttp& m_http;
  std::string m_phrasesFile;
  QLabel* m_title;
  QTextEdit* m_recv;
  QPlainTextEdit* m_send;
  QPushButton* m_answer;
  QMenu* m_phrases;
  QPoint m_saved{-1000, -1000};  // no place saved yet
  bool m_inView = false;
  // The history records the transcript holds, so a reopening appends only what is new.
  QSet<QString> m_shownRecords;
};

}  // namespace quorvan::console
