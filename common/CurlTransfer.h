#pragma once

#include <curl/curl.h>

#include <atomic>
#include <initializer_list>

namespace quorvan::common {

// How long a transfer runs between two looks at its stop flags.
inline constexpr int kTransferStopLookMs = 100;

// The caller's own flags that end a transfer (a worker's or a transport's stop); null ones are
// left out.
using TCancelFlags = std::initializer_list<const std::atomic<bool>*>;

// One libcurl transfer on the calling thread, as curl_easy_perform, that ends within
// kTransferStopLookMs once the program got its stop signal or one of cancel is set: it then
// returns CURLE_ABORTED_BY_CALLBACK and TransferStopped() holds. A transfer begun after that
// ends at once, before it connects. The handle's own time-outs and callbacks work as before.
// A host name is looked up on a thread that is left behind at a stop, so a name server that
// never answers does not hold the stop (the handle gets the addresses through CURLOPT_RESOLVE,
// which it must not set itself); an unknown name gives CURLE_COULDNT_RESOLVE_HOST.
CURLcode PerformTransfer(CURL* easy, TCancelFlags cancel = {});

// Whether a transfer now would be ended by a stop: the stop signal came, or one of cancel is set.
bool TransferStopped(TCancelFlags cancel = {});

}  // namespace quorvan::common
