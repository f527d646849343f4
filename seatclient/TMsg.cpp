/*
 * Holds the seat's reply texts. The constructor fills every field with its built-in text, Load may
 * replace each one from msg.ini, and Format puts a value into a text's placeholder.
 */
#include "seatclient/TMsg.h"

#include "platform/IniFile.h"

#include <utility>

namespace quorvan::seat {

TMsg::TMsg()
    : ClientCall_Caption("呼叫帮助 - "),
      SendText_CallHelp_WinShow("呼叫成功，服务台已收到您的消息，我们的工作人员会尽快和您联系！"),
      SendText_CallHelp_LostShow("呼叫失败，服务端无响应，请直接与我们的工作人员联系！"),
      SendText_CallHelp_PlayIng("其他客户正在呼叫，请稍候发送！"),
      SendText_CallHelp_NotSpace("距离下次发送还剩余%S秒，请稍候发送！"),
      SendText_CallHelp_NotTimeBound("呼叫失败，呼叫服务开放时间[%S]，请直接与我们的工作人员联系！"),
      SendText_CallMusic_WinShow("歌曲点播成功，服务台已收到您的消息，在您前面还有%S首歌曲等待播放！"),
      SendText_CallMusic_LostShow("歌曲点播失败，服务端无响应！"),
      SendText_CallMusic_NotTimeBound("点播服务已关闭，点播服务开放时间[%S]！"),
      SendText_CallMusic_NotMaxCount("歌曲点播失败，您已经点了[%S]首歌，请稍候再点！"),
      SendText_CallGoods_WinShow("商品信息发送成功，服务台已收到您的消息，我们的工作人员会尽快和您联系！"),
      SendText_CallGoods_LostShow("商品信息发送失败，服务端无响应，请直接与我们的工作人员联系！"),
      SendText_CallGoods_NotTimeBound("点购服务已关闭，点购服务开放时间[%S]，请直接与我们的工作人员联系！") {}

void TMsg::Load(const std::filesystem::path& programFolder) {
  const platform::IniFile ini(programFolder / "msg.ini");
  const std::pair<const char*, std::string*> fields[] = {
      {"ClientCall_Caption", &ClientCall_Caption},
      {"SendText_CallHelp_WinShow", &SendText_CallHelp_WinShow},
      {"SendText_CallHelp_LostShow", &SendText_CallHelp_LostShow},
      {"SendText_CallHelp_PlayIng", &SendText_CallHelp_PlayIng},
      {"SendText_CallHelp_NotSpace", &SendText_CallHelp_NotSpace},
      {"SendText_CallHelp_NotTimeBound", &SendText_CallHelp_NotTimeBound},
      {"SendText_CallMusic_WinShow", &SendText_CallMusic_WinShow},
      {"SendText_CallMusic_LostShow", &SendText_CallMusic_LostShow},
      {"SendText_CallMusic_NotTimeBound", &SendText_CallMusic_NotTimeBound},
      {"SendText_CallMusic_NotMaxCount", &SendText_CallMusic_NotMaxCount},
      {"SendText_CallGoods_WinShow", &SendText_CallGoods_WinShow},
      {"SendText_CallGoods_LostShow", &SendText_CallGoods_LostShow},
      {"SendText_CallGoods_NotTimeBound", &SendText_CallGoods_NotTimeBound},
  };
  // The table links ini keys to fields, so a new field needs an entry here. The field's current
  // value is the default, so a second Load keeps what the first one read for any key that is
  // missing.
  for (const auto& [key, field] : fields) *field = ini.readString("setting", key, *field);
}

std::string TMsg::Format(const std::string& text, const std::string& value) {
  // Stops one character before the end, so a lone trailing '%' is never followed past the text.
  // Only the first "%S" or "%s" is replaced: "wait %S s" with "12" gives "wait 12 s", and a text
  // with no placeholder comes back unchanged.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && (text[i + 1] == 'S' || text[i + 1] == 's')) {
      return text.substr(0, i) + value + text.substr(i + 2);
    }
  }
  return text;
}

}  // namespace quorvan::seat
