#include "tools/tallyset/TTestThread.h"

namespace quorvan::tools {

TTestThread::TTestThread(int dbType, int dbFactory, billing::TDbInfo info, QObject* parent)
    : QThread(parent), m_dbType(dbType), m_dbFactory(dbFactory), m_info(std::move(info)) {}

TTestThread::~TTestThread() { wait(); }

std::string TTestThread::ErrorText() const { return m_result.load() == 0 ? std::string() : m_error; }

std::string TTestThread::NativeError() const { return m_result.load() == 0 ? std::string() : m_nativeError; }

void TTestThread::run() {
  m_error.clear();
  m_nativeError.clear();
  // The database object lives and dies on this thread: Qt's connections belong to the thread
  // that made them.
  int result = -1;
  try {
    billing::TPubwinDB db(m_dbType, m_dbFactory, {});
    db.SetDbInfo(m_info);
    if (db.CheckConnect(&m_error, &m_nativeError)) result = 1;
  } catch (const std::exception& error) {
    m_error = error.what();
  } catch (...) {
    m_error.clear();
  }
  m_result.store(result);
}

}  // namespace quorvan::tools
