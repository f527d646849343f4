#include "common/CurlTransfer.h"

#include "platform/DaemonSignals.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace quorvan::common {

namespace {

// One name lookup on a thread nobody waits for. libcurl's own resolver thread is joined when the
// transfer is taken down, and a lookup at a name server that never answers then holds the stop
// for glibc's whole retry time (10 s and more); this thread is left to finish on its own, and a
// stop only stops waiting for it.
struct Lookup {
  std::mutex lock;  // guards done and addresses; the lookup thread writes them once, the transfer's thread reads
  std::condition_variable finished;
  bool done = false;
  std::string addresses;  // "a,b,[v6]" as CURLOPT_RESOLVE takes them; empty: the name is unknown
};

std::string addressesOf(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::string out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                      : ai->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                                                  : nullptr;
    if (!raw || !::inet_ntop(ai->ai_family, raw, text, sizeof text)) continue;
    const std::string one = ai->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
    if (("," + out + ",").find("," + one + ",") != std::string::npos) continue;
    if (!out.empty()) out += ',';
    out += one;
  }
  ::freeaddrinfo(found);
  return out;
}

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
  if (!read || host.empty() || host.front() == '[') return false;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) != 1;
}

enum class LookupEnd { Found, Unknown, Stopped, NotRun };

// Looks host up on a thread of its own and waits for it in kTransferStopLookMs steps.
LookupEnd lookUp(const std::string& host, std::string& addresses, TCancelFlags cancel) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host] {
      std::string found = addressesOf(host);
      std::lock_guard<std::mutex> guard(lookup->lock);
      lookup->addresses = std::move(found);
      lookup->done = true;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return LookupEnd::NotRun;
  }
  std::unique_lock<std::mutex> guard(lookup->lock);
  while (!lookup->done) {
    if (TransferStopped(cancel)) return LookupEnd::Stopped;
    lookup->finished.wait_for(guard, std::chrono::milliseconds(kTransferStopLookMs));
  }
  addresses = lookup->addresses;
  return addresses.empty() ? LookupEnd::Unknown : LookupEnd::Found;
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

CURLcode PerformTransfer(CURL* easy, TCancelFlags cancel) {
  if (TransferStopped(cancel)) return CURLE_ABORTED_BY_CALLBACK;
  // The name is looked up here and handed to libcurl as the address to use: the Host header and
  // the name TLS checks stay the URL's.
  std::string host;
  std::string port;
  curl_slist* resolve = nullptr;
  if (nameToLookUp(easy, host, port)) {
    std::string addresses;
    switch (lookUp(host, addresses, cancel)) {
      case LookupEnd::Stopped:
        return CURLE_ABORTED_BY_CALLBACK;
      case LookupEnd::Unknown:
        return CURLE_COULDNT_RESOLVE_HOST;
      case LookupEnd::Found:
        resolve = curl_slist_append(nullptr, (host + ":" + port + ":" + addresses).c_str());
        if (!resolve) return CURLE_OUT_OF_MEMORY;
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
        break;
      case LookupEnd::NotRun:
        break;  // libcurl looks it up itself
    }
  }
  const CURLcode result = performLooked(easy, cancel);
  if (resolve) {
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(resolve);
  }
  return result;
}

}  // namespace quorvan::common
