#pragma once

#include "seatclient/TLocalInfo.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::seat {

// The log-in statuses that log a member in: 1 bound, -1 not bound, -3 card to be confirmed.
inline bool IsLoginAccepted(int status) { return status == 1 || status == -1 || status == -3; }

// The logged-in member (one per program; cleared as a whole at log-out).
struct TUserInfo {
  bool loggedIn = false;
  bool cardBound = false;
  // 1 bound and confirmed, 0 confirmation pending, -1 not bound, -2 confirmation timed out.
  int bindState = 0;
  std::string userId, email, realName, idCard, cardNumber;
  int score = 0;
  int consumed = 0;
  int luck = 0;
  int letters = 0;
  std::string photoUrl;
  std::string sessionId;
  std::uint64_t loginTick = 0;
  bool tempCard = false;
};

// The cafe's member web site: the enciphered request envelope, the member actions and the
// session cookie. Every request is a POST of its own (cookies read, redirects followed) that
// turns any failure into status 0. Main thread; blocking.
class TMemberSite {
 public:
  static constexpr int kTimeoutMs = 10000;
  static constexpr int kLuckTimeoutMs = 2000;

  explicit TMemberSite(std::string siteUrl) : m_site(std::move(siteUrl)) {}
  const std::string& Site() const { return m_site; }
  void SetSourceAddress(std::string address) { m_source = std::move(address); }

  // The log-in envelope's text (the log-in text last, only when one is known).
  static std::string LoginText(const TLocalInfo& info, const std::string& name, const std::string& password);
  // The PHPSESSID of the response's cookies ("" when none).
  static std::string SessionOfCookies(const std::vector<std::string>& setCookies);
  // The text shown for a sign-up status other than 1.
  static const char* RegisterFailureText(int status);
  // Reads a log-in reply (deciphered JSON) into the member; the status (0 when unreadable).
  static int ReadLoginReply(const std::string& json, TUserInfo& user);

  // The QQ log-in's result as its page hands it over (session id, "/", enciphered reply): the
  // status; for 1, -1 and -3 the member is taken as for a log-in.
  static int QqLogin(const std::string& text, TUserInfo& user);
  // The sign-up pages of Web_Register (qq: the QQ sign-up).
  static std::string RegisterPage(const std::string& site, const TLocalInfo& info, bool qq, bool giveLuck);

  int Login(const TLocalInfo& info, const std::string& name, const std::string& password, bool giveLuck,
            TUserInfo& user);
  int AutoLogin(const TLocalInfo& info, bool giveLuck, TUserInfo& user);
  int Register(const TLocalInfo& info, const std::string& formText, TUserInfo& user);
  // -99: no log-in text known; -98: a temporary card that may not be bound.
  int BindNumber(const TLocalInfo& info, TUserInfo& user);
  int RemoveBind(TUserInfo& user);
  int UpdateAcount(const std::string& answerText, TUserInfo& user);
  int LoginOut(const TUserInfo& user);
  // flags: 1 luck points, 2 unread letters; 1 when the status is 1.
  int GetGoodsLuck(int flags, TUserInfo& user);

 private:
  struct Reply {
    bool ok = false;
    std::string body;
    std::vector<std::string> cookies;
  };
  Reply post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
             const std::string& sessionId, int timeoutMs, bool get = false) const;
  std::string action(const char* name) const;

  std::string m_site;
  std::string m_source;
};

}  // namespace quorvan::seat
