#include "common/transport/SocketIo.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quorvan::common::socketio {
namespace {

constexpr std::size_t kBigBytes = 1024 * 1024;  // far more than the small socket buffers hold

// A connected stream pair with small buffers, so that a big write has to wait for room.
struct SmallPipe {
  SmallPipe() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SmallPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(SocketIo, WriteAllGoesOnAfterAShortWriteUntilTheWholePacketIsOut) {
  SmallPipe pipe;
  const std::string data = pattern(kBigBytes);
  std::string got;
  std::thread reader([&] {
    char buffer[8192];
    while (got.size() < data.size()) {
      const ssize_t n = ::recv(pipe.fds[1], buffer, sizeof buffer, 0);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0) break;
      else std::this_thread::yield();
    }
  });
  EXPECT_EQ(writeAll(pipe.fds[0], data, 5000, {}), WriteResult::Whole);
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST(SocketIo, WriteAllReportsWhatHappenedWhenItCannotFinish) {
  {
    SmallPipe pipe;  // nobody reads: some bytes go out, then no room comes
    EXPECT_EQ(writeAll(pipe.fds[0], pattern(kBigBytes), 100, {}), WriteResult::Partial);
  }
  {
    SmallPipe pipe;  // a stop request ends the wait too
    std::atomic<bool> stop{true};
    EXPECT_EQ(writeAll(pipe.fds[0], pattern(kBigBytes), 5000, [&] { return stop.load(); }), WriteResult::Partial);
  }
  {
    SmallPipe pipe;  // the socket refuses writes before anything is written
    ::shutdown(pipe.fds[0], SHUT_WR);
    EXPECT_EQ(writeAll(pipe.fds[0], "abc", 100, {}), WriteResult::Failed);
  }
}

TEST(SocketIo, ListenerOnAPortInUseNamesTheReason) {
  std::string error;
  const int first = openTcpListener("127.0.0.1", 0, error);
  ASSERT_GE(first, 0) << error;
  const int second = openTcpListener("127.0.0.1", boundPort(first), error);
  EXPECT_LT(second, 0);
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  ::close(first);
}

}  // namespace
}  // namespace quorvan::common::socketio
