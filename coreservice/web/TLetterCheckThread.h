#pragma once

#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <jsoncpp/json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::core {

// Tells the seats that members have new letters when the letter_time stamp changes:
// MSG_CLT_LETTERS to every seat seen online, the member list in parts of 40.
// Threads: Tick on this object's own thread.
class TLetterCheckThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr std::uint64_t kCheckMs = 5000;
  static constexpr std::size_t kMembersPerPart = 40;
  static constexpr int kPartGapMs = 30;

  explicit TLetterCheckThread(TWebLinks links);
  ~TLetterCheckThread();
  void Start();
  void Stop();
  void Tick();

  // The letter notice texts of a getLetterList answer (type 1: one notice; type 2: the member
  // list as received when short, else parts of 40).
  static std::vector<std::string> NoticeTexts(std::int64_t status, const Json::Value& data, const std::string& dataText);
  static std::string LetterPacket(const std::string& text);

 private:
  TWebLinks m_links;
  TTickThread m_loop;
  // Worker thread only.
  std::uint64_t m_lastCheck = 0;
  std::int32_t m_handled = 0;
};

}  // namespace quorvan::core
