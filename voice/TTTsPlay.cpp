/*
 * Turns an announcement's PlayInfo into steps and plays them one at a time: spoken steps on the
 * main player with a looping background that follows it, wave lists through the list player, and
 * songs on the music player, which may be swapped for a silently preloaded control. Play starts a
 * step only when idle; a more urgent spoken request only breaks into the step that plays, and the
 * tick that sees the pause parks that step at the front of m_pending, where the next Play inserts
 * its own steps ahead of it. Two single-shot timers, each started again by a tick that wants
 * another, watch the sound, cut overruns, wait out each step's pause and start the next pending
 * step. Ends, failures, starts and log lines leave through the On callbacks.
 */
#include "voice/TTTsPlay.h"

#include "common/UPublic.h"
#include "voice/UConWavFile.h"
#include "voice/VoicePaths.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <exception>

namespace quorvan::voice {
namespace {

constexpr const char* kSource = "TTTsPlay";

// Whitespace here is space, tab, CR and LF; a blank string gives an empty one.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Accepts an optional sign and then digits only, after trimming: " -250 " gives -250, while "+",
// "12a" and a number past long long's range give false.
bool toInt(const std::string& s, long long& value) {
  const std::string t = trimmed(s);
  if (t.empty()) return false;
  std::size_t i = 0;
  if (t[0] == '-' || t[0] == '+') i = 1;
  if (i >= t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  try {
    value = std::stoll(t);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool iequals(const std::string& a, const std::string& b) {
  // The comparison ignores case through QString; it is used to match preload names.
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

TTTsPlay::TTTsPlay(std::filesystem::path programFolder, int preloadCount, QObject* parent)
    : QObject(parent),
      m_folder(std::move(programFolder)),
      m_defaultVoice(m_folder / kDefaultVoiceFolder),
      m_main(std::make_unique<TMediaPlayer>(TMediaPlayer::Use::Announcement)),
      m_background(std::make_unique<TMediaPlayer>()),
      m_music(std::make_unique<TMediaPlayer>()),
      m_waveList(m_folder / kDefaultVoiceFolder) {
  // At least one preload control is made, and at most kMaxPreload.
  const int count = std::clamp(preloadCount, 1, kMaxPreload);
  for (int i = 0; i < count; ++i) {
    m_ownedPreload.push_back(std::make_unique<TMediaPlayer>());
    // m_ownedPreload owns each control, and m_preload pairs it with the name it holds (empty for a
    // free slot). The front entry is the next one reused.
    m_preload.emplace_back(std::string(), m_ownedPreload.back().get());
  }
  // Both timers are single-shot: a tick that does not start its timer again ends its loop until a
  // step starts it.
  m_speechTimer.setSingleShot(true);
  m_speechTimer.setInterval(kTickMs);
  m_musicTimer.setSingleShot(true);
  m_musicTimer.setInterval(kTickMs);
  // The background sounds only while the main sound does: it starts when the main player plays
  // and stops on the main player's end, not at a later tick.
  connect(m_main.get(), &TMediaPlayer::playing, this, &TTTsPlay::startBackground);
  m_main->SetFollower(m_background.get());
  connect(m_main.get(), &TMediaPlayer::soundEnded, this, [this] { m_background->Close(); });
  connect(&m_speechTimer, &QTimer::timeout, this, &TTTsPlay::speechTick);
  connect(&m_musicTimer, &QTimer::timeout, this, &TTTsPlay::musicTick);
}

TTTsPlay::~TTTsPlay() {
  // The timers stop first so that no tick runs on a player that is being closed.
  m_speechTimer.stop();
  m_musicTimer.stop();
  m_main->Close();
  m_background->Close();
  m_music->Close();
  for (auto& p : m_ownedPreload) p->Close();
}

std::int64_t TTTsPlay::nowMs() {
  // Never 0, which means "not yet".
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         1;
}

// For example, with WaitSince 1000 and PauseMs 500 the pause is over from 1500 on.
bool TTTsPlay::pauseOver(const TOneTTsInfo& step) const { return nowMs() - step.WaitSince >= step.PauseMs; }

// Time a parked step stood aside is added to its PausedMs, which widens overdue's start limit and
// end margin and musicTick's buffering limit. Parked at 10000 and restarted at 13000, it gains
// 3000 ms.
void TTTsPlay::markStepStart() {
  m_stepAskedMs = nowMs();
  m_stepSoundingMs = 0;
  if (m_current.ParkedAt != 0) {
    m_current.PausedMs += m_stepAskedMs - m_current.ParkedAt;
    m_current.ParkedAt = 0;
  }
  m_stepPausedMs = m_current.PausedMs;
}

// The copy goes to the front so it is the next step started; its player is left as it stands,
// paused.
void TTTsPlay::parkCurrent(double position) {
  TOneTTsInfo parked = m_current;
  parked.SavedPos = position;
  parked.ParkedAt = nowMs();
  m_pending.push_front(parked);
  m_state = Idle;
}

// Returns true only when a started step has sounded past its remaining length plus the margins.
// failed is set when the player failed, finished without starting, or did not start within
// kStartLimitMs plus the step's parked time.
bool TTTsPlay::overdue(TMediaPlayer& p, bool& failed) {
  failed = false;
  const std::int64_t now = nowMs();
  if (p.Failed() || (!p.Started() && p.Finished())) {
    failed = true;
    return false;
  }
  if (!p.Started()) {
    if (now - m_stepAskedMs > kStartLimitMs + m_stepPausedMs) failed = true;
    return false;
  }
  if (m_stepSoundingMs == 0) m_stepSoundingMs = now;
  // The remaining length counts from SavedPos: 8000 ms of media resumed at 2.5 s leaves 5500 ms.
  // An unknown length uses kUnknownLengthMs.
  const std::int64_t length = p.DurationMs() > 0
                                  ? std::max<std::int64_t>(0, p.DurationMs() - static_cast<std::int64_t>(m_current.SavedPos * 1000.0))
                                  : kUnknownLengthMs;
  if (now - m_stepSoundingMs <= length + kEndMarginMs + m_stepPausedMs) return false;
  log(1, "announcement " + m_current.ID + ": the player has not finished " + std::to_string(length) +
             " ms of media after " + std::to_string(now - m_stepSoundingMs) + " ms; stopped");
  return true;
}

void TTTsPlay::failCurrent(const std::string& why) {
  log(1, "announcement " + m_current.ID + " not heard: " + why);
  if (m_current.PlayType == 2) {
    m_music->Close();
    m_musicTimer.stop();
  } else {
    m_main->Close();
    m_background->Close();
  }
  // Its other steps go too: an announcement is heard whole or reported as not heard.
  const std::string id = m_current.ID;
  m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), [&](const TOneTTsInfo& s) { return s.ID == id; }),
                  m_pending.end());
  // Copied before startNextPending below replaces m_current.
  TOneTTsInfo failed = m_current;
  m_state = Idle;
  if (failed.PlayType == 2) {
    // A song that cannot be played is reported done at once: the core drops it on a plain done
    // report, and otherwise holds its queue until the next idle report.
    failed.IsLast = true;
    raiseEnd(failed);
  } else if (OnFail) {
    OnFail(failed);
  }
  startNextPending();
}

// Takes the front pending step. A spoken one is loaded again from its saved position, while a song
// resumes the music player as it was left paused, without reloading.
void TTTsPlay::startNextPending() {
  if (m_pending.empty()) {
    m_state = Idle;
    return;
  }
  m_current = m_pending.front();
  m_pending.pop_front();
  m_state = Playing;
  markStepStart();
  if (m_current.PlayType == 1 || m_current.PlayType == 3) {
    startSpoken(m_current);
  } else if (m_current.PlayType == 2) {
    m_music->Play();
    m_bufferingTicks = 0;
    m_musicTimer.start();
  }
  // For a song, speechTick returns at once without starting this timer again.
  m_speechTimer.start();
}

void TTTsPlay::log(int level, const std::string& text) const {
  if (OnLog) OnLog(level, kSource, text);
}

void TTTsPlay::raiseEnd(const TOneTTsInfo& step) {
  if (OnEnd) OnEnd(step);
}

void TTTsPlay::endUnplayed(const TPlayTTsInfo& info, const std::string& why) {
  // A step copied from the announcement with IsLast set, so OnEnd reports the whole announcement
  // as done.
  TOneTTsInfo end;
  static_cast<TPlayTTsInfo&>(end) = info;
  end.IsLast = true;
  log(2, "announcement " + info.ID + " not played: " + why + "; reported as done");
  raiseEnd(end);
}

std::vector<TOneTTsInfo> TTTsPlay::SplitSteps(const TPlayTTsInfo& info, bool& ok) {
  ok = false;
  std::vector<TOneTTsInfo> steps;
  const auto fields = common::SplitDelimitedText(info.PlayInfo, ',');
  // Fields past the last full group of four are dropped: 9 fields make 2 groups.
  const std::size_t groups = fields.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    long long type = 0;
    // A type that is not a number voids the whole announcement, with ok left false.
    if (!toInt(fields[4 * g], type)) return {};
    TOneTTsInfo step;
    static_cast<TPlayTTsInfo&>(step) = info;
    step.StepType = static_cast<std::int16_t>(type);
    step.Content = fields[4 * g + 1];
    if (step.StepType == 3) {
      const auto names = common::SplitDelimitedText(step.Content, '|');
      // A type 3 group with no names is skipped.
      if (names.empty()) continue;
      if (names.size() == 1) {
        step.Content = names.front();
      } else {
        // Several names are joined into one new wave file under DefaultVoice, named by a fresh
        // GUID; the step then names that file relative to DefaultVoice.
        const std::string guid = common::NewGuidString();
        const auto output = m_defaultVoice / kConVoiceFolder / (guid + ".wav");
        if (!JoinWaveFiles(m_defaultVoice, names, output)) {
          log(2, "joining the wave files of " + info.ID + " failed; the group is skipped");
          continue;
        }
        step.Content = std::string(kConVoiceFolder) + "\\" + guid + ".wav";
      }
    }
    step.BgFile = fields[4 * g + 2];
    long long pause = 0;
    // Only the low 16 bits are kept, so 70000 gives 4464; an unreadable pause gives
    // kDefaultPauseMs.
    step.PauseMs = toInt(fields[4 * g + 3], pause) ? static_cast<std::uint16_t>(pause & 0xFFFF) : kDefaultPauseMs;
    step.IsLast = g + 1 == groups;
    steps.push_back(std::move(step));
  }
  // ok is true whenever there was a group, even when every group was skipped, so Play can still
  // report such an announcement as ended.
  ok = groups > 0;
  // A last group that yields no step still ends its announcement: its last step stands for it.
  if (!steps.empty() && !steps.back().IsLast) steps.back().IsLast = true;
  return steps;
}

// Returns 1 when the announcement started, 0 while another step plays, and -1 when it was refused
// or failed. When it returns 0, at most a break-in happens and the request itself is not queued.
int TTTsPlay::Play(const TPlayTTsInfo& info) {
  try {
    if (m_state == Idle) {
      if (!PlaysType(info.PlayType)) {
        endUnplayed(info, "PlayType " + std::to_string(info.PlayType) + " is none this player plays");
        return -1;
      }
      bool ok = false;
      auto steps = SplitSteps(info, ok);
      if (steps.empty()) {
        // Groups were there but none could be played: the requester still hears of its end.
        if (ok) endUnplayed(info, "it holds nothing playable");
        return -1;
      }
      // Inserted at the front, ahead of any parked step, so a step that was broken into resumes
      // after this announcement.
      m_pending.insert(m_pending.begin(), steps.begin(), steps.end());
      m_current = m_pending.front();
      m_pending.pop_front();
      m_state = Playing;
      markStepStart();
      if (m_current.PlayType == 2) {
        startMusic(m_current);
      } else {
        startSpoken(m_current);
        m_speechTimer.start();
      }
      if (OnStart) OnStart(m_current);
      return 1;
    }
    if (m_state == Playing) {
      // A break-in needs a spoken request that is strictly more urgent (a smaller PlayPriority), a
      // current step that allows breaks, and a StepType from 1 to 3. The pause is asked for here,
      // and the tick that sees it parks the step.
      if ((info.PlayType == 1 || info.PlayType == 3) && info.PlayPriority < m_current.PlayPriority &&
          m_current.IsBreak && m_current.StepType >= 1 && m_current.StepType <= 3) {
        m_state = Interrupted;
        if (m_current.PlayType == 2) {
          m_music->Pause();
        } else if (m_current.PlayType == 1 || m_current.PlayType == 3) {
          m_main->Pause();
          m_background->Close();
        }
      }
      return 0;
    }
    return 0;
  } catch (const std::exception& e) {
    log(1, std::string("play failed: ") + e.what());
    // Reset reports the end of each announcement whose last step it drops.
    Reset();
    return -1;
  }
}

std::string TTTsPlay::resolveMusic(const std::string& content) const {
  // Content under kExePathPrefix is taken relative to the program folder, with backslashes made
  // slashes; anything else is used as given.
  const std::string prefix = kExePathPrefix;
  if (content.compare(0, prefix.size(), prefix) == 0) {
    std::string rest = content.substr(prefix.size());
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return (m_folder / rest).string();
  }
  return content;
}

void TTTsPlay::startMusic(const TOneTTsInfo& step) {
  m_music->Close();
  const std::string name = resolveMusic(step.Content);
  auto it = std::find_if(m_preload.begin(), m_preload.end(),
                         [&](const auto& entry) { return !entry.first.empty() && iequals(entry.first, name); });
  if (it != m_preload.end()) {
    // The preloaded control becomes the music player; the old one takes its slot, empty.
    TMediaPlayer* preloaded = it->second;
    m_preload.erase(it);
    TMediaPlayer* old = m_music.release();
    for (auto& owned : m_ownedPreload) {
      if (owned.get() == preloaded) {
        // release then reset hands the slot's ownership to the old player without deleting the
        // preloaded one, which m_music takes next.
        owned.release();
        owned.reset(old);
        break;
      }
    }
    m_music.reset(preloaded);
    old->SetUrl(std::string());
    // The emptied old player goes to the front, making it the next slot Preload reuses.
    m_preload.insert(m_preload.begin(), {std::string(), old});
    // The preloaded control was playing at volume 0; it is paused here and set back to its start
    // below before it plays.
    m_music->Pause();
  } else {
    m_music->SetUrl(name);
  }
  m_music->SetPlayCount(1);
  // Volume's low byte is used: 0x3250 gives a music volume of 0x50, that is 80.
  m_music->SetVolume(step.Volume & 0xFF);
  m_music->SetPosition(0);
  m_music->Play();
  m_bufferingTicks = 0;
  m_musicTimer.start();
}

void TTTsPlay::startSpoken(const TOneTTsInfo& step) {
  // A wave list plays through m_waveList. Its PlayList result is not checked, and its Busy flag
  // tells speechTick when the list is done.
  if (isWaveList(step)) {
    m_waveList.PlayList(step.Volume & 0xFF, step.Content);
    return;
  }
  std::filesystem::path source;
  if (step.StepType == 1) {
    source = SpeechFileOf(m_folder, step.Content);
  } else if (!ResolveUnder(m_defaultVoice, step.Content, source)) {
    log(1, "announcement " + step.ID + " names a file outside DefaultVoice: " + step.Content);
    // An empty URL closes the main player rather than open a file outside DefaultVoice.
    source.clear();
  }
  m_main->SetUrl(source.string());
  // Loaded now beside the main sound, played by startBackground once the main player plays.
  m_background->Close();
  const std::string bg = trimmed(step.BgFile);
  std::filesystem::path bgFile;
  if (!bg.empty() && ResolveUnder(m_defaultVoice, bg, bgFile)) {
    m_background->SetUrl(bgFile.string());
    m_background->SetVolume((step.Volume >> 8) & 0xFF);
    // A play count of 100 keeps the background going under a long spoken step; it is stopped when
    // the main player ends.
    m_background->SetPlayCount(100);
  }
  m_main->SetVolume(step.Volume & 0xFF);
  // A resumed step starts where it was parked; a fresh one has SavedPos 0.
  if (step.SavedPos > 0) m_main->SetPosition(step.SavedPos);
  m_main->Play();
}

void TTTsPlay::startBackground() {
  // A playing signal that arrives after the step was broken into, ended, or replaced by a song or
  // wave list starts nothing.
  if (m_state != Playing || (m_current.PlayType != 1 && m_current.PlayType != 3) || isWaveList(m_current)) return;
  if (!m_background->Url().empty()) m_background->Play();
}

void TTTsPlay::speechTick() {
  try {
    if (m_current.PlayType != 1 && m_current.PlayType != 3) return;
    // While Interrupted, the timer is started again only while a wave list is still busy; a later
    // Play or startNextPending starts it anew.
    if (m_state == Interrupted) {
      if (isWaveList(m_current)) {
        if (m_waveList.Busy()) {
          m_speechTimer.start();
          return;
        }
        // A wave list is neither parked nor reported as ended here.
        m_state = Idle;
        return;
      }
      const int ps = m_main->PlayState();
      if (m_main->Finished()) {
        // Finished just as the break came: its pause is skipped, but its end is not lost.
        if (m_current.IsLast) raiseEnd(m_current);
        m_state = Idle;
        return;
      }
      // Only a player already read as Paused is parked, with its position. Any other state ends
      // the step here, reported when it was its announcement's last step.
      if (ps == TMediaPlayer::Paused) {
        parkCurrent(m_main->Position());
        return;
      }
      if (m_current.IsLast) raiseEnd(m_current);
      m_state = Idle;
      return;
    }
    if (m_state == Playing) {
      bool done = isWaveList(m_current) ? !m_waveList.Busy() : m_main->Finished();
      // The time checks run only while the step sounds, not during the pause after its sound.
      if (!isWaveList(m_current) && m_current.WaitSince == 0) {
        bool failed = false;
        // An overrun is closed and then handled as a normal end, pause included.
        if (overdue(*m_main, failed)) {
          m_main->Close();
          done = true;
        } else if (failed) {
          failCurrent(m_main->Failed() ? "the media could not be played: " + m_main->ErrorText() : "the player never started");
          return;
        }
      }
      if (!done) {
        m_speechTimer.start();
        return;
      }
      m_background->Close();
      // The first tick that sees the end starts the pause and clears IsBreak, so a step waiting
      // out its pause is never broken into.
      if (m_current.WaitSince == 0) {
        m_current.WaitSince = nowMs();
        m_current.IsBreak = false;
        m_speechTimer.start();
        return;
      }
      if (!pauseOver(m_current)) {
        m_speechTimer.start();
        return;
      }
      // Only the last step reports, so OnEnd comes once per announcement.
      if (m_current.IsLast) raiseEnd(m_current);
      startNextPending();
      return;
    }
    m_speechTimer.start();
  } catch (const std::exception& e) {
    log(1, std::string("speech tick failed: ") + e.what());
    Reset();
  }
}

void TTTsPlay::musicTick() {
  try {
    if (m_current.PlayType != 2) return;
    // The song is closed after kBufferingTicks buffering ticks in a row, plus one more tick for
    // each kTickMs the step stood parked; a tick that does not read Buffering restarts the count.
    if (m_music->PlayState() == TMediaPlayer::Buffering) {
      if (m_bufferingTicks >= kBufferingTicks + m_stepPausedMs / kTickMs) {
        log(2, "song " + m_current.ID + " kept buffering; closed");
        m_music->Close();
      } else {
        ++m_bufferingTicks;
      }
    } else {
      m_bufferingTicks = 0;
    }
    bool forcedEnd = false;
    // A paused song, whether broken into or not yet resumed, is not timed.
    if (m_state == Playing && m_current.WaitSince == 0 && m_music->PlayState() != TMediaPlayer::Paused) {
      bool failed = false;
      if (overdue(*m_music, failed)) {
        m_music->Close();
        forcedEnd = true;
      } else if (failed) {
        failCurrent(m_music->Failed() ? "the song could not be played: " + m_music->ErrorText() : "the song never started");
        return;
      }
    }
    const int ps = m_music->PlayState();
    const bool finished = forcedEnd || m_music->Finished();
    // Unlike a spoken step, a song's end leaves the state Idle without starting the next pending
    // step.
    if ((m_state == Interrupted || m_state == Playing) && finished) {
      // A finished step keeps its pause before it ends (and is reported when it was the last).
      if (m_current.WaitSince == 0) {
        m_current.WaitSince = nowMs();
        m_current.IsBreak = false;
        m_musicTimer.start();
        return;
      }
      if (!pauseOver(m_current)) {
        m_musicTimer.start();
        return;
      }
      if (m_current.IsLast) raiseEnd(m_current);
      m_state = Idle;
      return;
    }
    // A song that was broken into is parked only once its player reads Paused; until then the
    // timer runs on.
    if (m_state == Interrupted && ps == TMediaPlayer::Paused) {
      parkCurrent(m_music->Position());
      return;
    }
    m_musicTimer.start();
  } catch (const std::exception& e) {
    log(1, std::string("music tick failed: ") + e.what());
    Reset();
  }
}

// Only the current type's players and timer are closed; m_waveList is not stopped here.
void TTTsPlay::closeCurrent() {
  if (m_current.PlayType == 2) {
    m_music->Close();
    m_bufferingTicks = 0;
    m_musicTimer.stop();
  } else if (m_current.PlayType == 1 || m_current.PlayType == 3) {
    m_main->Close();
    m_background->Close();
    m_speechTimer.stop();
  }
}

void TTTsPlay::closeParked(const TOneTTsInfo& step) {
  // Only a parked step still holds media at its player.
  if (step.ParkedAt == 0) return;
  const bool song = step.PlayType == 2;
  const bool currentOnSame = song ? m_current.PlayType == 2
                                  : (m_current.PlayType == 1 || m_current.PlayType == 3) && !isWaveList(m_current);
  // The player serves the current step now: the parked media went when that step was loaded.
  if (m_state != Idle && currentOnSame) return;
  if (song) {
    m_music->Close();
  } else {
    m_main->Close();
    m_background->Close();
  }
}

// The current step's end is reported only when something was active. Pending steps are drained
// from the back, and the last step of each announcement reports its end.
void TTTsPlay::Reset() {
  closeCurrent();
  const bool wasActive = m_state != Idle;
  m_state = Idle;
  if (wasActive && m_current.IsLast) raiseEnd(m_current);
  while (!m_pending.empty()) {
    TOneTTsInfo step = m_pending.back();
    m_pending.pop_back();
    if (step.IsLast) raiseEnd(step);
  }
}

bool TTTsPlay::takePending(const std::string* only) {
  bool any = false;
  // Walking from the back keeps the lower indexes valid while steps are erased.
  for (std::size_t i = m_pending.size(); i-- > 0;) {
    if (only && m_pending[i].ID != *only) continue;
    TOneTTsInfo step = m_pending[i];
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
    any = true;
    closeParked(step);
    if (step.IsLast) raiseEnd(step);
  }
  return any;
}

bool TTTsPlay::StopById(const std::string& id, std::uint8_t kind) {
  if (id.empty()) return stopAll(kind);
  // With an id, only the song kind stops anything, and only while a step is active.
  if (kind != 2 || (m_state != Playing && m_state != Interrupted)) return false;
  if (id == m_current.ID) {
    // A spoken current step with that id plays on, and the call gives false.
    if (m_current.PlayType != 2) return false;
    m_music->Close();
    m_state = Idle;
    if (m_current.IsLast) raiseEnd(m_current);
    return true;
  }
  return takePending(&id);
}

bool TTTsPlay::stopAll(std::uint8_t kind) {
  // Only what sounds may play on: a spoken step to its end, which it reports then (the draw and
  // the flash sale stop all before their own music, and a call or the winners being read out
  // would be cut off mid-word; its own time-out still ends one that never finishes), and a song
  // unless the stop is of the song kind. A step broken into or parked for a more urgent one is
  // closed and ended here with the steps that wait: left, it would stand paused at the sound
  // server with no record, and resume after the next announcement. Every announcement the core
  // sends is one group, so a step is the whole of it.
  const bool wasActive = m_state != Idle;
  bool ended = false;
  if (m_state == Interrupted || (m_state == Playing && m_current.PlayType == 2 && kind == 2)) {
    closeCurrent();
    m_state = Idle;
    ended = true;
    if (m_current.IsLast) raiseEnd(m_current);
  }
  ended = takePending(nullptr) || ended;
  // Kind 2 gives true whenever a step was active, even a spoken one left playing; other kinds give
  // true only when something ended. For example, a lone spoken step gives false for kind 1 and
  // true for kind 2.
  return kind == 2 ? wasActive || ended : ended;
}

void TTTsPlay::SetVolumes(int call, int broadcast, int background, int music) {
  if (m_state != Playing) return;
  m_music->SetVolume(music);
  // PlayType 1 takes the call volume; every other type takes the broadcast volume.
  m_main->SetVolume(m_current.PlayType == 1 ? call : broadcast);
  m_background->SetVolume(background);
}

// The pool keeps the least recently asked name first. A name already there moves to the back; a
// new one takes the front control, which is loaded, played at volume 0 and moved to the back. With
// two slots, asking for "a", "b" and then "c" reuses the control of "a".
void TTTsPlay::Preload(const std::string& fileName) {
  auto it = std::find_if(m_preload.begin(), m_preload.end(),
                         [&](const auto& entry) { return !entry.first.empty() && iequals(entry.first, fileName); });
  if (it != m_preload.end()) {
    auto entry = *it;
    m_preload.erase(it);
    m_preload.push_back(entry);
    return;
  }
  if (m_preload.empty()) return;
  TMediaPlayer* control = m_preload.front().second;
  control->Close();
  control->SetVolume(0);
  control->SetUrl(fileName);
  control->Play();
  m_preload.erase(m_preload.begin());
  m_preload.emplace_back(fileName, control);
}

// Free slots give empty names, listed in the pool's reuse order.
std::vector<std::string> TTTsPlay::PreloadNames() const {
  std::vector<std::string> names;
  for (const auto& entry : m_preload) names.push_back(entry.first);
  return names;
}

}  // namespace quorvan::voice
