#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QUdpSocket;

namespace quorvan::ui {

// The local-network discovery dialog: each showing binds a reply port (the first free one of
// 19990..20000), sends the probe 0x99999 (header parameter = that port) to the discovery port and
// lists every address that answers with the discovery text. The list and "选择" come with the
// first answer; nobody answering within 3 s, or a probe the system refused, gives the no-answer
// text. Answers that come later are still listed while the dialog is open. Main thread.
class TFrm_GetIp : public QDialog {
  Q_OBJECT
 public:
  // name: the target as the texts call it ("核心服务端"); host: where the probe goes (the
  // broadcast address; tests give a loopback one).
  TFrm_GetIp(const QString& name, int discoverPort, std::string host, QWidget* parent = nullptr);
  ~TFrm_GetIp() override;

  static constexpr int kAnswerWaitMs = 3000;
  static constexpr int kFirstTickMs = 100;
  // Answers come back to one of these local ports; the probe names the one bound.
  static constexpr int kFirstReplyPort = 19990;
  static constexpr int kLastReplyPort = 20000;
  static constexpr int kWidth = 272;
  static constexpr int kHeight = 121;
  static constexpr int kMessageWidth = 210;
  static constexpr int kMessageHeight = 53;

  // Tests lengthen the answer wait.
  void SetAnswerWaitMs(int ms) { m_answerWaitMs = ms; }

  // The address chosen with "选择"; empty when none.
  std::string ChosenIp() const { return m_chosen; }
  QListWidget* List() const { return m_list; }
  // The waiting, found or no-answer text.
  QLabel* Message() const { return m_message; }
  quint16 ReplyPort() const;
  // 0 binding and probing, 1 probe sent and waiting, 2 done waiting (answers still taken).
  int Step() const { return m_step; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void start();
  void tick();
  // Binds the port and sends the probe from it; false when either fails.
  bool probeFrom(int port);
  void readAnswers();
  void say(const QString& text);

  const int m_port;
  const std::string m_host;
  const QString m_name;
  int m_answerWaitMs = kAnswerWaitMs;
  int m_step = 0;
  QUdpSocket* m_socket;
  QListWidget* m_list;
  QLabel* m_message;
  QPushButton* m_save;
  QPushButton* m_close;
  QTimer* m_timer;
  std::string m_chosen;
};

}  // namespace quorvan::ui
