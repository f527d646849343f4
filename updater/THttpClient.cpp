#include "updater/THttpClient.h"

#include "common/CurlTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace quorvan::updater {

namespace {

struct TransferContext {
  std::FILE* file = nullptr;
  THttpClient* client = nullptr;
  std::atomic<bool>* cancel = nullptr;
  std::function<void(std::int64_t, std::int64_t)> progress;
  std::int64_t maxBytes = 0;  // 0: no limit
  std::int64_t written = 0;
  bool tooLarge = false;
  // The read limit counts from the last byte that arrived (or from the start).
  std::chrono::milliseconds readLimit{0};
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  curl_off_t received = 0;
  bool stalled = false;
};

// "10 s" for whole seconds, else "1500 ms".
std::string duration(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

size_t writeToFile(char* data, size_t size, size_t count, void* context) {
  auto* c = static_cast<TransferContext*>(context);
  const auto bytes = static_cast<std::int64_t>(size * count);
  // A body without a length (or with a false one) is stopped at the limit, not after it.
  if (c->maxBytes > 0 && c->written + bytes > c->maxBytes) {
    c->tooLarge = true;
    return 0;
  }
  c->written += bytes;
  return std::fwrite(data, size, count, c->file) * size;
}

// libcurl calls this at least about once a second, also while nothing arrives. Its own
// low-speed rule would average over a window, so a server that stalls after sending would be
// given up on only several seconds past the read limit.
int onProgress(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* c = static_cast<TransferContext*>(context);
  if (c->cancel->load()) return 1;
  const auto at = std::chrono::steady_clock::now();
  if (now != c->received) {
    c->received = now;
    c->lastByte = at;
  } else if (at - c->lastByte >= c->readLimit) {
    c->stalled = true;
    return 1;
  }
  c->progress(total, now);
  return 0;
}

}  // namespace

THttpClient::THttpClient(QObject* parent) : QObject(parent) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  m_watch.setInterval(1000);
  connect(&m_watch, &QTimer::timeout, this, &THttpClient::doWatchTimer);
}

THttpClient::~THttpClient() {
  if (m_busy) Stop();
}

long THttpClient::ClampBuffer(long bufferSize) {
  if (bufferSize < kMinBuffer) return kMinBuffer;
  if (bufferSize > kMaxBuffer) return kMaxBuffer;
  return bufferSize;
}

bool THttpClient::Download(const std::string& url, const std::string& fileName, long bufferSize) {
  if (m_busy) return false;
  m_bufferSize = ClampBuffer(bufferSize);
  m_state = 1;
  m_cancel = false;
  m_begun = false;
  m_busy = true;
  m_watch.start();
  m_thread = std::thread([this, url, fileName] { transfer(url, fileName); });
  return true;
}

void THttpClient::Stop() {
  m_watch.stop();
  m_cancel = true;
  if (m_thread.joinable()) m_thread.join();
  m_busy = false;
}

void THttpClient::doWatchTimer() {
  m_watch.stop();
  const int state = m_state.load();
  if (state == 1) {
    m_watch.start();
    return;
  }
  Stop();
  if (OnFinish) {
    try {
      OnFinish(state == kResultComplete ? kResultComplete : kResultFailed);
    } catch (...) {
    }
  }
}

void THttpClient::reportProgress(std::int64_t total, std::int64_t now) {
  if (!OnProgressBegin && !OnProgress) return;
  // Coalesced: a report is posted only when the owner has taken the previous one.
  if (m_progressQueued.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this, total, now] {
    m_progressQueued = false;
    if (!m_begun && total > 0) {
      m_begun = true;
      if (OnProgressBegin) OnProgressBegin(total == 0 ? 1 : total);
    }
    if (OnProgress) OnProgress(now);
  }, Qt::QueuedConnection);
}

void THttpClient::transfer(std::string url, std::string fileName) {
  TransferContext context;
  context.client = this;
  context.cancel = &m_cancel;
  context.progress = [this](std::int64_t total, std::int64_t now) { reportProgress(total, now); };
  context.maxBytes = m_maxBytes;
  context.readLimit = std::chrono::milliseconds(std::max(1L, m_readTimeoutMs));
  m_lastError.clear();
  context.file = std::fopen(fileName.c_str(), "wb");
  if (context.file == nullptr) {
    m_lastError = "cannot create " + fileName;
    m_state = kResultFailed;
    return;
  }
  // The file's own buffer matches the receive buffer, so each block is one write.
  std::setvbuf(context.file, nullptr, _IOFBF, static_cast<size_t>(m_bufferSize));
  CURL* curl = curl_easy_init();
  CURLcode code = CURLE_FAILED_INIT;
  bool overall = false;  // the transfer ran to the overall limit
  if (curl != nullptr) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, m_bufferSize);
    // A declared length above the limit is refused before any byte is written.
    if (m_maxBytes > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    // The read limit is watched in onProgress; the overall limit is only a safety net. The name's
    // lookup counts within both, and a stop does not wait for it.
    code = common::PerformTransfer(curl, {.connectMs = m_readTimeoutMs, .totalMs = m_overallMs}, {&m_cancel});
    // With the read limit watched above, a time-out once connected is the overall limit's.
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    overall = code == CURLE_OPERATION_TIMEDOUT && m_overallMs > 0 && connectedAfter > 0;
    curl_easy_cleanup(curl);
  }
  const bool closed = std::fclose(context.file) == 0;
  if (context.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    m_lastError = "larger than the limit of " + std::to_string(m_maxBytes) + " bytes";
  } else if (context.stalled) {
    m_lastError = "no data for " + duration(m_readTimeoutMs) + " (read limit)";
  } else if (overall) {
    m_lastError = "not complete within the overall limit of " + duration(m_overallMs);
  } else if (code != CURLE_OK) {
    m_lastError = common::TransferErrorText(code);
  } else if (!closed) {
    m_lastError = "cannot write " + fileName;
  }
  m_state = (code == CURLE_OK && closed) ? kResultComplete : kResultFailed;
}

}  // namespace quorvan::updater
