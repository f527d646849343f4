/*
 * A frameless window that takes an MP3, guesses the singer and song from its file name, and posts
 * the whole file to the core's postmp3 address on a worker thread, then shows what the reply's
 * status means. SetControlState's state decides which controls are enabled. UploadClicked checks
 * the fields, names and file on the main thread, reads the file into memory, and starts one thread
 * running PostSong; its result comes back queued to uploadDone. A generation counter, raised on
 * close, lets uploadDone ignore an upload whose window was closed meanwhile. Starting a new upload
 * or destroying the window first joins the previous thread.
 */
#include "seatclient/songs/TFrm_PostMusic.h"

#include "common/CurlTransfer.h"
#include "common/UPublic.h"
#include "common/ui/TWindowDrag.h"
#include "platform/Json.h"
#include "seatclient/THttp.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace quorvan::seat {
namespace {

constexpr long kHttpOk = 200;
constexpr long kMaxRedirects = 5;
// The read limit: the time without a byte moving either way after which the core is taken as
// not answering (a whole upload may take longer).
struct TQuietWatch {
  // Starting at -1 makes the first progress call count as movement, which starts the quiet clock.
  curl_off_t sent = -1;
  curl_off_t received = -1;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// libcurl's progress callback gets byte totals so far, not rates. A non-zero return aborts the
// transfer.
int checkQuiet(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* watch = static_cast<TQuietWatch*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (sent != watch->sent || received != watch->received) {
    watch->sent = sent;
    watch->received = received;
    watch->last = now;
    return 0;
  }
  // Aborts once neither total has changed for longer than kReadTimeoutMs.
  return now - watch->last > std::chrono::milliseconds(TFrm_PostMusic::kReadTimeoutMs) ? 1 : 0;
}

const char* const kFailed = "× 歌曲上传失败，请与网吧管理员联系！";

std::size_t appendReply(char* data, std::size_t size, std::size_t count, void* out) {
  // Returning the full size tells libcurl that every byte was taken; any other value would fail
  // the transfer.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

const char* const kButtonStyle =
    "QPushButton { color: white; background: #2C9BD6; border: 1px solid #1A7DB3; border-radius: 3px; }"
    "QPushButton:hover { background: #45AEE6; }"
    "QPushButton:disabled { color: #EEEEEE; background: #B8C4CC; border-color: #A9B4BB; }";

}  // namespace

TFrm_PostMusic::TFrm_PostMusic(std::string baseUrl, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_baseUrl(std::move(baseUrl)) {
  // Here on the main thread, before the upload thread's first handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  setObjectName("Frm_PostMusic");
  setWindowTitle(QString::fromUtf8("上传歌曲"));
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette face = palette();
  face.setColor(QPalette::Window, Qt::white);
  setPalette(face);

  auto* close = new QPushButton(QString::fromUtf8("×"), this);
  close->setObjectName("But_Close");
  close->setGeometry(kWidth - 32, 2, 28, 26);
  close->setFlat(true);
  close->setStyleSheet("QPushButton { color: white; border: none; font-size: 16px; } QPushButton:hover { background: #E04343; }");
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  // The painted title bar moves the window.
  (new ui::TWindowDrag(this))->AddArea(this, QRect(0, 0, kWidth, kTitleHeight));

  // Every label is a child of the window, so Qt deletes it with the window.
  auto label = [this](const char* name, const char* text, QRect at) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(name);
    // A song's file name and the web service's replies show as received.
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(at);
    return l;
  };
  label("Lbl_FileCaption", "上传的歌曲:", QRect(20, 42, 80, 20));
  m_fileName = label("Lbl_FileName", "", QRect(100, 42, 280, 20));
  m_fileName->setStyleSheet("QLabel { color: #113653; }");
  m_info = label("Lbl_Info", "", QRect(20, 68, 360, 20));
  label("Lbl_NameCaption", "歌曲名：", QRect(20, 98, 60, 24));
  m_song = new QLineEdit(this);
  m_song->setObjectName("Edt_MusicName");
  m_song->setGeometry(80, 98, 300, 24);
  m_song->setMaxLength(kMaxFieldLength);
  label("Lbl_SingerCaption", "歌手名：", QRect(20, 130, 60, 24));
  m_singer = new QLineEdit(this);
  m_singer->setObjectName("Edt_SingerName");
  m_singer->setGeometry(80, 130, 300, 24);
  m_singer->setMaxLength(kMaxFieldLength);
  auto* note = label("Lbl_Note", "请确保歌曲名和歌手名是否正确,否则审核不通过", QRect(20, 162, 360, 20));
  note->setStyleSheet("QLabel { color: #6F6F6F; }");
  m_choose = new QPushButton(QString::fromUtf8("选择歌曲"), this);
  m_choose->setObjectName("But_Choose");
  m_choose->setGeometry(95, 196, 96, 32);
  m_choose->setStyleSheet(kButtonStyle);
  m_upload = new QPushButton(QString::fromUtf8("确认上传"), this);
  m_upload->setObjectName("But_Upload");
  m_upload->setGeometry(209, 196, 96, 32);
  m_upload->setStyleSheet(kButtonStyle);
  connect(m_choose, &QPushButton::clicked, this, &TFrm_PostMusic::ChooseClicked);
  connect(m_upload, &QPushButton::clicked, this, &TFrm_PostMusic::UploadClicked);
  connect(m_song, &QLineEdit::textChanged, this, &TFrm_PostMusic::fieldsChanged);
  connect(m_singer, &QLineEdit::textChanged, this, &TFrm_PostMusic::fieldsChanged);

  // Replaceable, so the file choice can come from elsewhere. A cancelled dialog gives an empty
  // path, which ChooseClicked ignores.
  ChooseFile = [this] {
    return QFileDialog::getOpenFileName(this, QString::fromUtf8("选择歌曲"), QString(), "Mp3 (*.Mp3 *.mp3 *.MP3)");
  };
  SetControlState(TState::Idle);
}

// Blocks until a running PostSong returns, which can take up to the quiet limit once bytes stop
// moving.
TFrm_PostMusic::~TFrm_PostMusic() { joinWorker(); }

void TFrm_PostMusic::joinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

void TFrm_PostMusic::ShowCentred() {
  // Centred on the primary screen; with no screen the position stays as it is.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  show();
  raise();
  activateWindow();
}

QString TFrm_PostMusic::InfoText() const { return m_info->text(); }

void TFrm_PostMusic::ShowInfo(const QString& text, const QColor& color) {
  m_infoColor = color;
  m_info->setText(text);
  m_info->setStyleSheet(QString("QLabel { color: %1; }").arg(color.name()));
}

void TFrm_PostMusic::SetControlState(TState state) {
  m_state = state;
  // Only Idle and FileChosen reset the prompt. Other states keep the message their caller shows.
  if (state == TState::Idle || state == TState::FileChosen)
    ShowInfo(QString::fromUtf8("请输入歌曲和歌手信息:"), kPromptColor);
  if (state == TState::Idle) {
    m_song->clear();
    m_singer->clear();
    m_path.clear();
  }
  // The fields stay editable after a failure or a success. Upload is enabled again only after a
  // failure or a newly chosen file.
  const bool fields = state == TState::FileChosen || state == TState::Failed || state == TState::Uploaded;
  m_song->setEnabled(fields);
  m_singer->setEnabled(fields);
  m_choose->setEnabled(state != TState::Uploading);
  m_upload->setEnabled(state == TState::FileChosen || state == TState::Failed);
}

void TFrm_PostMusic::SplitFileName(const QString& baseName, QString& singer, QString& song) {
  // Splits at the first dash: "Singer - Song-Live" gives singer "Singer" and song "Song-Live".
  // Without a dash, the whole name is the song and the singer is empty.
  const qsizetype dash = baseName.indexOf('-');
  if (dash < 0) {
    singer.clear();
    song = baseName;
    return;
  }
  singer = baseName.left(dash).trimmed();
  song = baseName.mid(dash + 1).trimmed();
}

void TFrm_PostMusic::ChooseClicked() {
  const QString path = ChooseFile ? ChooseFile() : QString();
  if (!path.isEmpty()) FileChosen(path);
}

void TFrm_PostMusic::FileChosen(const QString& path) {
  QString singer, song;
  // completeBaseName drops only the last suffix: "a.b.mp3" gives "a.b".
  SplitFileName(QFileInfo(path).completeBaseName(), singer, song);
  m_song->setText(song);
  m_singer->setText(singer);
  m_path = path;
  SetControlState(TState::FileChosen);
}

void TFrm_PostMusic::fieldsChanged() {
  const QString singer = m_singer->text().trimmed();
  const QString song = m_song->text().trimmed();
  // Previews the file name only when both trimmed fields are filled.
  m_fileName->setText(!singer.isEmpty() && !song.isEmpty() ? singer + "-" + song + ".mp3" : QString());
}

bool TFrm_PostMusic::IsSafeName(const QString& name) {
  const std::string text = name.toStdString();
  // Beyond common::IsPlainName, no ".." may appear anywhere in the name.
  return common::IsPlainName(text) && text.find("..") == std::string::npos;
}

std::string TFrm_PostMusic::UploadUrl(const std::string& baseUrl, const QString& singer, const QString& song) {
  // Both parts are trimmed and quoted, so each becomes one path segment.
  return baseUrl + "/Client/postmp3/" + THttp::Quoted(singer.trimmed().toStdString()) + "/" +
         THttp::Quoted(song.trimmed().toStdString());
}

void TFrm_PostMusic::UploadClicked() {
  // A second press during an upload is ignored.
  if (m_state == TState::Uploading) return;
  const QString song = m_song->text().trimmed();
  const QString singer = m_singer->text().trimmed();
  if (song.isEmpty()) {
    ShowInfo(QString::fromUtf8("× 请输入歌曲名！"), kErrorColor);
    m_song->setFocus();
    return;
  }
  if (singer.isEmpty()) {
    ShowInfo(QString::fromUtf8("× 请输入歌手名！"), kErrorColor);
    m_singer->setFocus();
    return;
  }
  SetControlState(TState::Uploading);
  ShowInfo(QString::fromUtf8("歌曲正在上传,请稍后......"), kGoodColor);
  // Paints the "uploading" text now, because the file checks and read below hold the main thread.
  repaint();
  if (!IsSafeName(singer) || !IsSafeName(song)) {
    ShowInfo(QString::fromUtf8(kFailed), kErrorColor);
    SetControlState(TState::Failed);
    return;
  }
  QFile file(m_path);
  if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly)) {
    ShowInfo(QString::fromUtf8("× 打开上传歌曲文件失败！"), kErrorColor);
    SetControlState(TState::Failed);
    return;
  }
  // The size is checked before the whole file is read into memory.
  if (static_cast<std::uint64_t>(file.size()) > kMaxUploadBytes) {
    ShowInfo(QString::fromUtf8(kFailed), kErrorColor);
    SetControlState(TState::Failed);
    return;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    ShowInfo(QString::fromUtf8("× 打开上传歌曲文件失败！"), kErrorColor);
    SetControlState(TState::Failed);
    return;
  }
  // A thread from an upload whose window was closed may still be running; this waits for it on the
  // main thread.
  joinWorker();
  const std::uint64_t generation = m_generation;
  // The URL, body and source address are copies, so the thread reads none of the window's members.
  m_worker = std::thread([this, generation, url = UploadUrl(m_baseUrl, singer, song), body = bytes.toStdString(),
                          source = m_sourceAddress] {
    const int status = PostSong(url, body, source);
    // The destructor joins this thread, so the window is still there while the result is posted.
    QMetaObject::invokeMethod(this, [this, generation, status] { uploadDone(generation, status); }, Qt::QueuedConnection);
  });
}

void TFrm_PostMusic::uploadDone(std::uint64_t generation, int status) {
  // A result from before a close, or arriving when no upload is under way, is dropped.
  if (generation != m_generation || m_state != TState::Uploading) return;
  if (status == kStatusStored) {
    ShowInfo(QString::fromUtf8("歌曲已成功上传，等待管理员审核！"), kGoodColor);
    SetControlState(TState::Uploaded);
  } else if (status == kStatusKnown) {
    ShowInfo(QString::fromUtf8("× 您上传的歌曲已经存在，不需要再上传！"), kErrorColor);
    SetControlState(TState::Failed);
  } else {
    ShowInfo(QString::fromUtf8(kFailed), kErrorColor);
    SetControlState(TState::Failed);
  }
}

// Blocking. It returns the reply's "status", or kStatusNoReply for a failed transfer, a non-200
// reply, or a reply that is not a JSON object with a usable status.
int TFrm_PostMusic::PostSong(const std::string& url, const std::string& body, const std::string& sourceAddress) {
  CURL* curl = curl_easy_init();
  if (!curl) return kStatusNoReply;
  std::string reply;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/html");
  headers = curl_slist_append(headers, "Accept: text/html, */*");
  // No "100-continue" round: the core answers only once the whole body is there.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer, so body must outlive the transfer; the caller's reference
  // does.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // The size is given explicitly because MP3 data contains zero bytes, which a string length would
  // stop at.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps the POST and its body across redirects, instead of switching to GET.
  curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  TQuietWatch watch;
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkQuiet);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  // Without this, the progress callback, and with it the quiet limit, would never run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // No signals are used for timeouts, since this runs off the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  std::string source;
  if (!sourceAddress.empty()) {
    // The "host!" prefix makes libcurl treat the value as an address or host name, not an
    // interface name.
    source = "host!" + sourceAddress;
    curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
  }
  const CURLcode result = common::PerformTransfer(curl, {.connectMs = kReadTimeoutMs});
  long httpStatus = 0;
  // Stays 0 when no reply came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
  curl_easy_cleanup(curl);
  // The header list is freed only after the handle that refers to it is gone.
  curl_slist_free_all(headers);
  if (result != CURLE_OK || httpStatus != kHttpOk) return kStatusNoReply;
  Json::Value json;
  if (!platform::JsonRead(reply, json) || !json.isObject()) return kStatusNoReply;
  const Json::Value& status = json["status"];
  // Takes either an integer or a numeric string: " 1 " gives 1, and "ok" gives kStatusNoReply.
  if (status.isIntegral()) return status.asInt();
  if (status.isString()) {
    bool ok = false;
    const int value = QString::fromStdString(status.asString()).trimmed().toInt(&ok);
    return ok ? value : kStatusNoReply;
  }
  return kStatusNoReply;
}

void TFrm_PostMusic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A vertical gradient across the title strip.
  QLinearGradient title(0, 0, 0, kTitleHeight);
  title.setColorAt(0, QColor(0x2C, 0x9B, 0xD6));
  title.setColorAt(1, QColor(0x11, 0x36, 0x53));
  painter.fillRect(0, 0, width(), kTitleHeight, title);
  painter.setPen(Qt::white);
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(QRect(10, 0, width() - 50, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
  painter.setPen(QColor(0x11, 0x36, 0x53));
  painter.drawRect(0, 0, width() - 1, height() - 1);
}

void TFrm_PostMusic::closeEvent(QCloseEvent* event) {
  // Makes a pending result stale. Idle also clears the fields and path, but the worker thread
  // keeps running until its transfer ends.
  ++m_generation;
  SetControlState(TState::Idle);
  event->accept();
}

}  // namespace quorvan::seat
