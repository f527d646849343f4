#pragma once

#include "common/transport/TCallbackGate.h"
#include "common/transport/TSendQueueBound.h"
#include "common/transport/TStreamFramer.h"
#include "common/transport/TTCPCSList.h"
#include "common/transport/TWorkerThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::common {

class TPacketFramer;
class TTcpConnection;

// What differs between the programs that carry the TCP server.
struct TTCPServerSettings {
  int recvTickMs = 30;
  int sendTickMs = 30;
  // Least pause between two looks of the idle worker. It sleeps until the first connection is
  // due to pass the idle limit, so an idle server does not wake it.
  int idleTickMs = 30;
  // Empty: every interface.
  std::string bindAddress;
  // How long one packet may wait for room in a full socket before its connection is closed.
  int writeTimeoutMs = 10000;
  // Received bytes of one connection that may wait to be cut into packets. Above it the
  // connection is not read until the receive worker has taken half of it; the kernel then
  // makes the sender wait. Keeps memory bounded and lets every connection have its turn.
  int maxBacklogBytes = 64 * 1024;
  // Packets waiting to be written, in bytes, bounded three ways. Handed over by SendData and
  // not yet taken by the send worker (TSendQueueBound): beyond it a packet is dropped for all.
  // One connection's own list: beyond it that connection is closed rather than lose a packet
  // (a peer cannot see a hole in its stream; on a new connection it learns the state afresh).
  // The lists together: beyond it the connections behind (their sockets taking next to nothing
  // for a second) are closed, the one holding the most first. What one peer leaves unread never
  // costs a peer that reads its packets.
  std::int64_t maxOutgoingBytes = 8 * 1024 * 1024;
  // A connection whose list holds more and whose socket has taken next to nothing for a second
  // is closed: it reads nothing, or next to nothing.
  std::int64_t maxOutgoingBytesPerConnection = 2 * 1024 * 1024;
  // Connections one peer address may hold at once; 0: no cap. A connection beyond it is closed
  // as soon as it is accepted, so one host cannot tie up the sockets and the main thread.
  int maxConnectionsPerHost = 0;
  // At the cap: false closes the new connection; true admits it and closes the host's quietest
  // one instead (one that never sent anything, the oldest such first; else the one silent
  // longest), so a peer that reconnects always gets in and a live link that keeps talking is
  // never the one closed.
  bool capClosesQuietest = false;

  static TTCPServerSettings ForCoreService();       // console listener
  static TTCPServerSettings ForBillingInterface();  // core-service listener
  static TTCPServerSettings ForVoice();             // 50 ms send tick
};

// Listening side of a binary-packet TCP channel. Accepts any number of connections, gives each
// a connection number from a pool and a handle unique for the run, cuts received bytes into
// packets with the program's framer (keeping an unfinished tail per connection until the rest
// arrives), queues outgoing packets for one connection or all, and closes connections that
// receive nothing for the idle limit.
//
// Threads: socket events (accept, read, close) run on the main thread through socket
// notifiers; a receive worker frames the received queue, a send worker writes the outgoing
// queue straight to the sockets without waiting on any one of them (each connection's packets
// wait in its own list while its socket has no room, and the connections are written in turn;
// a packet is written whole or reported lost), and an idle
// worker sleeps until the first connection is due to pass the idle limit. The receive and send workers are woken by new work and
// take everything queued; their ticks are only the idle poll. Each connection has at most
// maxBacklogBytes in the received queue, so connections are served in turn. Every callback runs on the main thread; workers hand
// over synchronously and wait. Create, start, stop and destroy on the main thread.
//
// A connection ends when its peer closes or resets it, a read or a write on it fails, or it
// passes the idle limit; every end takes it out of the table and is reported by OnSocketClose,
// so a packet to all never goes on failing on a connection that is gone.
class TTCPServerObject {
 public:
  using ReadOneInfoFn = std::function<void(int connNo, std::int64_t handle, int peerPort,
                                           const std::string& peerAddress, const std::string& code,
                                           const std::string& packet)>;
  using DataInfoFn = std::function<void(int connNo, std::int64_t handle, int peerPort,
                                        const std::string& peerAddress, const std::string& data)>;
  using SocketInfoFn = std::function<void(int connNo, std::int64_t handle, int peerPort,
                                          const std::string& peerAddress)>;

  // idleSeconds <= 0: no idle worker. The framer must outlive the object.
  TTCPServerObject(platform::MainThread& main, int port, const TPacketFramer& framer, int idleSeconds,
                   TTCPServerSettings settings = TTCPServerSettings::ForCoreService());
  ~TTCPServerObject();
  TTCPServerObject(const TTCPServerObject&) = delete;
  TTCPServerObject& operator=(const TTCPServerObject&) = delete;

  // Opens the listening socket and starts the workers. False when the port cannot be bound
  // (the workers are then not started); lastError() says why.
  bool Start();
  // Ends the workers; the socket keeps accepting and reading, nothing more is delivered.
  void Stop();
  // Queues one packet; connNo 0 sends it to every open connection. Any thread. A packet that
  // does not fit the outgoing queue's cap is dropped (see OnSendQueueInfo).
  void SendData(int connNo, std::int64_t handle, int port, const std::string& ip, const std::string& data);
  // Main thread: stops reading a connection until released (hold false), whatever its backlog,
  // for an owner whose own queue of what that peer sent is full: the kernel then makes the peer
  // wait, and what was read already is still delivered. An unknown handle is ignored.
  void HoldReading(std::int64_t handle, bool hold);

  const std::string& lastError() const { return m_lastError; }
  int listeningPort() const { return m_boundPort; }
  int ConnectionCount() const { return m_lists.ConnectionCount(); }
  // Whether the connection is open and its peer has not closed it (an end the main thread has
  // not read yet counts as closed). Any thread.
  bool IsOpen(int connNo, std::int64_t handle) const;
  int TopNumber() const { return m_lists.TopNumber(); }
  // Bytes queued or waiting for room now, over all connections.
  std::int64_t OutgoingBytes() const { return m_outgoingBound.Bytes() + m_listedBytes.load(); }
  // Bytes handed over by SendData and not yet taken into the connections' lists, and the bound
  // beyond which a packet is dropped for all: an owner that sends a long list keeps well below
  // it, so the list never costs the packets every connection shares. Any thread.
  std::int64_t SharedQueueBytes() const { return m_outgoingBound.Bytes(); }
  std::int64_t SharedQueueBound() const { return m_outgoingBound.MaxBytes(); }
  // Bytes the send worker holds for this connection, not yet written (0 once it is gone); an
  // owner that sends a long list paces it by this, so the list goes as the peer reads it.
  // Packets just queued by SendData count once the worker has taken them (at once when awake).
  // Any thread.
  std::int64_t WaitingBytes(int connNo, std::int64_t handle) const;

  // Assigned by the owner before Start; an empty one is skipped.
  ReadOneInfoFn OnReadOneInfo;
  DataInfoFn OnLostReadInfo;
  DataInfoFn OnSendOverInfo;
  DataInfoFn OnLostSendInfo;
  SocketInfoFn OnSocketOpen;
  SocketInfoFn OnSocketClose;
  // Whether a peer address may connect, asked on the main thread as a connection is accepted; an
  // empty one admits every address. A refused connection is closed at once and is never
  // reported open or closed.
  std::function<bool(const std::string& peerAddress)> AdmitPeer;
  // At the cap, when set (it replaces capClosesQuietest): the handle of the open connection of
  // that address to close so the new one gets in, or 0 to close the new one instead. Handed the
  // address's open connections; asked on the main thread as the new one is accepted.
  std::function<std::int64_t(const std::string& peerAddress, const std::vector<std::int64_t>& handles)>
      ChooseToClose;
  // A connection closed as it was accepted: its address refused (overCap false) or its host
  // already holding maxConnectionsPerHost connections (overCap true). With capClosesQuietest or
  // ChooseToClose the port and address are those of the older connection closed to make room
  // (overCap true).
  std::function<void(int peerPort, const std::string& peerAddress, bool overCap)> OnSocketRefused;
  // A line for the log when the outgoing queue is full: packets dropped (once a second at
  // most), or the connection that held the queue up closed.
  std::function<void(const std::string& line)> OnSendQueueInfo;

 private:
  struct OpenSocket {
    std::shared_ptr<TTcpConnection> connection;
    QSocketNotifier* notifier = nullptr;
    bool held = false;  // HoldReading
  };

  void onAcceptReady();
  void onReadReady(std::int64_t handle);
  // Receive worker: counts a taken chunk off its connection and resumes a paused reader.
  void drained(int connNo, std::int64_t handle, std::size_t bytes);
  void closeConnection(std::int64_t handle, bool report);
  // Send worker: ends a connection that cannot be written to and has the main thread close it.
  void endFromWorker(const std::shared_ptr<TTcpConnection>& connection);
  // The open connection of this address that capClosesQuietest closes first; 0 when none.
  std::int64_t quietestOf(const std::string& address) const;
  // The connection to close for a new one of a full host: ChooseToClose's or the quietest; 0: none.
  std::int64_t roomFor(const std::string& address) const;
  void recvStep();
  // One queue entry taken apart; the connection's handle rides in the slot.
  struct Entry {
    int connNo = 0;
    std::string ip;
    int port = 0;
    std::string data;
    std::int64_t handle = 0;
  };
  static bool takeEntry(TStringQueue& queue, Entry& entry);
  // A packet in a connection's list; a packet to all shares its bytes between the lists.
  struct Waiting {
    int connNo = 0;
    std::string ip;
    int port = 0;
    std::shared_ptr<const std::string> data;
    std::int64_t handle = 0;
  };
  void recvOne(Entry& entry);
  void pauseReading(OpenSocket& socket);
  void resumeReading(OpenSocket& socket);
  // Send worker: moves the queue into the connections' own lists, writes each connection's in
  // turn as far as its socket takes them; returns the sleep before the next step.
  int sendStep();
  // Moves a share of the queue into the connections' lists; true when it left some for later.
  bool takeForSending();
  // Writes what one connection has waiting, up to kSendTurnBytes; false when it is done with
  // (nothing left, or the connection ended).
  bool writePending(std::int64_t handle);
  // Ends a connection's waiting packets: each reported lost, their bytes counted out.
  void dropPending(std::int64_t handle);
  // Counts a packet's bytes out of the lists and its connection's waiting bytes.
  void takenOut(const std::shared_ptr<TTcpConnection>& connection, std::size_t bytes);
  // Closes a connection that cannot take what is sent to it, with a line saying why.
  void closeFallenBehind(std::int64_t handle, const std::string& why);
  // Closes the connections behind: each past its own bound, then, while the lists together
  // pass maxOutgoingBytes, the one holding the most.
  void closeTheOnesBehind();
  void reportSendDrops();
  // Idle worker: closes what passed the idle limit; returns the sleep until the next is due.
  int idleStep();
  // Send worker: a packet written or lost, for the owner's callbacks; flushSendReports hands
  // what was gathered to the main thread in one go.
  void reportSent(Waiting packet);
  void reportLost(Waiting packet);
  void flushSendReports();
  void joinWorkers();

  platform::MainThread& m_main;
  const int m_port;
  const TPacketFramer& m_framer;
  const int m_idleSeconds;
  const TTCPServerSettings m_settings;

  TTCPCSList m_lists;
  TSendQueueBound m_outgoingBound;
  TWorkerThread m_recvThread;
  TWorkerThread m_sendThread;
  TWorkerThread m_idleThread;

  // Main thread only.
  int m_listenFd = -1;
  int m_boundPort = -1;
  QSocketNotifier* m_listenNotifier = nullptr;
  std::unordered_map<std::int64_t, OpenSocket> m_sockets;
  // Open connections by peer address, for the per-host cap.
  std::unordered_map<std::string, int> m_perHost;
  TCallbackGate m_gate;
  std::string m_lastError;

  // Receive worker only: the connections that have an unfinished tail, by handle.
  std::unordered_map<std::int64_t, TStreamFramer> m_streams;

  // Send worker only: what each connection has waiting for room in its socket, in the queue's
  // order, and the connections with something waiting in the order they are served. One peer
  // that reads slowly or not at all so waits for itself; the others' packets go past it.
  struct Pending {
    std::shared_ptr<TTcpConnection> connection;
    std::deque<Waiting> packets;
    std::size_t written = 0;  // bytes of the first packet already out
    std::chrono::steady_clock::time_point firstSince;  // when the first packet was first tried
    bool full = false;  // the socket had no room at the last try
    std::int64_t bytes = 0;
    // When the socket last took another kLeastTaken bytes (or the list began), and what it took
    // since: a connection without such progress for a while is behind.
    std::chrono::steady_clock::time_point progressSince;
    std::int64_t takenSinceProgress = 0;
  };
  std::unordered_map<std::int64_t, Pending> m_pending;
  std::deque<std::int64_t> m_sendTurn;
  // The bytes of all the lists in m_pending: the send worker writes, OutgoingBytes reads.
  std::atomic<std::int64_t> m_listedBytes{0};
  struct SendReport {
    bool sent = false;  // else lost
    Waiting packet;     // for a packet to all: the port and address it was written to
  };
  std::vector<SendReport> m_sendReports;
  // Lines of connections closed for what piles up for them, for OnSendQueueInfo.
  std::vector<std::string> m_closeLines;
};

}  // namespace quorvan::common
