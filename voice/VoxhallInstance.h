#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace quorvan::voice {

// One running voice program per program folder: a lock file under the runtime folder, and a
// local socket on which the running one hears "activate" from a second start.
class VoxhallInstance : public QObject {
  Q_OBJECT
 public:
  explicit VoxhallInstance(const std::filesystem::path& programFolder, QObject* parent = nullptr);
  ~VoxhallInstance() override;

  // True when this is the only instance (it then listens for activations).
  bool Acquire();
  // Tells the running instance to show itself; false when none answered.
  bool ActivateRunning() const;

  std::function<void()> OnActivate;

 private:
  QString m_name;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
};

}  // namespace quorvan::voice
