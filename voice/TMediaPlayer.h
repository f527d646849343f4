#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct _GstElement;

namespace quorvan::voice {

// One media player as the announcement player drives it: a file path or web address, play,
// pause, close, position, volume, play count, and the play state in the numbers the player's
// rules are written in. A GStreamer playbin of its own, its bus read on the main thread. Main
// thread only.
//
// Why not QMediaPlayer: Qt 6.4's GStreamer back end runs its pipeline on the system clock, so the
// sound server's sink is slaved to it, and whenever the server starts a stream late (a sink
// waking from idle, a busy machine) the sink drops that much audio to catch up: a 3 s call was
// heard for 1.8-2.6 s, and sound the server never took could still read as played. Here the
// pipeline runs on the sink's own clock: a late start is heard late but whole, and the position
// moves only as the server takes the audio. Without a sound server the automatic sink's
// fallback keeps real time.
//
// A sound server that stops answering holds every state change, seek and setting of a pipeline
// whose sink talks to it, for as long as it does not answer. So those run on a thread of the
// player's own, in the order asked, and the main thread only reads the bus and asks positions:
// a player held there reads as buffering until its media loads, and the announcement player's
// start limit fails its step. The player's end does not wait for a held thread, which is left to
// end by itself with its own reference to the pipeline.
class TMediaPlayer : public QObject {
  Q_OBJECT
 public:
  enum PlayStateValue { Undefined = 0, Stopped = 1, Paused = 2, Playing = 3, Buffering = 6, Ready = 10 };

  // What the player plays, for how much of it the sound server holds ahead. An announcement needs
  // no low latency and is never resumed from a pause (one broken into is opened again where it was
  // heard): the server holds seconds of it and plays on while a PC whose processors are all busy
  // holds this program up. A song is paused and resumed, and a background must stop with its
  // broadcast: theirs is the 1 s buffer.
  enum class Use { Pausable, Announcement };

  explicit TMediaPlayer(Use use = Use::Pausable, QObject* parent = nullptr);
  ~TMediaPlayer() override;

  // Whether the media back end could make a player at all.
  bool Available() const;
  // A local path, or an address with a scheme ("http://..."); empty closes.
  void SetUrl(const std::string& url);
  const std::string& Url() const { return m_url; }
  int PlayState() const;
  // Undefined, stopped or ready: nothing is sounding any more.
  bool Finished() const;
  // Since the last play request: sound really went out (the position moved, or the stream ended).
  bool Started() const { return m_started; }
  // The media could not be loaded or played (missing file, no decoder, sink error).
  bool Failed() const { return m_failed; }
  // Why it failed, as the media library said it (empty when it did not fail).
  const std::string& ErrorText() const { return m_error; }
  // The media's length in ms, 0 while unknown.
  qint64 DurationMs() const;
  void Play();
  void Pause();
  void Close();
  double Position() const;
  // Seconds; applied once the media is loaded when it is not yet.
  void SetPosition(double seconds);
  void SetVolume(int volume);
  int Volume() const { return m_volume; }
  void SetPlayCount(int count);
  // A player whose sound must not outlast this one's (a background under it): when this player's
  // media ends, the follower is muted at the sound server from the thread that posts the end,
  // before the main thread hears of it and closes the follower. Set once, before any play; the
  // follower's pipeline is held until this player is gone.
  void SetFollower(TMediaPlayer* follower);

 signals:
  // The pipeline was set playing for a play request (at once, or once the media loaded): its
  // sound starts now. Raised within that call, so that what has to sound with it starts with it.
  void playing();
  // The media played to its end, or failed (Finished() became true by itself; not raised by
  // Close, Pause or a new URL).
  void soundEnded();

 private:
  enum class Target { Null, Paused, Playing };
  struct Shared;
  class Worker;
  void setTarget(Target target);
  // Reads the bus and raises the signals for what changed; also called from the bus's own
  // thread through the event loop.
  Q_INVOKABLE void pollBus();
  void readBus();
  void startWhenLoaded();
  void seekTo(qint64 ms);
  // Opens the same media again at its start, keeping a pending play request.
  void reloadFromStart();
  // known (when asked): the answer is the pipeline's own now, or where a seek under way goes;
  // false when a command holds the pipeline and the last answer stands.
  qint64 queryPositionMs(bool* known = nullptr) const;
  friend struct BusHook;

  _GstElement* m_pipeline = nullptr;
  // Runs the pipeline's state changes, seeks and settings, off the main thread.
  std::shared_ptr<Worker> m_worker;
  // What the bus's sync handler reads on the streaming threads: the owner, the follower, loops.
  std::shared_ptr<Shared> m_shared;
  // Each media opened gets the next number; the bus is read only from its marker on, so nothing
  // the pipeline posted for an earlier media is taken for this one.
  std::uint64_t m_generation = 0;
  bool m_markerSeen = false;
  // The last answers to the position and length queries, for while a command holds the pipeline.
  mutable qint64 m_lastPositionMs = 0;
  mutable qint64 m_lastDurationMs = 0;
  // Seeks asked of the worker: their count, the number and media of the last, and its target.
  std::uint64_t m_seeksAsked = 0;
  std::uint64_t m_seekAsked = 0;
  std::uint64_t m_seekGeneration = 0;
  qint64 m_seekToMs = 0;
  // The sink's buffer-time, set as the automatic sink adds it.
  const std::int64_t m_sinkBufferUs;
  QTimer m_bus;
  std::string m_url;
  Target m_target = Target::Null;
  int m_volume = 100;
  int m_loopsDone = 0;
  qint64 m_pendingSeekMs = -1;
  // Prerolled: the media is open and its first buffer reached the sink.
  bool m_loaded = false;
  // A play request waits for the media to load; reset by SetUrl, Pause and the end.
  bool m_wantPlay = false;
  // Paused after a play (not merely loaded).
  bool m_paused = false;
  // Position at the play request: movement past it proves sound.
  qint64 m_playFromMs = 0;
  bool m_positionSet = false;
  // A seek to the start was asked and no sound has gone out since: an error now is the server
  // refusing the seek, and the media is loaded afresh instead of failing.
  bool m_restartOnSeekError = false;
  bool m_started = false;
  bool m_ended = false;
  bool m_failed = false;
  std::string m_error;
};

}  // namespace quorvan::voice
