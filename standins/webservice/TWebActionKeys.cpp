/*
 * Sorts web actions by how their parameters travel and splits a Get action's parameter text into
 * named pairs. FormOf checks the keyed Get table first, then the no-parameter list, then the post
 * list, then the one timed action. KeysOf and Split use only the keyed table. In that table, the
 * order of an action's keys is the order in which its names must appear in the text.
 */
#include "standins/webservice/TWebActionKeys.h"

#include <map>

namespace quorvan::standin {

namespace {

using Keys = std::vector<std::string>;

// std::less<> lets find take a string_view directly, without building a std::string. Several
// actions share the two common key lists.
const std::map<std::string, Keys, std::less<>>& getActions() {
  static const Keys cafe = {"netbar_id", "db_name"};
  static const Keys cafeOnline = {"netbar_id", "db_name", "update_online"};
  static const std::map<std::string, Keys, std::less<>> actions = {
      {"getConfig", cafeOnline},
      {"getConfigTime", cafeOnline},
      {"consoleLogin",
       {"username", "password", "netbar_id", "market_ip", "type", "bill_code", "bill_user", "bill_nextRelief",
        "goods_list", "bill_memo", "bill_money", "bill_balanceMoney", "bill_turnMoney", "bill_remainingMoney",
        "bill_realityMoney", "bill_errorMoney", "bill_begindate", "other_money", "sw_money", "card_money",
        "callinfo"}},
      {"netbarLogin", {"username", "password", "version"}},
      {"getRandomMusic", cafe},
      {"getTaskList", cafe},
      {"getGoodsList", cafe},
      {"getMovieList", cafe},
      {"activityConfig", cafe},
      {"buildLoginKey", {"pre_username", "username", "password", "to_type"}},
  };
  return actions;
}

const std::vector<std::string_view>& noParamActions() {
  static const std::vector<std::string_view> names = {
      "getComputerList", "getHardWareList", "getTemperatureList", "getMessageList", "getSysUrl",
      "getNotice",       "getTsNotice",     "getVipMessage",      "getWinCountInfo", "getServerTime",
      "getLetterList",   "announceQuizzes", "getImageList",       "getLwVoiceList"};
  return names;
}

const std::vector<std::string_view>& postActions() {
  static const std::vector<std::string_view> names = {
      "addNetData",      "addOnLine",        "updateComputerList", "addExpLog",   "updateExpLog",
      "addHardWareData", "addTemperature",   "updateTaskStatus",   "seckillRecord", "autoSeckill",
      "addGoodsDng",     "addTopUpLuck",     "addLineTimeLuck",    "addGameLineTime"};
  return names;
}

bool contains(const std::vector<std::string_view>& list, std::string_view name) {
  for (const auto& item : list)
    if (item == name) return true;
  return false;
}

}  // namespace

TWebActionKeys::Form TWebActionKeys::FormOf(std::string_view action) {
  if (getActions().find(action) != getActions().end()) return Form::Get;
  if (contains(noParamActions(), action)) return Form::GetNoParams;
  if (contains(postActions(), action)) return Form::Post;
  if (action == "sendSms") return Form::TimedGet;
  return Form::Unknown;
}

// An action without a key list gets a static empty list, so the returned reference stays valid.
// Split then rejects any non-empty text for that action.
const std::vector<std::string>& TWebActionKeys::KeysOf(std::string_view action) {
  static const Keys none;
  const auto it = getActions().find(action);
  return it == getActions().end() ? none : it->second;
}

bool TWebActionKeys::Split(std::string_view action, std::string_view text,
                           std::vector<std::pair<std::string, std::string>>& params) {
  params.clear();
  // Empty text is a valid request with no parameters.
  if (text.empty()) return true;
  const Keys& keys = KeysOf(action);
  std::size_t pos = 0;
  std::size_t nextKey = 0;
  while (pos < text.size()) {
    // The name at pos: the first of the remaining names that stands there.
    std::size_t keyIndex = keys.size();
    // Only names after the last match are tried, so a name can neither repeat nor come earlier,
    // but optional names may be skipped. Example: with the keys username, password and version,
    // the text username=a,version=3 gives two pairs.
    for (std::size_t k = nextKey; k < keys.size(); ++k) {
      // substr stops at the end of the text, so a shorter remainder simply fails the comparison.
      if (text.substr(pos, keys[k].size() + 1) == keys[k] + "=") {
        keyIndex = k;
        break;
      }
    }
    if (keyIndex == keys.size()) {
      params.clear();
      return false;
    }
    const std::size_t valueStart = pos + keys[keyIndex].size() + 1;
    // The value runs to the next ",name=" of a later name.
    std::size_t valueEnd = text.size();
    // Example with the keys username, password and version: in username=a,b,password=x=y the
    // username value stops at ",password=" and comes out as a,b. The password value x=y then runs
    // to the end. A value that itself holds ",password=" would be cut at that point.
    for (std::size_t k = keyIndex + 1; k < keys.size(); ++k) {
      const std::size_t found = text.find("," + keys[k] + "=", valueStart);
      if (found != std::string_view::npos && found < valueEnd) valueEnd = found;
    }
    params.emplace_back(keys[keyIndex], std::string(text.substr(valueStart, valueEnd - valueStart)));
    nextKey = keyIndex + 1;
    // Steps over the comma that introduced the next name.
    pos = valueEnd == text.size() ? valueEnd : valueEnd + 1;
  }
  return true;
}

}  // namespace quorvan::standin
