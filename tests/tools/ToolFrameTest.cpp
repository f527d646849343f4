#include "tools/common/TToolFrame.h"

#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using quorvan::tools::TToolFrame;
using quorvan::tools::TToolFrameSettings;

namespace {

TToolFrameSettings testFrame() {
  TToolFrameSettings settings;
  settings.title = QStringLiteral("测试工具");
  settings.serviceProgram = QStringLiteral("NoSuchProgram");
  return settings;
}

// Records the status objects the frame hands on, and at each the turns of the event loop counted
// so far (when a counter is given).
class RecordingFrame : public TToolFrame {
 public:
  using TToolFrame::TToolFrame;
  std::vector<QJsonObject> objects;
  const int* turns = nullptr;
  std::vector<int> turnsAt;
  int saves = 0;
  bool saveResult = true;
  bool SaveSettings() override {
    ++saves;
    return saveResult;
  }
  void Modify() { MarkModified(); }

 protected:
  void HandleStatus(const QJsonObject& object) override {
    objects.push_back(object);
    if (turns != nullptr) turnsAt.push_back(*turns);
  }
};

// A recording frame shown with its status listener at a port of its own, a tray host running.
struct ListeningFrame {
  quorvan::test::TempDir dir;
  RecordingFrame frame{testFrame(), dir.path()};
  quint16 port = quorvan::test::freePort();
  bool exited = false;

  bool Open() {
    frame.SetUnattended(true);
    frame.TrayHostCheck = [] { return true; };
    if (!frame.OpenStatusListener(port)) return false;
    frame.show();
    QObject::connect(&frame, &TToolFrame::Exited, [this] { exited = true; });
    return true;
  }
};

}  // namespace

TEST(ToolFrame, CutJsonObjectTakesFlatObjectsInTurn) {
  struct Case {
    const char* buffer;
    std::vector<const char*> objects;
    const char* rest;
  };
  const std::vector<Case> cases = {
      {R"(x{"status":1}y{"status":2}z)", {R"({"status":1})", R"({"status":2})"}, "z"},
      {R"({"a":{"b":1}})", {R"({"a":{"b":1})"}, "}"},
      {R"(noise { without end)", {}, "noise { without end"},
      {R"(} before {"status":1})", {R"({"status":1})"}, ""},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    QByteArray buffer(c.buffer);
    QByteArray text;
    std::vector<QByteArray> got;
    while (TToolFrame::CutJsonObject(buffer, text)) got.push_back(text);
    ASSERT_EQ(got.size(), c.objects.size()) << c.buffer;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], QByteArray(c.objects[i])) << c.buffer;
    EXPECT_EQ(buffer, QByteArray(c.rest)) << c.buffer;
  }
}

TEST(ToolFrame, StatusDatagramsReachTheToolAndStatusTwoEndsIt) {
  ListeningFrame tool;
  ASSERT_TRUE(tool.Open());
  RecordingFrame& frame = tool.frame;
  const quint16 port = tool.port;
  const bool& exited = tool.exited;

  QUdpSocket sender;
  sender.writeDatagram(QByteArray(R"({"status":1,"isweblink":1}{"status":1,"x":2} junk {broken)"),
                       QHostAddress::LocalHost, port);
  ASSERT_TRUE(quorvan::test::waitFor([&] { return frame.objects.size() == 2; }));
  EXPECT_EQ(frame.objects[0].value("isweblink").toInt(), 1);
  EXPECT_EQ(frame.objects[1].value("x").toInt(), 2);

  // Hidden in the tray, the tool still ends on {"status":2}.
  frame.close();
  EXPECT_TRUE(frame.isHidden());
  EXPECT_FALSE(exited);
  sender.writeDatagram(QByteArray(R"({"status":2}{"status":1})"), QHostAddress::LocalHost, port);
  ASSERT_TRUE(quorvan::test::waitFor([&] { return exited; }));
  EXPECT_EQ(frame.objects.size(), 2u);
}

// A burst far larger than the listener takes in one turn, as a stream brings it: every object is
// handled in its order (across datagrams and within a datagram of many), the event loop turns in
// between (repaints, the stop signal), and a status 2 in the burst ends the tool, nothing after it
// handled.
TEST(ToolFrame, ABurstOfStatusDatagramsIsHandledInOrderOverTurnsOfTheEventLoop) {
  constexpr int kDatagrams = 6;
  constexpr int kObjectsEach = 100;
  ListeningFrame tool;
  ASSERT_TRUE(tool.Open());
  RecordingFrame& frame = tool.frame;
  const quint16 port = tool.port;
  const bool& exited = tool.exited;
  int turns = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
  ticker.start();
  frame.turns = &turns;

  // All of it waits at the socket before the frame reads any.
  QUdpSocket sender;
  for (int d = 0; d < kDatagrams; ++d) {
    QByteArray datagram;
    for (int i = 0; i < kObjectsEach; ++i)
      datagram += R"({"status":1,"n":)" + QByteArray::number(d * kObjectsEach + i) + "}";
    ASSERT_EQ(sender.writeDatagram(datagram, QHostAddress::LocalHost, port), datagram.size());
  }
  sender.writeDatagram(QByteArray(R"({"status":2})"), QHostAddress::LocalHost, port);
  sender.writeDatagram(QByteArray(R"({"status":1,"n":-1})"), QHostAddress::LocalHost, port);
  ASSERT_TRUE(quorvan::test::waitFor([&] { return exited; }));
  quorvan::test::serveEventsFor(200);

  constexpr size_t kObjects = kDatagrams * kObjectsEach;
  EXPECT_EQ(frame.objects.size(), kObjects) << "the tool went on after status 2";
  for (size_t i = 0; i < frame.objects.size(); ++i) {
    ASSERT_EQ(frame.objects[i].value("n").toInt(), i < kObjects ? static_cast<int>(i) : -1);
  }
  EXPECT_GT(frame.turnsAt.back(), frame.turnsAt.front()) << "the event loop never turned while the burst was handled";
}

// Without a tray host a hidden window could never come back: closing ends the tool, after the
// question for changed settings; a save that fails keeps it open.
TEST(ToolFrame, WithoutATrayClosingEndsTheToolAfterTheSaveQuestion) {
  struct Case {
    const char* name;
    bool modified;
    bool answer;
    bool saveResult;
    int saves;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"unchanged settings", false, true, true, 0, true},
      {"changed, not saved", true, false, true, 0, true},
      {"changed and saved", true, true, true, 1, true},
      {"changed, the save fails its checks", true, true, false, 1, false},
  };
  for (const Case& c : cases) {
    quorvan::test::TempDir dir;
    RecordingFrame frame(testFrame(), dir.path());
    frame.SetUnattended(true, c.answer);
    frame.TrayHostCheck = [] { return false; };
    frame.saveResult = c.saveResult;
    frame.show();
    if (c.modified) frame.Modify();
    bool exited = false;
    QObject::connect(&frame, &TToolFrame::Exited, [&] { exited = true; });
    frame.close();
    EXPECT_EQ(exited, c.ends) << c.name;
    EXPECT_EQ(frame.isHidden(), c.ends) << c.name;
    EXPECT_EQ(frame.KeepRunning(), !c.ends) << c.name;
    EXPECT_EQ(frame.saves, c.saves) << c.name;
    EXPECT_EQ(frame.LastMessage(), c.modified ? QStringLiteral("配置信息已修改，是否保存？") : QString()) << c.name;
  }
}

TEST(ToolFrame, BusyStatusPortIsReported) {
  quorvan::test::TempDir dir;
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  RecordingFrame frame(testFrame(), dir.path());
  frame.SetUnattended(true);
  EXPECT_FALSE(frame.OpenStatusListener(holder.localPort()));
  EXPECT_EQ(frame.LastMessage(), QStringLiteral("UDPServer监听端口[%1]失败!").arg(holder.localPort()));
}

TEST(ToolFrame, StoredPasswordIsNeverShownAndKeptUntilTyped) {
  quorvan::test::TempDir dir;
  RecordingFrame frame(testFrame(), dir.path());
  frame.SetStoredPassword(QStringLiteral("secret"));
  EXPECT_EQ(frame.PasswordEdit()->text(), QStringLiteral("00000"));
  EXPECT_EQ(frame.GetEffectivePassword(), QStringLiteral("secret"));
  EXPECT_FALSE(frame.SettingsModified());

  frame.PasswordEdit()->setFocus();
  frame.PasswordEdit()->selectAll();
  frame.PasswordEdit()->del();  // the operator clears the field
  EXPECT_TRUE(frame.SettingsModified());
  EXPECT_EQ(frame.GetEffectivePassword(), QString());

  frame.SetStoredPassword(QString());
  EXPECT_EQ(frame.PasswordEdit()->text(), QString());
}

TEST(ToolFrame, LogPageListsNewestFirstAndDeletes) {
  quorvan::test::TempDir dir;
  std::filesystem::create_directories(dir / "Log" / "sub.txt");
  for (const char* name : {"2026-12-01.txt", "2026-12-13.txt", "2026-12-05.TXT", "notes.log"}) {
    quorvan::test::writeFile(dir / "Log" / name, "x");
  }
  RecordingFrame frame(testFrame(), dir.path());
  frame.SetUnattended(true);
  frame.ShowLogPage();
  auto* list = frame.findChild<QTreeWidget*>(QStringLiteral("Lv_List"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("2026-12-13.txt"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("2026-12-05.TXT"));
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));

  frame.findChild<QPushButton*>(QStringLiteral("But_Del"))->click();
  EXPECT_FALSE(std::filesystem::exists(dir / "Log" / "2026-12-13.txt"));
  EXPECT_EQ(list->topLevelItemCount(), 2);

  // No Log folder: an empty list.
  quorvan::test::TempDir empty;
  RecordingFrame other(testFrame(), empty.path());
  other.ShowLogPage();
  EXPECT_EQ(other.findChild<QTreeWidget*>(QStringLiteral("Lv_List"))->topLevelItemCount(), 0);
}

TEST(ToolFrame, TheWindowFitsTheScreenItOpensOn) {
  // Taller than any screen, and placed low and right: it opens shortened and inside the screen.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  TToolFrameSettings settings = testFrame();
  settings.clientHeight = area.height() + 200;
  RecordingFrame frame(settings, std::filesystem::temp_directory_path());
  frame.move(area.right() - 100, area.bottom() - 100);
  frame.show();
  EXPECT_TRUE(quorvan::test::waitFor([&] { return area.contains(frame.frameGeometry()); }))
      << frame.frameGeometry().x() << "," << frame.frameGeometry().y() << " " << frame.frameGeometry().width() << "x"
      << frame.frameGeometry().height() << " on " << area.width() << "x" << area.height();
  EXPECT_LE(frame.height(), area.height());
}
