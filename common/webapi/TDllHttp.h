#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::webapi {

// A web action's parameters, in request order: name and value (UTF-8).
using TParams = std::vector<std::pair<std::string, std::string>>;

// The transport of the web API: turns an action and its parameters into one HTTP request that
// carries the cipher envelope, keeps the web service's cookies for the whole run and returns the
// reply body. Each request runs on the calling thread with its own libcurl handle; all handles
// share one cookie store, so the session of the cafe log-in reaches every later request, and one
// cache of idle connections.
//
// Threads: any thread may call any method at once. The base address is read and written under
// its own lock; the cookie store is shared through libcurl's share interface with its own locks.
// The service makes one instance for the run (Process()); tests may make their own.
class TDllHttp {
 public:
  // Read limit: a request fails when no data has moved for this long (not a limit on the whole
  // transfer).
  static constexpr int kReadTimeoutMs = 10000;
  static constexpr int kConnectTimeoutMs = 10000;
  // A reply longer than this is a failure: nothing the web service sends comes near it.
  static constexpr std::size_t kDefaultMaxReplyBytes = 4u * 1024u * 1024u;

  TDllHttp();
  ~TDllHttp();
  TDllHttp(const TDllHttp&) = delete;
  TDllHttp& operator=(const TDllHttp&) = delete;

  // The process's one transport, made on first use and freed at exit.
  static TDllHttp& Process();

  void SetBaseUrl(std::string url);
  std::string GetBaseUrl() const;
  // The envelope's phrase (a setting; never logged). Default: the built-in phrase.
  void SetEnvelopePhrase(std::string phrase);
  void SetMaxReplyBytes(std::size_t bytes);
  // The read limit of this transport's requests (default kReadTimeoutMs); a request's own
  // longer limit still holds.
  void SetReadTimeoutMs(int ms);

  // GET base + action + "v=" + the wire-encoded envelope of the parameter text.
  bool GetWithParams(std::string_view action, const TParams& params, std::string& reply);
  // POST to base + action with the one form field "v" holding the envelope of data.
  bool PostWithParams(std::string_view action, std::string_view data, std::string& reply);
  // GET with a read timeout of timeoutMs, at least kReadTimeoutMs; data empty: base + action alone.
  bool GetWithTimeout(std::string_view action, std::string_view data, std::string& reply, int timeoutMs);
  // Plain GET of a complete address with the given read limit (0: this transport's).
  bool GetUrl(const std::string& url, std::string& reply, int readLimitMs = 0);

  // Base64, XXTEA with the phrase, Base64 again; an empty text when it cannot be opened.
  std::string DecodeReply(std::string_view reply) const;

  // The parameter text: name=value joined by ",", nothing escaped.
  static std::string ParamText(const TParams& params);
  // Every byte but ASCII letters and digits as %XX (upper case), a blank as "+".
  static std::string WireEncode(std::string_view text);
  // What went wrong in the last failed request of the calling thread (for the caller's log line).
  static std::string LastError();
  // Whether the calling thread's last request was cut short by the stop (not a failure: a
  // caller logs it as abandoned and promises no retry).
  static bool LastCutByStop();
  // Whether it was not even sent: the stop had come before it (nothing was abandoned).
  static bool LastNotSent();
  // A flag that ends the calling thread's requests early once set (a worker being stopped);
  // nullptr: none. The flag must outlive the thread's requests.
  static void SetThreadCancelFlag(const std::atomic<bool>* flag);
  // The program is stopping: every request of this transport under way ends at once (within
  // common::kTransferStopLookMs), on whatever thread it runs, and every later one fails at once.
  // LastError() then says "cut short: stopping". The program's stop signal does the same.
  void Stop();
  static constexpr const char* kStoppedError = "cut short: stopping";

 private:
  std::string envelope(std::string_view text) const;
  bool perform(const std::string& url, const std::string* postBody, int timeoutMs, std::string& reply);

  int readTimeoutMs() const;

  mutable std::mutex m_lock;  // guards m_baseUrl, m_phrase, m_maxReply, m_readTimeoutMs; setters write, every request reads
  std::string m_baseUrl;
  std::string m_phrase;
  std::size_t m_maxReply = kDefaultMaxReplyBytes;
  int m_readTimeoutMs = kReadTimeoutMs;
  std::atomic<bool> m_stopping{false};  // set once by Stop(); every request's progress reads it

  struct Share;
  Share* m_share;  // libcurl share handle with the cookie store and its locks
};

}  // namespace quorvan::webapi
