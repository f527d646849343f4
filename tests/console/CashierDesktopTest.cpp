// The cashier on a desktop (an X display with openbox, this process on it as an X client) against
// the real core: real clicks on the page buttons, real key presses (xdotool over XTest) for F3 and
// F4, the hand-over window filled from the log-in's shift and closed with "退出", and the keys
// still reaching the cashier afterwards. Run by CTest under xvfb-run (ConsoleCashierDesktop);
// elsewhere it skips.

#include "ConsoleFixture.h"
#include "support/DesktopWindowManager.h"
#include "console/cashier/TFrm_Cashier.h"
#include "console/cashier/TFrm_Post.h"
#include "seatclient/SeatProgramRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>

#include <string>

namespace quorvan::console {
namespace {

using test::waitFor;

constexpr const char* kLogin =
    R"({"status":1,"info":"http://back","NetBar":"演示网吧","data":{"bill_code":"B20261214001",)"
    R"("bill_begindate":"2026-12-14 08:00:00","bill_begindate_int":1765670400,"relief_name":"早班","relief_id":1,)"
    R"("market_name":"一号柜台","market_id":7,"bill_upMoney":"50","bill_usernickname":"小王","bill_userid":3,)"
    R"("relief_list":[{"relief_id":1,"relief_name":"早班"},{"relief_id":2,"relief_name":"晚班"}],)"
    R"("goods_list":[{"goods_id":11,"goods_name":"可乐","codebar":"6901234567892","letter":"KL","codenumber":"A1",)"
    R"("rebate":3,"goods_number":24,"goods_classe":"饮料","goods_order":1},{"goods_id":12,"goods_name":"面包",)"
    R"("codebar":"6901234500001","letter":"MB","codenumber":"A2","rebate":4.5,"goods_number":10,)"
    R"("goods_classe":"食品","goods_order":2}],"class_list":[{"classe_name":"饮料"},{"classe_name":"食品"}]}})";

bool xdotool(const QStringList& args) {
  QProcess run;
  run.start("xdotool", args);
  return run.waitForFinished(test::kChildWaitMs) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// A real click in the middle of a widget.
bool click(const QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

class CashierOnDesktop : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (!test::DesktopWindowManager::Available()) GTEST_SKIP() << "openbox or xdotool is not installed";
    ASSERT_TRUE(windowManager.Start());
    ASSERT_TRUE(rig.startWeb()) << rig.diagnostics();
    rig.web().setAnswer("consoleLogin", kLogin);
    ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
    user = "zhang";
    password = "pw1";
    trayHost = 0;
    ASSERT_TRUE(openConnectedWindow(rig.ports().console, rig.ports().http, rig.ports().serverUdp));
    window->show();
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(window->winId())}));
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    rig.stop();
    windowManager.Stop();
  }

  QPushButton* pageButton(const char* name) const { return window->findChild<QPushButton*>(name); }

  // The desktop as it is, into QUORVAN_SCREENSHOT_DIR when set.
  void shoot(const char* file) {
    const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    test::serveEventsFor(300);
    QProcess import;
    import.start("import", {"-window", "root", QString::fromUtf8(folder) + "/" + file});
    import.waitForFinished(test::kChildWaitMs);
  }

  // Presses and releases a key as the operator does; waits until the cashier shows text.
  ::testing::AssertionResult pressShows(const char* key, const QString& text) {
    if (!xdotool({"key", key})) return ::testing::AssertionFailure() << "xdotool key " << key;
    TFrm_Cashier* cashier = window->Cashier();
    if (!waitFor([&] { return cashier->ModeShown() && cashier->ModeText() == text; }))
      return ::testing::AssertionFailure() << key << " showed \"" << cashier->ModeText().toStdString() << "\" ("
                                           << (cashier->ModeShown() ? "shown" : "hidden") << ")";
    return ::testing::AssertionSuccess();
  }

  test::DesktopWindowManager windowManager;
  test::SeatProgramRig rig;
};

TEST_F(CashierOnDesktop, F3F4AndTheHandOverWithRealKeysAndClicks) {
  TFrm_Cashier* cashier = window->Cashier();
  ASSERT_TRUE(click(pageButton("But_GoodsPos")));
  ASSERT_TRUE(waitFor([&] { return cashier->isVisible(); }));
  shoot("cashier-desk.png");

  // F3: the barcode keyboard mode, then back to sales; F4: the goods refresh at the core.
  ASSERT_TRUE(pressShows("F3", QString::fromUtf8("进入条码管理模式，刷条码时模拟键盘输入...")));
  shoot("cashier-F3.png");
  EXPECT_EQ(cashier->F3Text().toStdString(), "F3:商品管理模式");
  ASSERT_TRUE(waitFor([&] { return !cashier->ModeShown(); }));
  ASSERT_TRUE(pressShows("F3", QString::fromUtf8("进入商品销售模式")));
  ASSERT_TRUE(waitFor([&] { return !cashier->ModeShown() && cashier->F3Text() == QString::fromUtf8("F3:商品销售模式"); }));
  const std::size_t logins = rig.web().count("consoleLogin");
  ASSERT_TRUE(pressShows("F4", QString::fromUtf8("获取商品库信息成功！")));
  shoot("cashier-F4.png");
  EXPECT_EQ(rig.web().count("consoleLogin"), logins + 1);
  ASSERT_TRUE(waitFor([&] { return !cashier->ModeShown(); }));

  // 交班: the hand-over window with the log-in's shift and the goods; the cashier page stays.
  ASSERT_TRUE(click(pageButton("But_HandOver")));
  TFrm_Post* post = window->PostWindow();
  ASSERT_TRUE(waitFor([&] { return post->isVisible() && !post->Loading(); }));
  ASSERT_TRUE(waitFor([&] { return post->findChild<QTreeWidget*>("Lv_List")->topLevelItemCount() == 2; }));
  const std::pair<const char*, const char*> labels[] = {{"Lbl_Id", "B20261214001"},   {"Lbl_User", "小王"},
                                                        {"Lbl_BeginTime", "2026-12-14 08:00:00"},
                                                        {"Lbl_NowClasses", "早班"}, {"Lbl_Bar", "一号柜台"}};
  for (const auto& [name, text] : labels) {
    QLabel* label = post->findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->text().toStdString(), text) << name;
  }
  EXPECT_EQ(post->findChild<QComboBox*>("Cb_NextClasses")->currentText().toStdString(), "晚班");
  EXPECT_TRUE(cashier->isVisible());
  shoot("handover.png");

  // "退出" closes it; the keys reach the cashier again.
  ASSERT_TRUE(click(post->findChild<QPushButton*>("But_Exit")));
  ASSERT_TRUE(waitFor([&] { return !post->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
  EXPECT_TRUE(pressShows("F3", QString::fromUtf8("进入条码管理模式，刷条码时模拟键盘输入...")));
  shoot("cashier-after-handover.png");
}

}  // namespace
}  // namespace quorvan::console
