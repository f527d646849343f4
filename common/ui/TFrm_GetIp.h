#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QListWidget;
class QTimer;
class QUdpSocket;

namespace quorvan::ui {

// The local-network discovery dialog: sends the probe 0x99999 (header parameter = the port the
// answer is wanted on) to the discovery port and lists every address that answers with the
// discovery text. Main thread.
class TFrm_GetIp : public QDialog {
  Q_OBJECT
 public:
  TFrm_GetIp(const QString& title, int discoverPort, std::string host, QWidget* parent = nullptr);

  // Sends one probe; answers are listed as they arrive.
  void Probe();
  // The address chosen with OK; empty when none.
  std::string ChosenIp() const { return m_chosen; }
  QListWidget* List() const { return m_list; }
  // The waiting, found or no-answer text (the no-answer text 3 seconds after a probe left alone).
  QLabel* Message() const { return m_message; }
  static constexpr int kAnswerWaitMs = 3000;
  // Answers come back to one of these local ports; the probe names the one bound.
  static constexpr int kFirstReplyPort = 19990;
  static constexpr int kLastReplyPort = 20000;
  static constexpr int kRebindMs = 100;
  quint16 ReplyPort() const;

  void accept() override;

 private:
  void readAnswers();
  bool bindReplyPort();

  int m_port;
  std::string m_host;
  QUdpSocket* m_socket;
  QListWidget* m_list;
  std::string m_chosen;
  QString m_name;
  QLabel* m_message;
  QTimer* m_wait;
  QTimer* m_rebind;
};

}  // namespace quorvan::ui
