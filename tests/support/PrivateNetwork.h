#pragma once

#include "support/TempDir.h"

#include <atomic>
#include <string>
#include <thread>

namespace quorvan::test {

// A network of the test's own in which name lookups never end: only loopback is up, and
// /etc/resolv.conf names a name server on 127.0.0.1:53 that reads every question and answers
// none (a cafe whose internet is down). The hosts file knows kKnownHost as 127.0.0.1, so a name
// that resolves can be tried as well, and kTwoAddressHost as 127.0.0.7 and 127.0.0.2 (a name
// with several addresses; the order a lookup gives is the system's).
//
// Threads: Enter moves the calling thread into new network and mount namespaces; the threads
// and programs it starts afterwards are in them too, others are not. There is no way back, so a
// test binary that enters runs each test in a process of its own. One reader thread counts the
// questions; questions() may be read from any thread.
class PrivateNetwork {
 public:
  static constexpr const char* kSilentHost = "web.quorvan.invalid";
  static constexpr const char* kKnownHost = "web.quorvan.test";
  static constexpr const char* kTwoAddressHost = "pair.quorvan.test";

  PrivateNetwork() = default;
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // False with the reason where the namespaces cannot be made here (not root, a container that
  // forbids them); a test then skips.
  bool Enter(std::string& why);
  // Questions the name server got so far.
  int questions() const { return m_questions.load(); }

 private:
  void run();

  TempDir m_files;
  int m_dnsFd = -1;
  int m_wakeFd = -1;  // an eventfd: the destructor wakes the reader's poll
  std::thread m_reader;
  std::atomic<int> m_questions{0};
};

}  // namespace quorvan::test
