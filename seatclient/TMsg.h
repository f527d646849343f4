#pragma once

#include <filesystem>
#include <string>

namespace quorvan::seat {

// The texts shown for the answers to calls for service, song requests and goods orders: the
// defaults, each replaced by the same key of section "setting" in msg.ini beside the program
// (a key present but empty gives an empty text). "%S" marks where a value is inserted.
// Plain record; read once at start, then only read.
class TMsg {
 public:
  TMsg();
  // Reads msg.ini in the folder; a missing file or key keeps the default.
  void Load(const std::filesystem::path& programFolder);
  // The text with its first "%S" (any case of S) replaced by value.
  static std::string Format(const std::string& text, const std::string& value);

  std::string ClientCall_Caption;
  std::string SendText_CallHelp_WinShow;
  std::string SendText_CallHelp_LostShow;
  std::string SendText_CallHelp_PlayIng;
  std::string SendText_CallHelp_NotSpace;
  std::string SendText_CallHelp_NotTimeBound;
  std::string SendText_CallMusic_WinShow;
  std::string SendText_CallMusic_LostShow;
  std::string SendText_CallMusic_NotTimeBound;
  std::string SendText_CallMusic_NotMaxCount;
  std::string SendText_CallGoods_WinShow;
  std::string SendText_CallGoods_LostShow;
  std::string SendText_CallGoods_NotTimeBound;
};

}  // namespace quorvan::seat
