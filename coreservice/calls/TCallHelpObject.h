#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;

// Admission of calls for service: decides whether a seat's call is accepted and announced,
// stores it, and serves the console side of calls (recent calls for a new console, a seat's
// conversation, replies, taking a call). In memory it keeps when each seat last called and
// which call's announcement the voice program is still playing.
//
// Threads: AddClientCall runs on HTTP connection threads, ClearPending and GetCallBatches on
// the main thread; the last-call table and the pending fields are touched only under m_lock,
// and the interval test with its admission is one step under it. Storage calls are made
// outside the lock. Lifetime: owned by the main window, links set before Start.
class TCallHelpObject {
 public:
  enum CallKind { KindWaiter = 1, KindAdmin = 2, KindTechnician = 3, KindText = 4, KindGoods = 5 };
  static constexpr std::int32_t kAccepted = 0;
  static constexpr std::int32_t kFailure = -1;
  static constexpr std::int32_t kPending = -2;
  static constexpr std::int32_t kOutsideHours = -3;
  // Value of a *_DATE_START switch that refuses calls outside the hours.
  static constexpr std::int32_t kHoursEnforced = 2;

  explicit TCallHelpObject(const platform::Clock& clock);
  TCallHelpObject(const TCallHelpObject&) = delete;
  TCallHelpObject& operator=(const TCallHelpObject&) = delete;

  void SetConfig(TConfigCSList* config) { m_config = config; }
  void SetStorage(storage::TDMOperate* storage) { m_storage = storage; }
  // Nothing to start: the object has no thread.
  void Start() {}

  // Admits and stores one call. 0 accepted (announce says whether to speak it); -3 outside
  // the hours (hoursText = the hours list); -2 another call's announcement is pending; a
  // positive number: seconds until this seat may call again; -1 failure.
  std::int32_t AddClientCall(const std::string& callId, const std::string& clientKey, std::int32_t kind,
                             std::int32_t count, const std::string& text, const std::string& pcName,
                             const std::string& ip, const std::string& voiceId, std::int32_t now,
                             bool& announce, std::string& hoursText);

  // The calls stored since the time as MSG_CON_CALL_LIST packets, perBatch packets per text,
  // oldest first. False when the storage read fails.
  bool GetCallBatches(std::vector<std::string>& list, int perBatch, std::int32_t since);
  // The same a page at a time (any thread): the newest call's identifier (-1 on failure), the
  // identifiers since the time up to one of them, oldest first, and the packets of some of them.
  std::int64_t LastCallId();
  bool GetCallIds(std::vector<std::int64_t>& ids, std::int32_t since, std::int64_t upToId);
  bool GetCallBatchesOf(std::vector<std::string>& list, int perBatch, const std::vector<std::int64_t>& ids);

  // Empty: clears the pending announcement; otherwise clears it only when it is that one.
  void ClearPending(const std::string& voiceId);
  // The pending voice identifier (empty when none).
  std::string PendingVoiceId() const;

  // Pass-throughs to the storage for the console's call commands.
  bool GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text);
  std::int32_t SetCallReturned(const std::string& callId, std::string& consoleName);
  // 1 stored, -1 failure.
  std::int32_t AddReturnCall(const std::string& cardNumber, const std::string& text,
                             const std::string& computerName, std::int32_t callType, std::int32_t time);
  // A reply to a goods order (kind 5).
  bool AddGoodsReturn(const std::string& cardNumber, const std::string& text, const std::string& computerName,
                      std::int32_t time);

 private:
  // The call records read as MSG_CON_CALL_LIST packets, perBatch a text.
  bool callBatches(std::vector<std::string>& list, int perBatch,
                   const std::function<bool(std::vector<std::string>& records)>& read);
  const platform::Clock& m_clock;
  TConfigCSList* m_config = nullptr;
  storage::TDMOperate* m_storage = nullptr;

  mutable std::mutex m_lock;  // guards the three fields below; HTTP threads admit, main thread clears
  std::unordered_map<std::string, std::int32_t> m_lastCall;  // client key -> time of its last admitted call
  std::string m_pendingVoiceId;
  std::int32_t m_pendingTime = 0;
};

}  // namespace quorvan::core
