// The download queue's memory with a large picture, run by hand (never by CTest):
//
//     build/bench/download_memory [MB]      (default 600)
//
// Serves a sparse file of MB megabytes from 127.0.0.1 as a goods picture, queues it for
// Data/smallImages as the core does, and prints the process's peak resident memory (VmHWM)
// before and after, and whether the file was written.

#include "common/TDownLoadObject.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 600;
  quorvan::test::TempDir home;
  const auto picture = home.path() / "big.jpg";
  std::filesystem::resize_file((std::ofstream(picture), picture), static_cast<std::uintmax_t>(mb) << 20);
  quorvan::test::TestFileServer server;
  server.setFile("/smallImages/big.jpg", picture);
  const long before = statusKb("VmHWM:");
  quorvan::common::TDownLoadOptions options = quorvan::common::TDownLoadOptions::Core();
  options.log = [](int, std::string_view, std::string_view text) { std::printf("log: %.*s\n", int(text.size()), text.data()); };
  {
    quorvan::common::TDownLoadObject queue(home.path(), options);
    queue.AddDownLoad("Data\\smallImages", server.base() + "/smallImages/big.jpg");
    while (queue.Handled() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long after = statusKb("VmHWM:");
  const auto target = home.path() / "Data" / "smallImages" / "big.jpg";
  std::printf("picture %ld MB: peak resident %ld kB before, %ld kB after (+%ld kB); written: %s\n", mb, before, after,
              after - before, std::filesystem::exists(target) ? "yes" : "no");
  return 0;
}
