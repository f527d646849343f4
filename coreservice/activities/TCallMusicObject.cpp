/*
 * Two timed workers serve the song queue. TRandomPlayThread ticks every kTickMs. Once the queue
 * has stayed empty for randomWaitSeconds with automatic music on, it takes a random song from the
 * local library, or else from the web service, and adds it as a kRandomMusic row. Songs that were
 * not heard stretch a doubling pause before the next try. TGetLocalMusicThread requests a daily
 * scan after kCheckFrom; when the queue's scan state is set, it walks the music folder into
 * library lines, removes rows whose file is gone, then ends the scan state. Both reach the queue,
 * storage, web client and clock only through TCallMusicLinks.
 */
#include "coreservice/activities/TCallMusicObject.h"

#include "common/UPublic.h"
#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/activities/UPYT.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace quorvan::core {

namespace {

// Source names passed to the log, one for each worker.
constexpr const char* kRandomSource = "TRandomPlayThread.Execute";
constexpr const char* kScanSource = "TGetLocalMusicThread.Execute";
// MUSIC_DATE_START equal to this value turns on the check against MUSIC_DATE_LIST in Tick.
constexpr int kSwitchOn = 2;
// A folder whose name as text equals this is not walked, so none of its songs are listed.
constexpr const char* kAuditFolder = "未审核歌曲";
// The daily scan is requested only once the local time of day is past this.
constexpr const char* kCheckFrom = "08:00:00";

// Percent-decoding with "+" as a blank, the bytes read as UTF-8.
std::string urlDecode(const std::string& text) {
  // Replacing '+' before decoding keeps an encoded plus as a plus: "a+b%2Bc" becomes "a b+c".
  QByteArray bytes = QByteArray::fromStdString(text);
  bytes.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes)).toStdString();
}

std::string lower(std::string s) {
  // Casting to unsigned char keeps bytes above 0x7F, such as those of UTF-8 names, a valid
  // argument for tolower.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A song URL from the web: http(s), no control characters, no step out of its folder.
bool isSafeSongUrl(const std::string& url) {
  const std::string l = lower(url);
  if (l.rfind("http://", 0) != 0 && l.rfind("https://", 0) != 0) return false;
  // A backslash, DEL or any byte below 0x20 anywhere in the raw text refuses the address.
  for (const unsigned char c : url)
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  // Decoded, so "%2e%2e" counts as "..".
  const std::string path = parsed.path(QUrl::FullyDecoded).toStdString();
  // Each segment between slashes is compared with ".."; the end of the text closes the last
  // segment, and start passes path.size() only after it. "/a/../b.mp3" has the segments "", "a",
  // ".." and is refused; "/a..b/c.mp3" passes.
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// A field of a library line: in double quotes, an inner quote doubled.
std::string lineField(const std::string& text) {
  // For example, say "hi" becomes "say ""hi""" wrapped in one more pair of quotes.
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string trim(const std::string& s) {
  // Only blanks and tabs are removed; an all-blank text gives an empty string.
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The initials are taken from the GBK form of the UTF-8 text.
std::string initials(const std::string& utf8) { return GetPyInitials(platform::Utf8ToGbk(utf8)); }

std::string pathText(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path fromUtf8(const std::string& s) {
  // The reverse of pathText: the bytes go back into a path unchanged, so a stored library path
  // rebuilds the file's path.
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// A name on disk as the text the library shows: UTF-8 as it is, else read as GBK (names from
// Windows archives). False when it is neither, or when the file could not be served under it:
// the served path is cut into names at "\" as well as "/" (a GBK character may hold that byte),
// and a control character names nothing there.
bool nameText(const std::string& raw, std::string& text) {
  if (!common::IsPlainName(raw)) return false;
  if (platform::IsValidUtf8(raw)) {
    text = raw;
    return true;
  }
  // Reached only for bytes that are not valid UTF-8, so a name that is valid in both encodings is
  // taken as UTF-8.
  if (!platform::IsValidGbk(raw)) return false;
  text = platform::GbkToUtf8(raw);
  return true;
}

// A name that nameText refused, for the log: as far as GBK reads it, and its bytes.
std::string shownName(const std::string& raw) {
  // Both the GBK reading and the hex bytes are shown, since the reading may be wrong for a name
  // that is neither encoding.
  return common::LogSafeText(platform::GbkToUtf8(raw)) + " (bytes " + common::BytesToHex(raw) + ")";
}

}  // namespace

// --- random play -------------------------------------------------------------------------------

TRandomPlayThread::TRandomPlayThread(TCallMusicLinks links) : m_links(std::move(links)) {
  // Counting from construction keeps the first random song at least randomWaitSeconds away.
  m_lastSeen = m_links.clock->localNow();
}

TRandomPlayThread::~TRandomPlayThread() { Stop(); }

void TRandomPlayThread::Start() {
  // Restarting resets the empty-queue wait, so a random song never comes straight after Start.
  m_lastSeen = m_links.clock->localNow();
  m_waited = false;
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kRandomSource, std::string("tick failed: ") + what); });
}

void TRandomPlayThread::Stop() { m_loop.Stop(); }

bool TRandomPlayThread::ReadLibrarySong(const std::string& body, TCallMusicRow& row) {
  Json::Value value;
  // Any part that is missing or of the wrong type gives false before row is touched.
  if (!platform::JsonRead(body, value) || !value.isObject() || !value["data"].isObject()) return false;
  const Json::Value& data = value["data"];
  row.name = TWebReply::TextOf(data["name"]);
  row.singer = TWebReply::TextOf(data["singer"]);
  row.url = TWebReply::TextOf(data["url"]);
  // A song without a URL counts as none, though name and singer have already been written into
  // row.
  return !row.url.empty();
}

bool TRandomPlayThread::ReadWebSong(const std::string& body, TCallMusicRow& row, std::string& why) {
  const TWebReply reply = TWebReply::Read(body);
  if (!reply.readable) {
    why = "the reply is no JSON object";
    return false;
  }
  if (reply.status != 1) {
    why = "status " + std::to_string(reply.status);
    return false;
  }
  Json::Value data = reply.data;
  // data may come as a JSON object or as text holding one; text that does not parse becomes null
  // and is refused below.
  if (data.isString() && !platform::JsonRead(reply.dataText, data)) data = Json::Value();
  if (!data.isObject()) {
    why = "data is no object";
    return false;
  }
  // Only name and singer are percent-decoded; the URL is checked as it was sent.
  row.name = urlDecode(TWebReply::TextOf(data["name"]));
  row.singer = urlDecode(TWebReply::TextOf(data["singer"]));
  row.url = TWebReply::TextOf(data["url"]);
  if (!isSafeSongUrl(row.url)) {
    // The address is cut to 200 bytes so that a long reply cannot flood the log.
    why = "unusable song address " + row.url.substr(0, 200);
    return false;
  }
  return true;
}

bool TRandomPlayThread::chooseSong(TCallMusicRow& row) {
  std::string body;
  // The local library comes first; the web service is asked only when it gives no song, and only
  // for a bar whose netbar_id is 1 or more.
  if (m_links.storage->GetRandomMusic(m_links.musicUrlPrefix, body) && ReadLibrarySong(body, row))
    return true;
  const TNetBarInfo bar = m_links.config->GetNetBarInfo();
  if (bar.netbar_id < 1) return false;
  body.clear();
  if (!m_links.web->GetRandomMusic(false, std::to_string(bar.netbar_id), bar.db_name, body)) {
    m_links.Log(1, kRandomSource, "getRandomMusic failed: " + webapi::TDllHttp::LastError());
    return false;
  }
  std::string why;
  if (!ReadWebSong(body, row, why)) {
    m_links.Log(1, kRandomSource, "getRandomMusic: " + why);
    return false;
  }
  return true;
}

bool TRandomPlayThread::pauseOver(std::uint64_t nowMs) {
  switch (m_links.songs->TakeRandomEnd()) {
    case TCallMusicCSList::RandomEnd::NotHeard: {
      ++m_failedTries;
      const int wait = std::max(1, m_links.randomWaitSeconds);
      // With randomWaitSeconds 60 the bound is 900, and failed tries 1 to 5 give 60, 120, 240,
      // 480, then 960 clamped to 900 s. A wait above 900 s becomes its own bound, so no doubling
      // happens then.
      const int bound = std::max(wait, kMaxFailedPauseSeconds);
      // Doubled per failed try; the shift stops once the bound is passed, before it overflows.
      std::int64_t pause = wait;
      for (int i = 1; i < m_failedTries && pause < bound; ++i) pause *= 2;
      pause = std::min<std::int64_t>(pause, bound);
      // m_pauseEndMs uses the clock's tick scale, the same one Tick passes in as nowMs.
      m_pauseEndMs = nowMs + static_cast<std::uint64_t>(pause) * 1000;
      // Only the first failed try of a run is logged, so a long run of failures writes one line.
      if (m_failedTries == 1)
        m_links.Log(2, kRandomSource,
                    "a random song could not be played (1 failed try): random play pauses " + std::to_string(pause) +
                        " s, doubling while songs keep failing, up to " + std::to_string(bound) + " s");
      break;
    }
    case TCallMusicCSList::RandomEnd::Heard:
      if (m_failedTries > 0)
        m_links.Log(0, kRandomSource,
                    "a random song was heard again after " + std::to_string(m_failedTries) +
                        " failed tries: random play goes on without a pause");
      m_failedTries = 0;
      break;
    case TCallMusicCSList::RandomEnd::None:
      break;
  }
  // With no failed tries there is no pause; otherwise the pause lasts until the tick reaches
  // m_pauseEndMs.
  return m_failedTries == 0 || nowMs >= m_pauseEndMs;
}

bool TRandomPlayThread::Tick() {
  TCallMusicCSList& songs = *m_links.songs;
  // pauseOver runs first on every tick, so how the last random song ended is taken even while the
  // queue is busy or automatic music is off.
  const bool paused = !pauseOver(m_links.clock->tickMs());
  const QDateTime now = m_links.clock->localNow();
  const std::size_t queued = songs.Rows().size();
  // A queue that held only the random song leaves m_waited true, so the next random song follows
  // without the wait; a queue that held two or more rows makes the wait apply again once it
  // empties.
  if (queued > 0) {
    m_lastSeen = now;
    if (queued >= 2) m_waited = false;
    return false;
  }
  if (!songs.GetAutoMusic()) return false;
  if (!m_waited) {
    // m_lastSeen is the last time rows were seen, or Start, so the wait counts from when the queue
    // became empty.
    if (m_lastSeen.secsTo(now) < m_links.randomWaitSeconds) return false;
    m_waited = true;
  }
  // The pause is checked only after the wait, so a paused worker still marks the wait as done.
  if (paused) return false;
  // A set voiceLinked that answers false holds random play back; an unset one does not.
  if (m_links.voiceLinked && !m_links.voiceLinked()) return false;
  const TVoice_MusicOneManInfo music = m_links.config->GetConfigInfo().MusicInfo;
  if (music.MUSIC_DATE_START == kSwitchOn && !common::IsInTimeRanges(music.MUSIC_DATE_LIST, *m_links.clock))
    return false;

  TCallMusicRow row;
  if (!chooseSong(row)) return false;
  row.id = common::NewUniqueId("CMT", *m_links.clock);
  row.pcname = TCallMusicCSList::kRandomMusic;
  row.ip = "0.0.0.0";
  row.topcname.clear();
  row.time = 0;
  row.status = TCallMusicCSList::kStatusNew;
  row.createTime = static_cast<std::int32_t>(common::LocalUnixNow(*m_links.clock));
  std::int32_t position = 0;
  // AddRow answers 0 on success; any other value is logged and the wait is not restarted.
  const std::int32_t result = songs.AddRow(row, 0, position);
  if (result != 0) {
    m_links.Log(0, kRandomSource, "random song not queued: " + std::to_string(result));
    return false;
  }
  m_lastSeen = now;
  m_links.Log(0, kRandomSource, "random song " + row.singer + " - " + row.name);
  return true;
}

// --- library scan ------------------------------------------------------------------------------

TGetLocalMusicThread::TGetLocalMusicThread(TCallMusicLinks links) : m_links(std::move(links)) {}
TGetLocalMusicThread::~TGetLocalMusicThread() { Stop(); }

void TGetLocalMusicThread::Start() {
  // A failed tick also ends the scan state, so a throwing scan does not leave the queue marked as
  // scanning.
  m_loop.Start(kTickMs, [this] { Tick(); }, [this](const char* what) {
    m_links.Log(1, kScanSource, std::string("tick failed: ") + what);
    m_links.songs->EndLibraryScan();
  });
}

void TGetLocalMusicThread::Stop() { m_loop.Stop(); }

std::int32_t TGetLocalMusicThread::ScanNumber(const QDateTime& local) {
  // On 31 December at 23:59:59 this gives 1231235959, which is below the int32 limit.
  return local.toString("MMddhhmmss").toInt();
}

bool TGetLocalMusicThread::IsMp3(const std::string& fileName) {
  // The comparison is lower-cased, so "A.MP3" counts.
  return fileName.size() >= 4 && lower(fileName.substr(fileName.size() - 4)) == ".mp3";
}

storage::TMusicAddLine TGetLocalMusicThread::LineOf(const std::string& folderName, const std::string& fileName,
                                                    const std::string& path, std::int32_t scanNumber) {
  // The extension after the last dot is dropped, and the first '-' splits the singer from the
  // title, both trimmed. "Singer - Song.mp3" gives "Singer" and "Song"; "Song.mp3" in folder "Pop"
  // gives "Pop" and "Song"; "A-B-C.mp3" gives "A" and "B-C".
  const std::size_t dot = fileName.rfind('.');
  const std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  std::string singer = folderName;
  std::string title = base;
  const std::size_t dash = base.find('-');
  if (dash != std::string::npos) {
    singer = trim(base.substr(0, dash));
    title = trim(base.substr(dash + 1));
  }
  storage::TMusicAddLine line;
  // Five quoted fields are joined by '|': singer, its initials, title, its initials, path.
  line.line = lineField(singer) + "|" + lineField(initials(singer)) + "|" + lineField(title) + "|" + lineField(initials(title)) +
              "|" + lineField(path);
  line.flag = scanNumber;
  return line;
}

// A false answer from the wait ends the walk or the clean-up.
bool TGetLocalMusicThread::pause() { return m_loop.Wait(kPauseMs); }

void TGetLocalMusicThread::store(std::vector<storage::TMusicAddLine>& pending) {
  // The pending lines are cleared even when storing fails, so a failed batch is logged but not
  // tried again.
  if (pending.empty()) return;
  if (!m_links.storage->AddMusicList(pending)) m_links.Log(1, kScanSource, "library lines could not be stored");
  pending.clear();
}

void TGetLocalMusicThread::walk(const std::filesystem::path& folder, const std::string& folderName,
                                const std::string& relPath, std::int32_t scanNumber, Result& result,
                                std::vector<storage::TMusicAddLine>& pending) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that is gone or cannot be read is skipped without a log line; the error_code
  // overloads keep filesystem errors from throwing.
  if (!fs::is_directory(folder, ec)) return;
  try {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (m_loop.Stopping()) return;
      // The path keeps the bytes on disk, which the served address names; the library shows
      // the name as text.
      const std::string raw = pathText(it->path().filename());
      std::string name;
      const bool readable = nameText(raw, name);
      std::error_code typeError;
      // directory_entry::is_directory follows links, so the is_symlink test is what keeps linked
      // folders out of the walk.
      if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
        if (!readable) {
          m_links.Log(1, kScanSource, "folder " + relPath + shownName(raw) + " left out: its name cannot be listed");
          continue;
        }
        if (name == kAuditFolder) continue;
        // The child's relPath grows by the raw bytes plus '/', while its name as text becomes the
        // singer for its files that have no '-'.
        walk(it->path(), name, relPath + raw + "/", scanNumber, result, pending);
        continue;
      }
      // Entries that are neither folders nor regular files are neither listed nor counted.
      if (!it->is_regular_file(typeError)) continue;
      if (IsMp3(raw)) {
        if (readable) {
          pending.push_back(LineOf(folderName, name, relPath + raw, scanNumber));
          ++result.songs;
        } else {
          m_links.Log(1, kScanSource, "song " + relPath + shownName(raw) + " left out: its name cannot be listed");
        }
      }
      // result.files counts across the whole scan, not per folder: with kBatch 2000, the 2000th,
      // 4000th and later files store the pending lines and sleep kPauseMs.
      if (++result.files % kBatch == 0) {
        store(pending);
        if (!pause()) return;
      }
    }
    // An error from opening the folder or from stepping to the next entry ends the loop and is
    // reported here.
    if (ec) m_links.Log(1, kScanSource, "folder " + relPath + " could not be read: " + ec.message());
  } catch (const std::exception& e) {
    // The walk of this folder ends; its parent goes on.
    m_links.Log(1, kScanSource, "folder " + relPath + ": " + e.what());
  }
  // Each folder ends by storing what is pending, which also covers a folder left through an
  // exception.
  store(pending);
}

void TGetLocalMusicThread::cleanUp(Result& result) {
  std::vector<storage::TMusicFileRecord> rows;
  if (!m_links.storage->GetAllMusic(rows)) {
    m_links.Log(1, kScanSource, "library could not be read for the clean-up");
    return;
  }
  std::vector<std::string> gone;
  int examined = 0;
  for (const auto& row : rows) {
    if (m_loop.Stopping()) return;
    std::error_code ec;
    // The stored path is joined back onto musicDir as raw bytes, matching how walk built it.
    const bool exists = std::filesystem::is_regular_file(m_links.musicDir / fromUtf8(row.path), ec);
    // A row whose texts are not UTF-8 was listed by a scan that took names as bytes; the file
    // is listed again under its name read as GBK.
    if (!exists || !IsMp3(row.path) || !platform::IsValidUtf8(row.singer) || !platform::IsValidUtf8(row.name)) {
      // Rows are deleted by singer and name, quoted the same way as the added lines.
      gone.push_back(lineField(row.singer) + "|" + lineField(row.name));
      ++result.removed;
    }
    // Deletions are sent in batches of kBatch, and the clean-up sleeps after every kBatch rows it
    // examines.
    if (gone.size() >= static_cast<std::size_t>(kBatch)) {
      if (!m_links.storage->DeleteMusicList(gone)) m_links.Log(1, kScanSource, "library rows could not be deleted");
      gone.clear();
    }
    if (++examined % kBatch == 0 && !pause()) return;
  }
  // The last, partial batch of deletions is sent here.
  if (!gone.empty() && !m_links.storage->DeleteMusicList(gone))
    m_links.Log(1, kScanSource, "library rows could not be deleted");
}

TGetLocalMusicThread::Result TGetLocalMusicThread::RunScan(std::int32_t scanNumber) {
  Result result;
  std::error_code ec;
  result.folderFound = std::filesystem::is_directory(m_links.musicDir, ec);
  if (!result.folderFound) {
    // An unplugged or renamed folder must not empty the library.
    m_links.Log(1, kScanSource, "music folder " + pathText(m_links.musicDir) + " not found: nothing scanned");
    return result;
  }
  std::vector<storage::TMusicAddLine> pending;
  // The music folder's own name stands in as the singer of the songs directly in it.
  const std::string rootName = pathText(m_links.musicDir.filename());
  std::string rootText;
  // A root name that nameText refuses is still read as GBK, since the folder itself must still be
  // walked.
  if (!nameText(rootName, rootText)) rootText = platform::GbkToUtf8(rootName);
  walk(m_links.musicDir, rootText, std::string(), scanNumber, result, pending);
  // A throwing clean-up is logged, and the scan summary is still written.
  try {
    cleanUp(result);
  } catch (const std::exception& e) {
    m_links.Log(1, kScanSource, std::string("clean-up: ") + e.what());
  }
  m_links.Log(0, kScanSource,
              "scan " + std::to_string(scanNumber) + ": " + std::to_string(result.files) + " files, " +
                  std::to_string(result.songs) + " songs, " + std::to_string(result.removed) + " removed");
  return result;
}

void TGetLocalMusicThread::Tick() {
  TCallMusicCSList& songs = *m_links.songs;
  const QDateTime now = m_links.clock->localNow();
  if (songs.GetScanState() == 0) {
    // Only dates are compared, so one scan, whether requested or daily, covers the rest of that
    // day.
    const bool scannedToday = m_lastScan.isValid() && m_lastScan.date() >= now.date();
    // StartLibraryScan only sets the state; the scan runs on the next tick that sees it.
    if (!scannedToday && now.time() > QTime::fromString(kCheckFrom, "hh:mm:ss")) songs.StartLibraryScan();
    return;
  }
  // m_lastScan is set before the run, so a failing scan still counts for the day.
  m_lastScan = now;
  try {
    RunScan(ScanNumber(now));
  } catch (const std::exception& e) {
    m_links.Log(1, kScanSource, e.what());
  }
  // The scan state is ended whatever RunScan did.
  songs.EndLibraryScan();
}

}  // namespace quorvan::core
