// One MariaDB server per test binary: started before the first test, stopped after the last.

#include "MariaDbServer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quorvan::test {
namespace {

class MariaDbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!MariaDbServer::Available()) return;
    m_server = std::make_unique<MariaDbServer>();
    std::string error;
    if (!m_server->Start(&error)) {
      std::fprintf(stderr, "MariaDB did not start: %s\n", error.c_str());
      m_server.reset();
      return;
    }
    MariaDbServer::SetShared(m_server.get());
  }
  void TearDown() override {
    MariaDbServer::SetShared(nullptr);
    m_server.reset();
  }

 private:
  std::unique_ptr<MariaDbServer> m_server;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MariaDbEnvironment);

}  // namespace
}  // namespace quorvan::test
