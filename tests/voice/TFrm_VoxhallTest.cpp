// The main window in this process (offscreen): packet handling and answers per connection,
// volumes, forwarding with its heartbeat, downloads and the update trigger.

#include "PulseSink.h"
#include "VoxhallFixture.h"

#include "common/MD5_ID.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/ProgramFolder.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/TcpPeerListener.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"
#include "voice/TFrm_Volume.h"
#include "voice/TFrm_Voxhall.h"
#include "voice/TVoicePlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <string>
#include <vector>

#include <unistd.h>

namespace quorvan::voice {
namespace {

using common::TPacketBuilder;
using test::waitFor;

using test::bodyOf;
using test::playPacket;

class VoxhallWindow : public ::testing::Test {
 protected:
  void start(const std::vector<test::IniEntry>& extra = {}) {
    port = test::freePort();
    std::vector<test::IniEntry> entries{{"Settings", "ServerPort", std::to_string(port)}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    test::writeIni(dir.path() / "Voice.Ini", entries);
    TFrm_Voxhall::Options options;
    options.programFolder = dir.path();
    options.programPath = (dir.path() / "Voxhall").string();
    options.autostartCommand = "\"" + options.programPath + "\"";
    options.voiceHandsMs = 300;
    options.startUpdater = [this](const std::filesystem::path& program, const std::vector<std::string>& args) {
      updaterProgram = program;
      updaterArgs = args;
      return updaterStarts;
    };
    options.hasTrayHost = [this] { return trayHost; };
    options.closeDelayMs = closeDelayMs;
    window = std::make_unique<TFrm_Voxhall>(main, options);
    QObject::connect(window.get(), &TFrm_Voxhall::exitRequested, [this] { exited = true; });
    ASSERT_TRUE(window->StartChannels());
  }
  void TearDown() override { window.reset(); }

  test::TempDir dir;
  platform::MainThread main;
  int port = 0;
  std::unique_ptr<TFrm_Voxhall> window;
  std::filesystem::path updaterProgram;
  std::vector<std::string> updaterArgs;
  bool exited = false;
  bool updaterStarts = true;
  bool trayHost = true;
  int closeDelayMs = 500;
};

TEST_F(VoxhallWindow, AnswersGoToTheRequesterOnlyAndVolumesToEveryone) {
  start();
  test::writeWaveMs(dir.path() / "DefaultVoice" / "v.wav", 300);
  test::writeWave(dir.path() / "CustomVoice" / (common::MD5String("已转换") + ".wav"), 100);
  test::VoiceLinkClient a, b;
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  ASSERT_TRUE(waitFor([&] { return window->Lbl_Link->text().contains("127.0.0.1"); }));
  test::serveEventsFor(200);

  ASSERT_TRUE(a.send(playPacket("CCT1", "2,v.wav,,100")));
  common::TVoiceTtsRec tts;
  tts.id = "VCT9";
  tts.text = "已转换";
  ASSERT_TRUE(a.send(TPacketBuilder::MakeRec(common::MSG_VOI_TTS, tts)));
  ASSERT_TRUE(waitFor([&] {
    return a.received().countOf(common::MSG_VOI_PLAY_DONE) == 1 && a.received().countOf(common::MSG_VOI_TTS_DONE) == 1;
  }));
  EXPECT_EQ(bodyOf<common::TVoiceIdRec>(a.received().packetsOf(common::MSG_VOI_PLAY_DONE)[0]),
            (common::TVoiceIdRec{"CCT1", 3}));
  EXPECT_EQ(bodyOf<common::TVoiceIdRec>(a.received().packetsOf(common::MSG_VOI_TTS_DONE)[0]),
            (common::TVoiceIdRec{"VCT9", 1}));

  // Volumes from the core are taken as they are.
  ASSERT_TRUE(b.send(TPacketBuilder::MakeRec(common::MSG_VOI_SET_VOLUMES, common::TVolumeSetRec{11, 22, 33, 44})));
  ASSERT_TRUE(waitFor([&] { return window->Volumes() == common::TVolumeSetRec{11, 22, 33, 44}; }));

  // The pop-up: a slider let go reports to every connection; the background follows the broadcast.
  window->But_VolumeClick();
  TFrm_Volume* popup = window->VolumeForm();
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->Lbl_CallVolume->text(), "11");
  popup->Tb_CallVolume->setValue(90);
  popup->Tb_CustomVolume->setValue(55);
  popup->Tb_MusicVolume->setValue(20);
  EXPECT_EQ(popup->Lbl_CustomVolume->text(), "55");
  emit popup->Tb_CustomVolume->sliderReleased();
  const common::TVolumeSetRec expected{90, 55, 38, 20};
  for (auto* c : {&a, &b}) {
    ASSERT_TRUE(waitFor([&] { return c->received().countOf(common::MSG_VOI_VOLUMES) == 1; }));
    EXPECT_EQ(bodyOf<common::TVolumeSetRec>(c->received().packetsOf(common::MSG_VOI_VOLUMES)[0]), expected);
  }
  EXPECT_EQ(window->Volumes(), expected);
  // Nothing of a's went to b.
  test::serveEventsFor(200);
  EXPECT_EQ(b.received().countOf(common::MSG_VOI_PLAY_DONE), 0u);
  EXPECT_EQ(b.received().countOf(common::MSG_VOI_TTS_DONE), 0u);
  EXPECT_TRUE(a.received().violations().empty());
}

TEST_F(VoxhallWindow, ForwardsEveryPacketUnchangedWithAHeartbeat) {
  test::PacketRecorder nextReceived(common::TProgramKind::Voice);
  test::TcpPeerListener next(nextReceived, {});
  ASSERT_TRUE(next.Listen());
  start({{"Settings", "NextVoiceIp", "localhost"}, {"Settings", "NextVoicePort", std::to_string(next.port())}});
  ASSERT_TRUE(waitFor([&] { return next.connections() == 1; }));
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  ASSERT_TRUE(waitFor([&] { return window->Lbl_Link->text().contains("127.0.0.1"); }));

  common::TVoiceDownloadRec download{7, "x", "http://127.0.0.1/a.wav"};  // a kind this program ignores
  const std::vector<std::string> packets{
      TPacketBuilder::HeaderOnly(common::MSG_VOI_HEARTBEAT),
      playPacket("CHT1", "1,2"),
      TPacketBuilder::MakeRec(common::MSG_VOI_STOP, common::TVoiceIdRec{"nobody", 2}),
      TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, download),
      TPacketBuilder::MakeRec(common::MSG_VOI_SET_VOLUMES, common::TVolumeSetRec{1, 2, 3, 4}),
  };
  std::string all;
  for (const auto& p : packets) all += p;
  ASSERT_TRUE(core.send(all));
  // The window runs in this thread: wait while serving its events.
  ASSERT_TRUE(waitFor([&] { return nextReceived.packets().size() >= packets.size(); }));
  ASSERT_TRUE(waitFor([&] {
    std::size_t others = 0;
    for (const auto& p : nextReceived.packets()) others += p.code != common::MSG_VOI_HEARTBEAT;
    return others >= packets.size() - 1;
  }));
  std::vector<std::string> forwarded;
  for (const auto& p : nextReceived.packets())
    if (p.code != common::MSG_VOI_HEARTBEAT) forwarded.push_back(p.bytes);
  EXPECT_EQ(forwarded, std::vector<std::string>(packets.begin() + 1, packets.end()));
  // Its own heartbeats keep coming (every 300 ms here, 120 s in use).
  const std::size_t beats = nextReceived.countOf(common::MSG_VOI_HEARTBEAT);
  ASSERT_TRUE(waitFor([&] { return nextReceived.countOf(common::MSG_VOI_HEARTBEAT) >= beats + 2; }));
  EXPECT_TRUE(nextReceived.violations().empty());
}

TEST_F(VoxhallWindow, NoForwardingToThisMachinesDefaultAddress) {
  start({{"Settings", "NextVoiceIp", "127.0.0.1"}});
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  ASSERT_TRUE(core.send(TPacketBuilder::HeaderOnly(common::MSG_VOI_HEARTBEAT)));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "接收到一条信息"); }));
}

TEST_F(VoxhallWindow, DownloadsFetchVoiceFilesAndNamesWithAPathAreRefused) {
  test::TestFileServer server;
  const std::string wave = test::waveBytes(500);
  server.setBody("/voice/a.wav", wave);
  server.setBody("/set/xiaoyan/0.wav", wave);
  // With DownLoadIsUtf8 off the address goes out as percent-encoded GBK, as the maker's server expects.
  server.setBody("/set/xiaoyan/%BA%C5%BB%FA.wav", wave);
  server.setBody("/bg.mp3", "not really an mp3");
  start();
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  auto send = [&](std::uint8_t kind, const std::string& sub, const std::string& url) {
    ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{kind, sub, url})));
  };
  send(1, "xiaoyan", server.base() + "/voice/a.wav");
  send(2, "", server.base() + "/bg.mp3");
  send(3, "xiaoyan", server.base() + "/set/");
  send(1, "../../etc", server.base() + "/voice/a.wav");
  send(2, "", server.base() + "/voice/..");
  const auto voiceDir = dir.path() / "DefaultVoice";
  ASSERT_TRUE(waitFor([&] {
    return std::filesystem::exists(voiceDir / "xiaoyan" / "a.wav") && std::filesystem::exists(voiceDir / "bg.mp3") &&
           std::filesystem::exists(voiceDir / "xiaoyan" / "0.wav") && std::filesystem::exists(voiceDir / "xiaoyan" / "号机.wav");
  }, 60000));
  EXPECT_EQ(test::readFile(voiceDir / "xiaoyan" / "a.wav"), wave);
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "voice download refused"); }));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "etc" / "a.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "etc"));
}

// A core that has no configuration yet sends the stock list with an empty folder address (the
// right record follows once it has one): one note, no error and no download tried, where 137
// names without a host each failed three times. An address that is there but no web address is
// still refused as an error.
TEST_F(VoxhallWindow, TheStockListWithoutAFolderAddressIsANoteAndABadAddressAnError) {
  test::TestFileServer server;
  server.setBody("/voice/a.wav", test::waveBytes(500));
  start();
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{3, "xiaoyan", ""})));
  ASSERT_TRUE(core.send(
      TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{1, "xiaoyan", server.base() + "/voice/a.wav"})));
  // Downloads go in order: once this one is in, the stock list's would have been tried.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.path() / "DefaultVoice" / "xiaoyan" / "a.wav"); }, 60000));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "voice download waits: folder \"xiaoyan\""); }));
  std::size_t notes = 0, errors = 0, failed = 0;
  for (const auto& line : test::readLogLines(dir.path())) {
    notes += line.find("[Log]") != std::string::npos && line.find("has no address for it yet") != std::string::npos;
    // (A test machine without a sound server has an error of its own at start.)
    errors += line.find("[Error]") != std::string::npos && line.find("voice download") != std::string::npos;
    failed += line.find("下载失败") != std::string::npos;
  }
  EXPECT_EQ(notes, 1u);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(failed, 0u);

  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_DOWNLOAD, common::TVoiceDownloadRec{3, "xiaoyan", "ftp://h/voice/"})));
  ASSERT_TRUE(waitFor([&] {
    for (const auto& line : test::readLogLines(dir.path()))
      if (line.find("[Error]") != std::string::npos && line.find("voice download refused") != std::string::npos &&
          line.find("ftp://h/voice/") != std::string::npos)
        return true;
    return false;
  }));
}

TEST_F(VoxhallWindow, ANewerVersionStartsTheUpdaterAndEnds) {
  start();
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  common::TUpdateNoticeRec same{window->OwnVersion(), 10000, "getupdate/updateexe/", "Voice.rar"};
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, same)));
  test::serveEventsFor(800);
  EXPECT_TRUE(updaterArgs.empty()) << "an equal version is no update";

  common::TUpdateNoticeRec newer{"99.0.0.0", 10123, "getupdate/updateexe/", "Voice_99.rar"};
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(waitFor([&] { return exited; }));
  // The carried updater was written out beside the program before it was started.
  EXPECT_EQ(updaterProgram, dir.path() / "Update" / "Update_Quorvan");
  EXPECT_TRUE(std::filesystem::exists(updaterProgram));
  EXPECT_EQ(::access(updaterProgram.c_str(), X_OK), 0);
  const std::string self = (dir.path() / "Voxhall").string();
  // Then the arguments this program was started with, for the new version.
  std::vector<std::string> expected{"1", "http://127.0.0.1:10123/getupdate/updateexe/", "Voice_99.rar", self, self, "1048576"};
  const std::vector<std::string> own = platform::OwnArguments();
  expected.insert(expected.end(), own.begin(), own.end());
  EXPECT_EQ(updaterArgs, expected);
}

TEST_F(VoxhallWindow, WithServerIpSetOnlyThatAddressReachesTheProgram) {
  start({{"Settings", "ServerIp", "127.0.0.1"}});
  test::writeWaveMs(dir.path() / "DefaultVoice" / "v.wav", 100);
  const common::TUpdateNoticeRec newer{"99.0.0.0", 10123, "u/", "Voice_99.rar"};
  test::VoiceLinkClient stranger;
  ASSERT_TRUE(stranger.connect(port, "127.0.0.2"));
  ASSERT_TRUE(stranger.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(stranger.send(playPacket("CCT1", "2,v.wav,,0")));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "127.0.0.2 is not the core service's address"); }));
  test::serveEventsFor(800);
  EXPECT_TRUE(updaterArgs.empty()) << "a stranger started an update";
  EXPECT_FALSE(exited);
  EXPECT_EQ(window->Queue().RecordCount(), 0);
  EXPECT_FALSE(window->Lbl_Link->text().contains("127.0.0.2"));

  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(waitFor([&] { return exited; }));
}

// Without ServerIp announcements come from any address, but an update notice only from this
// machine: a refused one is logged once per peer.
TEST_F(VoxhallWindow, WithoutServerIpAnyAddressQueuesSoundsButOnlyThisMachineUpdates) {
  updaterStarts = false;
  start();
  test::writeWaveMs(dir.path() / "DefaultVoice" / "v.wav", 3000);
  const common::TUpdateNoticeRec newer{"99.0.0.0", 10123, "u/", "Voice_99.rar"};
  test::VoiceLinkClient lan;
  ASSERT_TRUE(lan.connect(port, "127.0.0.2"));
  ASSERT_TRUE(lan.send(playPacket("CCT1", "2,v.wav,,0")));
  // Queued (or already played or failed, on a machine without sound).
  ASSERT_TRUE(waitFor([&] { return window->Queue().RecordCount() == 1 || test::logContains(dir.path(), "CCT1"); }));
  ASSERT_TRUE(lan.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(lan.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "update notice from 127.0.0.2 refused"); }));
  test::serveEventsFor(800);
  EXPECT_TRUE(updaterArgs.empty()) << "a LAN host started an update";
  std::size_t refusals = 0;
  for (const auto& line : test::readLogLines(dir.path())) refusals += line.find("update notice from 127.0.0.2") != std::string::npos;
  EXPECT_EQ(refusals, 1u);

  // From this machine, and a failed updater start keeps the program running.
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(waitFor([&] { return !updaterArgs.empty(); }));
  EXPECT_EQ(updaterArgs[1], "http://127.0.0.1:10123/u/");
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "the updater could not be started; running on"); }));
  test::serveEventsFor(300);
  EXPECT_FALSE(exited);
  EXPECT_TRUE(window->CloseToTray());
}

TEST_F(VoxhallWindow, UpdatesAreOffForOneRunWhenTheFlagSaysSo) {
  std::filesystem::create_directories(dir.path() / "Update");
  test::writeIni(dir.path() / "Update" / "Update.ini", {{"Update", "IsUpdate", "0"}});
  start();
  EXPECT_TRUE(platform::IniFile(dir.path() / "Update" / "Update.ini").readBool("Update", "IsUpdate", false));
  test::VoiceLinkClient core;
  ASSERT_TRUE(core.connect(port));
  common::TUpdateNoticeRec newer{"99.0.0.0", 10123, "u/", "Voice_99.rar"};
  ASSERT_TRUE(core.send(TPacketBuilder::MakeRec(common::MSG_VOI_UPDATE_INFO, newer)));
  ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "接收到一条信息"); }));
  test::serveEventsFor(600);
  EXPECT_TRUE(updaterArgs.empty());
  EXPECT_FALSE(exited);
}

TEST_F(VoxhallWindow, CloseGoesToTheTrayAndOkWritesTheLogOnEntry) {
  const test::TempDir config;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.str()));
  start();
  window->show();
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(exited);
  window->ActivateFromOtherInstance();
  EXPECT_TRUE(window->isVisible());
  window->Cb_Auto->setChecked(true);
  window->But_OkClick();
  EXPECT_FALSE(window->isVisible());
  EXPECT_NE(test::readFile(config.path() / "autostart" / "QuorvanVoiceClient.desktop").find("Exec="), std::string::npos);
  window->Cb_Auto->setChecked(false);
  window->But_OkClick();
  EXPECT_FALSE(std::filesystem::exists(config.path() / "autostart" / "QuorvanVoiceClient.desktop"));
  window->N_CloseClick();
  EXPECT_TRUE(exited);
  qunsetenv("XDG_CONFIG_HOME");
}

// The link's label shows its whole text (every digit of a port or an address) in its own
// colour; a missing sound server is told by a label of its own that covers neither it nor the
// player's error.
void expectLinkWhole(const TFrm_Voxhall& w, const QString& text, bool soundMissing) {
  EXPECT_EQ(w.Lbl_Link->text(), text);
  EXPECT_LE(w.Lbl_Link->fontMetrics().horizontalAdvance(text), w.Lbl_Link->contentsRect().width()) << "cut";
  EXPECT_EQ(w.Lbl_Link->palette().color(QPalette::WindowText), QColor(Qt::blue));
  const QLabel* sound = w.Lbl_SoundServer;
  EXPECT_EQ(sound->isVisibleTo(&w), soundMissing);
  EXPECT_LE(sound->fontMetrics().horizontalAdvance(sound->text()), sound->contentsRect().width()) << "cut";
  EXPECT_FALSE(sound->geometry().intersects(w.Lbl_Link->geometry()));
  EXPECT_FALSE(sound->geometry().intersects(w.Lbl_PlayError->geometry()));
  EXPECT_TRUE(w.rect().contains(sound->geometry()));
}

TEST_F(VoxhallWindow, WithoutASoundServerTheLogAndALabelSaySoAtStartAndAtEachAnnouncement) {
  // Silence must never pass for sound: the same window with a sound server and without one.
  for (const bool withServer : {true, false}) {
    SCOPED_TRACE(withServer ? "with a sound server" : "without one");
    test::PulseSink pulse;
    if (withServer) {
      ASSERT_TRUE(pulse.start()) << pulse.output();
    } else {
      qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + (dir.path() / "no-server").string()));
    }
    start();
    // The sound server is asked off the main thread; its answer shows once it comes.
    if (!withServer) {
      EXPECT_TRUE(waitFor([&] { return window->Lbl_SoundServer->isVisibleTo(window.get()); }));
    }
    expectLinkWhole(*window, QString::fromUtf8("等待服务端连接,端口[%1]...").arg(port), !withServer);
    test::writeWaveMs(dir.path() / "DefaultVoice" / "v.wav", 100);
    test::VoiceLinkClient core;
    ASSERT_TRUE(core.connect(port));
    // The link's state follows the notice, which stays.
    ASSERT_TRUE(waitFor([&] { return window->Lbl_Link->text().contains("127.0.0.1"); }));
    expectLinkWhole(*window, QString::fromUtf8("服务端连接成功,IP:127.0.0.1"), !withServer);
    ASSERT_TRUE(core.send(playPacket("CALL7", "2,v.wav,,100")));
    ASSERT_TRUE(waitFor([&] { return core.received().countOf(common::MSG_VOI_PLAY_DONE) == 1; }));
    // The log is written in order: once the answer's line is there, so is every notice before it.
    ASSERT_TRUE(waitFor([&] { return test::logContains(dir.path(), "发送信息成功"); }));
    EXPECT_EQ(test::logContains(dir.path(), "): nothing is heard until one answers"), !withServer);
    EXPECT_EQ(test::logContains(dir.path(), "no sound server as announcement CALL7 came"), !withServer);
    core.close();
    window.reset();
    pulse.stop();
    qunsetenv("PULSE_SERVER");
    std::filesystem::remove_all(dir.path() / "Log");
  }
}

}  // namespace
}  // namespace quorvan::voice

namespace quorvan::voice {
namespace {

// Without a tray host the window is never hidden, or it could not come back: the start-up
// close, "确定" and the window's own close minimise it, and the tray menu is the window's context
// menu, whose "退出" ends the program. With a tray host the window offers no such menu.
TEST_F(VoxhallWindow, WithoutATrayHostTheWindowIsMinimisedAndOffersTheTrayMenu) {
  const test::TempDir config;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.str()));
  trayHost = false;
  closeDelayMs = 50;
  start();
  window->show();
  ASSERT_TRUE(waitFor([&] { return window->isMinimized(); }));
  EXPECT_TRUE(window->isVisible());
  window->ActivateFromOtherInstance();
  EXPECT_FALSE(window->isMinimized());
  window->Cb_Auto->setChecked(true);
  window->But_OkClick();
  EXPECT_TRUE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  window->showNormal();
  window->close();
  EXPECT_TRUE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(exited);
  EXPECT_TRUE(window->CloseToTray());
  test::VoiceLinkClient core;
  EXPECT_TRUE(core.connect(port)) << "the closed window still serves the core";

  window->showNormal();
  auto* menu = window->findChild<QMenu*>("PopupMenu_Sys");
  ASSERT_NE(menu, nullptr);
  // Asked of a button, as a right click on it would: the window takes what the button leaves.
  const auto requestMenu = [&] {
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), window->But_Ok->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window->But_Ok, &request);
  };
  trayHost = true;
  requestMenu();
  EXPECT_FALSE(menu->isVisible()) << "with a tray host the tray holds the menu";
  trayHost = false;
  requestMenu();
  ASSERT_TRUE(menu->isVisible());
  QAction* quit = window->findChild<QAction*>("N_Close");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), QString::fromUtf8("退出"));
  quit->trigger();
  EXPECT_TRUE(exited);
  EXPECT_FALSE(window->CloseToTray());
  core.close();
  qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorvan::voice
