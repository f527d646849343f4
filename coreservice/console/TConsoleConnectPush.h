#pragma once

#include "coreservice/console/TConsolePeer.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvan::core {

// Sends each new console its connect push as the console reads it: a piece at a time, the next
// piece only once what the console has waiting in the listener is below a low mark, so a list
// of any length arrives whole (queued at once, a long call list passed the listener's bounds and
// was cut), and a console that reads nothing costs no more than the pieces its socket took. The
// pieces of all the pushes together wait for room in the queue the listener's connections share.
// Consoles are served one address at a time in turn, so one PC's connections cannot take
// another PC's turns; within one address the newest connection first, one push at a time, since
// a PC whose network dropped leaves older connections that read nothing until their idle close
// (served in connection order, each held its new console back until it had taken nothing for a
// while). A connection gone before its turn is dropped without a piece read; one that has taken
// nothing for a while goes behind the other connections of its address.
// Threads: main thread only (the pieces come from the stores on this thread, in small steps).
// Lifetime: owned by the console channel.
class TConsoleConnectPush : public QObject {
  Q_OBJECT
 public:
  // The packets of one console's push, in order, a piece at a time.
  class Feed {
   public:
    virtual ~Feed() = default;
    // Appends the next packets, about budgetBytes of them (at least one step); false when the
    // push is complete after them.
    virtual bool Next(std::vector<std::string>& packets, std::size_t budgetBytes) = 0;
  };
  struct Ports {
    std::function<void(const TConsolePeer& peer, const std::string& packet)> sendTo;
    // Empty: every console counts as there, with nothing waiting.
    std::function<bool(const TConsolePeer& peer)> isOpen;
    std::function<std::int64_t(const TConsolePeer& peer)> waitingBytes;
    // The listener's queue all connections share, and its bound (empty: no bound). A piece goes
    // only while that queue is below half its bound: many consoles connecting at once would
    // otherwise fill it, and what does not fit there is dropped for every console.
    std::function<std::int64_t()> sharedQueueBytes;
    std::function<std::int64_t()> sharedQueueBound;
    std::function<void(const std::string& line)> failed;
  };

  static constexpr int kTickMs = 10;
  // A piece a turn, and the next only while less than this waits for the console.
  static constexpr std::size_t kPieceBytes = 128 * 1024;
  static constexpr std::int64_t kLowMarkBytes = 256 * 1024;
  // How long a console may take nothing before the other connections of its address go first.
  static constexpr std::chrono::milliseconds kStalledMs{2000};

  explicit TConsoleConnectPush(Ports ports, QObject* parent = nullptr);

  void Add(const TConsolePeer& peer, std::unique_ptr<Feed> feed);
  // The connection closed: its push ends.
  void Remove(std::int64_t handle);
  std::size_t Pending() const { return m_jobs.size(); }
  // One round over the addresses (the timer's tick; tests may call it).
  void Serve();

 private:
  struct Job {
    TConsolePeer peer;
    std::unique_ptr<Feed> feed;
    std::chrono::steady_clock::time_point stalledSince{};
  };
  // Whether the listener's shared queue has room for another piece.
  bool sharedQueueRoom() const;
  // Serves the newest connection of the address that is still there; false when none is left.
  bool serveAddress(const std::string& address);
  void drop(std::int64_t handle);

  Ports m_ports;
  QTimer m_timer;
  std::unordered_map<std::int64_t, Job> m_jobs;
  // Handles in connection order, the newest last, save those moved to the front for taking nothing.
  std::map<std::string, std::deque<std::int64_t>> m_byAddress;
  std::deque<std::string> m_turn;  // addresses with a push, the next to be served first
};

}  // namespace quorvan::core
