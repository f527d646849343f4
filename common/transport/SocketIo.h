#pragma once

#include <linux/filter.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Small POSIX socket helpers shared by the transports. IPv4 only, as the cafe's network is.
namespace quorvan::common::socketio {

// Text of an errno value, e.g. "Address already in use (98)".
std::string errnoText(int err);

// Fills out with host:port. A dotted address is taken as it is; a name is looked up (this may
// block). An empty host means every interface. False with a reason in error otherwise.
bool resolveIpv4(const std::string& host, int port, sockaddr_in& out, std::string& error);
// As resolveIpv4, but a name is refused without a lookup: where a peer's or a packet's text names
// the destination, a name would hold the sending thread for the name server (10 s and more with a
// silent one).
bool dottedIpv4(const std::string& host, int port, sockaddr_in& out, std::string& error);

std::string addressText(const sockaddr_in& address);
std::string addressText(in_addr address);
int portOf(const sockaddr_in& address);

// A non-blocking, close-on-exec socket bound to host:port; TCP sockets also listen.
// Returns the descriptor, or -1 with a reason ("bind 0.0.0.0:9998: Address already in use (98)").
int openTcpListener(const std::string& host, int port, std::string& error);
int openUdpSocket(const std::string& host, int port, std::string& error);

// The port a bound socket ended up on (for port 0), or -1.
int boundPort(int fd);

// Datagrams the kernel dropped on a socket in all (a full receive buffer, or its filter); 0 when
// it cannot tell.
std::uint64_t datagramsDropped(int fd);
// Attaches a socket filter (classic BPF) to fd in place of any earlier one; an empty program
// removes it. False with a reason in error otherwise.
bool setDropFilter(int fd, const std::vector<sock_filter>& program, std::string& error);

// Taken: fd and peer hold a new connection (non-blocking, close-on-exec). NoneWaiting: nothing
// to take now (or the socket is shut down). OutOfResources: out of descriptors or memory; the
// connections stay queued, and the caller should rest before it looks again.
enum class AcceptEnd { Taken, NoneWaiting, OutOfResources };

// Takes one waiting connection off a non-blocking listening socket; retries what was interrupted
// or aborted before it was taken.
AcceptEnd acceptOne(int listenFd, int& fd, sockaddr_in& peer);

// Drained: nothing more to read for now (or the per-event limit reached). Ended: the peer
// closed the stream. Failed: the socket reported an error.
enum class ReadEnd { Drained, Ended, Failed };

// Appends what a non-blocking stream socket holds now to chunk, until it is drained, ends,
// fails, or chunk reaches about maxBytes, so a busy peer cannot hold the main thread.
ReadEnd readAvailable(int fd, std::string& chunk, std::size_t maxBytes = 1024 * 1024);

// Sent: sent bytes of data went out (at least one). Full: the peer's window has no room now.
// Failed: the socket refused the write. Never waits, never raises SIGPIPE.
enum class SendEnd { Sent, Full, Failed };
SendEnd sendSome(int fd, std::string_view data, std::size_t& sent);

// Whole: every byte written. TimedOut: no room came within the time (or a stop was asked) and
// nothing was written. Failed: the socket refused the write and nothing was written.
// Partial: some bytes went out, the rest did not; the stream is then out of step.
enum class WriteResult { Whole, TimedOut, Failed, Partial };

// Writes all of data to a non-blocking stream socket: a short write goes on with the rest,
// waiting for room up to timeoutMs in all. Gives up early when stopRequested() turns true.
// Never raises SIGPIPE.
WriteResult writeAll(int fd, std::string_view data, int timeoutMs,
                     const std::function<bool()>& stopRequested);

}  // namespace quorvan::common::socketio
