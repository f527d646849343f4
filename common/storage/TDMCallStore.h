#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::storage {

class TSqliteConnection;

// Calls for service (Tb_Client_Call) and the conversation texts of calls and replies
// (Tb_Return_Call) in Cashier.db. Every operation holds the cashier connection's lock for its
// whole database work; any thread may call. Texts are UTF-8 in and out; the seat, card and
// address columns hold GBK, the call and reply texts UTF-8.
class TDMCallStore {
 public:
  static constexpr std::size_t kCallRecordSize = 1217;

  explicit TDMCallStore(TSqliteConnection& cashier);

  // One transaction: the call row, and for kinds 4 and 5 also its conversation row.
  bool AddClientCall(const std::string& callId, const std::string& cardNumber, std::int32_t callType,
                     const std::string& callText, const std::string& computerId, const std::string& ip,
                     std::int32_t callTime, std::int32_t status, std::int32_t count);
  bool AddReturnCall(const std::string& cardNumber, const std::string& text, const std::string& computerName,
                     std::int32_t callType, std::int32_t time);
  // Empties records, then appends one call record (kCallRecordSize bytes, packet layout) per call
  // since the time, oldest first. On failure the records already appended stay.
  bool GetClientCallList(std::vector<std::string>& records, std::int32_t since);
  // The same list read a page at a time, for a reader that takes it slowly: the row identifiers
  // of the calls since the time up to a given identifier, oldest first, then the records of a
  // page of them in the order given (a call deleted meanwhile is left out). The newest
  // identifier now: 0 when there is no call, -1 on failure.
  std::int64_t LastClientCallId();
  bool GetClientCallIds(std::vector<std::int64_t>& ids, std::int32_t since, std::int64_t upToId);
  bool GetClientCallsById(std::vector<std::string>& records, const std::vector<std::int64_t>& ids);
  // The conversation of a card: items "card,name,base64(GBK text),time,0|1" joined by ";".
  // Kinds 4 and 5 read together, and reading marks that card's kind 4 and 5 calls taken.
  bool GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text);
  // 1 when this console took the call, 0 when another had (consoleName receives its name),
  // -1 on failure.
  std::int32_t SetCallReturned(const std::string& callId, std::string& consoleName);

 private:
  TSqliteConnection& m_cashier;
};

}  // namespace quorvan::storage
