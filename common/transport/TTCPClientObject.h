#pragma once

#include "common/TStringQueue.h"
#include "common/transport/TCallbackGate.h"
#include "common/transport/TSendQueueBound.h"
#include "common/transport/TStreamFramer.h"
#include "common/transport/TWorkerThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>

class QSocketNotifier;

namespace quorvan::platform {
class MainThread;
}

namespace quorvan::common {

class HostLookupTicket;
class TPacketFramer;
class TTcpConnection;
enum class LookupEnd;

// What differs between the programs that carry the TCP client.
struct TTCPClientSettings {
  int recvTickMs = 30;
  int sendTickMs = 100;
  // A link that is down is opened again this often; the first look comes one period after Start.
  int reconnectPeriodMs = 30000;
  // How long one packet may wait for room in a full socket before it is reported lost.
  int writeTimeoutMs = 10000;
  // Received bytes that may wait to be cut into packets; above it the link is not read until
  // the receive worker has taken half of it, so a flooding peer is held back by the kernel.
  int maxBacklogBytes = 64 * 1024;
  // Packets waiting to be written, in bytes (TSendQueueBound): beyond it packets are dropped,
  // and a link the send worker is waiting on is closed (and opened again by the check worker).
  std::int64_t maxOutgoingBytes = 8 * 1024 * 1024;
  // How long one address may take to answer a connect before the next address of the name is
  // tried (or the try fails): an address that drops the connect would hold it until the next
  // reconnect look.
  int connectLimitMs = 5000;

  static TTCPClientSettings ForCoreService();  // links to the voice program and the billing interface
  static TTCPClientSettings ForConsole();      // link to the core service
  static TTCPClientSettings ForVoice();        // link to the next voice program
};

// The two queues of a TCP client: received chunks (slot: the connection's handle) and
// outgoing packets. Each queue has its own lock.
struct TTCPClientCSList {
  TStringQueue received;
  TStringQueue outgoing;
};

// Connecting side of a binary-packet TCP channel. Connects in the background and reconnects by
// itself while the link is down, trying each address of a host name in the system's order, cuts received bytes with the program's framer (keeping an
// unfinished tail until the rest arrives), and writes queued packets only while connected;
// a packet taken while the link is down is reported lost and dropped.
//
// Threads: connect, read and close run on the main thread through socket notifiers; a host that is
// not a numeric address is looked up on a thread of its own, whose result comes back to the main
// thread as the connect (or its failure), and which Stop and the destructor cut without waiting
// (a silent name server holds a lookup 10 s and more). A receive worker frames received chunks,
// a send worker writes packets straight to the socket (whole or reported lost), a check worker
// reopens a link that is down. Every callback runs on the main thread. The receive and send workers are woken by new work and take everything queued; their
// ticks are only the idle poll. Create, start, stop and destroy on the main thread; SendData
// from any thread.
class TTCPClientObject {
 public:
  using ReadOneInfoFn = std::function<void(const std::string& code, const std::string& packet)>;
  using DataInfoFn = std::function<void(const std::string& data)>;
  using SocketInfoFn = std::function<void(const std::string& peerAddress, int peerPort)>;

  // The framer must outlive the object.
  TTCPClientObject(platform::MainThread& main, std::string host, const TPacketFramer& framer, int port,
                   TTCPClientSettings settings = TTCPClientSettings::ForCoreService());
  ~TTCPClientObject();
  TTCPClientObject(const TTCPClientObject&) = delete;
  TTCPClientObject& operator=(const TTCPClientObject&) = delete;

  // Starts the workers and a background connect (with its name lookup); returns at once. Does
  // nothing while the link is up or a connect is under way.
  void Start();
  // Closes the link (reporting the close), drops a name lookup under way and ends the workers;
  // no reconnect or connect event follows.
  void Stop();
  // Queues one packet. Any thread; a packet that does not fit the outgoing queue's cap is
  // dropped (see OnSendQueueInfo).
  void SendData(const std::string& data);

  // Main thread: the link is up.
  bool Connected() const { return m_connection != nullptr; }
  // Any thread: the link is up and not closing.
  bool LinkUp() const;
  const std::string& host() const { return m_host; }
  int port() const { return m_port; }

  // Assigned by the owner before Start; an empty one is skipped.
  ReadOneInfoFn OnReadOneInfo;
  DataInfoFn OnLostReadInfo;
  DataInfoFn OnSendOverInfo;
  DataInfoFn OnLostSendInfo;
  SocketInfoFn OnSocketOpen;
  SocketInfoFn OnSocketClose;
  // A connect that failed (the link stays down until the next try); why: the system's reason. For
  // a host name, once per try of all its addresses: peerAddress is the name, why each address's
  // reason.
  std::function<void(const std::string& peerAddress, int peerPort, const std::string& why)> OnConnectFailed;
  // A line for the log when a host name cannot be reached (its lookup failed or none of its
  // addresses took the connect): once per run of failed tries, again only after a connect.
  std::function<void(const std::string& line)> OnNameUnreachedInfo;
  // A line for the log when the outgoing queue is full: packets dropped (once a second at
  // most), or the link that held the queue up closed.
  std::function<void(const std::string& line)> OnSendQueueInfo;

 private:
  void connectNow();
  void lookedUp(LookupEnd end, const std::vector<std::string>& addresses, const std::string& why);
  void connectTo(const sockaddr_in& address);
  // The next address of the name's lookup; false when none is left.
  bool connectNextCandidate();
  // A connect to one address failed: the next address of the name, else the try fails.
  void attemptFailed(const std::string& address, const std::string& why);
  void connectTimedOut();
  void nameUnreached(const std::string& why);
  void dropLookup();
  void onConnectReady();
  void connected(int fd, const std::string& address);
  void connectFailed(const std::string& address, const std::string& why);
  void onReadReady();
  // Receive worker: counts a taken chunk off the link and resumes a paused reader.
  void drained(std::int64_t handle, std::size_t bytes);
  void closeSocket(bool report);
  void recvStep();
  void recvOne(std::string chunk, std::int64_t handle);
  void sendStep();
  void sendOne(const std::string& packet);
  void reportSendDrops();
  void pauseReading();
  void resumeReading(const std::shared_ptr<TTcpConnection>& connection);
  void checkStep();
  std::shared_ptr<TTcpConnection> currentConnection() const;
  void joinWorkers();

  platform::MainThread& m_main;
  const std::string m_host;
  const int m_port;
  const TTCPClientSettings m_settings;

  TTCPClientCSList m_lists;
  TSendQueueBound m_outgoingBound;
  TWorkerThread m_recvThread;
  TWorkerThread m_sendThread;
  TWorkerThread m_checkThread;

  // Main thread only.
  std::shared_ptr<HostLookupTicket> m_lookup;  // the host's lookup under way
  int m_connectingFd = -1;
  std::string m_connectingAddress;
  // The addresses of the name being tried, the next one's index, and the reasons of those tried.
  std::vector<std::string> m_candidates;
  std::size_t m_nextCandidate = 0;
  std::string m_candidateFailures;
  bool m_nameUnreachedSaid = false;  // this run of failed tries is in the log
  QSocketNotifier* m_notifier = nullptr;
  TCallbackGate m_gate;

  // Guards m_sharedConnection; written by the main thread, read by the send worker.
  mutable std::mutex m_connectionLock;
  std::shared_ptr<TTcpConnection> m_sharedConnection;
  // The main thread's own copy of the same pointer, read without the lock.
  std::shared_ptr<TTcpConnection> m_connection;

  // Receive worker only: the unfinished tail and the connection it belongs to.
  TStreamFramer m_stream;
  std::int64_t m_streamHandle = 0;
};

}  // namespace quorvan::common
