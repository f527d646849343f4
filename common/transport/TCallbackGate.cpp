#include "common/transport/TCallbackGate.h"

#include "common/transport/TWorkerThread.h"
#include "platform/MainThread.h"

namespace quorvan::common {

void TCallbackGate::invoke(const std::function<void()>& call) {
  ++m_callbackDepth;
  try {
    call();
  } catch (...) {
    // A failing handler of the owner must not take the transport down.
  }
  --m_callbackDepth;
}

void TCallbackGate::handOver(const std::function<void()>& call) {
  m_main.synchronize([this, &call] {
    if (m_open) invoke(call);
  });
}

bool TCallbackGate::stopWorkers(const std::vector<TWorkerThread*>& workers) {
  for (TWorkerThread* worker : workers) worker->requestStop();
  // Inside a callback a worker waits for us to return: joining here would never end.
  if (m_callbackDepth > 0) return false;
  for (TWorkerThread* worker : workers) worker->join(&m_main);
  return true;
}

}  // namespace quorvan::common
