#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <functional>
#include <string>

class QLocalServer;

namespace quorvan::platform {

// One running instance of a desktop program per user session, and the hand-over of a second
// start's message to the running one.
//
// Stands in for a named mutex and a message sent to the running program's window: a lock file
// (flock) and a Unix-domain socket, both named after the instance name in the runtime folder
// ($XDG_RUNTIME_DIR, else /tmp/quorvan-<uid>). Main thread; the lock lasts as long as the object.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // runtimeFolder empty: the session's runtime folder as above.
  explicit SingleInstance(std::string name, std::filesystem::path runtimeFolder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // CreateMutex: true when this process now holds the lock and listens for messages; false when
  // another process holds it or the lock file cannot be opened (lastError says which).
  bool tryAcquire();
  // SendMessage to the running window: hands one line to the instance holding the lock and waits
  // for its answer. False when no instance answers within timeoutMs.
  bool sendToRunning(const QString& message, int timeoutMs, QString* answer = nullptr);

  const std::string& lastError() const { return m_lastError; }
  static std::filesystem::path DefaultRuntimeFolder();

  // Assigned by the owner: runs on the main thread for each message and gives the answer.
  std::function<QString(const QString& message)> OnMessage;

 private:
  void serveConnection();

  std::string m_name;
  std::filesystem::path m_folder;
  int m_lockFd = -1;
  QLocalServer* m_server = nullptr;
  std::string m_lastError;
};

}  // namespace quorvan::platform
