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
  o.logFailures = true;
  o.maxBytes = kVoiceFileMaxBytes;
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

void TDownLoadObject::AddDownLoad(std::string_view subDir, std::string_view url) { m_queue.Add(subDir, url, 0); }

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
  bool idle = false;
  while (true) {
    {
      // The tick paces a queue of downloads; an empty queue is looked at once a second.
      const int waitMs = idle ? std::max(m_options.tickMs, kIdleLookMs) : m_options.tickMs;
      std::unique_lock<std::mutex> lock(m_stopLock);
      m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_stop; });
      if (m_stop) break;
    }
    std::string subDir;
    std::string url;
    std::int64_t attempts = 0;
    idle = !m_queue.TakeFirst(subDir, url, attempts);
    if (idle) continue;
    const Outcome outcome = handle(subDir, url, curl);
    if (outcome == Outcome::Deferred) {
      // Its turn comes again once the other transfer ended; then the local copy may be current.
      m_queue.Add(subDir, url, attempts);
      continue;
    }
    const bool ok = outcome == Outcome::Done;
    const auto address = [&] { return EncodeUrl(m_options.urlAsUtf8 ? url : platform::Utf8ToGbk(url)); };
    if (TransferStopped({&m_stopping})) {
      // Cut short by the stop: not a failure of the address, and nothing of it was written.
      if (!ok) log(0, "download abandoned at the stop: " + address());
      break;
    }
    if (!ok) failed(subDir, url, address(), attempts + 1);
    ++m_handled;
  }
  curl_easy_cleanup(curl);
}

void TDownLoadObject::failed(const std::string& subDir, const std::string& url, const std::string& address,
                             std::int64_t attempts) {
  if (m_options.logFailures) log(1, "下载失败：" + address);
  if (attempts < m_options.maxAttempts) m_queue.Add(subDir, url, attempts);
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
  return fetch(relative, subDir, fileName, url, handle) ? Outcome::Done : Outcome::Failed;
}

bool TDownLoadObject::fetch(const std::filesystem::path& relative, const std::string& subDir,
                            const std::string& fileName, const std::string& url, void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  const std::filesystem::path folder = m_programFolder / relative;
  std::error_code ec;
  if (m_options.createAllLevels) {
    std::filesystem::create_directories(folder, ec);
  } else {
    std::filesystem::create_directory(folder, ec);
  }
  if (!std::filesystem::is_directory(folder, ec)) return true;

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
  if (m_options.acceptCookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");

  // Headers only first: the size tells whether the local copy is current.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  if (PerformTransfer(curl, {.connectMs = m_options.readTimeoutMs}, {&m_stopping}) != CURLE_OK) return false;
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length <= 0) return true;
  const std::int64_t bound = boundFor(subDir);
  const auto refuse = [&](const std::string& size) {
    log(1, "refused download larger than " + std::to_string(bound) + " bytes (" + size + "): " + address);
    return true;  // not a failure of the moment: the same file would be refused again
  };
  if (length > bound) return refuse(std::to_string(length) + " bytes announced");

  const std::filesystem::path target = folder / fileName;
  if (std::filesystem::exists(target, ec)) {
    std::ifstream existing(target, std::ios::binary | std::ios::ate);
    if (!existing) return true;
    const auto size = static_cast<std::int64_t>(existing.tellg());
    if (size <= 0 || size == static_cast<std::int64_t>(length)) return true;
  }

  // Written beside the target as it arrives and renamed over it once whole, so a reader never
  // sees half a file and memory does not grow with the body.
  const std::filesystem::path part = folder / (fileName + ".part");
  FileSink sink;
  sink.limit = bound;
  sink.file = std::fopen(part.c_str(), "wb");
  if (!sink.file) return false;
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
  if (code != CURLE_OK || !closed) return false;
  if (sink.written == 0) return true;
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

}  // namespace quorvan::common
