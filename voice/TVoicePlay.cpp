/*
 * Keeps the announcement queue as a priority-sorted vector of records and drives a TTTsPlay from
 * it. AddVoice filters and inserts records, and a single-shot 100 ms tick offers the first waiting
 * record to the player. The player's start, end and fail events mark, remove or drop records by
 * ID. Every change sets m_changed, which the save timer and the destructor turn into a rewrite of
 * the queue file through SaveNow. load reads that file once, during construction.
 */
#include "voice/TVoicePlay.h"

#include "common/UPublic.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <exception>
#include <system_error>

namespace quorvan::voice {
namespace {

constexpr const char* kSource = "TVoicePlay";
// Marks the queue file and its layout version.
constexpr quint32 kFileMagic = 0x51565451;  // "QTVQ"
constexpr quint32 kFileVersion = 1;
// The heads of the counted lines about announcements refused as they come.
constexpr const char* kNamesNothing = "announcement not queued, it names nothing to play: ";
constexpr const char* kNoSuchPlayType =
    "announcement refused, its PlayType is none this program plays (1 call, 2 song, 3 broadcast), reported as done: ";

// Strips spaces, tabs and line ends from both ends; an all-blank string comes back empty.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TVoicePlay::TVoicePlay(std::filesystem::path programFolder, const std::string& fileName, int saveIntervalSeconds,
                       int preloadCount, TTTsPlay::LogFn logFn, QObject* parent)
    : QObject(parent), OnLog(std::move(logFn)), m_fileName(trimmed(fileName)) {
  std::error_code ec;
  // An empty file (made by the installer for an installed program) is an empty queue.
  if (!m_fileName.empty() && std::filesystem::exists(m_fileName, ec) && std::filesystem::file_size(m_fileName, ec) > 0 &&
      !ec) {
    if (!load()) {
      m_records.clear();
      log(1, "the queue file " + m_fileName + " cannot be read; starting with an empty queue");
    }
  }
  // Anything saved as started waits again, because no player holds it after a restart and
  // queueTick offers only waiting records.
  for (auto& r : m_records) r.Status = 0;
  // A zero or negative interval becomes one second.
  m_saveTimer.setInterval((saveIntervalSeconds <= 0 ? 1 : saveIntervalSeconds) * 1000);
  connect(&m_saveTimer, &QTimer::timeout, this, [this] { SaveNow(); });
  // The timer is single-shot and restarted at the end of each queueTick, so ticks never overlap
  // and the next one comes 100 ms after the last finished.
  m_queueTimer.setSingleShot(true);
  m_queueTimer.setInterval(kQueueTickMs);
  connect(&m_queueTimer, &QTimer::timeout, this, &TVoicePlay::queueTick);
  m_player = std::make_unique<TTTsPlay>(std::move(programFolder), preloadCount);
  m_player->OnStart = [this](const TOneTTsInfo& step) { onStart(step); };
  m_player->OnEnd = [this](const TOneTTsInfo& step) { onEnd(step); };
  // Only the first record with the step's ID is erased.
  m_player->OnFail = [this](const TOneTTsInfo& step) {
    // Not heard: the record goes, and no done report says otherwise.
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.info.ID == step.ID; });
    if (it != m_records.end()) {
      m_records.erase(it);
      m_changed = true;
    }
  };
  m_player->OnLog = [this](int level, const std::string& source, const std::string& text) {
    if (OnLog) OnLog(level, source, text);
  };
  // Without a file name nothing is ever saved, so the save timer stays off.
  if (!m_fileName.empty()) m_saveTimer.start();
  m_queueTimer.start();
}

TVoicePlay::~TVoicePlay() {
  // Logs the counts of refusals not yet told, then stops the queue tick so no record is offered to
  // the player being destroyed.
  logUntoldDrops(true);
  m_queueTimer.stop();
  m_player.reset();
  SaveNow();
  m_saveTimer.stop();
}

std::string TVoicePlay::fullPrefix() {
  return "queue full (" + std::to_string(kMaxQueuedAnnouncements) + "), announcement dropped: ";
}

void TVoicePlay::logUntoldDrops(bool atStop) {
  std::string line;
  if (m_fullLines.TakeUntoldLine(fullPrefix(), atStop, line)) log(1, line);
  if (m_emptyLines.TakeUntoldLine(kNamesNothing, atStop, line)) log(2, line);
  if (m_playTypeLines.TakeUntoldLine(kNoSuchPlayType, atStop, line)) log(1, line);
}

void TVoicePlay::log(int level, const std::string& text) const {
  if (OnLog) OnLog(level, kSource, text);
}

bool TVoicePlay::AddVoice(const TPlayTTsInfo& info) {
  std::uint64_t left = 0;
  std::uint64_t total = 0;
  // A blank PlayInfo is refused with a counted line only, and no done report is raised.
  if (trimmed(info.PlayInfo).empty()) {
    if (m_emptyLines.Hit(left, total)) log(2, std::string(kNamesNothing) + info.ID + common::NotLoggedSuffix(left));
    return false;
  }
  if (!TTTsPlay::PlaysType(info.PlayType)) {
    // Queued, it would hold the player for good (and come back from the queue file after every
    // start); refused at once, with the done report the requester waits for.
    if (m_playTypeLines.Hit(left, total))
      log(1, std::string(kNoSuchPlayType) + info.ID + " (PlayType " + std::to_string(info.PlayType) + ")" +
                 common::NotLoggedSuffix(left));
    // The done report is a step holding the announcement's own fields, marked as its last step.
    TOneTTsInfo end;
    static_cast<TPlayTTsInfo&>(end) = info;
    end.IsLast = true;
    if (OnVoiceRefused) {
      OnVoiceRefused(end);
    } else if (OnVoiceEnd) {
      OnVoiceEnd(end);
    }
    return false;
  }
  if (m_records.size() >= kMaxQueuedAnnouncements) {
    // The least urgent gives way: the last waiting record of the largest priority, or the
    // newcomer itself when none waits behind the place it would take. A started record stays.
    auto least = m_records.rend();
    // Walking from the back and replacing only on a strictly larger priority keeps the last of
    // equal ones. For example, waiting priorities 1, 3, 3, 2 pick the second 3: a newcomer of 2
    // evicts it, while a newcomer of 3 or more is itself dropped.
    for (auto r = m_records.rbegin(); r != m_records.rend(); ++r)
      if (r->Status == 0 && (least == m_records.rend() || r->info.PlayPriority > least->info.PlayPriority)) least = r;
    const bool newcomerGoes = least == m_records.rend() || least->info.PlayPriority <= info.PlayPriority;
    const std::string dropped = newcomerGoes ? info.ID : least->info.ID;
    if (m_fullLines.Hit(left, total)) log(1, fullPrefix() + dropped + common::NotLoggedSuffix(left));
    if (newcomerGoes) return false;
    // std::next(least).base() is the forward iterator to the record least points at.
    m_records.erase(std::next(least).base());
    m_changed = true;
  }
  try {
    // Inserts before the first record of larger priority, so after all equal ones: with priorities
    // 1, 2, 2, 5, a newcomer of 2 lands before the 5.
    auto at = std::find_if(m_records.begin(), m_records.end(),
                           [&](const Record& r) { return r.info.PlayPriority > info.PlayPriority; });
    Record record;
    // The serial tells apart records that share an ID; it is not saved, and load hands out new
    // ones.
    record.serial = m_nextSerial++;
    record.info = info;
    record.Status = 0;
    m_records.insert(at, std::move(record));
    m_changed = true;
    return true;
  } catch (const std::exception& e) {
    log(1, std::string("queueing failed: ") + e.what());
    return false;
  }
}

void TVoicePlay::PreloadVoice(const std::string& fileName) { m_player->Preload(fileName); }

bool TVoicePlay::StopVoice(const std::string& id, std::uint8_t kind) {
  const bool stopped = m_player->StopById(id, kind);
  // A stop by ID leaves the records here untouched and returns the player's answer.
  if (!id.empty()) return stopped;
  if (m_player->State() != TTTsPlay::Playing) {
    ClearVoices();
    return stopped;
  }
  // What still sounds after a stop-all plays on (the player ended everything else): its record
  // stays until its end, so the queue is not reported idle while it sounds.
  const std::string playing = m_player->Current().ID;
  auto kept = std::find_if(m_records.begin(), m_records.end(),
                           [&](const Record& r) { return r.Status == 1 && r.info.ID == playing; });
  std::vector<Record> left;
  if (kept != m_records.end()) left.push_back(*kept);
  if (left.size() != m_records.size()) m_changed = true;
  m_records = std::move(left);
  return stopped;
}

void TVoicePlay::ClearVoices() {
  if (m_records.empty()) return;
  m_records.clear();
  m_changed = true;
}

void TVoicePlay::SetVolumes(int call, int broadcast, int background, int music) {
  // 130 becomes 100 and -5 becomes 0.
  auto clamp = [](int v) { return std::clamp(v, 0, 100); };
  m_player->SetVolumes(clamp(call), clamp(broadcast), clamp(background), clamp(music));
}

void TVoicePlay::queueTick() {
  try {
    // Started records are skipped, so while one plays the player is offered the next waiting
    // record, which Play may refuse as busy.
    auto it = std::find_if(m_records.begin(), m_records.end(), [](const Record& r) { return r.Status == 0; });
    if (it != m_records.end()) {
      const std::uint64_t serial = it->serial;
      // serial and info are copied first because Play can raise events that erase records and
      // invalidate it.
      const TPlayTTsInfo info = it->info;
      // A result of 0 leaves the record waiting for the next tick.
      if (m_player->Play(info) == -1) {
        // The record offered, not another of the same ID that the end event may have found.
        auto same = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.serial == serial; });
        if (same != m_records.end()) {
          m_records.erase(same);
          m_changed = true;
        }
      }
    }
  } catch (const std::exception& e) {
    log(1, std::string("queue tick failed: ") + e.what());
  }
  // Each tick lets the counted lines report how many refusals went unlogged once refusals stop.
  logUntoldDrops(false);
  m_queueTimer.start();
}

void TVoicePlay::onStart(const TOneTTsInfo& step) {
  // Marking the record started keeps queueTick from offering it again.
  auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.info.ID == step.ID; });
  if (it != m_records.end()) {
    it->Status = 1;
    m_changed = true;
  }
  if (OnVoiceStart) OnVoiceStart(step);
}

void TVoicePlay::onEnd(const TOneTTsInfo& step) {
  // The owner hears of the end whether or not a matching record was found.
  auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) { return r.info.ID == step.ID; });
  if (it != m_records.end()) {
    m_records.erase(it);
    m_changed = true;
  }
  if (OnVoiceEnd) OnVoiceEnd(step);
}

bool TVoicePlay::SaveNow() {
  if (!m_changed || m_fileName.empty()) return true;
  QSaveFile file(q(m_fileName));
  // An installed voice program's folder takes no new file; the queue file was made writable.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QDataStream out(&file);
  out.setVersion(QDataStream::Qt_6_0);
  // The field order here must match the reads in load.
  out << kFileMagic << kFileVersion << static_cast<quint32>(m_records.size());
  for (const auto& r : m_records) {
    const auto& i = r.info;
    out << static_cast<qint32>(i.PlayPriority) << static_cast<qint32>(i.PlayType) << i.IsBreak << q(i.PlayInfo)
        << q(i.ID) << static_cast<qint32>(r.Status) << q(i.BindID) << static_cast<qint32>(i.Volume) << q(i.UserInfo);
  }
  // m_changed stays set on failure, so the next save interval tries again.
  if (out.status() != QDataStream::Ok || !file.commit()) {
    log(1, "the queue file " + m_fileName + " could not be written");
    return false;
  }
  m_changed = false;
  return true;
}

bool TVoicePlay::load() {
  QFile file(q(m_fileName));
  // Any false return makes the constructor discard the records read so far and start empty.
  if (!file.open(QIODevice::ReadOnly)) return false;
  QDataStream in(&file);
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0, version = 0, count = 0;
  in >> magic >> version >> count;
  // A file with another magic or version is refused as a whole, not read in part.
  if (in.status() != QDataStream::Ok || magic != kFileMagic || version != kFileVersion) return false;
  for (quint32 n = 0; n < count; ++n) {
    qint32 priority = 0, type = 0, status = 0, volume = 0;
    bool isBreak = false;
    QString playInfo, id, bindId, userInfo;
    in >> priority >> type >> isBreak >> playInfo >> id >> status >> bindId >> volume >> userInfo;
    if (in.status() != QDataStream::Ok) return false;
    if (!TTTsPlay::PlaysType(static_cast<std::int16_t>(type))) {
      // Written by a build that queued any PlayType: it would hold the player at every start.
      log(1, "the queue file held announcement " + id.toStdString() + " of PlayType " + std::to_string(type) +
                 ", which this program does not play: dropped");
      // Set so the next save rewrites the file without the dropped record.
      m_changed = true;
      continue;
    }
    Record r;
    r.serial = m_nextSerial++;
    // Values are narrowed back to their field widths; the saved Status is read but reset to
    // waiting by the constructor.
    r.info.PlayPriority = static_cast<std::uint16_t>(priority);
    r.info.PlayType = static_cast<std::int16_t>(type);
    r.info.IsBreak = isBreak;
    r.info.PlayInfo = playInfo.toStdString();
    r.info.ID = id.toStdString();
    r.info.BindID = bindId.toStdString();
    r.info.Volume = static_cast<std::uint16_t>(volume);
    r.info.UserInfo = userInfo.toStdString();
    r.Status = status;
    m_records.push_back(std::move(r));
  }
  return true;
}

}  // namespace quorvan::voice
