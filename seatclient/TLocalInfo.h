#pragma once

#include <cstdint>
#include <string>

namespace quorvan::seat {

// The seat client's settings and start-up configuration, one per program, owned by the main
// window (main thread only). Texts are UTF-8 here.
struct TLocalInfo {
  std::string clientKey;  // upper-case computer name + "_" + boot time "yyyymmddhhmmss"
  std::string pcName;
  std::string baseUrl;  // "http://" + ServerIp + ":" + ServerPort
  std::string ServerIp;
  // ServerIp as a dotted address (a name's last good address); empty while a name is not
  // resolved yet. Datagrams to the core go here, and only its datagrams are taken.
  std::string serverAddress;
  int ServerPort = 10000;
  int UdpPort = 10001;
  int ServerUdpPort = 10002;
  std::string NetBarName;
  int netbarId = -1;
  std::string netbarNumber;
  std::string netbarName;
  std::string netbarDbName;
  std::string cardNumber;
  std::uint8_t tempCard = 1;
  std::string loginText;
  std::string clientUrl;
  std::string callType;
  std::string callClientList;
  // Page switches: goods, movies, music, call, message board, activities.
  bool showGoods = false, showMovie = false, showMusic = false, showCall = false, showBbs = false,
       showActivity = false;
  int showLocalMusic = 0;
  int showMusicType = 0;
  std::string billingCardNumber;
  std::string billingMemberId;
  std::uint64_t configTick = 0;
  double serverTime = 0;
  int StartDelayCount = 15000;
  // The time task's and the game quest's intervals (tests shorten them).
  int taskIntervalSeconds = 600;
  int questCheckSeconds = 60;
  int questAskSeconds = 180;
  int questReportSeconds = 60;
  std::string CallHotKey = "CTRL+F12";
  std::string seatIp;
  std::string seatMac;
  int billingProduct = -1;
  std::uint8_t lockState = 0;
  std::uint8_t protectFlag = 0;
  int webLink = 0;
  int luckHelp = 0;
  std::uint8_t scoreDisplay = 0;
  std::uint8_t tempCardBind = 0;
  // Configuration values this issue stores for later parts.
  std::string skinName = "默认皮肤";
  int taskStart = 0;
  int hardwareOpen = 0;
  std::string hardwareConfig;
  // The program that restarts or powers off the seat (its arguments: reboot or poweroff).
  std::string powerLauncher;
};

// The client's own update state.
struct TUpdateInfo {
  std::string ownVersion;
  std::string newVersion;
  std::string updateUrl;
  std::string archiveName;
  std::string restartTarget;
  std::string runExe;  // the restart program's name as offered (empty: the client itself)
  bool IsUpdate = true;
};

}  // namespace quorvan::seat
