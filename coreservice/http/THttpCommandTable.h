#pragma once

#include "coreservice/http/THttpCommand.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::core {

// The dispatch table of the HTTP interface: command word (item 2 of the path, compared without
// case) -> handler. It starts with every command word of the interface answering "-1"; the
// areas that implement a command replace that row's handler with SetHandler. Words that can
// only be asked from this machine (the configuration tool's commands) are marked local-only.
//
// A handler runs on an HTTP connection thread, in parallel with other handlers; it gets the
// request and returns the reply body exactly as it goes out (GBK or ASCII where its command
// answers so). What it throws is caught by the server and answered "-1".
//
// Thread-safe: rows may be set at any time; Find copies the row out under the lock.
class THttpCommandTable {
 public:
  using Handler = std::function<std::string(const THttpCommand&)>;
  enum class Access { Any, LocalOnly };

  struct Row {
    std::string word;  // lower case
    // Null: answers "-1". Shared, so that a row is copied out per request without copying the
    // handler's state.
    std::shared_ptr<const Handler> handler;
    Access access = Access::Any;
    // Answers from memory without waiting: the server may run it on its event threads, where
    // a wait would hold up every connection those threads serve. Off: run on a request thread.
    bool quick = false;
  };

  static constexpr const char* kUnknownReply = "-1";

  // Every command word of the interface, in comparison order, answering "-1".
  THttpCommandTable();

  // Sets the handler of a word (any case). A word not in the table is appended with
  // Access::Any; an existing row keeps its place and its access.
  void SetHandler(std::string_view word, Handler handler);
  // The same for a member function of the object that owns the command area.
  template <typename Owner>
  void SetHandler(std::string_view word, Owner* owner, std::string (Owner::*method)(const THttpCommand&)) {
    SetHandler(word, [owner, method](const THttpCommand& cmd) { return (owner->*method)(cmd); });
  }
  // Adds or changes the access rule of a word.
  void SetAccess(std::string_view word, Access access);
  // Marks a word's handler as quick (see Row::quick); a word not in the table is appended.
  void SetQuick(std::string_view word, bool quick = true);

  // The row of a word (any case); false when the word is unknown.
  bool Find(std::string_view word, Row& row) const;
  // The same for a word already in lower case (the server's per-request lookup).
  bool FindLower(std::string_view word, Row& row) const;

  // The handler of POST requests (the song upload); empty answers "-1".
  void SetPostHandler(Handler handler);
  Handler PostHandler() const;

  // The command words in comparison order.
  std::vector<std::string> Words() const;

  static std::string Lower(std::string_view text);

 private:
  // The row of a word (lower-cased), appended with the defaults when new; under the lock.
  Row& rowFor(std::string_view word);
  mutable std::shared_mutex m_lock;  // guards m_rows and m_post; setters write, request threads read
  std::vector<Row> m_rows;
  Handler m_post;
};

}  // namespace quorvan::core
