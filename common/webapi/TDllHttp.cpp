/*
 * A process-wide libcurl client for the web API. Each request builds a URL or a form body,
 * optionally wrapping the parameter text with common::EncodeParams under the phrase and
 * percent-encoding it. Every request then runs through perform, which shares cookies, DNS and
 * connections between handles, caps the reply size, and ends on a stalled read or a stop. Settings
 * sit behind m_lock and are copied out per request. The last error and the cancel flag are per
 * thread, so each worker reads its own outcome.
 */
#include "common/webapi/TDllHttp.h"

#include "common/Base64.h"
#include "common/CipherEnvelope.h"
#include "common/CurlTransfer.h"
#include "common/UPublic.h"
#include "common/XXTEA.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>

namespace quorvan::webapi {

namespace {

// Per thread, so a request on one worker never overwrites another's error; LastError reads the
// calling thread's value.
thread_local std::string t_lastError;
thread_local bool t_notSent = false;  // the last request failed before it was sent: the stop had come
// Each thread registers its own flag through SetThreadCancelFlag; a thread that never does passes
// null.
thread_local const std::atomic<bool>* t_cancel = nullptr;

// The read limit: a request ends when no byte has moved either way for readLimit, however
// long the whole transfer takes (libcurl calls this at least about once a second, also while it
// waits).
struct Progress {
  std::chrono::milliseconds readLimit{0};
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Tracks the sum of bytes moved down and up. Any change restarts the clock; an unchanged sum for
// readLimit aborts. Example: with readLimit 5000 ms and the sum stuck at 1200 from t=3 s, the
// first call at t≥8 s sets stalled.
int progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* p = static_cast<Progress*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (downloaded + uploaded != p->moved) {
    p->moved = downloaded + uploaded;
    p->lastMove = now;
  } else if (now - p->lastMove >= p->readLimit) {
    p->stalled = true;
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; perform tells this
    // apart from a stop by the stalled flag.
    return 1;
  }
  return 0;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// curl_global_init runs once per process, because a function-local static is initialised once,
// even across threads.
void ensureCurl() { static CurlGlobal global; }

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool tooLong = false;
};

// Refuses the whole chunk that would pass the limit rather than keeping part of it. With limit
// 1000 and 900 bytes held, a 200-byte chunk sets tooLong, and libcurl ends with a write error.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->limit) {
    sink->tooLong = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, bytes);
  return bytes;
}

}  // namespace

// One mutex per kind of data libcurl shares between handles.
struct TDllHttp::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // guard libcurl's shared cookie, DNS and connection data
};

TDllHttp::TDllHttp() : m_phrase(common::kDefaultEnvelopePhrase), m_share(new Share) {
  ensureCurl();
  m_share->handle = curl_share_init();
  // If curl_share_init fails, handles run unshared; perform checks m_share->handle before
  // attaching it.
  if (!m_share->handle) return;
  curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // Idle connections are kept for the next request, so a poll every few seconds does not open
  // a new connection each time.
  curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // The lock callbacks get the Share back through this pointer and lock the mutex for that kind of
  // data.
  curl_share_setopt(m_share->handle, CURLSHOPT_USERDATA, m_share);
  curl_share_setopt(m_share->handle, CURLSHOPT_LOCKFUNC,
                    +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                      static_cast<Share*>(user)->locks[data].lock();
                    });
  curl_share_setopt(m_share->handle, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  });
}

// Easy handles are cleaned up within perform, so only the share handle is left here.
TDllHttp::~TDllHttp() {
  if (m_share->handle) curl_share_cleanup(m_share->handle);
  delete m_share;
}

// One instance per process, built on the first call and destroyed at exit.
TDllHttp& TDllHttp::Process() {
  static TDllHttp instance;
  return instance;
}

void TDllHttp::SetBaseUrl(std::string url) {
  std::lock_guard lock(m_lock);
  m_baseUrl = std::move(url);
}

std::string TDllHttp::GetBaseUrl() const {
  std::lock_guard lock(m_lock);
  return m_baseUrl;
}

void TDllHttp::SetEnvelopePhrase(std::string phrase) {
  std::lock_guard lock(m_lock);
  m_phrase = std::move(phrase);
}

void TDllHttp::SetMaxReplyBytes(std::size_t bytes) {
  std::lock_guard lock(m_lock);
  m_maxReply = bytes;
}

// Joins the pairs as name=value, separated by commas, in the params' order. Example: a=1 and b=2
// give "a=1,b=2"; no pairs give an empty text.
std::string TDllHttp::ParamText(const TParams& params) {
  std::string text;
  for (const auto& [name, value] : params) {
    if (!text.empty()) text += ',';
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

std::string TDllHttp::WireEncode(std::string_view text) { return common::PercentEncode(text, common::BlankAs::Plus); }

std::string TDllHttp::LastError() { return t_lastError; }
// A stop is recognised by the error text itself.
bool TDllHttp::LastCutByStop() { return t_lastError == kStoppedError; }
// True only when the stop was seen before a handle was made, so nothing went out.
bool TDllHttp::LastNotSent() { return t_notSent && LastCutByStop(); }

void TDllHttp::SetReadTimeoutMs(int ms) {
  std::lock_guard lock(m_lock);
  m_readTimeoutMs = ms;
}

int TDllHttp::readTimeoutMs() const {
  std::lock_guard lock(m_lock);
  return m_readTimeoutMs;
}

void TDllHttp::SetThreadCancelFlag(const std::atomic<bool>* flag) { t_cancel = flag; }

// Only sets the flag; perform hands it, with the thread's flag, to TransferStopped and
// PerformTransfer.
void TDllHttp::Stop() { m_stopping = true; }

// The phrase is copied under the lock and used outside it, so encoding does not hold m_lock.
std::string TDllHttp::envelope(std::string_view text) const {
  std::string phrase;
  {
    std::lock_guard lock(m_lock);
    phrase = m_phrase;
  }
  return WireEncode(common::EncodeParams(text, phrase));
}

// Reverses base64, then XXTEA with the phrase, then base64 again. Any exception yields an empty
// string, so an empty result also stands for an unreadable reply.
std::string TDllHttp::DecodeReply(std::string_view reply) const {
  std::string phrase;
  {
    std::lock_guard lock(m_lock);
    phrase = m_phrase;
  }
  try {
    return common::Base64Decode(common::XXTEADecryptString(common::Base64Decode(reply), phrase));
  } catch (...) {
    return std::string();
  }
}

bool TDllHttp::GetWithParams(std::string_view action, const TParams& params, std::string& reply) {
  try {
    const std::string text = ParamText(params);
    // "v=" follows action directly; with no params it stays in the URL with an empty value.
    const std::string url = GetBaseUrl() + std::string(action) + "v=" + (text.empty() ? std::string() : envelope(text));
    return perform(url, nullptr, readTimeoutMs(), reply);
  } catch (const std::exception& e) {
    t_lastError = e.what();
    return false;
  }
}

// The enveloped data goes in a form body as "v=..."; the URL carries only the base and the action.
bool TDllHttp::PostWithParams(std::string_view action, std::string_view data, std::string& reply) {
  try {
    const std::string body = "v=" + (data.empty() ? std::string() : envelope(data));
    return perform(GetBaseUrl() + std::string(action), &body, readTimeoutMs(), reply);
  } catch (const std::exception& e) {
    t_lastError = e.what();
    return false;
  }
}

// Unlike GetWithParams, "v=" is added only for non-empty data. The read limit is the larger of
// timeoutMs and the configured one: 2000 against 10000 gives 10000.
bool TDllHttp::GetWithTimeout(std::string_view action, std::string_view data, std::string& reply, int timeoutMs) {
  try {
    std::string url = GetBaseUrl() + std::string(action);
    if (!data.empty()) url += "v=" + envelope(data);
    return perform(url, nullptr, std::max(timeoutMs, readTimeoutMs()), reply);
  } catch (const std::exception& e) {
    t_lastError = e.what();
    return false;
  }
}

// A full URL, not joined to the base; a readLimitMs of zero or less falls back to the configured
// read limit.
bool TDllHttp::GetUrl(const std::string& url, std::string& reply, int readLimitMs) {
  try {
    return perform(url, nullptr, readLimitMs > 0 ? readLimitMs : readTimeoutMs(), reply);
  } catch (const std::exception& e) {
    t_lastError = e.what();
    return false;
  }
}

bool TDllHttp::perform(const std::string& url, const std::string* postBody, int timeoutMs, std::string& reply) {
  // Checked before any handle exists, so a stopped transport sends nothing and LastNotSent can
  // tell.
  t_notSent = common::TransferStopped({t_cancel, &m_stopping});
  if (t_notSent) {
    t_lastError = kStoppedError;
    return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    t_lastError = "no HTTP client";
    return false;
  }
  Sink sink;
  {
    std::lock_guard lock(m_lock);
    // Read once per request, so a SetMaxReplyBytes during a transfer applies from the next one.
    sink.limit = m_maxReply;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (m_share->handle) curl_easy_setopt(curl, CURLOPT_SHARE, m_share->handle);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // A read limit, not a limit on the whole transfer: a large reply over a slow line arrives as
  // long as bytes keep coming; the reply cap bounds what a trickling peer can make us hold.
  Progress watch;
  watch.readLimit = std::chrono::milliseconds(timeoutMs);
  // No signals, so libcurl's timeouts do not rely on SIGALRM and requests can run from worker
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Without this, the transfer-info callback is never called and no stall would be seen.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_slist* headers = nullptr;
  if (postBody) {
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so the body must outlive the transfer, which the caller's
    // local string does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  // The thread's cancel flag (a worker being stopped) and this transport's stop end it early.
  const CURLcode code = common::PerformTransfer(curl, {.connectMs = kConnectTimeoutMs}, {t_cancel, &m_stopping});
  long status = 0;
  // status stays 0 when no reply came; it is checked only after the transport errors.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (headers) curl_slist_free_all(headers);

  // An abort counts as a stop only if a stop flag is now set. A stall also aborts by callback and
  // falls through to the stalled check below.
  if (code == CURLE_ABORTED_BY_CALLBACK && common::TransferStopped({t_cancel, &m_stopping})) {
    t_lastError = kStoppedError;
    return false;
  }
  // Checked before the curl code, since refusing a chunk makes libcurl report a write error.
  if (sink.tooLong) {
    t_lastError = "reply longer than " + std::to_string(sink.limit) + " bytes";
    return false;
  }
  if (watch.stalled) {
    t_lastError = "no data for " + std::to_string(timeoutMs) + " ms";
    return false;
  }
  if (code != CURLE_OK) {
    t_lastError = common::TransferErrorText(code);
    return false;
  }
  // Only 2xx passes; after redirects, the code read is the last response's.
  if (status < 200 || status >= 300) {
    t_lastError = "HTTP status " + std::to_string(status);
    return false;
  }
  t_lastError.clear();
  // reply is written only on success; on failure it keeps whatever it held.
  reply = std::move(sink.body);
  return true;
}

}  // namespace quorvan::webapi
