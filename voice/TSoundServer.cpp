#include "voice/TSoundServer.h"

#include <gst/gst.h>

namespace quorvan::voice {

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
