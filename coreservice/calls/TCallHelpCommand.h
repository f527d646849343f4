#pragma once

#include "coreservice/http/THttpCommand.h"

#include <functional>
#include <string>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

class TCallHelpObject;
class TConfigCSList;
class TConsoleChannel;
class THttpCommandTable;
class TVoiceLink;

// The seat's call for service over HTTP:
//   /Client/CallHelp/{client key}/{computer}/{kind}[/{count}/{text}]
// The call gets an identifier and a voice identifier, is admitted by TCallHelpObject, spoken
// through the voice link when admitted for announcement, and pushed to every console.
// Replies: "0", "-3," + allowed hours, "-2", "-1" or the seconds to wait.
//
// Threads: Handle runs on HTTP connection threads; everything it calls locks itself or only
// queues a packet. Lifetime: owned by the window, registered after the objects it calls exist.
class TCallHelpCommand {
 public:
  static constexpr const char* kWord = "callhelp";
  static constexpr std::size_t kMinItems = 6;
  static constexpr std::size_t kMinItemsWithText = 8;

  // Queues a goods-order line ("goods id,count,...") for the web service.
  using GoodsOrderSink = std::function<void(const std::string& line)>;

  TCallHelpCommand(TCallHelpObject& calls, TConfigCSList& config, TVoiceLink& voice, TConsoleChannel& consoles,
                   const platform::Clock& clock, GoodsOrderSink goodsOrders);

  void Register(THttpCommandTable& table);
  std::string Handle(const THttpCommand& command);

 private:
  TCallHelpObject& m_calls;
  TConfigCSList& m_config;
  TVoiceLink& m_voice;
  TConsoleChannel& m_consoles;
  const platform::Clock& m_clock;
  GoodsOrderSink m_goodsOrders;
};

}  // namespace quorvan::core
