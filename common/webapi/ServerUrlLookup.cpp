/*
 * Fetches the lookup page with kServerUrlQuery appended, then fills the result in stages: answered
 * first, then readable and status, and the address only when the reply is readable.
 */
#include "common/webapi/ServerUrlLookup.h"

#include "common/webapi/THttpObject.h"
#include "common/webapi/TWebReply.h"

namespace quorvan::webapi {

TServerUrlLookup LookupServerUrl(THttpObject& web, const std::string& lookupUrl) {
  TServerUrlLookup result;
  std::string body;
  result.answered = web.GetServerUrl(false, lookupUrl + kServerUrlQuery, body);
  if (!result.answered) return result;
  const TWebReply reply = TWebReply::Read(body);
  result.readable = reply.readable;
  result.status = reply.status;
  if (reply.readable) result.address = TWebReply::TextOf(reply.data);
  return result;
}

}  // namespace quorvan::webapi
