#pragma once

#include "billinginterface/TDbConnection.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::test {

// A billing-database connection for the products that have no engine here (SQL Server, Access):
// it records every statement with its values and answers from a script (no rows by default).
struct RecordedStatements {
  std::mutex lock;  // the connections of several threads record here
  std::vector<billing::TDbStatement> statements;
  std::vector<std::string> params;  // the last parameters set on a "main" connection
  billing::TDbRows answer;          // what every statement returns
  bool failOpen = false;
};

class RecordingConnection final : public billing::TDbConnection {
 public:
  RecordingConnection(std::shared_ptr<RecordedStatements> record, bool main) : m_record(std::move(record)), m_main(main) {}

  void SetParams(const std::vector<std::string>& params) override {
    std::lock_guard<std::mutex> guard(m_record->lock);
    if (m_main) m_record->params = params;
    m_open = false;
  }
  bool Open(std::string* error) override {
    if (m_record->failOpen) {
      if (error) *error = "refused";
      return false;
    }
    m_open = true;
    return true;
  }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  bool Exec(const billing::TDbStatement& statement, billing::TDbRows& rows, std::string* error) override {
    if (!Open(error)) return false;
    std::lock_guard<std::mutex> guard(m_record->lock);
    m_record->statements.push_back(statement);
    rows = m_record->answer;
    return true;
  }

  static billing::TDbConnectionFactory Factory(std::shared_ptr<RecordedStatements> record) {
    return [record](const std::string& role) {
      return std::make_unique<RecordingConnection>(record, role == "main");
    };
  }

 private:
  std::shared_ptr<RecordedStatements> m_record;
  const bool m_main;
  bool m_open = false;
};

}  // namespace quorvan::test
