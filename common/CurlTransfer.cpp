#include "common/CurlTransfer.h"

#include "common/HostLookup.h"
#include "platform/DaemonSignals.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quorvan::common {

namespace {

// What the calling thread's last transfer said of a lookup that ran out of time; empty otherwise.
thread_local std::string t_lookupTimedOut;

// "5 s" for whole seconds, else "1500 ms".
std::string duration(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The smaller of two limits, 0 standing for none.
long tighter(long a, long b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); }

// What is left of a limit once spentMs went by (at least 1 ms, since 0 would mean none).
long leftOf(long limitMs, long spentMs) { return limitMs <= 0 ? 0 : std::max(1L, limitMs - spentMs); }

// The host and port of the handle's address when the host is a name (not an address); false
// when there is nothing to look up or the address cannot be read.
bool nameToLookUp(CURL* easy, std::string& host, std::string& port) {
  // The address as set on the handle: libcurl gives it back as the effective one until the
  // transfer runs.
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url || !*url) return false;
  CURLU* parts = curl_url();
  if (!parts) return false;
  char* h = nullptr;
  char* p = nullptr;
  const bool read = curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
                    curl_url_get(parts, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
                    curl_url_get(parts, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (read) {
    host = h;
    port = p;
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(parts);
  return read && !host.empty() && host.front() != '[' && !IsAddressText(host);
}

// The transfer itself, once the name is known.
CURLcode performLooked(CURL* easy, TCancelFlags cancel) {
  // curl_easy_perform looks at its progress callback only about once a second while it waits;
  // a multi handle of our own is polled in short steps, so a stop is seen within one.
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      result = CURLE_GOT_NOTHING;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    if (TransferStopped(cancel)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kTransferStopLookMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

bool TransferStopped(TCancelFlags cancel) {
  if (platform::DaemonSignals::Received()) return true;
  for (const std::atomic<bool>* flag : cancel)
    if (flag && flag->load()) return true;
  return false;
}

CURLcode PerformTransfer(CURL* easy, const TTransferLimits& limits, TCancelFlags cancel) {
  t_lookupTimedOut.clear();
  if (TransferStopped(cancel)) return CURLE_ABORTED_BY_CALLBACK;
  const auto begun = std::chrono::steady_clock::now();
  // Both limits count the lookup (as they would libcurl's own), so it has the tighter of them.
  const long lookupLimitMs = tighter(limits.connectMs, limits.totalMs);
  // The name is looked up here and handed to libcurl as the address to use: the Host header and
  // the name TLS checks stay the URL's.
  std::string host;
  std::string port;
  curl_slist* resolve = nullptr;
  if (nameToLookUp(easy, host, port)) {
    std::vector<std::string> found;
    const auto deadline = lookupLimitMs > 0 ? begun + std::chrono::milliseconds(lookupLimitMs)
                                            : std::chrono::steady_clock::time_point::max();
    switch (LookUpHost(host, AF_UNSPEC, found, [cancel] { return TransferStopped(cancel); }, deadline)) {
      case LookupEnd::Stopped:
        return CURLE_ABORTED_BY_CALLBACK;
      case LookupEnd::Unknown:
        return CURLE_COULDNT_RESOLVE_HOST;
      case LookupEnd::TimedOut:
        t_lookupTimedOut = "name lookup of " + host + " timed out after " + duration(lookupLimitMs);
        return CURLE_OPERATION_TIMEDOUT;
      case LookupEnd::Found: {
        // "a,b,[v6]" as CURLOPT_RESOLVE takes them.
        std::string addresses;
        for (const std::string& one : found)
          addresses += (addresses.empty() ? "" : ",") + (one.find(':') != std::string::npos ? "[" + one + "]" : one);
        resolve = curl_slist_append(nullptr, (host + ":" + port + ":" + addresses).c_str());
        if (!resolve) return CURLE_OUT_OF_MEMORY;
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
        break;
      }
      case LookupEnd::NotRun:
        break;  // libcurl looks it up itself
    }
  }
  // What the lookup took is gone from the limits libcurl is given.
  const long spentMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, leftOf(limits.connectMs, spentMs));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, leftOf(limits.totalMs, spentMs));
  const CURLcode result = performLooked(easy, cancel);
  if (resolve) {
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(resolve);
  }
  return result;
}

std::string TransferErrorText(CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT && !t_lookupTimedOut.empty()) return t_lookupTimedOut;
  return curl_easy_strerror(code);
}

}  // namespace quorvan::common
