#pragma once

#include "billinginterface/TPubwinDB.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <string>

namespace quorvan::tools {

// Tries the billing database once with the settings on the screen, through the billing
// interface's own database object: its connection and its product's test query.
class TTestThread : public QThread {
  Q_OBJECT
 public:
  TTestThread(int dbType, int dbFactory, billing::TDbInfo info, QObject* parent = nullptr);
  ~TTestThread() override;

  // 0 while running, 1 success, -1 failure.
  int Result() const { return m_result.load(); }
  // The driver's message of a failure; read once the result is not 0.
  std::string ErrorText() const;
  // The driver's own code of that failure ("1045"); empty when it gave none.
  std::string NativeError() const;
  // The tool is ending (main thread): the test's open or statement under way ends at once, and
  // the thread soon after.
  void Abandon();

 protected:
  void run() override;

 private:
  const int m_dbType;
  const int m_dbFactory;
  const billing::TDbInfo m_info;
  std::atomic<int> m_result{0};
  std::string m_error;        // written by the thread before the result
  std::string m_nativeError;  // likewise
  // Guards m_db (the thread's database object while it lives; the thread sets and clears it)
  // and m_abandoned (set by Abandon on the main thread).
  std::mutex m_dbLock;
  billing::TPubwinDB* m_db = nullptr;
  bool m_abandoned = false;
};

}  // namespace quorvan::tools
