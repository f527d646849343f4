#pragma once

#include <functional>
#include <string>

namespace quorvan::seat {

// The seat client's blocking client of the core service's HTTP interface: one method per
// command the seat uses. Every method sets its own timeout, sends one GET on a connection of its
// own that is closed afterwards, and turns any failure (refused, timed out, error status,
// unreadable reply) into its failure result; nothing throws. A stop signal ends the request under
// way at once (a failure), told through Abandoned. Replies come GBK from the core and are handed
// back as UTF-8.
//
// Main thread (the windows' handlers); no lock, as nothing else uses it.
class THttp {
 public:
  static constexpr int kDefaultReadTimeoutMs = 10000;
  static constexpr int kCallTimeoutMs = 5000;
  static constexpr int kServerTimeTimeoutMs = 3000;
  static constexpr int kRunStartTimeoutMs = 3000;
  static constexpr int kReportTimeoutMs = 2000;

  // baseUrl: "http://" + host + ":" + port, without a trailing slash.
  explicit THttp(std::string baseUrl);

  const std::string& BaseUrl() const { return m_baseUrl; }
  // Told the command (common::CommandOfPath) of a request the stop signal cut short.
  std::function<void(const std::string& command)> Abandoned;
  // Requests leave from this local address (empty: the system's choice).
  void SetSourceAddress(std::string address) { m_sourceAddress = std::move(address); }

  // Kinds 1 waiter, 2 administrator, 3 technician, 4 typed message, 5 goods order. 0 accepted, n > 0
  // seconds to wait, -2 busy, -3 outside the hours (message = the hours text), -1 no answer.
  int CallHelp(const std::string& clientKey, const std::string& pcName, int kind, int count, const std::string& text,
               std::string& message);
  int CallMusic(const std::string& pcName, const std::string& seatIp, const std::string& name,
                const std::string& singer, int seconds, const std::string& url, std::string& message, int& position);
  bool GetGoodsList(std::string& json);
  bool GetMovieList(std::string& json);
  bool GetMusicList(std::string& json);
  bool GetRewardInfo(std::string& reply);
  bool RewardApply(const std::string& pcName, const std::string& cardNumber, std::string& reply);
  bool LocalMusicInterFace(int kind, const std::string& text, std::string& json);
  bool GetServerTime(double& now);
  bool RunStart(const std::string& pcName, int mode, std::string& reply);
  bool LockToLogin(const std::string& pcName);
  bool SetSelfInfo(const std::string& pcName, const std::string& mac, int a, int b, int c);
  bool SetUnlockByPwd(const std::string& password);

  // The whole URL of a command path and items (each item encoded as a path text).
  std::string UrlOf(const std::string& commandPath, std::initializer_list<std::string> items) const;
  // A text item as the core reads it: UTF-8, letters and digits as they are, every other byte
  // (a space too) as %XX.
  static std::string Encoded(const std::string& text);
  // A form value for the member web site's addresses: as Encoded, but a space as "+".
  static std::string FormEncoded(const std::string& text);
  // A quoted text item: between double quotes, an inner quote doubled, then encoded.
  static std::string Quoted(const std::string& text);

  // One GET of a whole URL: true with the reply (raw bytes) when the server answered 200.
  static bool Get(const std::string& url, int timeoutMs, std::string& reply, const std::string& sourceAddress = {});

 private:
  bool getText(const std::string& url, int timeoutMs, std::string& reply) const;
  bool listCommand(const std::string& path, std::string& json);
  bool statusCommand(const std::string& url, int timeoutMs);

  std::string m_baseUrl;
  std::string m_sourceAddress;
};

}  // namespace quorvan::seat
