#include "voice/TMediaPlayer.h"

#include <gst/gst.h>

#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvan::voice {
namespace {

// Position movement that counts as sound having gone out.
constexpr qint64 kMovedMs = 20;
// How often the bus and the position are read while a pipeline is open.
constexpr int kBusPollMs = 20;
constexpr qint64 kNsPerMs = 1000000;
// A seek this close to the current position is not made.
constexpr qint64 kSeekSlackMs = 50;
// Application messages the worker posts on the bus: a media's marker, and a refused seek.
constexpr const char* kMarkerName = "quorvan-media";
constexpr const char* kSeekRefusedName = "quorvan-seek-refused";
// At the player's end its worker is waited for this long, unless it is held already (a command
// running longer than kWorkerHeldMs): a program ends within its stop time with players held by
// a sound server that does not answer.
constexpr int kWorkerEndWaitMs = 500;
constexpr int kWorkerHeldMs = 250;
// playbin's flags: audio only, volume applied in the pipeline (no video or text branches).
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

// The sound server's buffer for a stream. The server queues only about half of it for the stream
// and asks the device to hold the rest, which a sink kept at low latency by another client does
// not. The sink's own 200 ms ran dry on a PC whose processors were all busy and the server played
// silence in the middle of a sound. A second still ran dry there: this program's threads waited
// up to 1.5 s for a processor. Announcements get 8 s; a paused song lost up to what the server
// held of it, so pausable players keep the second.
constexpr gint64 kPausableBufferUs = 1000000;
constexpr gint64 kAnnouncementBufferUs = 8000000;

bool gstReady() {
  static const bool ready = [] {
    GError* error = nullptr;
    const bool ok = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return ok;
  }();
  return ready;
}

bool hasElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

// Mutes or unmutes a pipeline's stream at the sound server: its sink's own mute, which the server
// applies to what it already holds (a second here), where the pipeline's volume reaches only
// audio not yet sent. A sink without a server (no such property) is left alone.
void muteAtServer(GstElement* pipeline, bool mute) {
  GstElement* chosen = nullptr;
  g_object_get(pipeline, "audio-sink", &chosen, nullptr);
  if (!chosen) return;
  if (GST_IS_BIN(chosen)) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(chosen));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      GObject* element = G_OBJECT(g_value_get_object(&item));
      GObjectClass* type = G_OBJECT_GET_CLASS(element);
      if (g_object_class_find_property(type, "buffer-time") && g_object_class_find_property(type, "mute"))
        g_object_set(element, "mute", mute ? TRUE : FALSE, nullptr);
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  gst_object_unref(chosen);
}

// The automatic sink's choice, as it adds it: an audio sink gets the player's buffer.
void onSinkChosen(GstBin*, GstElement* element, gpointer bufferUs) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "buffer-time"))
    g_object_set(element, "buffer-time", *static_cast<const gint64*>(bufferUs), nullptr);
}

std::string uriOf(const std::string& url) {
  const QString text = QString::fromStdString(url);
  if (text.contains(QStringLiteral("://"))) return url;
  return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath()).toEncoded().toStdString();
}

}  // namespace

struct TMediaPlayer::Shared {
  std::mutex lock;  // guards owner
  TMediaPlayer* owner = nullptr;
  // Written on the main thread, read where the end is posted: only a media played once
  // silences the follower there (a looping one leaves it to the main thread).
  std::atomic<int> loops{1};
  // The follower's pipeline, held by a reference of this player's; set before any play.
  std::atomic<GstElement*> follower{nullptr};
  // Seeks the worker has made, against those asked on the main thread.
  std::atomic<std::uint64_t> seeksDone{0};
  // The media (its number) whose seek to the start was refused: it is not set playing, as it
  // would sound from where it was until the main thread loads it afresh.
  std::atomic<std::uint64_t> refusedGeneration{0};
  ~Shared() {
    if (GstElement* f = follower.load()) gst_object_unref(f);
  }
};

// One thread running a pipeline's commands in order. It holds its own reference to the pipeline
// and everything it needs, so it may outlive the player.
class TMediaPlayer::Worker {
 public:
  using Command = std::function<void(GstElement*)>;

  static std::shared_ptr<Worker> Start(GstElement* pipeline) {
    auto worker = std::shared_ptr<Worker>(new Worker(pipeline));
    try {
      std::thread([worker] { worker->run(); }).detach();
    } catch (const std::system_error&) {
      // No thread: commands run on the caller, as they did before there was a worker.
      worker->m_inline = true;
    }
    return worker;
  }
  ~Worker() { gst_object_unref(m_pipeline); }

  void Post(Command command) {
    if (m_inline) {
      command(m_pipeline);
      return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_commands.push_back(std::move(command));
    m_wake.notify_all();
  }
  // Held while a command runs: whoever holds it knows no state change is under way.
  std::mutex& Gate() { return m_gate; }
  // Commands asked for and not begun are dropped (a new media supersedes them).
  void DropQueued() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_commands.clear();
  }
  // Runs last after what is queued and ends the thread; waits for that unless the thread is held.
  void Finish(Command last) {
    if (m_inline) {
      last(m_pipeline);
      return;
    }
    std::unique_lock<std::mutex> hold(m_lock);
    m_commands.clear();
    m_commands.push_back(std::move(last));
    m_quit = true;
    m_wake.notify_all();
    const auto now = std::chrono::steady_clock::now();
    if (m_running && now - m_runningSince > std::chrono::milliseconds(kWorkerHeldMs)) return;
    m_done.wait_for(hold, std::chrono::milliseconds(kWorkerEndWaitMs), [this] { return m_ended; });
  }

 private:
  explicit Worker(GstElement* pipeline) : m_pipeline(GST_ELEMENT(gst_object_ref(pipeline))) {}

  void run() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      m_wake.wait(hold, [this] { return m_quit || !m_commands.empty(); });
      if (m_commands.empty()) break;
      Command command = std::move(m_commands.front());
      m_commands.pop_front();
      m_running = true;
      m_runningSince = std::chrono::steady_clock::now();
      hold.unlock();
      {
        std::lock_guard<std::mutex> gate(m_gate);
        command(m_pipeline);
      }
      hold.lock();
      m_running = false;
    }
    m_ended = true;
    m_done.notify_all();
  }

  GstElement* const m_pipeline;
  bool m_inline = false;
  std::mutex m_lock;
  std::mutex m_gate;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<Command> m_commands;
  bool m_quit = false;
  bool m_running = false;
  bool m_ended = false;
  std::chrono::steady_clock::time_point m_runningSince;
};

namespace {

void postApplication(GstElement* pipeline, GstStructure* structure) {
  gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), structure));
}

}  // namespace

struct BusHook {
  // Runs on the thread that posts the message. The end and errors are read on the main thread at
  // its next turn rather than at the next poll. A follower is muted here already: on a busy PC
  // the main thread came to the end 0.2 s late and closing this pipeline took 0.4 s more, while
  // the follower's second at the server played on.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto& shared = **static_cast<std::shared_ptr<TMediaPlayer::Shared>*>(data);
    const auto type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS && shared.loops.load() == 1)
      if (GstElement* follower = shared.follower.load()) muteAtServer(follower, true);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
      std::lock_guard<std::mutex> hold(shared.lock);
      if (shared.owner) QMetaObject::invokeMethod(shared.owner, "pollBus", Qt::QueuedConnection);
    }
    return GST_BUS_PASS;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<TMediaPlayer::Shared>*>(data); }
};

TMediaPlayer::TMediaPlayer(Use use, QObject* parent)
    : QObject(parent),
      m_shared(std::make_shared<Shared>()),
      m_sinkBufferUs(use == Use::Announcement ? kAnnouncementBufferUs : kPausableBufferUs) {
  m_shared->owner = this;
  m_bus.setInterval(kBusPollMs);
  connect(&m_bus, &QTimer::timeout, this, &TMediaPlayer::pollBus);
  if (!gstReady()) return;
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  if (!pipeline) return;
  // The automatic sink picks the sound server's sink, whose clock then drives the pipeline.
  GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
  if (!sink) {
    gst_object_unref(pipeline);
    return;
  }
  // The buffer time is read on the thread that adds the sink: a copy that lives with the sink.
  auto* bufferUs = new gint64(m_sinkBufferUs);
  g_signal_connect_data(sink, "element-added", G_CALLBACK(onSinkChosen), bufferUs,
                        [](gpointer data, GClosure*) { delete static_cast<gint64*>(data); }, GConnectFlags(0));
  g_object_set(pipeline, "audio-sink", sink, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  m_pipeline = pipeline;
  if (GstBus* bus = gst_element_get_bus(m_pipeline)) {
    gst_bus_set_sync_handler(bus, BusHook::onMessage, new std::shared_ptr<Shared>(m_shared), BusHook::release);
    gst_object_unref(bus);
  }
  m_worker = Worker::Start(m_pipeline);
}

TMediaPlayer::~TMediaPlayer() {
  m_bus.stop();
  {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->owner = nullptr;
  }
  if (!m_pipeline) return;
  // Stopped first: no streaming thread is left to post afterwards. Held by a sound server that
  // does not answer, the worker does that once it answers, or never if the program ends first.
  m_worker->Finish([](GstElement* pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (GstBus* bus = gst_element_get_bus(pipeline)) {
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
  });
  gst_object_unref(m_pipeline);
}

bool TMediaPlayer::Available() const { return m_pipeline && hasElement("wavparse"); }

void TMediaPlayer::setTarget(Target target) {
  m_target = target;
  if (!m_pipeline) return;
  switch (target) {
    case Target::Null:
      m_bus.stop();
      m_worker->Post([](GstElement* pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        // Whatever the closed pipeline still had posted belongs to the media just closed.
        if (GstBus* bus = gst_element_get_bus(pipeline)) {
          gst_bus_set_flushing(bus, TRUE);
          gst_bus_set_flushing(bus, FALSE);
          gst_object_unref(bus);
        }
      });
      return;
    case Target::Paused:
      m_worker->Post([](GstElement* pipeline) { gst_element_set_state(pipeline, GST_STATE_PAUSED); });
      break;
    case Target::Playing: {
      const std::uint64_t generation = m_generation;
      std::shared_ptr<Shared> shared = m_shared;
      m_worker->Post([generation, shared](GstElement* pipeline) {
        if (shared->refusedGeneration.load() == generation) return;
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
      });
      break;
    }
  }
  if (!m_bus.isActive()) m_bus.start();
}

void TMediaPlayer::SetUrl(const std::string& url) {
  // A new media supersedes whatever the old one still had queued.
  if (m_worker) m_worker->DropQueued();
  setTarget(Target::Null);
  m_wantPlay = false;
  m_started = false;
  m_ended = false;
  m_failed = false;
  m_error.clear();
  m_loaded = false;
  m_paused = false;
  m_loopsDone = 0;
  m_pendingSeekMs = -1;
  m_playFromMs = 0;
  m_positionSet = false;
  m_restartOnSeekError = false;
  m_url = url;
  const std::uint64_t generation = ++m_generation;
  m_markerSeen = false;
  m_lastPositionMs = 0;
  m_lastDurationMs = 0;
  if (url.empty()) {
    // Muted by a leader's end: heard again with its next media.
    if (m_pipeline) m_worker->Post([](GstElement* pipeline) { muteAtServer(pipeline, false); });
    return;
  }
  if (!m_pipeline) {
    m_failed = true;
    m_error = "no media player can be made";
    return;
  }
  const std::string uri = uriOf(url);
  const double volume = static_cast<double>(m_volume) / 100.0;
  m_worker->Post([uri, volume, generation](GstElement* pipeline) {
    muteAtServer(pipeline, false);
    g_object_set(pipeline, "uri", uri.c_str(), "volume", volume, nullptr);
    postApplication(pipeline, gst_structure_new(kMarkerName, "generation", G_TYPE_UINT64,
                                                static_cast<guint64>(generation), nullptr));
  });
  // Prerolls: opens the media and readies the sink, so a play starts at once.
  setTarget(Target::Paused);
}

int TMediaPlayer::PlayState() const {
  if (m_url.empty()) return Undefined;
  if (m_failed || m_ended) return Stopped;
  switch (m_target) {
    case Target::Playing:
      return m_started ? Playing : Buffering;
    case Target::Paused:
      if (m_paused) return Paused;
      if (m_wantPlay) return Buffering;
      return m_loaded ? Ready : Stopped;
    case Target::Null:
      break;
  }
  return Stopped;
}

bool TMediaPlayer::Finished() const {
  const int state = PlayState();
  return state == Undefined || state == Stopped || state == Ready;
}

qint64 TMediaPlayer::DurationMs() const {
  if (!m_pipeline || m_target == Target::Null) return 0;
  // A query takes the pipeline's lock, which a state change held by the sound server keeps: while
  // a command runs, the last answer stands.
  std::unique_lock<std::mutex> gate(m_worker->Gate(), std::try_to_lock);
  if (!gate.owns_lock()) return m_lastDurationMs;
  gint64 ns = 0;
  m_lastDurationMs = gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &ns) && ns > 0 ? ns / kNsPerMs : 0;
  return m_lastDurationMs;
}

qint64 TMediaPlayer::queryPositionMs(bool* known) const {
  if (known) *known = false;
  if (!m_pipeline || m_target == Target::Null) return 0;
  if (m_seekGeneration == m_generation && m_shared->seeksDone.load() < m_seekAsked) {
    if (known) *known = true;
    return m_seekToMs;
  }
  std::unique_lock<std::mutex> gate(m_worker->Gate(), std::try_to_lock);
  if (!gate.owns_lock()) return m_lastPositionMs;
  gint64 ns = 0;
  const bool answered = gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns) && ns >= 0;
  m_lastPositionMs = answered ? ns / kNsPerMs : 0;
  if (known) *known = answered;
  return m_lastPositionMs;
}

void TMediaPlayer::Play() {
  if (m_url.empty() || m_failed) return;
  // Played again after its end: from a fresh load.
  if (m_ended) SetUrl(std::string(m_url));
  m_wantPlay = true;
  m_started = false;
  m_paused = false;
  if (!m_positionSet) m_playFromMs = queryPositionMs();
  m_positionSet = false;
  startWhenLoaded();
}

void TMediaPlayer::startWhenLoaded() {
  if (!m_wantPlay || !m_loaded || m_target == Target::Playing) return;
  if (m_pendingSeekMs >= 0) {
    seekTo(m_pendingSeekMs);
    m_pendingSeekMs = -1;
  }
  setTarget(Target::Playing);
  emit playing();
}

void TMediaPlayer::seekTo(qint64 ms) {
  // Already there (a fresh load is at its start): a stream from a server that cannot seek
  // would fail on the request. Only the pipeline's own answer tells: while a command holds it
  // (the pause of a preloaded song, just asked) the last answer may be from the song's start,
  // and the song played on from where its preload had got to.
  bool known = false;
  const qint64 at = queryPositionMs(&known);
  if (known && std::llabs(at - ms) <= kSeekSlackMs) return;
  // Back to the start of a stream that cannot seek (a preloaded song from a server that ignores
  // ranges): a fresh load starts there too. The server may refuse now (the worker says so on the
  // bus) or with the next request (an error).
  const std::uint64_t generation = m_generation;
  // Until the worker has made it, the position is where the seek goes: the old one would read as
  // sound going out.
  m_seekAsked = ++m_seeksAsked;
  m_seekGeneration = generation;
  m_seekToMs = ms;
  std::shared_ptr<Shared> shared = m_shared;
  m_worker->Post([ms, generation, shared](GstElement* pipeline) {
    const bool asked = gst_element_seek_simple(
        pipeline, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ms * kNsPerMs);
    if (!asked && ms == 0) {
      // Left in flight: the position stays at the start until the media is loaded afresh.
      shared->refusedGeneration = generation;
      postApplication(pipeline, gst_structure_new(kSeekRefusedName, "generation", G_TYPE_UINT64,
                                                  static_cast<guint64>(generation), nullptr));
      return;
    }
    ++shared->seeksDone;
  });
  if (ms == 0) m_restartOnSeekError = true;
}

void TMediaPlayer::reloadFromStart() {
  const bool wantPlay = m_wantPlay;
  const bool positionSet = m_positionSet;
  SetUrl(std::string(m_url));
  m_wantPlay = wantPlay;
  m_positionSet = positionSet;
}

void TMediaPlayer::pollBus() {
  const bool wasOver = m_ended || m_failed;
  readBus();
  if (!wasOver && (m_ended || m_failed)) emit soundEnded();
}

void TMediaPlayer::readBus() {
  if (!m_pipeline) return;
  GstBus* bus = gst_element_get_bus(m_pipeline);
  if (!bus) return;
  while (GstMessage* message = gst_bus_pop(bus)) {
    const GstStructure* application =
        GST_MESSAGE_TYPE(message) == GST_MESSAGE_APPLICATION ? gst_message_get_structure(message) : nullptr;
    guint64 generation = 0;
    if (application) gst_structure_get_uint64(application, "generation", &generation);
    if (!m_markerSeen) {
      // Still the closed media's (or nothing of ours): dropped until this media's marker.
      if (application && gst_structure_has_name(application, kMarkerName) && generation == m_generation)
        m_markerSeen = true;
      gst_message_unref(message);
      continue;
    }
    if (application && gst_structure_has_name(application, kSeekRefusedName) && generation == m_generation &&
        !m_started) {
      gst_message_unref(message);
      gst_object_unref(bus);
      reloadFromStart();
      return;
    }
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ASYNC_DONE:
        m_loaded = true;
        startWhenLoaded();
        break;
      case GST_MESSAGE_EOS:
        if (m_wantPlay && ++m_loopsDone < m_shared->loops.load()) {
          m_worker->Post([](GstElement* pipeline) {
            gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
          });
          break;
        }
        // The sink posts the end only after it rendered the last sample.
        if (m_wantPlay) {
          m_started = true;
          m_ended = true;
          m_wantPlay = false;
        }
        break;
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        m_error = error && error->message ? error->message : "media error";
        if (error) g_error_free(error);
        if (m_restartOnSeekError && !m_started) {
          // The seek back to the start failed: load the media afresh instead.
          gst_message_unref(message);
          gst_object_unref(bus);
          reloadFromStart();
          return;
        }
        m_failed = true;
        m_wantPlay = false;
        break;
      }
      default:
        break;
    }
    gst_message_unref(message);
    if (m_failed || m_ended) break;
  }
  gst_object_unref(bus);
  if (m_failed || m_ended) {
    // Gives the sound server its stream back; the state stays readable.
    const Target keep = m_target;
    setTarget(Target::Null);
    m_target = keep;
    return;
  }
  if (m_target != Target::Playing) return;
  // Read at every poll while it plays, so that the position a held pipeline answers with is
  // where it was a poll ago, not where it first sounded.
  const qint64 at = queryPositionMs();
  if (m_wantPlay && !m_started && at > m_playFromMs + kMovedMs) {
    m_started = true;
    m_restartOnSeekError = false;
  }
}

void TMediaPlayer::Pause() {
  if (m_url.empty() || m_failed || m_ended) return;
  m_wantPlay = false;
  m_paused = true;
  setTarget(Target::Paused);
}

void TMediaPlayer::Close() { SetUrl(std::string()); }

double TMediaPlayer::Position() const {
  if (m_pendingSeekMs >= 0) return static_cast<double>(m_pendingSeekMs) / 1000.0;
  return static_cast<double>(queryPositionMs()) / 1000.0;
}

void TMediaPlayer::SetPosition(double seconds) {
  const qint64 ms = seconds <= 0 ? 0 : static_cast<qint64>(seconds * 1000.0);
  if (m_loaded && m_pipeline && m_target != Target::Null) {
    seekTo(ms);
    m_pendingSeekMs = -1;
  } else {
    m_pendingSeekMs = ms;
  }
  m_playFromMs = ms;
  m_positionSet = true;
}

void TMediaPlayer::SetVolume(int volume) {
  m_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
  const double level = static_cast<double>(m_volume) / 100.0;
  if (m_pipeline)
    m_worker->Post([level](GstElement* pipeline) { g_object_set(pipeline, "volume", level, nullptr); });
}

void TMediaPlayer::SetPlayCount(int count) { m_shared->loops = count <= 0 ? 1 : count; }

void TMediaPlayer::SetFollower(TMediaPlayer* follower) {
  if (m_shared->follower.load() || !follower || !follower->m_pipeline || !m_pipeline) return;
  m_shared->follower = GST_ELEMENT(gst_object_ref(follower->m_pipeline));
}

}  // namespace quorvan::voice
