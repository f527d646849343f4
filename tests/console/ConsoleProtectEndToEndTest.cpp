// Billing protection on the console's seats page with the real programs: the core, the billing
// interface reading its MariaDB, and the console window. A seat on 127.0.0.2 answers the core's
// prober (a loopback address is always alive), so while the billing database lists nobody at it
// an alarm opens; once the database lists it again the alarm ends; with the billing interface
// gone the core switches the protection view off.

#include "BillingSchemas.h"
#include "MariaDbServer.h"

#include "console/seats/TSeatListDelegate.h"
#include "console/seats/TSeatPage.h"
#include "seatclient/SeatProgramRig.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "ConsoleFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTreeWidget>

namespace quorvan::console {
namespace {

using test::rowNamed;
using test::waitFor;

constexpr int kLongWaitMs = 60000;

class ProtectWithCore : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    database = test::MariaDbServer::Shared();
    if (!database) GTEST_SKIP() << "no MariaDB server here";
    std::string error;
    // Members sit at PC02 and PC03; nobody at PC08.
    ASSERT_TRUE(database->Exec(test::Pubwin2007Schema(), &error)) << error;

    // The core asks for the on-line seats every second and probes an unbilled seat every two
    // shortened minutes (2 s); the alarm opens on the third answer.
    rig.options().coreIni = {{"Settings", "OnlineListSeconds", "1"}, {"Settings", "ProbeMinuteSeconds", "1"}};
    ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
    std::string config = test::SeatProgramRig::DefaultConfig(rig.siteUrl());
    config.insert(config.rfind('}'), R"(,"BQ":{"OPEN_START":2,"DETECTION_MIN":2,"DETECTION_NUM":3})");
    rig.options().configDocument = config;
    startBilling();
    ASSERT_TRUE(rig.startServices()) << rig.diagnostics();

    ASSERT_TRUE(openConnectedWindow(rig.ports().console, rig.ports().http, rig.ports().serverUdp));
    room = window->SeatPage();
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    rig.stop();
    if (billing.isRunning()) {
      EXPECT_TRUE(billing.terminate());
    }
  }

  // The billing interface on the port the core's settings name, reading the test's MariaDB.
  void startBilling() {
    test::writeIni(billingDir / "BillingDb.Ini",
                   {{"Settings", "ServerPort", std::to_string(rig.ports().billing)},
                    {"Settings", "ControlUdpPort", std::to_string(test::freePort())},
                    {"Settings", "DbType", "2"},
                    {"Settings", "DbFactory", "1"},
                    {"Settings", "DbIp", "127.0.0.1:" + std::to_string(database->port())},
                    {"Settings", "UserName", "root"}});
    ASSERT_TRUE(billing.start({"--home", billingDir.str()}));
    ASSERT_TRUE(waitFor([&] { return test::logContains(billingDir.path(), "监听启动成功") || !billing.isRunning(); }) &&
                billing.isRunning())
        << billing.output();
  }

  std::string diagnostics() {
    std::string text = rig.diagnostics() + "\n--- billing interface log\n";
    for (const auto& line : test::readLogLines(billingDir.path())) text += line + "\n";
    return text;
  }

  std::vector<Notice> alarmNotices() const {
    std::vector<Notice> out;
    for (const auto& notice : notices)
      if (notice.type == TSeatPage::kNoticeType) out.push_back(notice);
    return out;
  }

  QStringList protectLabels() const {
    QStringList out;
    for (const char* name : {"Lbl_Normal", "Lbl_Admin", "Lbl_Error"}) out << room->Label(name)->text();
    return out;
  }

  test::MariaDbServer* database = nullptr;
  test::SeatProgramRig rig;
  test::TempDir billingDir;
  test::ChildProgram billing{"QuorvanDBInterface"};
  TSeatPage* room = nullptr;
};

TEST_F(ProtectWithCore, AnUnbilledSeatThatAnswersRaisesAnAlarmThatEndsWhenItIsBilled) {
  // Protection is running: the billing interface answers the core's on-line lists.
  ASSERT_TRUE(waitFor([&] { return test::logContains(billingDir.path(), "select ClientId as PcName"); }, kLongWaitMs))
      << diagnostics();
  // The seat reports itself from its address; the billing database lists nobody at it.
  test::rawRequest(rig.ports().http, "/Client/SetSelfInfo/PC08/MAC-8/1/0/0", "GET", "127.0.0.2");
  QTreeWidget* list = room->ClientList();
  ASSERT_TRUE(waitFor([&] { return rowNamed(list, TSeatPage::kName, "PC08") != nullptr; })) << diagnostics();

  QTreeWidget* alarms = room->ErrorLog();
  ASSERT_TRUE(waitFor([&] { return rowNamed(alarms, TSeatPage::kAlarmName, "PC08") != nullptr; }, kLongWaitMs))
      << diagnostics();
  QTreeWidgetItem* alarm = rowNamed(alarms, TSeatPage::kAlarmName, "PC08");
  EXPECT_EQ(alarm->text(TSeatPage::kAlarmIp), "127.0.0.2");
  EXPECT_EQ(alarm->text(TSeatPage::kAlarmEnd), "0");
  EXPECT_EQ(alarm->text(TSeatPage::kAlarmMinutes), "0");
  const long long begin = alarm->text(TSeatPage::kAlarmBegin).toLongLong();
  EXPECT_GT(begin, 0);
  EXPECT_TRUE(room->ProtectView());
  EXPECT_EQ(rowNamed(list, TSeatPage::kName, "PC08")->text(TSeatPage::kBilling), "-1");
  EXPECT_EQ(room->Label("Lbl_Error")->text(), "1");
  ASSERT_EQ(alarmNotices().size(), 1u);
  EXPECT_NE(alarmNotices()[0].html.find("客户机计费出现异常"), std::string::npos) << alarmNotices()[0].html;

  // A member sits down at PC08: the next on-line list names it and the alarm ends.
  std::string error;
  ASSERT_TRUE(database->Exec({"UPDATE local.cur_user SET ClientId = 'PC08' WHERE UniqueID = 'T200'"}, &error)) << error;
  ASSERT_TRUE(waitFor([&] { return alarm->text(TSeatPage::kAlarmEnd) != "0"; }, kLongWaitMs)) << diagnostics();
  EXPECT_GE(alarm->text(TSeatPage::kAlarmEnd).toLongLong(), begin);
  EXPECT_GE(alarm->text(TSeatPage::kAlarmMinutes).toInt(), 1);  // shorter than a minute shows as one
  EXPECT_EQ(alarms->topLevelItemCount(), 1);
  ASSERT_TRUE(waitFor([&] { return rowNamed(list, TSeatPage::kName, "PC08")->text(TSeatPage::kBilling) == "1"; }))
      << diagnostics();
  EXPECT_EQ(protectLabels(), (QStringList{"1", "0", "0"}));

  // The billing interface goes away: the core switches the view off, the billing column is
  // drawn empty and its labels read 0.
  ASSERT_TRUE(billing.terminate());
  ASSERT_TRUE(waitFor([&] { return !room->ProtectView(); }, kLongWaitMs)) << diagnostics();
  EXPECT_EQ(protectLabels(), (QStringList{"0", "0", "0"}));
  const QString billed = rowNamed(list, TSeatPage::kName, "PC08")->text(TSeatPage::kBilling);
  EXPECT_EQ(TSeatListDelegate::CellText(TSeatListDelegate::Kind::ClientList, TSeatPage::kBilling, billed,
                                        room->ProtectView(), nullptr),
            "");
  EXPECT_EQ(alarmNotices().size(), 1u);
}

}  // namespace
}  // namespace quorvan::console
