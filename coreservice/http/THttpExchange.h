#pragma once

#include "coreservice/http/THttpCommand.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpResponse.h"

#include <string>
#include <vector>

namespace quorvan::core {

// A request's path items and its row of the command table, found once per request.
struct THttpRoute {
  std::vector<std::string> items;
  bool split = false;    // items were split (itemsOk says whether they decoded)
  bool itemsOk = false;
  std::string word;      // item 2, lower case; empty when there is none
  bool looked = false;   // the table was asked (found says whether the word is a row)
  bool found = false;
  THttpCommandTable::Row row;
};

// One request from its head to its answer, as the engine hands it to the server: the command
// the handlers see, its route and the answer. Owned by its connection; used by one thread at
// a time (the event thread, or the request thread it was handed to).
struct THttpExchange {
  THttpCommand cmd;
  THttpRoute route;
  THttpResponse response;
  bool overCap = false;      // a body over the cap: not kept
  bool bodyDropped = false;  // a body refused for want of room, or broken: not kept (logged where it was)
};

}  // namespace quorvan::core
