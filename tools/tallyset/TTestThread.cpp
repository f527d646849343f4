#include "tools/tallyset/TTestThread.h"

namespace quorvan::tools {

TTestThread::TTestThread(int dbType, int dbFactory, billing::TDbInfo info, QObject* parent)
    : QThread(parent), m_dbType(dbType), m_dbFactory(dbFactory), m_info(std::move(info)) {}

TTestThread::~TTestThread() { wait(); }

std::string TTestThread::ErrorText() const { return m_result.load() == 0 ? std::string() : m_error; }

std::string TTestThread::NativeError() const { return m_result.load() == 0 ? std::string() : m_nativeError; }

void TTestThread::Abandon() {
  std::lock_guard<std::mutex> lock(m_dbLock);
  m_abandoned = true;
  if (m_db) m_db->Abandon();
}

void TTestThread::run() {
  m_error.clear();
  m_nativeError.clear();
  // The database object lives and dies on this thread: Qt's connections belong to the thread
  // that made them.
  int result = -1;
  try {
    billing::TPubwinDB db(m_dbType, m_dbFactory, {});
    db.SetDbInfo(m_info);
    // Known to Abandon while it lives, also when the test throws.
    struct Known {
      TTestThread& self;
      Known(TTestThread& thread, billing::TPubwinDB& known) : self(thread) {
        std::lock_guard<std::mutex> lock(self.m_dbLock);
        self.m_db = &known;
        if (self.m_abandoned) known.Abandon();
      }
      ~Known() {
        std::lock_guard<std::mutex> lock(self.m_dbLock);
        self.m_db = nullptr;
      }
    } known(*this, db);
    if (db.CheckConnect(&m_error, &m_nativeError)) result = 1;
  } catch (const std::exception& error) {
    m_error = error.what();
  } catch (...) {
    m_error.clear();
  }
  m_result.store(result);
}

}  // namespace quorvan::tools
