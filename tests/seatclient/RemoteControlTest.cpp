// The staff's control command on the seat: restart and power off through a recording launcher
// (real child processes; never the system's command), the lock screen and its unlock window
// against a scripted core, and bad control datagrams.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "platform/TextCodec.h"
#include "seatclient/control/TFrm_Lock.h"
#include "seatclient/control/TFrm_LockLogin.h"
#include "seatclient/control/TRemoteControl.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatWindowFixture.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;
using Cmd = TRemoteControl::TCommand;

TEST(RemoteControl, ParsesOnlyCommandsForThisSeat) {
  const struct {
    const char* text;
    Cmd command;
  } cases[] = {
      {R"({"pcname":"pc07","status":1})", Cmd::Restart},
      {R"({"pcname":"PC07","status":2})", Cmd::PowerOff},
      {R"({"pcname":"Pc07","status":3})", Cmd::Lock},
      {R"({"pcname":"PC07","status":4})", Cmd::None},
      {R"({"pcname":"PC08","status":1})", Cmd::None},
      {R"({"pcname":"PC07","status":"1"})", Cmd::None},
      {R"({"status":1})", Cmd::None},
      {R"([1,2])", Cmd::None},
      {"\x01\xff junk", Cmd::None},
      {"", Cmd::None},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(TRemoteControl::Parse(c.text, "PC07", why), c.command) << c.text;
    if (c.command == Cmd::None) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
  EXPECT_EQ(TRemoteControl::LauncherArguments(Cmd::Restart), std::vector<std::string>{"reboot"});
  EXPECT_EQ(TRemoteControl::LauncherArguments(Cmd::PowerOff), std::vector<std::string>{"poweroff"});
  EXPECT_TRUE(TRemoteControl::LauncherArguments(Cmd::Lock).empty());
}

class RemoteControlWindowTest : public test::SeatWindowFixture {
 protected:
  void SetUp() override {
    // A launcher that only records its arguments, one line a run.
    launcher = dir / "recording-launcher";
    record = dir / "launched.txt";
    std::ofstream(launcher) << "#!/bin/sh\necho \"$*\" >> '" << record.string() << "'\n";
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    writeSettings(core.port(), coreUdp.port(), test::freePort(), {{"Settings", "PowerLauncher", launcher.string()}});
    core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"ip\":\"127.0.0.1\"}"));
    startWindow();
    ASSERT_TRUE(waitFor([&] { return window->Configured() && window->HandshakesSent() == 1; }));
  }

  static std::string control(const std::string& json) {
    common::TShortTextRec<255> rec;
    rec.text = json;
    return TPacketBuilder::MakeRec(common::MSG_CLT_PC_CONTROL, rec);
  }

  // Sends from the core's address, then a probe; returns once the probe was handled.
  void fromCore(const std::string& datagram) {
    const std::size_t before = window->PageCalls().size();
    ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), datagram));
    ASSERT_TRUE(coreUdp.sendTo(static_cast<std::uint16_t>(seatUdpPort), TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_COUNT, 5)));
    ASSERT_TRUE(waitFor([&] {
      const auto& calls = window->PageCalls();
      for (std::size_t i = before; i < calls.size(); ++i)
        if (calls[i] == "getlottry(5)") return true;
      return false;
    }));
  }

  std::vector<std::string> launched() const {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void type(QWidget* to, const QString& text) {
    for (QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(to, &press);
    }
  }

  test::SeatFakeCore core;
  test::FakeSeat coreUdp{"127.0.0.1", test::freePort()};
  test::FakeSeat stranger{"127.0.0.2", test::freePort()};
  std::filesystem::path launcher, record;
};

TEST_F(RemoteControlWindowTest, RestartAndPowerOffRunTheLauncherFiveTimesOnlyForThisSeatFromTheCore) {
  // Another seat's name, another sender, junk and oversized datagrams: nothing runs.
  fromCore(control(R"({"pcname":"pc08","status":1})"));
  ASSERT_TRUE(stranger.sendTo(static_cast<std::uint16_t>(seatUdpPort), control(R"({"pcname":"pc07","status":1})")));
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_PC_CONTROL) + "junk");
  fromCore(TPacketBuilder::HeaderOnly(common::MSG_CLT_PC_CONTROL) + std::string(600, 'x'));
  fromCore(control(R"({"pcname":"pc07","status":"1"})"));
  fromCore(control(R"({"status":2})"));
  EXPECT_TRUE(launched().empty());

  fromCore(control(R"({"pcname":"pc07","status":1})"));
  ASSERT_TRUE(waitFor([&] { return launched().size() == 5; }));
  fromCore(control(R"({"pcname":"PC07","status":2})"));
  ASSERT_TRUE(waitFor([&] { return launched().size() == 10; }));
  const auto lines = launched();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "reboot"), 5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "poweroff"), 5);
  EXPECT_FALSE(window->LockScreen()->Showing());
}

TEST_F(RemoteControlWindowTest, LockHoldsUntilTheRightPasswordAndASecondLockDoesNothing) {
  TFrm_Lock* lock = window->LockScreen();
  TFrm_LockLogin* unlock = lock->LoginWindow();
  fromCore(control(R"({"pcname":"pc08","status":3})"));
  EXPECT_FALSE(lock->Showing());

  window->hide();
  fromCore(control(R"({"pcname":"pc07","status":3})"));
  ASSERT_TRUE(lock->Showing());
  EXPECT_TRUE(window->isVisible());  // restored from the tray
  ASSERT_TRUE(waitFor([&] { return unlock->isVisible(); }));
  EXPECT_EQ(unlock->size(), QSize(380, 200));
  EXPECT_EQ(unlock->windowTitle(), QString::fromUtf8("计算机锁定"));
  EXPECT_EQ(unlock->PasswordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(lock->geometry(), QGuiApplication::primaryScreen()->geometry());

  // Typing on the lock screen reaches the field; switching keys do not.
  type(lock, "abc");
  QKeyEvent altTab(QEvent::KeyPress, Qt::Key_Tab, Qt::AltModifier, "\t");
  QApplication::sendEvent(lock, &altTab);
  EXPECT_EQ(unlock->PasswordField()->text(), "abc");
  EXPECT_EQ(unlock->PasswordField()->displayText(), "***");

  // A wrong password: the lock stays, nothing shown; a second lock command does nothing.
  core.set("setunlockbypwd", R"({"status":0})");
  unlock->DoUnlock();
  EXPECT_TRUE(lock->Showing());
  EXPECT_TRUE(unlock->isVisible());
  fromCore(control(R"({"pcname":"pc07","status":3})"));
  EXPECT_TRUE(lock->Showing());
  EXPECT_EQ(unlock->PasswordField()->text(), "abc");

  // The right one (as the core answers it) ends the lock; the password went as typed.
  unlock->PasswordField()->setText(QString::fromUtf8("开 门1"));
  core.set("setunlockbypwd", R"({"status":1})");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(lock, &enter);
  EXPECT_FALSE(lock->Showing());
  EXPECT_FALSE(lock->isVisible());
  EXPECT_FALSE(unlock->isVisible());
  bool sentAsTyped = false;
  for (const auto& target : core.targets())
    if (target.find("SetUnlockByPwd") != std::string::npos && target.find("%E5%BC%80%20%E9%97%A81") != std::string::npos)
      sentAsTyped = true;
  EXPECT_TRUE(sentAsTyped);

  // Locked again later in the same run.
  fromCore(control(R"({"pcname":"pc07","status":3})"));
  EXPECT_TRUE(lock->Showing());
}

// The window that answers the password and writes the log ends (the program's end, or the next
// test's window in this process) while the lock shows and its unlock window is still due: the lock
// ends with it, so no timer of it runs into what the window left behind.
TEST_F(RemoteControlWindowTest, TheLockScreenEndsWithTheWindow) {
  QPointer<TFrm_Lock> lock = window->LockScreen();
  fromCore(control(R"({"pcname":"pc07","status":3})"));
  ASSERT_TRUE(lock->Showing());
  window.reset();
  EXPECT_TRUE(lock.isNull()) << "the lock screen outlived its window";
  // Past the unlock window's delay (AddressSanitizer tells of a use of the freed window here).
  test::serveEventsFor(TFrm_Lock::kLoginDelayMs * 3);
}

// A message the seat left open (a modal dialog, such as a failed order's) ends up under the lock
// screen, out of reach: it must not keep the unlock window's "确定" from taking the click.
TEST_F(RemoteControlWindowTest, AMessageLeftOpenDoesNotKeepTheUnlockButtonFromTheClick) {
  TFrm_Lock* lock = window->LockScreen();
  TFrm_LockLogin* unlock = lock->LoginWindow();
  QDialog message(window.get());
  message.setWindowModality(Qt::ApplicationModal);
  message.show();
  ASSERT_EQ(QApplication::activeModalWidget(), &message);

  fromCore(control(R"({"pcname":"pc07","status":3})"));
  ASSERT_TRUE(lock->Showing());
  ASSERT_TRUE(waitFor([&] { return unlock->isVisible() && unlock->windowHandle(); }));
  unlock->PasswordField()->setText("k9");
  core.set("setunlockbypwd", R"({"status":1})");
  // Through the window system, as a click on the screen comes, where a modal window holds it back.
  QPushButton* ok = unlock->OkButton();
  QTest::mouseClick(unlock->windowHandle(), Qt::LeftButton, Qt::NoModifier, ok->mapTo(unlock, ok->rect().center()));
  EXPECT_TRUE(waitFor([&] { return !lock->Showing(); })) << "the click on 确定 did not reach the lock screen";
  EXPECT_FALSE(unlock->isVisible());
}

}  // namespace
}  // namespace quorvan::seat
