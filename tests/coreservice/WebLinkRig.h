#pragma once

#include "common/storage/TDMOperate.h"
#include "common/webapi/THttpObject.h"
#include "coreservice/activities/TRewardList.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebLinks.h"
#include "platform/Clock.h"
#include "standins/webservice/StandInWebService.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::test {

// The web workers' surroundings in one test: the real stand-in web service, a set clock, the
// configuration cache, real storage in SQLite, an empty seat registry and what the workers send,
// captured.
struct WebLinkRig {
  WebLinkRig()
      : clock(QDateTime(QDate(2026, 5, 20), QTime(10, 30))),
        config(clock),
        web(service.apiUrl(), http),
        storage(folder / "Cashier.db", folder / "Music.db", &clock) {
    EXPECT_TRUE(storage.Create());
    EXPECT_TRUE(storage.UpgradeDb());
  }

  bool start() { return service.start(); }

  // Main-thread hand-overs run at once on the calling thread; log lines are dropped.
  core::TWebLinks links() {
    return core::TWebLinks{
        .config = &config,
        .web = &web,
        .storage = &storage,
        .rewards = &rewards,
        .clock = &clock,
        .programFolder = folder.path(),
        .lookupUrl = service.lookupUrl(),
        .updateInfoName = "Update_Quorvan_2.txt",
        .ownVersion = "2.0.0.0",
        .sendToVoice = [this](const std::string& p) { add(voice, p); },
        .sendToConsoles = [this](const std::string& p) { add(consoles, p); },
        .sendToSeat =
            [this](const std::string& ip, int port, const std::string& p) {
              add(seats, ip + ":" + std::to_string(port) + " " + std::to_string(p.size()));
              add(seatPackets, p);
            },
        .postToMain = [](std::function<void()> fn) { fn(); },
        .log = [](int, std::string_view, std::string_view) {},
    };
  }

  // Moves the machine's clock and the kept clock on together.
  void advance(int seconds) {
    clock.advanceMs(seconds * 1000LL);
    config.SetNowTime(config.GetNowTime().addSecs(seconds));
  }

  std::vector<std::string> taken(std::vector<std::string>& list) {
    std::lock_guard l(lock);
    return list;
  }

  void add(std::vector<std::string>& list, const std::string& p) {
    std::lock_guard l(lock);
    list.push_back(p);
  }

  StandInWebService service;
  platform::ManualClock clock;
  core::TConfigCSList config;
  webapi::TDllHttp http;
  webapi::THttpObject web;
  TempDir folder;
  storage::TDMOperate storage;
  core::TRewardList rewards;
  std::mutex lock;  // guards the captured lists; workers write, the test reads
  std::vector<std::string> voice, consoles, seats, seatPackets;
};

}  // namespace quorvan::test
