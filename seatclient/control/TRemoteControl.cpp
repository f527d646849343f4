/*
 * Turns a control text for a seat into a command and carries out restart or power off by running a
 * launcher program several times. Parse checks the JSON shape and the seat name, then maps the
 * status to a command. LauncherArguments maps that command to the launcher's argument. Power
 * spawns the launcher kPowerRuns times and calls a hook between runs. Lock has no launcher
 * arguments, so Power runs nothing for it.
 */
#include "seatclient/control/TRemoteControl.h"

#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "platform/Processes.h"

#include <QString>

namespace quorvan::seat {

namespace {

// Upper-cases through QString, so the seat name comparison ignores case for non-ASCII letters too.
std::string upper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

}  // namespace

TRemoteControl::TCommand TRemoteControl::Parse(const std::string& jsonText, const std::string& pcName,
                                               std::string& why) {
  Json::Value json;
  if (!platform::JsonRead(jsonText, json, &why) || !json.isObject()) {
    // A text that reads as JSON but is no object may leave why empty, so it gets its own reason
    // here.
    if (why.empty()) why = "not a JSON object";
    return TCommand::None;
  }
  const Json::Value& name = platform::JsonMember(json, "pcname");
  const Json::Value& status = platform::JsonMember(json, "status");
  if (!name.isString()) {
    why = "no text pcname";
    return TCommand::None;
  }
  if (!status.isIntegral()) {
    why = "no integer status";
    return TCommand::None;
  }
  // Names match regardless of case, so "seat01" is accepted on a seat whose pcName is "SEAT01".
  if (upper(name.asString()) != upper(pcName)) {
    why = "for another seat";
    return TCommand::None;
  }
  switch (status.asLargestInt()) {
    case 1: return TCommand::Restart;
    case 2: return TCommand::PowerOff;
    case 3: return TCommand::Lock;
    default:
      why = "unknown status";
      return TCommand::None;
  }
}

std::vector<std::string> TRemoteControl::LauncherArguments(TCommand command) {
  switch (command) {
    case TCommand::Restart: return {"reboot"};
    case TCommand::PowerOff: return {"poweroff"};
    default: return {};
  }
}

int TRemoteControl::Power(TCommand command, const std::function<void()>& betweenRuns, std::string& why) const {
  const std::vector<std::string> args = LauncherArguments(command);
  // None and Lock start nothing: the result is 0 and why is left as it was.
  if (args.empty()) return 0;
  int started = 0;
  for (int run = 0; run < kPowerRuns; ++run) {
    std::string error;
    if (platform::SpawnDetached(m_launcher, args, {}, &error) > 0) {
      ++started;
    } else {
      // why keeps the text of the last failed run; a later successful run does not clear it.
      why = error;
    }
    // The hook runs only between runs: with kPowerRuns at 5 it runs 4 times, never after the last
    // run.
    if (run + 1 < kPowerRuns && betweenRuns) betweenRuns();
  }
  return started;
}

}  // namespace quorvan::seat
