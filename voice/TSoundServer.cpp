#include "voice/TSoundServer.h"

#include <gst/gst.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace quorvan::voice {

// The probe thread's way back to its owner, which may be gone when a held probe ends.
struct TSoundServer::Guard {
  std::mutex lock;
  TSoundServer* owner = nullptr;
};

TSoundServer::TSoundServer(QObject* parent) : QObject(parent), m_guard(std::make_shared<Guard>()) {
  m_guard->owner = this;
  m_limit.setSingleShot(true);
  m_limit.setInterval(kAnswerLimitMs);
  // A server that does not answer now: that answers the checks waiting for the next probe too.
  connect(&m_limit, &QTimer::timeout, this, [this] {
    if (m_probing) emit answered(false, QString::fromUtf8(kNoAnswer), answeringProbe());
  });
}

TSoundServer::~TSoundServer() {
  std::lock_guard<std::mutex> hold(m_guard->lock);
  m_guard->owner = nullptr;
}

std::uint64_t TSoundServer::Check() {
  if (m_probing) {
    m_askedAgain = true;
    return answeringProbe();
  }
  startProbe();
  return m_probe;
}

void TSoundServer::startProbe() {
  ++m_probe;
  m_askedAgain = false;
  m_probing = true;
  m_limit.start();
  std::shared_ptr<Guard> guard = m_guard;
  try {
    std::thread([guard] {
      std::string why;
      const bool reachable = Reachable(&why);
      std::lock_guard<std::mutex> hold(guard->lock);
      if (!guard->owner) return;
      TSoundServer* owner = guard->owner;
      QMetaObject::invokeMethod(
          owner, [owner, reachable, why] { owner->probeEnded(reachable, why); }, Qt::QueuedConnection);
    }).detach();
  } catch (const std::system_error&) {
    m_probing = false;
    m_limit.stop();
    emit answered(false, QStringLiteral("no thread for the sound server's probe"), m_probe);
  }
}

void TSoundServer::probeEnded(bool reachable, const std::string& why) {
  m_probing = false;
  m_limit.stop();
  const bool again = m_askedAgain;
  emit answered(reachable, QString::fromStdString(why), m_probe);
  if (again && !m_probing) startProbe();
}

bool TSoundServer::Reachable(std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  GError* error = nullptr;
  const bool ready = gst_init_check(nullptr, nullptr, &error);
  if (error) g_error_free(error);
  if (!ready) return fail("GStreamer cannot start");
  GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
  if (!sink) return fail("GStreamer's PulseAudio sink (pulsesink) is not installed");
  // The sink connects to the server as it leaves the NULL state; the change is synchronous.
  const GstStateChangeReturn change = gst_element_set_state(sink, GST_STATE_READY);
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
  if (change == GST_STATE_CHANGE_FAILURE) return fail("no PulseAudio server answers (PULSE_SERVER, XDG_RUNTIME_DIR)");
  if (why) why->clear();
  return true;
}

}  // namespace quorvan::voice
