#pragma once

#include <curl/curl.h>

#include <atomic>
#include <initializer_list>
#include <string>

namespace quorvan::common {

// How long a transfer runs between two looks at its stop flags.
inline constexpr int kTransferStopLookMs = 100;

// The caller's own flags that end a transfer (a worker's or a transport's stop); null ones are
// left out.
using TCancelFlags = std::initializer_list<const std::atomic<bool>*>;

// A transfer's time limits in ms, each 0 for none (libcurl's own default for connecting). Both
// count the name's lookup: connectMs up to the connection, totalMs the whole transfer.
struct TTransferLimits {
  long connectMs = 0;
  long totalMs = 0;
};

// One libcurl transfer on the calling thread, as curl_easy_perform, that ends within
// kTransferStopLookMs once the program got its stop signal or one of cancel is set: it then
// returns CURLE_ABORTED_BY_CALLBACK and TransferStopped() holds. A transfer begun after that
// ends at once, before it connects. The handle's time-outs are set here from limits (the handle
// must not set them itself); its callbacks work as before.
// A host name is looked up on a thread that is left behind at a stop or when the limits run out
// during the lookup, so a name server that never answers holds neither (the handle gets the
// addresses through CURLOPT_RESOLVE, which it must not set itself). An unknown name gives
// CURLE_COULDNT_RESOLVE_HOST, a lookup past the limits CURLE_OPERATION_TIMEDOUT.
CURLcode PerformTransfer(CURL* easy, const TTransferLimits& limits, TCancelFlags cancel = {});

// Why the calling thread's last PerformTransfer ended with code, in words: the name lookup that
// timed out ("name lookup of HOST timed out after 5 s"), else libcurl's text for code.
std::string TransferErrorText(CURLcode code);

// Whether a transfer now would be ended by a stop: the stop signal came, or one of cancel is set.
bool TransferStopped(TCancelFlags cancel = {});

}  // namespace quorvan::common
