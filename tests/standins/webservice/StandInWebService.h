#pragma once

#include "support/ChildProgram.h"
#include "support/TempDir.h"

#include <jsoncpp/json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::test {

// The real standin-webservice program on a free loopback port with its own root folder.
class StandInWebService {
 public:
  StandInWebService();
  ~StandInWebService();

  // Starts the program (again, after stop()) on the same port; false when it does not listen.
  bool start();
  void stop();
  std::uint16_t port() const { return m_port; }
  const TempDir& root() const { return m_root; }
  // "http://127.0.0.1:<port>/"
  std::string base() const;
  std::string lookupUrl() const { return base() + "getServerUrl.php"; }
  std::string apiUrl() const { return base() + "index.php?"; }
  // The core's settings that send it here and log it in as user with password (GBK bytes).
  std::vector<IniEntry> coreSettings(const std::string& user, const std::string& password) const;

  // Fixture control: DIR/<action>.json, .status, .delay; an empty text removes the file.
  void setAnswer(const std::string& action, const std::string& json);
  void setStatus(const std::string& action, int httpStatus);
  void setDelayMs(const std::string& action, int ms);
  void clearControls(const std::string& action);

  // Every recorded request so far, in order; those of one action.
  std::vector<Json::Value> records() const;
  std::vector<Json::Value> records(const std::string& action) const;
  std::size_t count(const std::string& action) const { return records(action).size(); }

 private:
  TempDir m_root;
  std::uint16_t m_port;
  ChildProgram m_program;
};

}  // namespace quorvan::test
