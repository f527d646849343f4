#pragma once

#include "common/TStringQueue.h"
#include "common/transport/TCallbackGate.h"
#include "common/transport/TSendQueueBound.h"
#include "common/transport/TWorkerThread.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::common {

class TPacketFramer;
class TUdpFloodGate;

// What differs between the programs that carry the UDP server.
struct TUdpServerSettings {
  int recvThreadCount = 2;
  int recvTickMs = 30;
  int sendTickMs = 30;
  // Empty: every interface.
  std::string bindAddress;
  // Datagrams that may wait for the receive workers, in all and from one sender address; beyond
  // the sender's share its new ones are dropped, and when all are taken the busiest sender loses
  // its oldest, so a flooding machine fills only its own share. Drops are counted.
  int maxQueuedDatagrams = 4096;
  int maxQueuedPerSender = 256;
  // Datagrams one address may send in a second before the kernel drops its datagrams
  // (TUdpFloodGate); 0: no such limit.
  std::uint32_t floodPerSenderPerSecond = 0;
  // After a wake that read only a few datagrams, the listener waits this long before it looks
  // again, so a steady trickle is read several datagrams a wake; 0: it looks again at once.
  int gatherMs = 0;
  // Datagrams waiting to be sent, in bytes (TSendQueueBound); beyond it new ones are dropped.
  std::int64_t maxOutgoingBytes = 4 * 1024 * 1024;
  // Dotted IPv4 address; when set, the immediate reply goes only to datagrams from it (a seat
  // answers its own core, never whoever sends it a datagram).
  std::string replyOnlyTo;

  static TUdpServerSettings ForCoreService();
  static TUdpServerSettings ForBillingInterface();
  static TUdpServerSettings ForVoice();
  static TUdpServerSettings ForSeatClient();  // one receive thread
};

// The queues of a UDP server: received datagrams (peer address = datagram, slot: peer port) and
// outgoing datagrams (destination host = datagram, slot: destination port).
struct TUdpCSList {
  TStringQueue received;
  TStringQueue outgoing;
};

// Listens on one UDP port, cuts every datagram with the program's framer (a datagram may carry
// several packets back to back; nothing is kept between datagrams), and sends queued datagrams
// to any address from a socket of its own.
//
// Threads: a listener thread reads datagrams (and answers at once through the reply function,
// when given); receive workers frame them and hand each packet to the main thread, where the
// callbacks run; a send worker sends the outgoing queue. Packets the owner takes on receive
// (TakeOnReceive) skip the workers and the main thread. The workers run from construction,
// are woken by new work and take everything queued; their ticks are only the idle poll.
// The received queue is bounded: a flood loses its own excess, not the next seat's datagram.
// With floodPerSenderPerSecond the listener counts each datagram by sender first, and a sender
// past that rate has the kernel drop its datagrams (TUdpFloodGate), so a flood at the rate a
// LAN carries neither fills the socket's buffer nor costs the listener its time.
// Create, listen, close, stop and destroy on the main thread; SendData from any thread.
class TUdpServerObject {
 public:
  using ReadOneInfoFn = std::function<void(int peerPort, const std::string& peerAddress, const std::string& code,
                                           const std::string& packet)>;
  using LostReadInfoFn = std::function<void(int peerPort, const std::string& peerAddress, const std::string& data)>;
  // Runs on the listener thread with the datagram just read; true with a non-empty reply sends
  // the reply at once to the datagram's sender.
  using ReplyFn = std::function<bool(const std::string& data, std::string& reply)>;
  // Datagrams dropped because the received queue was full: the count since the last report and
  // in all. Reported from the receive side at most once a second while drops go on.
  using DropInfoFn = std::function<void(std::uint64_t sinceLast, std::uint64_t total)>;

  // The framer must outlive the object.
  TUdpServerObject(platform::MainThread& main, const TPacketFramer& framer, ReplyFn reply = {},
                   TUdpServerSettings settings = TUdpServerSettings::ForCoreService());
  ~TUdpServerObject();
  TUdpServerObject(const TUdpServerObject&) = delete;
  TUdpServerObject& operator=(const TUdpServerObject&) = delete;

  // (Re)binds to port. False when the port cannot be bound; lastError() says why.
  bool Listen(int port);
  // Stops listening.
  void Close();
  // Ends the receive and send workers; nothing more is delivered or sent.
  void Stop();
  // Queues one datagram to host:port. Any thread; a datagram that cannot be sent, or that does
  // not fit the outgoing queue's cap, is dropped (the latter counted, see OnSendQueueInfo); so is
  // one to a host that is not a dotted address, which is not looked up.
  void SendData(const std::string& host, int port, const std::string& data);
  // Main thread: sends one datagram at once from the listening socket, so the peer sees it come
  // from the listening port (the discovery answer). False when not listening, host is not a
  // dotted address or the send fails.
  bool SendFromListener(const std::string& host, int port, const std::string& data);

  // Any thread: the only address the immediate reply goes to from now on (replyOnlyTo).
  void SetReplyOnlyTo(const std::string& address);

  const std::string& lastError() const { return m_lastError; }
  int listeningPort() const { return m_boundPort; }

  // Assigned by the owner; an empty one is skipped.
  ReadOneInfoFn OnReadOneInfo;
  LostReadInfoFn OnLostReadInfo;
  DropInfoFn OnDropInfo;
  // A line for the log when datagrams were dropped because the outgoing queue was full; once a
  // second at most.
  std::function<void(const std::string& line)> OnSendQueueInfo;
  // A line for the log about a flooding sender: blocked, going on (every 10 s), over. Reported
  // from the receive side.
  std::function<void(const std::string& line)> OnFloodInfo;
  // Optional, set before Listen: packets handled on the listener thread as they are read, which
  // spares a seat's report the wake-ups of a worker and of the main thread. A datagram is taken
  // there only when TakeOnReceive accepts the code of every packet in it, its sender has nothing
  // waiting for the main thread (a sender's packets keep their order), and its sender stays
  // under kTakenPerSenderPerSecond (beyond that the bounded queue shares the load as before).
  // OnReadOnReceive must be safe on that thread and must not block; Close waits for a running one.
  std::function<bool(const std::string& code)> TakeOnReceive;
  ReadOneInfoFn OnReadOnReceive;
  // Optional, set before Listen: the codes the owner has a handler for. A packet of another code
  // is dropped where it is cut, without a hand-over to the main thread: a flood of datagrams full
  // of other channels' packets would hold the main thread for nothing.
  std::function<bool(const std::string& code)> Handles;
  static constexpr int kTakenPerSenderPerSecond = 20;

 private:
  void listenStep();
  // One datagram read by the listener: answered, then taken on receive or queued for the
  // workers (true) or dropped.
  bool received(const sockaddr_in& peer, socklen_t peerLength, const char* data, std::size_t size);
  // Listener: handles the datagram on this thread when TakeOnReceive allows; false to queue it.
  bool takeOnReceive(const std::string& sender, int peerPort, const std::string& datagram);
  bool nothingQueuedFrom(const std::string& sender);
  void recvStep(TWorkerThread& thread);
  void recvOne(TWorkerThread& thread, const std::string& ip, std::string buffer, int peerPort);
  void reportDrops();
  // Listener: the flood gate's look at the time; attaches its filter anew when it changed.
  void tickFloodGate(std::int64_t nowMs);
  void reportFloods();
  void wakeReceivers();
  // Listener: counts a datagram of sender in, false when its share is full. Workers: count out.
  bool admit(const std::string& sender);
  void release(const std::string& sender);
  // The sender with more datagrams queued than sender has; empty when none has.
  std::string busierSender(const std::string& sender);
  void sendStep();
  void sendOne(const std::string& host, const std::string& datagram, int port);
  void stopWorkers();

  platform::MainThread& m_main;
  const TPacketFramer& m_framer;
  const ReplyFn m_reply;
  const TUdpServerSettings m_settings;
  // Guards m_replyOnlyTo; SetReplyOnlyTo writes it, the listener reads it.
  std::mutex m_replyOnlyLock;
  std::string m_replyOnlyTo;

  TUdpCSList m_lists;
  TSendQueueBound m_outgoingBound;
  std::mutex m_orderLock;  // held by a receive worker from taking a datagram to handing it over
  // Datagrams queued per sender address; the listener counts up, the receive workers down.
  std::mutex m_senderLock;
  std::unordered_map<std::string, int> m_queuedBySender;
  // Drops counted by the listener thread, reported by a receive worker.
  std::atomic<std::uint64_t> m_dropped{0};
  std::atomic<std::uint64_t> m_dropReported{0};
  std::atomic<std::int64_t> m_lastDropReportMs{0};
  std::vector<std::unique_ptr<TWorkerThread>> m_recvThreads;
  TWorkerThread m_sendThread;
  TWorkerThread m_listenThread;

  // Main thread; the listener thread reads m_listenFd only while it runs (it is joined before a change).
  int m_listenFd = -1;
  // Written to end the listener's wait for a datagram when it is told to stop.
  int m_listenWakeFd = -1;
  // Listener thread only: the buffers one read fills, and the datagrams taken on receive per
  // sender in the current second.
  std::vector<std::unique_ptr<char[]>> m_listenBuffers;
  std::unordered_map<std::string, int> m_takenBySender;
  std::int64_t m_takenSecond = 0;
  // Listener thread only (created by Listen before the thread starts): null without a limit.
  std::unique_ptr<TUdpFloodGate> m_floodGate;
  // The flood gate's lines, from the listener to a receive worker, which hands them over.
  std::mutex m_floodLineLock;
  std::vector<std::string> m_floodLines;
  // Cleared by Stop: nothing more is taken on receive.
  std::atomic<bool> m_takingOnReceive{true};
  int m_boundPort = -1;
  // Open from construction, as the workers run from then.
  TCallbackGate m_gate;
  std::string m_lastError;

  // Send worker only: its socket and where it is aimed.
  int m_sendFd = -1;
  std::string m_sendHost;
  int m_sendPort = -1;
  sockaddr_in m_sendAddress{};
  bool m_sendAimed = false;
};

}  // namespace quorvan::common
