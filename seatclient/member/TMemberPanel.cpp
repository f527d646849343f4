/*
 * Builds and updates the title-bar member panel: labels created on the host window, pointer
 * filters that pass clicks to the owner's callbacks, and the member photo. Show switches the
 * labels between the logged-in and logged-out views, and it starts a photo download when the
 * address changes. DownloadPhoto keeps one current TDownLoadPictureThread, tagged with m_photoTag.
 * Each new address bumps the tag so that an older thread's answer is ignored. Threads replaced
 * before they finish wait in m_oldPhotoDownloads until they report Finished.
 */
#include "seatclient/member/TMemberPanel.h"

#include "common/TLog.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TPointerFilter.h"
#include "seatclient/member/TDownLoadPictureThread.h"
#include "seatclient/member/TMemberSite.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace quorvan::seat {

namespace {

// The default photo when Data/face_b.png is missing too.
QPixmap drawnFace() {
  // A light square of kPhotoSize with a grey head-and-shoulders shape made of two ellipses.
  QPixmap picture(TMemberPanel::kPhotoSize, TMemberPanel::kPhotoSize);
  picture.fill(QColor(0xDD, 0xEE, 0xF8));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x9B, 0x9B, 0x9B));
  painter.drawEllipse(13, 6, 14, 14);
  painter.drawEllipse(6, 23, 28, 24);
  return picture;
}

// The picture of a download by the address's extension; false when it is none of them or
// cannot be decoded.
bool decodePhoto(const std::string& url, const QByteArray& data, QPixmap& picture) {
  // The format comes from the address's path only, so a query string after the extension does not
  // hide it, and upper-case extensions match after toLower.
  const QString path = QUrl(utf8(url)).path().toLower();
  const char* format = nullptr;
  if (path.endsWith(".bmp")) {
    format = "BMP";
  } else if (path.endsWith(".jpg") || path.endsWith(".jpeg")) {
    format = "JPG";
  } else if (path.endsWith(".png")) {
    format = "PNG";
  }
  if (!format) return false;
  QImage image;
  // Decoding is forced to the chosen format, so data of another kind under that extension fails.
  if (!image.loadFromData(data, format)) return false;
  if (image.hasAlphaChannel()) {
    // Drawn onto a plain picture of its size, as the panel shows no transparency.
    QImage plain(image.size(), QImage::Format_RGB32);
    plain.fill(Qt::white);
    QPainter(&plain).drawImage(0, 0, image);
    image = plain;
  }
  picture = QPixmap::fromImage(image);
  return true;
}

}  // namespace

TMemberPanel::TMemberPanel(QWidget* host, std::filesystem::path programFolder, platform::MainThread& main,
                           common::TLog* log)
    : m_host(host), m_programFolder(std::move(programFolder)), m_main(main), m_log(log) {
  // Empty callbacks are skipped, so a click before the owner sets one does nothing.
  const auto call = [](const std::function<void()>& action) {
    if (action) action();
  };
  m_info = addLabel("Lbl_UserInfo", QString::fromUtf8("您好，请登录"), 420, 12, 160, 20, "color: white;");
  m_score = addLabel("Lbl_Integral", QString(), 420, 34, 100, 18, "color: white;");
  m_luck = addLabel("Lbl_GoodLuck", QString(), 520, 34, 100, 18, "color: white;");
  m_photo = addLabel("Img_Photo", QString(), 372, 10, kPhotoSize, kPhotoSize, "border: 1px solid white;");
  m_photo->setScaledContents(true);
  // The lambda reads the function member at click time, so callbacks assigned after construction
  // still take effect.
  new TPointerFilter(m_photo, [this, call] { call(OnPhotoClicked); });
  auto* login = addLabel("Img_Login", QString::fromUtf8("登录"), 420, 34, 36, 18, "color: #FFE38A;");
  new TPointerFilter(login, [this, call] { call(OnLoginClicked); });
  auto* reg = addLabel("Img_Register", QString::fromUtf8("✎"), 462, 34, 14, 18, "color: white;");
  new TPointerFilter(reg, [this, call] { call(OnRegisterClicked); });
  auto* regLabel = addLabel("Lbl_Register", QString::fromUtf8("快速注册"), 478, 34, 60, 18, "color: #FFE38A;");
  new TPointerFilter(regLabel, [this, call] { call(OnRegisterClicked); });
  auto* out = addLabel("Img_Out", QString::fromUtf8("注销"), 656, 12, 32, 20, "color: #FFE38A;");
  new TPointerFilter(out, [this, call] { call(OnLogoutClicked); });
  auto* luckRefresh = addLabel("Img_GoodLuck", QString::fromUtf8("⟳"), 600, 34, 16, 18, "color: white;");
  luckRefresh->setToolTip(QString::fromUtf8("刷新幸运点数"));
  new TPointerFilter(luckRefresh, [this, call] { call(OnLuckRefreshClicked); });
  m_luckHelp = addLabel("Img_GoodLuckHelp", QString::fromUtf8("?"), 618, 34, 16, 18, "color: white;");
  new TPointerFilter(m_luckHelp, [this, call] { call(OnLuckHelpClicked); });
  // Under the title bar's other controls, as the first controls made on it.
  for (QLabel* label : {m_luck, m_score, m_info}) label->lower();
  // The log-in link sits where the score label sits. Show makes these groups visible only one at a
  // time, so the two never show together.
  m_loggedOutOnly = {login, reg, regLabel};
  m_loggedInOnly = {out, luckRefresh};
  // The panel starts with the default photo and no address.
  showPhoto(QPixmap(), true);
}

TMemberPanel::~TMemberPanel() {
  // Both download holders are emptied while the rest of the panel still exists, since the current
  // download's callback reads m_photoTag and calls showPhoto.
  m_photoDownload.reset();
  m_oldPhotoDownloads.clear();
}

QLabel* TMemberPanel::addLabel(const char* name, const QString& text, int x, int y, int width, int height,
                               const QString& style) {
  auto* l = new QLabel(text, m_host);
  l->setObjectName(name);
  // The member's name comes from the web service: shown as received, never as markup.
  l->setTextFormat(Qt::PlainText);
  l->setGeometry(x, y, width, height);
  l->setStyleSheet(style);
  return l;
}

void TMemberPanel::Show(const TUserInfo& user, const TLocalInfo& info) {
  m_info->setText(user.loggedIn ? utf8(user.realName.empty() ? user.email : user.realName)
                                : QString::fromUtf8("您好，请登录"));
  m_luck->setVisible(user.loggedIn);
  m_luck->setText(QString::number(user.luck));
  m_luck->setToolTip(QString::fromUtf8("幸运点数：") + QString::number(user.luck));
  // Score is shown only when logged in, enabled in the settings, with a bound card and bindState
  // 1. The value shown never goes below zero: score 50 with 80 consumed shows 0.
  const bool scoreShown = user.loggedIn && info.scoreDisplay && user.cardBound && user.bindState == 1;
  m_score->setVisible(scoreShown);
  m_score->setText(scoreShown ? QString::number(std::max(user.score - user.consumed, 0)) : QString());
  m_score->setToolTip(QString::fromUtf8("总积分：") + QString::number(user.score) + QString::fromUtf8("  已消耗：") +
                      QString::number(user.consumed));
  for (QWidget* w : m_loggedOutOnly) w->setVisible(!user.loggedIn);
  for (QWidget* w : m_loggedInOnly) w->setVisible(user.loggedIn);
  m_luckHelp->setVisible(user.loggedIn && info.luckHelp == 1);
  if (!user.loggedIn) {
    m_photoUrl.clear();
    // When logged out, the default is reloaded only if a member photo is shown or a download is
    // running, so repeated logged-out calls to Show do nothing here.
    if (!m_photoDefault || m_photoDownload) DownloadPhoto(std::string());
  } else if (user.photoUrl != m_photoUrl) {
    DownloadPhoto(user.photoUrl);
  }
}

void TMemberPanel::showPhoto(const QPixmap& picture, bool isDefault) {
  m_photoDefault = isDefault;
  if (!isDefault) {
    m_photo->setPixmap(picture);
    return;
  }
  // Data/face_b.png under the program folder is read each time the default is shown; the drawn
  // face replaces it when it cannot be loaded.
  QPixmap face(QString::fromStdString((m_programFolder / "Data" / "face_b.png").string()));
  m_photo->setPixmap(face.isNull() ? drawnFace() : face);
}

void TMemberPanel::DownloadPhoto(const std::string& url) {
  m_photoUrl = url;
  // Every call bumps the tag, so a callback from any earlier download sees a different tag and
  // leaves the photo alone.
  ++m_photoTag;
  if (url.empty()) {
    if (m_photoDownload) {
      // The callback is cleared so that the retired thread can no longer reach the panel.
      m_photoDownload->OnDone = nullptr;
      m_oldPhotoDownloads.push_back(std::move(m_photoDownload));
    }
    showPhoto(QPixmap(), true);
    return;
  }
  // A download still running is left to end on its own; its answer is no longer wanted.
  std::erase_if(m_oldPhotoDownloads, [](const auto& d) { return d->Finished(); });
  if (m_photoDownload) {
    m_photoDownload->OnDone = nullptr;
    m_oldPhotoDownloads.push_back(std::move(m_photoDownload));
  }
  m_photoDownload = std::make_unique<TDownLoadPictureThread>(m_main);
  m_photoDownload->SetTimeoutMs(kPhotoTimeoutMs);
  m_photoDownload->SetParams(url, m_photoTag, "photo");
  m_photoDownload->OnDone = [this](int tag, const std::string&, bool ok, const QByteArray& data, const std::string& from) {
    if (tag != m_photoTag) return;
    QPixmap picture;
    const bool shown = ok && decodePhoto(from, data, picture);
    // A failed download or an undecodable picture falls back to the default photo, with a log
    // entry.
    if (!shown && m_log) m_log->AddLog(2, 0, "TFrm_VexoClient.Timer_DownImage", "member photo " + from + " could not be shown");
    showPhoto(picture, !shown);
    // The thread is joined later, from the event loop.
    QTimer::singleShot(0, this, [this, tag] {
      // The tag is checked again because another DownloadPhoto may have replaced the download
      // before this deferred call runs.
      if (tag == m_photoTag) m_photoDownload.reset();
    });
  };
  m_photoDownload->Start();
}

}  // namespace quorvan::seat
