#include "common/TDownLoadObject.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <set>
#include <system_error>

#include "common/CurlTransfer.h"
#include "common/UPublic.h"
#include "platform/TextCodec.h"

namespace quorvan::common {

namespace {

constexpr const char* kSource = "TDownLoadThread.Execute";
constexpr int kIdleLookMs = 1000;
constexpr const char* kQueueFull = "download queue full, dropped: ";
constexpr const char* kGaveWay = "download queue full, set aside for a server that did not answer, gave way: ";

const char* const kHex = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// The body goes to the part file as it arrives; past the bound the transfer ends.
struct FileSink {
  std::FILE* file = nullptr;
  std::int64_t limit = 0;
  std::int64_t written = 0;
  bool tooLarge = false;
  std::int64_t announced = -1;  // the GET's own Content-Length (the HEAD's may differ)
};

// libcurl gives no size for a reply it refused for its announced size, so the header is read here.
size_t noteLength(char* data, size_t size, size_t count, void* target) {
  const std::size_t bytes = size * count;
  constexpr std::string_view kName = "content-length:";
  const std::string_view line(data, bytes);
  if (line.size() > kName.size() &&
      std::equal(kName.begin(), kName.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    std::int64_t value = 0;
    std::string_view digits = line.substr(kName.size());
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    const auto end = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end.ec == std::errc() && end.ptr != digits.data()) static_cast<FileSink*>(target)->announced = value;
  }
  return bytes;
}

size_t toFile(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<FileSink*>(target);
  const std::size_t bytes = size * count;
  if (sink->written + static_cast<std::int64_t>(bytes) > sink->limit) {
    sink->tooLarge = true;
    return 0;
  }
  const std::size_t put = std::fwrite(data, 1, bytes, sink->file);
  sink->written += static_cast<std::int64_t>(put);
  return put;
}

// "Data\activeImages" and "data/activeimages" name one folder.
std::string folderKey(std::string_view subDir) {
  std::string key;
  for (const char ch : subDir) key += ch == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// The files a queue of this process is fetching: the core runs two queues over the same picture
// folders, and two transfers of one name would write one part file, each removing or renaming it
// under the other.
std::mutex g_fetchingLock;
std::set<std::string> g_fetching;

class FetchClaim {
 public:
  explicit FetchClaim(const std::filesystem::path& target) : m_key(target.lexically_normal().string()) {
    std::lock_guard<std::mutex> lock(g_fetchingLock);
    m_held = g_fetching.insert(m_key).second;
  }
  ~FetchClaim() {
    if (!m_held) return;
    std::lock_guard<std::mutex> lock(g_fetchingLock);
    g_fetching.erase(m_key);
  }
  FetchClaim(const FetchClaim&) = delete;
  FetchClaim& operator=(const FetchClaim&) = delete;
  bool Held() const { return m_held; }

 private:
  std::string m_key;
  bool m_held = false;
};

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The server an address names ("host:port", lower case): the unit that answers or does not.
std::string serverOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string server;
  for (const char ch : rest) server += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return server;
}

// No connection, or no reply within the time-out: the server did not answer at all.
bool gotNoAnswer(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT ||
         code == CURLE_GOT_NOTHING;
}

// "Data\smallImages" → {"Data", "smallImages"}; false when a level is not a plain name.
bool splitSubDir(std::string_view subDir, std::filesystem::path& relative) {
  std::size_t start = 0;
  while (start <= subDir.size()) {
    const std::size_t cut = subDir.find_first_of("/\\", start);
    const std::string_view level = subDir.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!IsPlainName(level)) return false;
    relative /= std::string(level);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return !relative.empty();
}

}  // namespace

TDownLoadOptions TDownLoadOptions::Core() {
  TDownLoadOptions o;
  o.folderBounds = {{"Data\\activeImages", kActivityPictureMaxBytes}};
  return o;
}

TDownLoadOptions TDownLoadOptions::Voice(bool downLoadIsUtf8) {
  TDownLoadOptions o;
  o.tickMs = 50;
  o.acceptCookies = false;
  o.urlAsUtf8 = downLoadIsUtf8;
  o.createAllLevels = false;
  o.maxAttempts = 3;
  o.maxUnanswered = 3;
  o.logFailures = true;
  o.maxBytes = kVoiceFileMaxBytes;
  o.maxQueued = kVoiceQueueMax;
  return o;
}

TDownLoadObject::TDownLoadObject(std::filesystem::path programFolder, TDownLoadOptions options)
    : m_programFolder(std::move(programFolder)), m_options(std::move(options)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  m_worker = std::thread([this] { run(); });
}

TDownLoadObject::~TDownLoadObject() {
  Stop();
  if (m_worker.joinable()) m_worker.join();
}

std::string TDownLoadObject::entryKey(std::string_view subDir, std::string_view url) {
  std::string key;
  key.reserve(subDir.size() + 1 + url.size());
  for (const char ch : subDir) key += ch == '\\' ? '/' : ch;
  key += '\0';
  key.append(url);
  return key;
}

void TDownLoadObject::AddDownLoad(std::string_view subDir, std::string_view url) {
  std::string line;
  if (subDir.find('=') != std::string_view::npos) {
    // The queue's entries are "folder=URL": such a folder would come back cut, another entry.
    std::uint64_t suppressed = 0;
    if (m_refusedLines.Hit(suppressed))
      log(1, "refused download into a folder holding \"=\": " + std::string(subDir) + " " + std::string(url) +
                 NotLoggedSuffix(suppressed));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_heldLock);
    std::string key = entryKey(subDir, url);
    if (m_held.count(key) != 0) return;  // fetched once its turn comes
    std::string server = serverOf(url);
    const auto known = m_servers.find(server);
    const std::size_t queued = m_held.size() - m_roomWaiting.size();
    if (m_roomWaiting.empty() && queued < m_options.maxQueued &&
        (known != m_servers.end() || m_servers.size() < m_options.maxServers)) {
      m_held.insert(std::move(key));
      if (known != m_servers.end()) {
        ++known->second;
      } else {
        m_servers.emplace(std::move(server), 1);
      }
      m_queue.Add(subDir, url, 0);
      return;
    }
    if (m_roomWaiting.size() < m_options.maxQueued) {
      // Room comes as entries end, or as those of a server that did not answer give way.
      m_held.insert(std::move(key));
      m_roomWaiting.push_back(Entry{std::string(subDir), std::string(url), 0});
      return;
    }
    std::uint64_t left = 0;
    std::uint64_t total = 0;
    if (!m_dropLines.Hit(left, total)) return;  // counted; the worker tells the count
    line = std::string(kQueueFull) + std::string(subDir) + " " + std::string(url) + " (" +
           std::to_string(m_held.size() - m_roomWaiting.size()) + " entries from " + std::to_string(m_servers.size()) +
           " servers held, " + std::to_string(m_roomWaiting.size()) + " waiting for room)" +
           NotLoggedSuffix(left);
  }
  log(1, line);
}

std::size_t TDownLoadObject::heldFrom(const std::string& server) const {
  std::lock_guard<std::mutex> guard(m_heldLock);
  const auto it = m_servers.find(server);
  return it == m_servers.end() ? 0 : it->second;
}

std::size_t TDownLoadObject::Pending() const {
  std::lock_guard<std::mutex> guard(m_heldLock);
  return m_held.size();
}

void TDownLoadObject::finished(const Entry& entry) {
  std::lock_guard<std::mutex> guard(m_heldLock);
  releaseHeld(entry);
}

void TDownLoadObject::releaseHeld(const Entry& entry) {
  m_held.erase(entryKey(entry.subDir, entry.url));
  const auto server = m_servers.find(serverOf(entry.url));
  if (server != m_servers.end() && --server->second == 0) m_servers.erase(server);
}

void TDownLoadObject::admitWaiting() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(m_heldLock);
    while (!m_roomWaiting.empty()) {
      const Entry& next = m_roomWaiting.front();
      const std::string server = serverOf(next.url);
      if (m_servers.count(server) == 0 && m_servers.size() >= m_options.maxServers && !giveWayServer(lines)) break;
      if (m_held.size() - m_roomWaiting.size() >= m_options.maxQueued && !giveWayEntry(lines)) break;
      ++m_servers[server];
      m_queue.Add(next.subDir, next.url, next.attempts);
      m_roomWaiting.pop_front();
    }
  }
  for (const std::string& line : lines) log(1, line);
}

void TDownLoadObject::giveWay(SilentServer& silent, std::vector<std::string>& lines) {
  const Entry gone = std::move(silent.waiting.back());
  silent.waiting.pop_back();
  releaseHeld(gone);
  ++m_handled;
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  if (m_gaveWayLines.Hit(left, total)) lines.push_back(std::string(kGaveWay) + gone.subDir + " " + gone.url + NotLoggedSuffix(left));
}

bool TDownLoadObject::giveWayEntry(std::vector<std::string>& lines) {
  // The newest set aside of the server with the most set aside: a server keeps its oldest,
  // the next to try it.
  auto most = m_silent.end();
  for (auto it = m_silent.begin(); it != m_silent.end(); ++it)
    if (!it->second.waiting.empty() && (most == m_silent.end() || it->second.waiting.size() > most->second.waiting.size()))
      most = it;
  if (most == m_silent.end()) return false;
  giveWay(most->second, lines);
  return true;
}

bool TDownLoadObject::giveWayServer(std::vector<std::string>& lines) {
  // A server keeps its place in the table while any of its entries is queued or under way; of
  // those whose every entry is set aside, the one with the fewest gives way.
  auto fewest = m_silent.end();
  for (auto it = m_silent.begin(); it != m_silent.end(); ++it) {
    const auto held = m_servers.find(it->first);
    if (held == m_servers.end() || held->second != it->second.waiting.size()) continue;
    if (fewest == m_silent.end() || it->second.waiting.size() < fewest->second.waiting.size()) fewest = it;
  }
  if (fewest == m_silent.end()) return false;
  while (!fewest->second.waiting.empty()) giveWay(fewest->second, lines);
  return true;
}

void TDownLoadObject::reportDrops(bool atStop) {
  std::string dropped;
  std::string gaveWay;
  {
    std::lock_guard<std::mutex> guard(m_heldLock);
    m_dropLines.TakeUntoldLine(kQueueFull, atStop, dropped);
    m_gaveWayLines.TakeUntoldLine(kGaveWay, atStop, gaveWay);
  }
  if (!dropped.empty()) log(1, dropped);
  if (!gaveWay.empty()) log(1, gaveWay);
}

void TDownLoadObject::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stop = true;
  }
  m_stopping = true;
  m_wake.notify_all();
}

std::string TDownLoadObject::EncodeUrl(std::string_view url) {
  std::string out;
  out.reserve(url.size() * 3);
  const std::size_t query = url.find('?');
  const std::string_view path = url.substr(0, query);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == ' ' || c == '#' || c == '%' || c == '*' || c == '+' || c == '<' || c == '>') {
      appendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  if (query == std::string_view::npos) return out;
  out += '?';
  // Form values: the separators of the query stay, everything else but letters and digits is escaped.
  for (const char ch : url.substr(query + 1)) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '=' || c == '&') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

void TDownLoadObject::log(int level, std::string_view text) const {
  if (m_options.log) m_options.log(level, kSource, text);
}

std::int64_t TDownLoadObject::boundFor(std::string_view subDir) const {
  const std::string key = folderKey(subDir);
  for (const TDownLoadFolderBound& bound : m_options.folderBounds)
    if (folderKey(bound.subDir) == key) return bound.maxBytes;
  return m_options.maxBytes;
}

void TDownLoadObject::run() {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    log(1, "HTTP client could not be created; downloads are off");
    return;
  }
  // The cookie engine is started once per handle and outlives curl_easy_reset. Started with
  // CURLOPT_COOKIEFILE before each fetch instead, libcurl 7.88 lost its file list at every reset.
  if (m_options.acceptCookies) curl_easy_setopt(curl, CURLOPT_COOKIELIST, "");
  bool idle = false;
  while (true) {
    {
      // The tick paces a queue of downloads; an empty queue is looked at once a second.
      const int waitMs = idle ? std::max(m_options.tickMs, kIdleLookMs) : m_options.tickMs;
      std::unique_lock<std::mutex> lock(m_stopLock);
      m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_stop; });
      if (m_stop) break;
    }
    reportDrops(false);
    forgetSilent();
    admitWaiting();
    Entry entry;
    idle = !takeNext(entry);
    if (idle) continue;
    m_answered = false;
    const Outcome outcome = handle(entry.subDir, entry.url, curl);
    if (outcome == Outcome::Deferred) {
      // Its turn comes again once the other transfer ended; then the local copy may be current.
      m_queue.Add(entry.subDir, entry.url, entry.attempts);
      continue;
    }
    const auto address = [&] {
      return EncodeUrl(m_options.urlAsUtf8 ? entry.url : platform::Utf8ToGbk(entry.url));
    };
    if (TransferStopped({&m_stopping})) {
      // Cut short by the stop: not a failure of the address, and nothing of it was written.
      if (outcome != Outcome::Done) log(0, "download abandoned at the stop: " + address());
      break;
    }
    ++m_handled;
    const std::string server = serverOf(entry.url);
    if (outcome == Outcome::Silent) {
      const std::string where = address();
      noAnswer(server, std::move(entry), where);
      continue;
    }
    // The server answered: its entries go on as usual.
    answered(server, m_answered);
    if (outcome == Outcome::Done) {
      finished(entry);
    } else {
      failed(entry, address());
    }
  }
  reportDrops(true);
  curl_easy_cleanup(curl);
}

void TDownLoadObject::forgetSilent() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = m_silent.begin(); it != m_silent.end();) {
    if (it->second.waiting.empty() && now >= it->second.until) {
      it = m_silent.erase(it);
    } else {
      ++it;
    }
  }
}

void TDownLoadObject::answered(const std::string& server, bool reached) {
  // Not reached (the entry ended before it asked): the next set-aside entry asks instead.
  if (!reached) return;
  const auto it = m_silent.find(server);
  if (it == m_silent.end()) return;
  for (const Entry& entry : it->second.waiting) m_queue.Add(entry.subDir, entry.url, entry.attempts);
  m_silent.erase(it);
}

bool TDownLoadObject::takeNext(Entry& entry) {
  while (m_queue.TakeFirst(entry.subDir, entry.url, entry.attempts)) {
    const auto silent = m_silent.find(serverOf(entry.url));
    if (silent == m_silent.end()) return true;
    // Its server did not answer: set aside without a request.
    silent->second.waiting.push_back(std::move(entry));
  }
  // Only entries of servers that did not answer are left: the one whose hold ended first tries
  // again with its oldest entry. They come after every other entry, so a list queued behind a
  // flood of silent servers waits for none of their holds.
  const auto now = std::chrono::steady_clock::now();
  auto next = m_silent.end();
  for (auto it = m_silent.begin(); it != m_silent.end(); ++it)
    if (!it->second.waiting.empty() && now >= it->second.until && (next == m_silent.end() || it->second.until < next->second.until))
      next = it;
  if (next == m_silent.end()) return false;
  entry = std::move(next->second.waiting.front());
  next->second.waiting.pop_front();
  return true;
}

void TDownLoadObject::noAnswer(const std::string& server, Entry entry, const std::string& address) {
  SilentServer& silent = m_silent[server];
  ++silent.strikes;
  silent.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.silentHoldMs);
  if (m_options.logFailures) log(1, "下载失败：" + address);
  ++entry.attempts;
  // Tried again first once the hold is over, until it has had its tries.
  const bool ended = entry.attempts >= m_options.maxUnanswered;
  if (ended) {
    finished(entry);
  } else {
    silent.waiting.push_front(std::move(entry));
  }
  const int holdMs = m_options.silentHoldMs;
  const std::string hold = holdMs % 1000 == 0 ? std::to_string(holdMs / 1000) + " s" : std::to_string(holdMs) + " ms";
  std::string line = "server " + server + " did not answer (" + std::to_string(silent.strikes) + " tries in a row): " +
                     std::to_string(heldFrom(server)) + " downloads from it wait " + hold;
  if (ended) line += ", 1 given up after " + std::to_string(m_options.maxUnanswered) + " tries without an answer: " + address;
  log(1, line);
}

void TDownLoadObject::failed(const Entry& entry, const std::string& address) {
  if (m_options.logFailures) log(1, "下载失败：" + address);
  if (entry.attempts + 1 < m_options.maxAttempts) {
    m_queue.Add(entry.subDir, entry.url, entry.attempts + 1);
  } else {
    finished(entry);
  }
}

TDownLoadObject::Outcome TDownLoadObject::handle(const std::string& subDir, const std::string& url, void* handle) {
  const std::string fileName = ExtractUrlFileName(url);
  if (fileName.empty() || subDir.empty()) return Outcome::Done;
  std::filesystem::path relative;
  if (!IsPlainName(fileName) || !splitSubDir(subDir, relative)) {
    log(1, "refused download with an unusable file or folder name: " + subDir + " / " + fileName);
    return Outcome::Done;
  }
  const FetchClaim claim(m_programFolder / relative / fileName);
  if (!claim.Held()) return Outcome::Deferred;
  return fetch(relative, subDir, fileName, url, handle);
}

TDownLoadObject::Outcome TDownLoadObject::fetch(const std::filesystem::path& relative, const std::string& subDir,
                            const std::string& fileName, const std::string& url, void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  const std::filesystem::path folder = m_programFolder / relative;
  std::error_code ec;

  const std::string address = EncodeUrl(m_options.urlAsUtf8 ? url : platform::Utf8ToGbk(url));
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A read that waits longer than the time-out ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, m_options.readTimeoutMs / 1000));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);

  // Headers only first: the size tells whether the local copy is current.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  const CURLcode head = PerformTransfer(curl, {.connectMs = m_options.readTimeoutMs}, {&m_stopping});
  if (head != CURLE_OK && gotNoAnswer(head)) return Outcome::Silent;
  m_answered = true;
  if (head != CURLE_OK) return Outcome::Failed;
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length <= 0) return Outcome::Done;
  const std::int64_t bound = boundFor(subDir);
  const auto refuse = [&](const std::string& size) {
    log(1, "refused download larger than " + std::to_string(bound) + " bytes (" + size + "): " + address);
    return Outcome::Done;  // not a failure of the moment: the same file would be refused again
  };
  if (length > bound) return refuse(std::to_string(length) + " bytes announced");

  const std::filesystem::path target = folder / fileName;
  if (std::filesystem::exists(target, ec)) {
    std::ifstream existing(target, std::ios::binary | std::ios::ate);
    if (!existing) return Outcome::Done;
    const auto size = static_cast<std::int64_t>(existing.tellg());
    if (size <= 0 || size == static_cast<std::int64_t>(length)) return Outcome::Done;
  }

  // The folder is made only once the server has answered: a flood of entries naming servers that
  // never answer left one empty folder for each.
  if (m_options.createAllLevels) {
    std::filesystem::create_directories(folder, ec);
  } else {
    std::filesystem::create_directory(folder, ec);
  }
  if (!std::filesystem::is_directory(folder, ec)) return Outcome::Done;
  // Written beside the target as it arrives and renamed over it once whole, so a reader never
  // sees half a file and memory does not grow with the body.
  const std::filesystem::path part = folder / (fileName + ".part");
  FileSink sink;
  sink.limit = bound;
  sink.file = std::fopen(part.c_str(), "wb");
  if (!sink.file) return Outcome::Failed;
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bound));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, toFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, noteLength);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  const CURLcode code = PerformTransfer(curl, {.connectMs = m_options.readTimeoutMs}, {&m_stopping});
  const bool closed = std::fclose(sink.file) == 0;
  if (code != CURLE_OK || !closed || sink.written == 0) std::filesystem::remove(part, ec);
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    return refuse(sink.tooLarge ? "the body ran past it"
                                : std::to_string(sink.announced > 0 ? sink.announced : length) + " bytes announced");
  if (code != CURLE_OK) return gotNoAnswer(code) ? Outcome::Silent : Outcome::Failed;
  if (!closed) return Outcome::Failed;
  if (sink.written == 0) return Outcome::Done;
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return Outcome::Failed;
  }
  return Outcome::Done;
}

}  // namespace quorvan::common
