#pragma once

#include <cstdint>
#include <string>

namespace quorvan::webapi {

class THttpObject;

// What the address lookup page (GetBaseUrl_Addr) answered.
struct TServerUrlLookup {
  bool answered = false;     // the request got a reply
  bool readable = false;     // the reply is a JSON object
  std::int64_t status = 0;   // its status, a text of digits read as the number
  std::string address;       // its data: the web API's address

  // Status 1 with an address: the web API lives there.
  bool Found() const { return readable && status == 1 && !address.empty(); }
};

// The query the lookup page is asked with.
inline constexpr const char* kServerUrlQuery = "?versions=2";

// Asks the lookup page where the web API lives, as the core service does: a plain GET of
// lookupUrl followed by kServerUrlQuery. Blocks for the request; any thread.
TServerUrlLookup LookupServerUrl(THttpObject& web, const std::string& lookupUrl);

}  // namespace quorvan::webapi
