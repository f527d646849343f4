// The console's songs and broadcast rooms against the real QuorvanServer and the real Voxhall on
// loopback, with seat requests made the way the seat makes them and the configuration fetched from
// the stand-in web service: the request queue and its skip, idle music seen by a second console,
// uploaded songs audited into the library, broadcasts and custom texts spoken.

#include "ConsoleFixture.h"
#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/songs/TAuditList.h"
#include "console/songs/TSongList.h"
#include "console/songs/TSongPage.h"
#include "console/voice/TBroadcastPage.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/FakeConsole.h"
#include "support/HttpTestClient.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"
#include "voice/VoiceTestSupport.h"
#include "voice/TFrm_Voxhall.h"

#include <QHeaderView>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvan::console {
namespace {

using test::waitFor;

// A broadcast's voice lies under DefaultVoice/<voice_id>/, its background under DefaultVoice/.
const std::string kDocument =
    R"({"SPEECH":{"CLIENT_URL_ADDR":"http://e2e/client/","CENTER_SERVER_DIR":"http://c/","CLOUND_SERVER_DIR":"http://k/",)"
    R"("BROADCAST":{"CALL_TYPETEXT_LIST":{}},"BOYIN":{"BOYIN_MUSIC_LIST":[)"
    R"({"broadcast_theme_id":1,"name":"欢迎光临","voice_id":"v1","url":"welcome.wav","voice_name":"女声",)"
    R"("bg_music_id":"bg1.wav","bg_music_name":"轻音乐"},)"
    R"({"broadcast_theme_id":2,"name":"禁止吸烟","voice_id":"v1","url":"nosmoking.wav","voice_name":"女声",)"
    R"("bg_music_id":"","bg_music_name":""}]}},"SYSTEM":{"CLIENT_SKIN":2}})";

std::string quoted(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString("\"" + text + "\"")).toStdString();
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConsoleSpeakers : public test::ConsoleFixture {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(web.start());
    if (trialCafe) {
      // The web service as the trial's scripts/run fills it, with the voice pack the build made;
      // Voxhall starts with nothing and fetches what the configuration names.
      QProcess script;
      script.start("python3", {QUORVAN_DEFAULT_CAFE, QString::fromStdString(web.root().str()), QUORVAN_SEAT_PAGES,
                               QUORVAN_VOICE_PACK_DIR});
      ASSERT_TRUE(script.waitForFinished(test::kChildWaitMs)) << script.errorString().toStdString();
      ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    } else {
      web.setAnswer("getConfig", R"({"status":1,"data":)" + kDocument + "}");
      for (const auto& name : voice::TFrm_Voxhall::StockVoiceFiles())
        test::writeWaveMs(voiceDir.path() / "DefaultVoice" / "xiaoyan" / name, 150);
      test::writeWaveMs(voiceDir.path() / "DefaultVoice" / "v1" / "welcome.wav", 300);
      test::writeWaveMs(voiceDir.path() / "DefaultVoice" / "v1" / "nosmoking.wav", 300);
      test::writeWaveMs(voiceDir.path() / "DefaultVoice" / "bg1.wav", 300);
    }
    web.setAnswer("consoleLogin",
                  R"({"status":1,"info":"http://back","data":{"relief_name":"早班","market_name":"一号柜台",)"
                  R"("bill_usernickname":"小王","market_id":7,"bill_begindate_int":1700000000,"goods_list":[],)"
                  R"("class_list":[]}})");
    // Converts as the built converter does; a test can hold a conversion back.
    ASSERT_TRUE(test::installHeldConverter(voiceDir.path()));
    test::writeIni(voiceDir.path() / "Voice.Ini", {{"Settings", "ServerPort", std::to_string(ports.voice)}});
    ASSERT_TRUE(voxhall.start({"--home", voiceDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.voice))) << voxhall.output();

    ports.writeIni(coreDir.path(), {{"Settings", "VoiceIp", "127.0.0.1"},
                                    {"Settings", "GetBaseUrl_Addr", web.lookupUrl()},
                                    {"Settings", "BaseUrl", web.apiUrl()},
                                    {"Settings", "UserName", "cafe1"},
                                    {"Settings", "UserPwd", common::EncodeParams(platform::Utf8ToGbk("密码1"))},
                                    {"AutoMusic", "IsAutoMusic", "0"}});
    ASSERT_TRUE(core.start({"--home", coreDir.str()}));
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.http))) << core.output();
    ASSERT_TRUE(test::waitForTcpListen(static_cast<std::uint16_t>(ports.console))) << core.output();
    ASSERT_TRUE(waitFor([&] { return test::logContains(voiceDir.path(), "(TFrm_Voxhall.DoReadOneInfo)"); }))
        << "the core sent the voice program nothing on port " << ports.voice << voxhallLog() << "\nVoxhall:\n"
        << voxhall.output() << "\ncore:\n" << core.output();
    // The core hands a console its broadcasts as it connects: the configuration is in by then.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(coreDir.path() / "Config.fg"); })) << core.output();

    writeConsoleIni("127.0.0.1", ports.console, ports.http, ports.serverUdp);
    user = "张三";
    password = "密码1";
    makeWindow();
    ASSERT_TRUE(window->FormCreate());
    window->FormShow();
    ASSERT_TRUE(waitFor([&] { return window->Connected(); }));
    window->SongPage()->Ask = [this](const QString& text, const QString& caption) {
      questions.push_back((caption + "|" + text).toStdString());
      return true;
    };
    window->BroadcastPage()->ShowMessage = [this](const QString& text, QMessageBox::Icon) {
      messages.push_back(text.toStdString());
    };
  }

  void TearDown() override {
    test::ConsoleFixture::TearDown();
    if (core.isRunning()) { EXPECT_TRUE(core.terminate()); }
    if (voxhall.isRunning()) { EXPECT_TRUE(voxhall.terminate()); }
  }

  std::string get(const std::string& target, const char* from = nullptr, const std::string& method = "GET",
                  const std::string& body = {}) {
    try {
      return test::rawRequest(ports.http, target, method, from, body).body;
    } catch (const std::exception& e) {
      return std::string("<no answer: ") + e.what() + ">";
    }
  }

  // The core's queue as the seats read it: ids and states in its order.
  std::vector<std::pair<std::string, int>> coreQueue() {
    Json::Value list;
    std::vector<std::pair<std::string, int>> out;
    if (!platform::JsonRead(platform::GbkToUtf8(get("/Client/GetMusicList")), list) || !list.isArray()) return out;
    for (const auto& row : list) out.emplace_back(row["id"].asString(), row["status"].asInt());
    return out;
  }

  bool voxhallLogged(const std::string& text) { return test::logContains(voiceDir.path(), text); }
  std::string voxhallLog() const {
    std::string text = "\nVoxhall log:\n";
    for (const auto& line : test::readLogLines(voiceDir.path()))
      if (line.find("接收到一条信息") == std::string::npos) text += line + "\n";
    return text;
  }

  void openPage(const char* button) { window->findChild<QPushButton*>(button)->click(); }

  // The centre of one of the drawn links of an audit row.
  QPoint linkOf(const QString& song, const QString& singer, int link) {
    QTreeWidget* list = window->SongPage()->PostList();
    const QTreeWidgetItem* row = window->SongPage()->Audits().FindRow(song, singer);
    if (!row) return {-1, -1};
    const QRect rowRect = list->visualItemRect(row);
    const QRect cell(list->header()->sectionViewportPosition(TAuditList::kLinks), rowRect.top(),
                     list->header()->sectionSize(TAuditList::kLinks), rowRect.height());
    return TAuditList::LinkRects(cell, list->fontMetrics())[static_cast<std::size_t>(link)].center();
  }

  std::string upload(const std::string& singer, const std::string& song) {
    return get("/Client/PostMp3/" + singer + "/" + song, "127.0.0.2", "POST", songBytes);
  }

  // The web service holds the trial's default cafe (scripts/default-cafe.py).
  bool trialCafe = false;
  test::TempDir coreDir;
  test::TempDir voiceDir;
  test::StandInWebService web;
  test::CoreServicePorts ports;
  test::ChildProgram voxhall{"Voxhall"};
  test::ChildProgram core{"QuorvanServer"};
  std::string songBytes;
};

TEST_F(ConsoleSpeakers, RequestsFollowTheCoreTheSkipPlaysTheNextSongAndIdleMusicReachesOtherConsoles) {
  const auto first = voiceDir.path() / "songs" / "one.mp3";
  const auto second = voiceDir.path() / "songs" / "two.mp3";
  ASSERT_TRUE(test::writeMp3(first, 20.0));
  ASSERT_TRUE(test::writeMp3(second, 20.0));
  openPage("But_Music");

  // Two seats request a song each, the way the seat does.
  ASSERT_EQ(get("/Client/CallMusic/PC01//127.0.0.2/one/singer/20/" + quoted(first.string()), "127.0.0.2").rfind("0,", 0), 0u);
  ASSERT_EQ(get("/Client/CallMusic/PC02//127.0.0.3/two/singer/20/" + quoted(second.string()), "127.0.0.3").rfind("0,", 0), 0u);
  TSongPage* songs = window->SongPage();
  ASSERT_TRUE(waitFor([&] { return songs->Songs().Count() == 2; }))
      << "songs listed: " << songs->Songs().Count() << voxhallLog() << "\ncore:\n" << core.output();
  // The seats' copy of the queue is refreshed when the core next saves it.
  std::vector<std::pair<std::string, int>> queue;
  ASSERT_TRUE(waitFor([&] { queue = coreQueue(); return queue.size() == 2; }));
  EXPECT_EQ(songs->Songs().Ids(), (QStringList{QString::fromStdString(queue[0].first), QString::fromStdString(queue[1].first)}));
  EXPECT_EQ(songs->MusicList()->topLevelItem(0)->text(TSongList::kNumber), "1");
  EXPECT_EQ(songs->MusicList()->topLevelItem(1)->text(TSongList::kNumber), "2");
  EXPECT_EQ(songs->MusicList()->topLevelItem(0)->text(TSongList::kPc), "PC01");
  ASSERT_TRUE(waitFor([&] { const auto q = coreQueue(); return !q.empty() && q[0].second == 1; })) << "the first song plays";
  // Its spoken introduction first, then the song itself.
  ASSERT_TRUE(waitFor([&] { return voxhallLogged("(TFrm_Voxhall.DoVoiceEnd) CMC"); })) << voxhallLog();

  // "切歌": Voxhall ends the first song and plays the next; the button rests five seconds.
  songs->SkipButton()->click();
  EXPECT_FALSE(songs->SkipButton()->isEnabled());
  ASSERT_TRUE(waitFor([&] { return voxhallLogged("(TFrm_Voxhall.DoVoiceEnd) " + queue[0].first); })) << voxhallLog();
  ASSERT_TRUE(waitFor([&] { return songs->Songs().Ids() == QStringList{QString::fromStdString(queue[1].first)}; }))
      << "listed: " << songs->Songs().Ids().join(',').toStdString() << voxhallLog() << "\ncore:\n" << core.output();
  EXPECT_EQ(songs->MusicList()->topLevelItem(0)->text(TSongList::kNumber), "1");
  ASSERT_TRUE(waitFor([&] { const auto q = coreQueue(); return q.size() == 1 && q[0].first == queue[1].first && q[0].second == 1; }));
  EXPECT_TRUE(waitFor([&] { return songs->SkipButton()->isEnabled(); }, TSongPage::kSkipLockMs + 3000));

  // "空闲随机放歌": a second console learns the switch from the core.
  test::FakeConsole other;
  ASSERT_TRUE(other.connect(static_cast<std::uint16_t>(ports.console)));
  ASSERT_FALSE(songs->AutoMusicBox()->isChecked());
  const auto switchedOn = [&] {
    for (const auto& packet : other.received().packetsOf(common::MSG_CON_AUTO_MUSIC)) {
      common::TAutoMusicRec state;
      if (common::TPacketBuilder::ReadRec(packet.bytes, state) && state.autoMusic == 1) return true;
    }
    return false;
  };
  // Its connection state says "off" first.
  ASSERT_TRUE(other.received().waitForCount(common::MSG_CON_AUTO_MUSIC, 1));
  EXPECT_FALSE(switchedOn());
  songs->AutoMusicBox()->click();
  ASSERT_TRUE(waitFor(switchedOn));
  EXPECT_TRUE(songs->AutoMusicBox()->isChecked());
}

TEST_F(ConsoleSpeakers, UploadedSongsAreListedOnceHeardAndApprovedIntoTheLibraryOrDeleted) {
  const auto mp3 = voiceDir.path() / "up.mp3";
  ASSERT_TRUE(test::writeMp3(mp3, 1.0));
  songBytes = fileText(mp3);
  openPage("But_Music");
  TSongPage* songs = window->SongPage();
  songs->ShowSongUploads();
  const QString singer = "uploader";

  // Reported twice, listed once with one type-10 notice.
  const std::size_t noticesBefore = notices.size();
  upload("uploader", "first");
  upload("uploader", "first");
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 1; }));
  ASSERT_TRUE(waitFor([&] { return songs->PostList()->isVisible(); }));
  EXPECT_EQ(songs->PostButton()->text(), QString::fromUtf8("网友上传(1)"));
  ASSERT_EQ(notices.size(), noticesBefore + 1);
  EXPECT_EQ(notices.back().type, 10);

  // "试听": the preview plays from the core's address, where the core serves the upload.
  const QString preview = TSongPage::PreviewUrl("http://127.0.0.1:" + std::to_string(ports.http), singer, "first");
  EXPECT_EQ(get(QUrl(preview).path(QUrl::FullyEncoded).toStdString()), songBytes);
  if (QMediaPlayer* player = songs->Player()) {
    songs->Lv_MusicPostMouseDown(linkOf("first", singer, TAuditList::kListen));
    EXPECT_EQ(player->source(), QUrl(preview));
  } else {
    EXPECT_TRUE(songs->WmpError()->isVisibleTo(songs->PostList()->parentWidget()));
  }

  // "审核": the core copies the song into its library under "网友上传".
  songs->Lv_MusicPostMouseDown(linkOf("first", singer, TAuditList::kApprove));
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 0; }));
  EXPECT_EQ(questions.back(), "审核|歌曲:first\r\n歌手:uploader\r\n\r\n确定要审核通过吗？");
  EXPECT_EQ(fileText(coreDir.path() / "Music" / "网友上传" / "uploader-first.mp3"), songBytes);
  EXPECT_EQ(songs->PostButton()->text(), QString::fromUtf8("网友上传"));

  // "删除": gone from the list and never in the library.
  upload("uploader", "second");
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 1; }));
  songs->Lv_MusicPostMouseDown(linkOf("second", singer, TAuditList::kDelete));
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(coreDir.path() / "Music" / "网友上传" / "uploader-second.mp3"));

  // Batch approval of three rows: three songs in the library.
  for (const char* name : {"a", "b", "c"}) upload("uploader", name);
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 3; }));
  songs->SelectAllBox()->click();
  songs->But_AllPassClick();
  ASSERT_TRUE(waitFor([&] { return songs->Audits().Count() == 0; }));
  for (const char* name : {"a", "b", "c"})
    EXPECT_TRUE(std::filesystem::exists(coreDir.path() / "Music" / "网友上传" / ("uploader-" + std::string(name) + ".mp3"))) << name;
}

TEST_F(ConsoleSpeakers, BroadcastsAndCustomTextsAreSpokenAndFreeSeatsNeedTheVoiceProgram) {
  openPage("But_HandCall");
  TBroadcastPage* page = window->BroadcastPage();
  // The configuration comes from the web service to the core and on to the console.
  ASSERT_TRUE(waitFor([&] { return page->List()->topLevelItemCount() == 2; })) << core.output();
  QTreeWidgetItem* welcome = page->FindRow(QString::fromUtf8("欢迎光临"));
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->text(TBroadcastPage::kBackground), QString::fromUtf8("轻音乐"));
  EXPECT_TRUE(page->FindRow(QString::fromUtf8("禁止吸烟")));

  // "播放": Voxhall speaks the broadcast over its background.
  page->List()->setCurrentItem(welcome);
  page->Lv_HandCallInfoDblClick();
  EXPECT_TRUE(page->PlayLocked());
  ASSERT_TRUE(waitFor([&] { return voxhallLogged("(TFrm_Voxhall.DoVoiceEnd) CCT"); }));

  // Another console's custom text is still being converted (its converter is held back): this
  // one is asked to wait.
  const auto hold = test::converterHoldFile(voiceDir.path());
  std::ofstream(hold).put('\n');
  ASSERT_TRUE(std::filesystem::exists(hold));
  const std::string pending = "/Console/ControlCustomCall/%22%22/60/" + quoted("请稍候") + "/" + quoted("");
  ASSERT_TRUE(waitFor([&] { return get(pending, "127.0.0.4") == "1"; }));
  page->CustomCall()->setEditText(QString::fromUtf8("你好"));
  page->But_SendCustomCallClick();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "已经有控制台正在发布自定义信息，请稍等片刻再发布！");
  EXPECT_FALSE(std::filesystem::exists(page->CustomCallFile()));

  // Once that one is through, "你好" is taken, kept in the file and spoken.
  std::filesystem::remove(hold);
  messages.clear();
  ASSERT_TRUE(waitFor([&] {
    if (!page->CustomButton()->isEnabled()) return false;
    page->CustomCall()->setEditText(QString::fromUtf8("你好"));
    page->But_SendCustomCallClick();
    return std::filesystem::exists(page->CustomCallFile());
  }, 30000)) << (messages.empty() ? "" : messages.back());
  EXPECT_EQ(fileText(page->CustomCallFile()), platform::Utf8ToGbk("你好") + "\r\n");
  ASSERT_TRUE(waitFor([&] {
    const auto lines = test::readLogLines(voiceDir.path());
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
             return l.find("(TFrm_Voxhall.DoVoiceEnd) CHT") != std::string::npos;
           }) >= 2;
  }, 30000)) << voxhallLog();

  // Free seats are announced while Voxhall runs, refused once it is gone.
  messages.clear();
  page->FreePcEdit()->setText("3,5");
  page->But_FreePcClick();
  EXPECT_TRUE(messages.empty()) << messages.front();
  ASSERT_TRUE(voxhall.terminate());
  ASSERT_TRUE(waitFor([&] {
    page->But_FreePcClick();
    return !messages.empty() && messages.back() == "语音台未开启，不能播报信息！";
  })) << (messages.empty() ? "" : messages.back());
}

// The trial's cafe offers prepared broadcasts: the console lists them with their background
// music, Voxhall fetches their voices and backgrounds from the web service's folders, and a click
// on "播放" has it speak one.
class TrialCafeSpeakers : public ConsoleSpeakers {
 protected:
  TrialCafeSpeakers() { trialCafe = true; }
};

TEST_F(TrialCafeSpeakers, ThePreparedBroadcastsAreListedFetchedAndOnePlays) {
  openPage("But_HandCall");
  TBroadcastPage* page = window->BroadcastPage();
  ASSERT_TRUE(waitFor([&] { return page->List()->topLevelItemCount() == 3; }, 30000))
      << page->List()->topLevelItemCount() << " broadcasts\n" << core.output();
  const std::pair<const char*, const char*> rows[] = {{"欢迎光临", "轻音乐"}, {"禁止吸烟", "无"}, {"注意保管财物", "钢琴曲"}};
  for (const auto& [subject, background] : rows) {
    const QTreeWidgetItem* row = page->FindRow(QString::fromUtf8(subject));
    ASSERT_TRUE(row) << subject;
    EXPECT_EQ(row->text(TBroadcastPage::kBackground).toStdString(), background) << subject;
    EXPECT_EQ(row->text(TBroadcastPage::kVoiceType).toStdString(), "女声") << subject;
  }
  // What the configuration names reaches Voxhall's DefaultVoice from the web service.
  const std::filesystem::path voices = voiceDir.path() / "DefaultVoice";
  const auto hasSound = [](const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::file_size(file, error) > 44 && !error;
  };
  for (const auto& file : {voices / "xiaoyan" / "boyin_welcome.wav", voices / "xiaoyan" / "boyin_belongings.wav",
                           voices / "bg_light.wav", voices / "bg_piano.wav"}) {
    EXPECT_TRUE(waitFor([&] { return hasSound(file); }, 60000)) << file << voxhallLog();
  }

  QTreeWidgetItem* welcome = page->FindRow(QString::fromUtf8("欢迎光临"));
  page->Lv_HandCallInfoMouseDown(page->CellRect(welcome, TBroadcastPage::kPlay).center());
  EXPECT_TRUE(page->PlayLocked());
  EXPECT_TRUE(waitFor([&] { return voxhallLogged("(TFrm_Voxhall.DoVoiceEnd) CCT"); }, 30000)) << voxhallLog();
}

// The trial's broadcast page at the console's first size of 790 x 591, for the docs, only when
// asked for (scripts/console-screenshots.sh runs it under Xvfb with a window manager).
TEST_F(TrialCafeSpeakers, ScreenshotsForTheDocs) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
  window->show();
  window->resize(790, 591);
  openPage("But_HandCall");
  ASSERT_TRUE(waitFor([&] { return window->BroadcastPage()->List()->topLevelItemCount() == 3; }, 30000));
  test::serveEventsFor(500);
  ASSERT_TRUE(window->grab().save(QString::fromUtf8(folder) + "/Console-broadcasts-trial-790x591.png"));
}

}  // namespace
}  // namespace quorvan::console
