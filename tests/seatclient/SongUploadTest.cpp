// The song upload window against the real core service: names split from the file name, the
// upload landing in the core's audit folder with both names intact, a second upload, names and
// files refused at the seat, a core that does not answer.

#include "common/protocol/MessageCodes.h"
#include "seatclient/songs/TFrm_PostMusic.h"
#include "support/SqliteRows.h"
#include "support/WaitFor.h"
#include "SeatProgramRig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace quorvan::seat {
namespace {

namespace fs = std::filesystem;
using test::waitFor;
using TState = TFrm_PostMusic::TState;

// The same text ends every failure that has no message of its own: unsafe names, an oversized
// file, the core's refusal and a core that never answers.
const QString kFailed = QString::fromUtf8("× 歌曲上传失败，请与网吧管理员联系！");

// Under QUORVAN_SCREENSHOT_DIR: the window's picture for the docs.
void screenshotOf(QWidget& window, const char* name) {
  const QByteArray folder = qgetenv("QUORVAN_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  test::serveEventsFor(200);
  EXPECT_TRUE(window.grab().save(QString::fromUtf8(folder) + "/QuorvanClt-upload-" + name + ".png"));
}

// Names split at the first dash and are trimmed. "A-B-C" gives singer "A" and song "B-C", and a
// name without a dash is all song.
TEST(PostMusicNames, SingerBeforeTheFirstDashAndTheSongAfterIt) {
  const struct {
    const char* name;
    const char* singer;
    const char* song;
  } rows[] = {{"林小雨 - 晴空", "林小雨", "晴空"},
              {"晴空", "", "晴空"},
              {"A-B-C", "A", "B-C"},
              {" - 只有歌", "", "只有歌"},
              {"Tom Lee  -", "Tom Lee", ""}};
  for (const auto& row : rows) {
    QString singer, song;
    TFrm_PostMusic::SplitFileName(QString::fromUtf8(row.name), singer, song);
    EXPECT_EQ(singer, QString::fromUtf8(row.singer)) << row.name;
    EXPECT_EQ(song, QString::fromUtf8(row.song)) << row.name;
  }
  // Slashes, backslashes, ".." and control characters are refused, while a single dot, "&" and
  // Chinese pass.
  for (const char* bad : {"a/b", "..", "a..b", "a\\b", "tab\there"})
    EXPECT_FALSE(TFrm_PostMusic::IsSafeName(QString::fromUtf8(bad))) << bad;
  EXPECT_TRUE(TFrm_PostMusic::IsSafeName(QString::fromUtf8("Mr. Big & 林")));
}

class SongUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window is built with rig.coreUrl(), so the services must be running first.
    ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
    window = std::make_unique<TFrm_PostMusic>(rig.coreUrl());
    window->show();
  }

  fs::path song(const std::string& name, const std::string& bytes) {
    const fs::path file = songs.path() / fs::u8path(name);
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete when it is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  void choose(const fs::path& file) { window->FileChosen(QString::fromStdString(file.string())); }
  QLineEdit* field(const char* name) { return window->findChild<QLineEdit*>(name); }
  QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
  // Clicks "确认上传" and waits for the outcome.
  void upload() {
    window->UploadClicked();
    // A fatal assertion in this helper returns only from upload(), not from the test.
    ASSERT_TRUE(waitFor([&] { return window->State() != TState::Uploading; }, 15000));
  }
  fs::path auditFolder() const { return rig.coreDir() / "Music" / "未审核歌曲"; }
  std::vector<std::string> auditFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload yields an empty list instead of throwing when no upload has created
    // the audit folder yet.
    for (const auto& entry : fs::directory_iterator(auditFolder(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> auditRows() const {
    fs::path db;
    // The whole core folder is searched for Music.db; if several match, the last one found is
    // used.
    for (const auto& entry : fs::recursive_directory_iterator(rig.coreDir().path()))
      if (entry.path().filename() == "Music.db") db = entry.path();
    if (db.empty()) return {};
    // Singer and song are joined with "|" and sorted, so each row compares as one string, such as
    // "林小雨|晴空".
    return test::sqliteColumn(db, "select Music_Singer || '|' || Music_Name from Tb_AuditMusic order by 1");
  }
  void screenshot(const char* name) { screenshotOf(*window, name); }

  test::SeatProgramRig rig;
  test::TempDir songs;
  std::unique_ptr<TFrm_PostMusic> window;
};

TEST_F(SongUploadTest, ASongReachesTheAuditFolderOnceWithBothNamesIntact) {
  EXPECT_EQ(window->State(), TState::Idle);
  EXPECT_FALSE(field("Edt_MusicName")->isEnabled());
  EXPECT_FALSE(button("But_Upload")->isEnabled());
  screenshot("idle");

  // The explicit length 6 keeps the two embedded zero bytes that a plain literal would cut off, so
  // the byte-for-byte compare below covers them.
  const std::string bytes = std::string("ID3\x03\0\0", 6) + "晴空的旋律" + std::string(4096, '\x7F');
  choose(song("林小雨 - 晴空.mp3", bytes));
  EXPECT_EQ(window->State(), TState::FileChosen);
  EXPECT_EQ(field("Edt_SingerName")->text(), QString::fromUtf8("林小雨"));
  EXPECT_EQ(field("Edt_MusicName")->text(), QString::fromUtf8("晴空"));
  // The label drops the blanks around the dash: "林小雨 - 晴空.mp3" becomes "林小雨-晴空.mp3", the same name
  // the audit folder keeps.
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_FileName")->text(), QString::fromUtf8("林小雨-晴空.mp3"));
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("请输入歌曲和歌手信息:"));
  EXPECT_EQ(window->InfoColor(), TFrm_PostMusic::kPromptColor);
  screenshot("chosen");

  // UploadClicked switches to Uploading before returning, so the disabled controls can be checked
  // while the request is in flight.
  window->UploadClicked();
  EXPECT_EQ(window->State(), TState::Uploading);
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("歌曲正在上传,请稍后......"));
  for (const char* name : {"But_Choose", "But_Upload"}) EXPECT_FALSE(button(name)->isEnabled()) << name;
  EXPECT_FALSE(field("Edt_SingerName")->isEnabled());
  ASSERT_TRUE(waitFor([&] { return window->State() != TState::Uploading; }, 15000));
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("歌曲已成功上传，等待管理员审核！"));
  EXPECT_EQ(window->InfoColor(), TFrm_PostMusic::kGoodColor);
  EXPECT_EQ(window->State(), TState::Uploaded);
  screenshot("done");
  EXPECT_EQ(auditFiles(), std::vector<std::string>{"林小雨-晴空.mp3"});
  std::ifstream kept(auditFolder() / fs::u8path("林小雨-晴空.mp3"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes);
  EXPECT_EQ(auditRows(), std::vector<std::string>{"林小雨|晴空"});
  EXPECT_TRUE(rig.console().received().waitForCount(common::MSG_CON_SONG_AUDIT, 1));

  // The upload stays shut until another file is chosen, whatever is typed.
  field("Edt_MusicName")->setText(QString::fromUtf8("晴空 2"));
  EXPECT_FALSE(button("But_Upload")->isEnabled());
  EXPECT_TRUE(button("But_Choose")->isEnabled());

  // The same song again.
  choose(song("林小雨 - 晴空.mp3", bytes));
  EXPECT_TRUE(button("But_Upload")->isEnabled());
  upload();
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("× 您上传的歌曲已经存在，不需要再上传！"));
  EXPECT_EQ(window->InfoColor(), TFrm_PostMusic::kErrorColor);
  EXPECT_EQ(window->State(), TState::Failed);
  EXPECT_TRUE(button("But_Upload")->isEnabled()) << "the guest may correct the names and try again";
  screenshot("exists");

  // Blanks, "+", "%", quotes and Chinese typed into the fields arrive as typed (the core keeps
  // names in lower case).
  field("Edt_SingerName")->setText(QString::fromUtf8(" Ann Lee+Co 100% "));
  field("Edt_MusicName")->setText(QString::fromUtf8("Say \"Hi\" %41 你好"));
  upload();
  EXPECT_EQ(window->State(), TState::Uploaded) << window->InfoText().toStdString();
  EXPECT_EQ(auditRows(), (std::vector<std::string>{"ann lee+co 100%|say \"hi\" %41 你好", "林小雨|晴空"}));
}

TEST_F(SongUploadTest, BadNamesAndFilesAreRefusedAtTheSeatAndTheSeatGoesOn) {
  // No "-": no singer, and the upload asks for one.
  choose(song("晴空.mp3", "ID3 data"));
  EXPECT_EQ(field("Edt_SingerName")->text(), QString());
  EXPECT_EQ(window->findChild<QLabel*>("Lbl_FileName")->text(), QString());
  window->UploadClicked();
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("× 请输入歌手名！"));
  // After the first click the singer field is empty and the song is still "晴空". A missing name is
  // a prompt, not a failure, so the state stays FileChosen.
  EXPECT_EQ(window->State(), TState::FileChosen);
  // With both fields now empty, the song prompt shows, so the song name is checked before the
  // singer.
  field("Edt_MusicName")->clear();
  window->UploadClicked();
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("× 请输入歌曲名！"));

  const struct {
    const char* singer;
    const char* song;
  } names[] = {{"../..", "etc"}, {"歌手", "a/b"}, {"歌手", ".."}, {"a\\b", "歌"}, {"x", "a..b"}};
  for (const auto& row : names) {
    field("Edt_SingerName")->setText(QString::fromUtf8(row.singer));
    field("Edt_MusicName")->setText(QString::fromUtf8(row.song));
    window->UploadClicked();
    EXPECT_EQ(window->State(), TState::Failed) << row.singer << " " << row.song;
    EXPECT_EQ(window->InfoText(), kFailed);
  }
  screenshot("failed");

  // A file that cannot be read: gone, or a folder.
  const fs::path gone = song("歌手 - 消失.mp3", "x");
  choose(gone);
  // Removing the file after choosing it moves the failure to the moment the file is opened.
  fs::remove(gone);
  window->UploadClicked();
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("× 打开上传歌曲文件失败！"));
  EXPECT_EQ(window->State(), TState::Failed);
  fs::create_directories(songs.path() / fs::u8path("歌手 - 目录.mp3"));
  choose(songs.path() / fs::u8path("歌手 - 目录.mp3"));
  window->UploadClicked();
  EXPECT_EQ(window->InfoText(), QString::fromUtf8("× 打开上传歌曲文件失败！"));

  // Over the core's cap (a sparse file: nothing is read).
  const fs::path big = song("歌手 - 太大.mp3", "");
  // resize_file makes a sparse file one byte over the cap, so the size check refuses it without
  // reading any data.
  fs::resize_file(big, TFrm_PostMusic::kMaxUploadBytes + 1);
  choose(big);
  window->UploadClicked();
  EXPECT_EQ(window->State(), TState::Failed);
  EXPECT_EQ(window->InfoText(), kFailed);

  // An empty file goes out, and the core's refusal is a failure too.
  choose(song("歌手 - 空.mp3", ""));
  upload();
  EXPECT_EQ(window->InfoText(), kFailed);

  EXPECT_EQ(auditFiles(), std::vector<std::string>{});
  EXPECT_FALSE(rig.coreLogContains("no plain file name")) << "the names never left the seat";
  EXPECT_FALSE(rig.coreLogContains("over the size cap"));

  // Closing empties the window.
  window->close();
  // close() resets the state, the chosen path, the fields and the upload button.
  EXPECT_EQ(window->State(), TState::Idle);
  EXPECT_EQ(window->ChosenPath(), QString());
  EXPECT_EQ(field("Edt_SingerName")->text(), QString());
  EXPECT_FALSE(button("But_Upload")->isEnabled());
}

// A core that takes the connection and never answers.
class SilentListener {
 public:
  SilentListener() {
    // The zeroed sin_port binds port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Any failed step returns with m_port still 0, which the test rejects before using the port.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    // The socket never accepts, but the kernel still completes connections into the listen
    // backlog, so the client connects and waits for a reply that never comes.
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(SongUploadSilentCore, ACoreThatDoesNotAnswerEndsInTheFailureText) {
  SilentListener core;
  ASSERT_GT(core.port(), 0);
  test::TempDir songs;
  const fs::path file = songs.path() / fs::u8path("林小雨 - 晴空.mp3");
  std::ofstream(file, std::ios::binary) << "ID3 data";
  TFrm_PostMusic window("http://127.0.0.1:" + std::to_string(core.port()));
  window.FileChosen(QString::fromStdString(file.string()));
  window.UploadClicked();
  // The state is already Uploading before the window is shown, so the screenshot captures the
  // in-flight text.
  ASSERT_EQ(window.State(), TState::Uploading);
  window.show();
  screenshotOf(window, "uploading");
  // Up to 15000 ms are allowed for the window to give up on the silent core.
  ASSERT_TRUE(waitFor([&] { return window.State() != TState::Uploading; }, 15000));
  EXPECT_EQ(window.State(), TState::Failed);
  EXPECT_EQ(window.InfoText(), kFailed);
}

}  // namespace
}  // namespace quorvan::seat
