/*
 * Fetches the cafe configuration with getConfig whenever the config_time stamp in the cache
 * differs from the last one fetched, and applies it through ParseConfig. An accepted document is
 * saved to Config.fg in the program folder as GBK, and the first tick loads that file before any
 * polling. A failed fetch holds off retries for kRetrySeconds of kept clock. After a fetch, the
 * cache's URL-changed flag is set when the web URL generation has moved since the previous fetch.
 */
#include "coreservice/web/TGetTimePlayInfoThread.h"

#include "common/webapi/THttpObject.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/TextCodec.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>
#include <chrono>

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TGetTimePlayInfoThread.Execute";
// Shared by all instances; together with the clock count it keeps temporary names distinct within
// the process.
std::atomic<unsigned> g_tempCounter{0};
}  // namespace

TGetTimePlayInfoThread::TGetTimePlayInfoThread(TWebLinks links)
    : m_links(std::move(links)), m_fetchGeneration(m_links.config->GetWebUrlGeneration()) {}

TGetTimePlayInfoThread::~TGetTimePlayInfoThread() { Stop(); }

void TGetTimePlayInfoThread::Start() {
  m_loop.Start(kTickMs, [this, first = true]() mutable {
    if (first) {
      first = false;
      LoadConfigFile();
    }
    Tick();
  }, [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TGetTimePlayInfoThread::Stop() { m_loop.Stop(); }

bool TGetTimePlayInfoThread::LoadConfigFile() {
  std::ifstream in(configFile(), std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file is treated like a missing one and changes nothing.
  if (bytes.str().empty()) return false;
  // Tick saves the file as GBK, so its bytes are turned back into UTF-8 before parsing.
  const bool applied = m_links.config->ParseConfig(platform::GbkToUtf8(bytes.str()));
  m_links.Log(applied ? 0 : 1, kSource,
              applied ? std::string("configuration read from ") + kConfigFileName
                      : std::string(kConfigFileName) + " holds no usable configuration");
  return applied;
}

bool TGetTimePlayInfoThread::WritePrivateFile(const std::filesystem::path& file, const std::string& bytes) {
  namespace fs = std::filesystem;
  // The temporary file sits beside the target, so the rename moves it within one folder.
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                              "-" + std::to_string(g_tempCounter.fetch_add(1)));
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Narrowed before the first byte is written.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    // If the mode cannot be narrowed, the temporary file is removed before any byte is written.
    if (ec) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets the stream state show a write error before the rename; the partial
    // temporary file is removed and the target stays untouched.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  // The target is replaced only by a fully written file.
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

void TGetTimePlayInfoThread::Tick() {
  TConfigCSList& config = *m_links.config;
  if (!config.GetIsWebLink()) return;
  const QDateTime now = config.GetNowTime();
  if (m_lastFailure.isValid()) {
    const qint64 since = m_lastFailure.secsTo(now);
    if (since >= 0 && since < kRetrySeconds) return;
  }
  const std::int32_t stamp = config.GetChangeTimes().config_time;
  // 0 means no stamp yet; an equal stamp has already been fetched.
  if (stamp == 0 || stamp == m_fetchedStamp) return;

  const TNetBarInfo cafe = config.GetNetBarInfo();
  std::string body;
  if (!m_links.web->GetConfig(false, std::to_string(cafe.netbar_id), cafe.db_name, false, body)) {
    m_links.LogFailed(kSource, "getConfig");
    // Holds off retries: a failure at 12:00:00 skips the ticks at :01 to :04 and retries at :05.
    m_lastFailure = now;
    return;
  }
  const TWebReply reply = TWebReply::Read(body);
  if (!reply.readable || reply.status != 1 || !reply.hasData()) {
    m_links.Log(1, kSource,
                reply.readable ? "getConfig answered status " + std::to_string(reply.status) + " without a document"
                               : "getConfig: reply is not JSON (" + std::to_string(body.size()) + " bytes)");
    m_lastFailure = now;
    return;
  }
  // Recorded even if ParseConfig refuses the document, so a refused document is not fetched again
  // until the stamp changes.
  m_fetchedStamp = stamp;
  m_lastFailure = QDateTime();
  if (config.ParseConfig(reply.dataText)) {
    // The file is written only for an accepted document, so it always holds the last one the cache
    // took.
    if (!WritePrivateFile(configFile(), platform::Utf8ToGbk(reply.dataText)))
      m_links.Log(1, kSource, std::string(kConfigFileName) + " could not be written");
    else
      m_links.Log(0, kSource, "configuration " + std::to_string(stamp) + " applied");
  }
  const std::int32_t generation = config.GetWebUrlGeneration();
  // Compared after every successful fetch, so the flag is set once per generation change.
  if (generation != m_fetchGeneration) {
    config.SetWebUrlIsChg(true);
    m_fetchGeneration = generation;
  }
}

}  // namespace quorvan::core
