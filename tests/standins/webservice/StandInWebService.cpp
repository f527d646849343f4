/*
 * Runs the standin-webservice program as a child on a port chosen once at construction, with its
 * own temporary root folder, and steers it through files in that folder. Each action's fixture is
 * up to three files named after it (.json answer, .status, .delay), which tests may write or
 * remove between requests. Reading back works the same way: records() parses the requests.jsonl
 * log the program writes under the root.
 */
#include "standins/webservice/StandInWebService.h"

#include "common/CipherEnvelope.h"
#include "platform/Json.h"
#include "support/FreePort.h"

#include <filesystem>
#include <sstream>

namespace quorvan::test {

// The port is taken once here, so start() after stop() listens on the same address and the URLs
// built from base() stay valid.
StandInWebService::StandInWebService() : m_port(freePort()), m_program("standin-webservice") {}

std::vector<IniEntry> StandInWebService::coreSettings(const std::string& user, const std::string& password) const {
  return {{"Settings", "GetBaseUrl_Addr", lookupUrl()},
          {"Settings", "BaseUrl", apiUrl()},
          {"Settings", "UserName", user},
          {"Settings", "UserPwd", common::EncodeParams(password)}};
}

StandInWebService::~StandInWebService() { stop(); }

bool StandInWebService::start() {
  // Success means the port accepts a TCP connection, not merely that the process was launched.
  if (!m_program.start({"--root", m_root.str(), "--port", std::to_string(m_port)})) return false;
  return waitForTcpListen(m_port);
}

void StandInWebService::stop() {
  if (m_program.isRunning()) m_program.terminate();
}

std::string StandInWebService::base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

void StandInWebService::setAnswer(const std::string& action, const std::string& json) {
  const auto file = m_root / (action + ".json");
  // An empty text deletes the answer file instead of writing an empty one; a missing file is not
  // an error here.
  if (json.empty()) {
    std::filesystem::remove(file);
    return;
  }
  writeFile(file, json);
}

void StandInWebService::setStatus(const std::string& action, int httpStatus) {
  writeFile(m_root / (action + ".status"), std::to_string(httpStatus));
}

void StandInWebService::setDelayMs(const std::string& action, int ms) {
  writeFile(m_root / (action + ".delay"), std::to_string(ms));
}

void StandInWebService::clearControls(const std::string& action) {
  std::error_code ec;
  // The error_code overload keeps an absent control file from throwing, so clearing an action
  // without controls is harmless.
  std::filesystem::remove(m_root / (action + ".status"), ec);
  std::filesystem::remove(m_root / (action + ".delay"), ec);
}

std::vector<Json::Value> StandInWebService::records() const {
  std::vector<Json::Value> out;
  std::istringstream in(readFile(m_root / "requests.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    // A line that does not parse as JSON is skipped rather than failing the whole read.
    if (platform::JsonRead(line, value)) out.push_back(value);
  }
  return out;
}

std::vector<Json::Value> StandInWebService::records(const std::string& action) const {
  std::vector<Json::Value> out;
  // Each call rereads and parses the whole log, and count() does the same.
  for (auto& value : records())
    if (value["action"].asString() == action) out.push_back(value);
  return out;
}

}  // namespace quorvan::test
