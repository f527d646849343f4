// A service program that ignores SIGTERM, so its stop hangs until it is killed. It ends by
// itself after a minute, so a failed test leaves nothing behind for long.

#include <csignal>
#include <unistd.h>

int main() {
  std::signal(SIGTERM, SIG_IGN);
  for (int second = 0; second < 60; ++second) ::sleep(1);
  return 0;
}
