// The console's seats page against the real core with a real seat client: the seat's row on line
// with its address, another address for a seat, the seat's hardware report with Chinese names
// across the four pieces, the health poll of the core's status list, the row menu's lock,
// restart and shut-down reaching the seat, and the lists emptied when the core goes away.

#include "common/protocol/MessageCodes.h"
#include "console/seats/TGetPcStatusThread.h"
#include "console/seats/TSeatPage.h"
#include "platform/HardwareReportSocket.h"
#include "platform/TextCodec.h"
#include "seatclient/SeatProgramRig.h"
#include "support/HttpTestClient.h"
#include "support/WaitFor.h"
#include "ConsoleFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace quorvan::console {
namespace {

using test::rowNamed;
using test::waitFor;

constexpr int kLongWaitMs = 40000;

class SeatsWithCore : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    launcher = dir.path() / "recording-launcher";
    record = dir.path() / "launched.txt";
    std::ofstream(launcher) << "#!/bin/sh\necho \"$*\" >> '" << record.string() << "'\n";
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    rig.options().seatIni.push_back({"Settings", "PowerLauncher", launcher.string()});
    ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
    std::string config = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
    // Hardware reports forwarded, health polling on.
    config.insert(config.rfind('}'), R"(,"HW":{"OPEN_START":2},"TEMPERATURE":{"OPEN_START":2})");
    rig.options().configDocument = config;
    ASSERT_TRUE(rig.start()) << rig.diagnostics();
    ASSERT_TRUE(openConnectedWindow(rig.ports().console, rig.ports().http, rig.ports().serverUdp));
    room = window->SeatPage();
    room->Ask = [this](const QString& text, const QString&) {
      asked << text;
      return true;
    };
    room->ShowError = [this](const QString& text, const QString&) { failures << text; };
    room->PopupMenu = [](const QPoint&) {};
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    rig.stop();
  }

  std::vector<std::string> launched() const {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::SeatProgramRig rig;
  TSeatPage* room = nullptr;
  std::filesystem::path launcher, record;
  QStringList asked;
  QStringList failures;
};

TEST_F(SeatsWithCore, TheRealSeatsRowHardwareHealthAndRowMenu) {
  QTreeWidget* list = room->ClientList();
  ASSERT_TRUE(waitFor([&] {
    QTreeWidgetItem* row = rowNamed(list, TSeatPage::kName, "PC07");
    return row && row->text(TSeatPage::kState) == "1" && row->text(TSeatPage::kIp) == "127.0.0.1";
  }, kLongWaitMs)) << rig.diagnostics();
  EXPECT_EQ(room->Label("Lbl_Sum")->text(), "1");
  EXPECT_EQ(room->Label("Lbl_OnLine")->text(), "1");

  // Another seat reports from its address and later from another one: its row follows.
  EXPECT_EQ(test::rawRequest(rig.ports().http, "/Client/SetSelfInfo/PC08/MAC-8/1/0/0", "GET", "127.0.0.2").body, "-1");
  ASSERT_TRUE(waitFor([&] { return rowNamed(list, TSeatPage::kName, "PC08") != nullptr; })) << rig.diagnostics();
  EXPECT_EQ(rowNamed(list, TSeatPage::kName, "PC08")->text(TSeatPage::kIp), "127.0.0.2");
  test::rawRequest(rig.ports().http, "/Client/SetSelfInfo/PC08/MAC-9/1/0/0", "GET", "127.0.0.3");
  ASSERT_TRUE(waitFor([&] { return rowNamed(list, TSeatPage::kName, "PC08")->text(TSeatPage::kIp) == "127.0.0.3"; }))
      << rig.diagnostics();
  EXPECT_EQ(rowNamed(list, TSeatPage::kName, "PC08")->text(TSeatPage::kMac), "MAC-9");
  EXPECT_EQ(room->Label("Lbl_Sum")->text(), "2");
  EXPECT_EQ(room->Label("Lbl_OnLine")->text(), "2");
  // The re-sort timer keeps the list by name.
  ASSERT_TRUE(waitFor([&] { return list->topLevelItem(0)->text(TSeatPage::kName) == "PC07"; }));

  // The seat's hardware report, handed in on its local socket as the host program does, long
  // enough to cross the pieces.
  const std::string report =
      R"({"pcname":"PC07","cpu_name":"英特尔 酷睿 i7-12700 十二核心二十线程 处理器 2.10GHz 睿频 4.90GHz",)"
      R"("mainboard_name":"华硕 PRIME B660M-PLUS D4 主板 英特尔 B660 芯片组","ram_name":"金士顿 DDR4 3200MHz 16GB 双通道 32GB",)"
      R"("gpu_name":"英伟达 GeForce RTX 3060 Ti 8GB 显卡","display_name":"三星 S27R350 二十七英寸 显示器",)"
      R"("harddisk_name":"西部数据 SN770 1TB 固态硬盘","network_name":"瑞昱 RTL8125 2.5G 以太网控制器",)"
      R"("camera_name":"罗技 C920 高清摄像头"})";
  ASSERT_GT(platform::Utf8ToGbk(report).size(), 300u);
  const std::filesystem::path socket =
      platform::HardwareReportSocket::PathFor(rig.seatDir().path(), rig.seatDir().path());
  std::string why;
  ASSERT_TRUE(waitFor([&] { return platform::HardwareReportSocket::Send(socket, platform::Utf8ToGbk(report), 2000, why); }))
      << why;
  ASSERT_TRUE(waitFor([&] { return rowNamed(room->HardwareList(), 0, "PC07") != nullptr; }, kLongWaitMs))
      << rig.diagnostics();
  QTreeWidgetItem* hardware = rowNamed(room->HardwareList(), 0, "PC07");
  EXPECT_EQ(hardware->text(1), QString::fromUtf8("英特尔 酷睿 i7-12700 十二核心二十线程 处理器 2.10GHz 睿频 4.90GHz"));
  EXPECT_EQ(hardware->text(7), QString::fromUtf8("瑞昱 RTL8125 2.5G 以太网控制器"));
  EXPECT_EQ(hardware->text(8), QString::fromUtf8("罗技 C920 高清摄像头"));

  // The core switched polling on: its status list is asked for (here every second).
  room->Worker()->SetPollEveryMs(1000);
  ASSERT_TRUE(waitFor([&] { return room->Worker()->PollEnabled() && room->Worker()->PollNumber() >= 2; }, kLongWaitMs))
      << rig.diagnostics();

  // The row menu: disabled nowhere here (both seats on line); "锁定" locks the real seat.
  room->Lv_ClientListMouseDown(list->visualItemRect(rowNamed(list, TSeatPage::kName, "PC07")).center(), Qt::RightButton);
  ASSERT_EQ(list->currentItem(), rowNamed(list, TSeatPage::kName, "PC07"));
  EXPECT_TRUE(room->LockItem()->isEnabled());
  room->N_LockClick();
  EXPECT_EQ(asked, QStringList{QString::fromUtf8("确定要锁定计算机[PC07]吗？")});
  ASSERT_TRUE(waitFor([&] { return rig.seatLogContains("lock screen shown"); })) << rig.diagnostics();
  room->N_RebootClick();
  ASSERT_TRUE(waitFor([&] { return launched().size() >= 5; })) << rig.diagnostics();
  room->N_ShutDownClick();
  ASSERT_TRUE(waitFor([&] {
    const auto lines = launched();
    return std::count(lines.begin(), lines.end(), "poweroff") == 5;
  })) << rig.diagnostics();
  const auto lines = launched();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "reboot"), 5);
  EXPECT_TRUE(failures.isEmpty());

  // The core goes away: the request fails with its failure text, and the lists are emptied.
  ASSERT_TRUE(rig.core().terminate(test::kChildWaitMs));
  ASSERT_TRUE(waitFor([&] { return !window->Connected(); }));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(room->HardwareList()->topLevelItemCount(), 0);
  EXPECT_EQ(room->Label("Lbl_Sum")->text(), "0");
}

// With the core's silence limit cut from 119 to 25 seconds (seats report every 20): a seat that
// quits goes off line in its row, the counters follow and its menu items are disabled.
class SeatQuitsWithCore : public SeatsWithCore {
 public:
  SeatQuitsWithCore() { rig.options().coreIni.push_back({"Settings", "SeatSilentSeconds", "25"}); }
};

TEST_F(SeatQuitsWithCore, TheRowGoesOffLineAfterTheSilenceAndItsMenuIsDisabled) {
  QTreeWidget* list = room->ClientList();
  ASSERT_TRUE(waitFor([&] {
    QTreeWidgetItem* row = rowNamed(list, TSeatPage::kName, "PC07");
    return row && row->text(TSeatPage::kState) == "1";
  }, kLongWaitMs)) << rig.diagnostics();
  const QString stamp = rowNamed(list, TSeatPage::kName, "PC07")->text(TSeatPage::kStamp);
  ASSERT_TRUE(rig.seat().terminate(test::kChildWaitMs));
  ASSERT_TRUE(waitFor([&] { return rowNamed(list, TSeatPage::kName, "PC07")->text(TSeatPage::kState) == "0"; }, 90000))
      << rig.diagnostics();
  EXPECT_GT(rowNamed(list, TSeatPage::kName, "PC07")->text(TSeatPage::kStamp).toLongLong(), stamp.toLongLong());
  EXPECT_EQ(room->Label("Lbl_Sum")->text(), "1");
  EXPECT_EQ(room->Label("Lbl_OnLine")->text(), "0");
  EXPECT_EQ(room->Label("Lbl_OffLine")->text(), "1");
  room->Lv_ClientListMouseDown(list->visualItemRect(rowNamed(list, TSeatPage::kName, "PC07")).center(), Qt::RightButton);
  for (QAction* item : {room->ShutDownItem(), room->RebootItem(), room->LockItem()}) EXPECT_FALSE(item->isEnabled());
  room->N_LockClick();
  EXPECT_TRUE(asked.isEmpty());
}

}  // namespace
}  // namespace quorvan::console
