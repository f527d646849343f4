/*
 * Downloads one URL on a thread of its own and hands the body to OnDone on the main thread through
 * the MainThread hand-over. Wait serves that hand-over until the worker marks itself finished,
 * then joins it.
 */
#include "seatclient/member/TDownLoadPictureThread.h"

#include "platform/MainThread.h"
#include "seatclient/THttp.h"

namespace quorvan::seat {

TDownLoadPictureThread::TDownLoadPictureThread(platform::MainThread& main) : m_main(main) {}

TDownLoadPictureThread::~TDownLoadPictureThread() {
  // OnDone is cleared first, so a download still running at destruction delivers its result to no
  // one.
  OnDone = nullptr;
  Wait();
}

void TDownLoadPictureThread::SetParams(std::string url, int tag, std::string name) {
  m_url = std::move(url);
  m_tag = tag;
  m_name = std::move(name);
}

void TDownLoadPictureThread::Start() {
  m_thread = std::thread([this] {
    std::string body;
    const bool success = THttp::Get(m_url, m_timeoutMs, body);
    const QByteArray data = success ? QByteArray::fromStdString(body) : QByteArray();
    m_main.synchronize([&] {
      if (OnDone) OnDone(m_tag, m_name, success, data, m_url);
    });
    m_finished = true;
  });
}

void TDownLoadPictureThread::Wait() {
  if (!m_thread.joinable()) return;
  m_main.serveUntil([this] { return m_finished.load(); });
  m_thread.join();
}

}  // namespace quorvan::seat
