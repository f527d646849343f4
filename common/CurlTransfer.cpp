#include "common/CurlTransfer.h"

#include "platform/DaemonSignals.h"

namespace quorvan::common {

bool TransferStopped(TCancelFlags cancel) {
  if (platform::DaemonSignals::Received()) return true;
  for (const std::atomic<bool>* flag : cancel)
    if (flag && flag->load()) return true;
  return false;
}

CURLcode PerformTransfer(CURL* easy, TCancelFlags cancel) {
  if (TransferStopped(cancel)) return CURLE_ABORTED_BY_CALLBACK;
  // curl_easy_perform looks at its progress callback only about once a second while it waits;
  // a multi handle of our own is polled in short steps, so a stop is seen within one.
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      result = CURLE_GOT_NOTHING;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    if (TransferStopped(cancel)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kTransferStopLookMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace quorvan::common
