/*
 * A loopback HTTP server on a port the system picks, run on its own thread, that answers each GET,
 * whatever its path, with the text `answer` holds and records every request target. The
 * constructor binds, starts the listening thread and waits until the server runs, so clients may
 * use base() at once. The destructor stops the server before joining the thread. last() and all()
 * read the recorded targets under the same mutex the handler takes.
 */
#pragma once

// A scripted core HTTP interface for the console's clients: each path answers what the test set;
// every request is recorded.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::console {

class ScriptedCore {
 public:
  ScriptedCore() {
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      paths.push_back(req.target);
      res.set_content(answer, "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ScriptedCore() {
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string last() {
    std::lock_guard lock(m);
    return paths.empty() ? std::string() : paths.back();
  }
  httplib::Server server;
  std::mutex m;
  std::vector<std::string> paths;
  std::string answer;
  int port = 0;
  std::thread thread;

  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return paths;
  }
};

}  // namespace quorvan::console
