// The main window's member side: the log-in window and its messages, sign-up and QQ log-in,
// the luck datagrams to the core, the member panel's photo and the local-music tab.

#include "common/TLog.h"
#include "common/transport/TUdpClientObject.h"
#include "common/transport/TUdpServerObject.h"
#include "common/ui/TGroupPNGButton.h"
#include "seatclient/member/TDownLoadPictureThread.h"
#include "seatclient/member/TFrm_Login.h"
#include "seatclient/TFrm_VexoClient.h"
#include "seatclient/member/TLuckFile.h"
#include "seatclient/TSeatDatagrams.h"
#include "seatclient/pages/TPageBridge.h"
#include "seatclient/SeatPublic.h"

#include <QWebEngineView>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace quorvan::seat {

namespace {


constexpr int kLuckOnlineMs = 90000;
constexpr int kPhotoTimeoutMs = 5000;
constexpr int kPhotoSize = 40;
constexpr int kLocalTabWidth = 47;
constexpr int kLocalTabHeight = 157;
constexpr int kLocalTabTop = 60;

// Left clicks and the mouse entering or leaving a widget.
class PointerFilter : public QObject {
 public:
  PointerFilter(QWidget* watched, std::function<void()> click, std::function<void(bool)> hover = nullptr)
      : QObject(watched), m_click(std::move(click)), m_hover(std::move(hover)) {
    watched->installEventFilter(this);
    watched->setCursor(Qt::PointingHandCursor);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_click) {
          m_click();
          return true;
        }
        break;
      case QEvent::Enter:
        if (m_hover) m_hover(true);
        break;
      case QEvent::Leave:
        if (m_hover) m_hover(false);
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_click;
  std::function<void(bool)> m_hover;
};

// A tab picture of the local-music tab: the caption written downwards.
QPixmap tabPicture(const char* caption, const QColor& fill, const QColor& text) {
  QPixmap picture(kLocalTabWidth, kLocalTabHeight);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(fill);
  painter.setPen(QColor(17, 54, 83));
  painter.drawRoundedRect(QRectF(0.5, 0.5, kLocalTabWidth - 1, kLocalTabHeight - 1), 6, 6);
  painter.setPen(text);
  QFont font = painter.font();
  font.setPixelSize(16);
  font.setBold(true);
  painter.setFont(font);
  const QString words = QString::fromUtf8(caption);
  const int step = 28;
  int y = (kLocalTabHeight - step * static_cast<int>(words.size())) / 2;
  for (const QChar c : words) {
    painter.drawText(QRect(0, y, kLocalTabWidth, step), Qt::AlignCenter, QString(c));
    y += step;
  }
  return picture;
}

// The default photo when Data/face_b.png is missing too.
QPixmap drawnFace() {
  QPixmap picture(kPhotoSize, kPhotoSize);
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

void TFrm_VexoClient::buildMemberPanel() {
  auto* photo = addLabel("Img_Photo", QString(), QRect(372, 10, kPhotoSize, kPhotoSize), "border: 1px solid white;");
  photo->setScaledContents(true);
  new PointerFilter(photo, [this] {
    if (m_user.loggedIn) {
      OpenPage(TPage::UserCentre);
    } else {
      LoginImageClicked();
    }
  });
  auto* login = addLabel("Img_Login", QString::fromUtf8("登录"), QRect(420, 34, 36, 18), "color: #FFE38A;");
  new PointerFilter(login, [this] { LoginImageClicked(); });
  auto* reg = addLabel("Img_Register", QString::fromUtf8("✎"), QRect(462, 34, 14, 18), "color: white;");
  new PointerFilter(reg, [this] { OpenRegisterPage(false); });
  auto* regLabel = addLabel("Lbl_Register", QString::fromUtf8("快速注册"), QRect(478, 34, 60, 18), "color: #FFE38A;");
  new PointerFilter(regLabel, [this] { OpenRegisterPage(false); });
  auto* out = addLabel("Img_Out", QString::fromUtf8("注销"), QRect(656, 12, 32, 20), "color: #FFE38A;");
  new PointerFilter(out, [this] { LogoutClicked(); });
  auto* luckRefresh = addLabel("Img_GoodLuck", QString::fromUtf8("⟳"), QRect(600, 34, 16, 18), "color: white;");
  luckRefresh->setToolTip(QString::fromUtf8("刷新幸运点数"));
  new PointerFilter(luckRefresh, [this] {
    if (m_site && m_user.loggedIn) m_site->GetGoodsLuck(1, m_user);
    refreshMemberPanel();
  });
  auto* help = addLabel("Img_GoodLuckHelp", QString::fromUtf8("?"), QRect(618, 34, 16, 18), "color: white;");
  // Its help window comes with the page windows; nothing opens yet.
  new PointerFilter(help, [this] { OpenLuckHelp(); });

  m_luckOnlineTimer.setInterval(kLuckOnlineMs);
  connect(&m_luckOnlineTimer, &QTimer::timeout, this, [this] {
    if (!m_user.loggedIn) {
      m_luckOnlineTimer.stop();
      return;
    }
    SendLuckOnline(1);
  });
  m_luckFile = std::make_unique<TLuckFile>(m_options.programFolder / TLuckFile::kFileName);

  m_login = new TFrm_Login(this);
  m_login->MemberLogin = [this](const std::string& name, const std::string& password) {
    return MemberLogin(name, password, -1);
  };
  m_login->MemberLoggedIn = [this] { return m_user.loggedIn; };
  m_login->OnLoggedIn = [this](int status, int returnCode) {
    // Posted, as the window's message is.
    QTimer::singleShot(0, this, [this, status, returnCode] { LoginResult(status, returnCode); });
  };
  m_login->OnRegister = [this] { OpenRegisterPage(false); };
  m_login->OnQqLogin = [this](int) { OpenRegisterPage(true); };

  m_localTab = new QWidget(m_pageArea);
  m_localTab->setObjectName("Pnl_Local");
  auto* tab = new QLabel(m_localTab);
  tab->setObjectName("Img_Local");
  tab->setGeometry(0, 0, kLocalTabWidth, kLocalTabHeight);
  const std::pair<const char*, QPixmap> pictures[] = {
      {"Img_J_U", tabPicture("本地音乐", QColor(0x12, 0x84, 0xC2), Qt::white)},
      {"Img_J_M", tabPicture("本地音乐", QColor(0x2C, 0x9B, 0xD6), QColor(0xFF, 0xE3, 0x8A))},
      {"Img_B_U", tabPicture("在线音乐", QColor(0xF5, 0xA6, 0x23), Qt::white)},
      {"Img_B_M", tabPicture("在线音乐", QColor(0xF7, 0xB9, 0x4A), QColor(17, 54, 83))}};
  for (const auto& [name, picture] : pictures) {
    auto* holder = new QLabel(m_localTab);
    holder->setObjectName(name);
    holder->setPixmap(picture);
    holder->hide();
  }
  new PointerFilter(tab, [this] { ToggleLocalMusic(); }, [this](bool over) { drawLocalTab(over); });
  m_localTab->hide();
  showPhoto(QPixmap(), true);
  refreshMemberPanel();
}

void TFrm_VexoClient::placeLocalTab() {
  if (!m_localTab) return;
  m_localTab->setGeometry((width() - 760) / 2 + 775, kLocalTabTop, kLocalTabWidth, kLocalTabHeight);
}

void TFrm_VexoClient::drawLocalTab(bool hover) {
  if (!m_localTab) return;
  // Tag 1 local (J pictures), 0 online (B pictures); M under the mouse.
  const char* name = m_localMusic ? (hover ? "Img_J_M" : "Img_J_U") : (hover ? "Img_B_M" : "Img_B_U");
  auto* tab = m_localTab->findChild<QLabel*>("Img_Local");
  auto* source = m_localTab->findChild<QLabel*>(name);
  if (tab && source) tab->setPixmap(source->pixmap());
  m_localTab->setProperty("tag", m_localMusic ? 1 : 0);
}

void TFrm_VexoClient::ToggleLocalMusic() {
  m_localMusic = !m_localMusic;
  drawLocalTab(m_localTab && m_localTab->underMouse());
  if (m_bridge) m_bridge->SetMusicUnloaded();
  OpenPage(TPage::Music);
}

bool TFrm_VexoClient::LuckGiven() const { return m_luckFile && m_luckFile->Given(); }

void TFrm_VexoClient::SendLuckOnline(int isOn) {
  const std::string datagram = TSeatDatagrams::LuckOnline(m_user.userId, m_user.email, m_user.realName, isOn, m_info.pcName);
  // From the listening socket, so the core sees the member at the seat's address.
  if (!m_udp || !m_udp->SendFromListener(m_info.ServerIp, m_info.ServerUdpPort, datagram)) {
    common::TUdpClientObject::SendData(datagram, m_info.ServerIp, m_info.ServerUdpPort, 0);
  }
}

void TFrm_VexoClient::SendLuckMatch() {
  const std::string datagram = TSeatDatagrams::LuckMatch(m_user.userId, m_user.email, m_user.realName,
                                                         m_info.billingCardNumber, m_info.billingMemberId);
  if (!m_udp || !m_udp->SendFromListener(m_info.ServerIp, m_info.ServerUdpPort, datagram)) {
    common::TUdpClientObject::SendData(datagram, m_info.ServerIp, m_info.ServerUdpPort, 0);
  }
}

void TFrm_VexoClient::memberStarted() {
  // A check is due when more than its interval less one millisecond has passed.
  constexpr std::int64_t kMsPerSecond = 1000;
  m_activities.SetIntervals({.taskSeconds = m_info.taskIntervalSeconds,
                             .questCheckMs = m_info.questCheckSeconds * kMsPerSecond - 1,
                             .questAskMs = m_info.questAskSeconds * kMsPerSecond - 1,
                             .questReportSeconds = m_info.questReportSeconds});
  m_activities.Start(m_info.taskStart);
  if (m_luckFile) m_luckFile->Write();
  SendLuckOnline(1);
  m_luckOnlineTimer.start();
  if (!m_info.billingCardNumber.empty()) SendLuckMatch();
  ReloadLoginShow();
}

void TFrm_VexoClient::endMemberLocally() {
  closeMemberWindows();
  m_luckOnlineTimer.stop();
  m_cardCheckTimer.stop();
  m_activities.Clear();
  m_user = TUserInfo{};
  refreshMemberPanel();
}

void TFrm_VexoClient::OpenLoginWindow(int returnCode) {
  endMemberLocally();
  BringForward();
  if (m_login) {
    m_login->SetMemberSite(m_info.clientUrl);
    m_login->OpenLogin(returnCode);
  }
  if (OnLoginWanted) OnLoginWanted(returnCode);
}

void TFrm_VexoClient::LoginImageClicked() {
  std::string current;
  if (m_bridge) current = m_bridge->CurrentPage();
  const auto* music = buttonOfPage(TPage::Music);
  OpenLoginWindow(ReturnCodeOfPage(current, music && music->Down(), m_info.baseUrl));
}

bool TFrm_VexoClient::askBinding() {
  const bool mayBind = m_info.tempCard != 1 || m_info.tempCardBind == 1;
  if (!mayBind || m_info.loginText.empty()) return true;
  const std::string question =
      m_info.tempCard == 1
          ? "用户名：" + m_user.email + "\r\n是否需要与您上网的身份信息进行绑定\r\n绑定后才能参与网吧活动\r\n是否绑定?"
          : "检测到您上网的会员卡号已经登陆\r\n会员卡号：" + m_info.billingCardNumber + "\r\n用户名：" + m_user.email +
                "\r\n需要绑定后才能参与网吧活动\r\n是否绑定？";
  if (!Ask(utf8(question), QString::fromUtf8("绑定"))) return true;
  return bindCard() != -3;
}

void TFrm_VexoClient::LoginResult(int status, int returnCode) {
  if (!IsLoginAccepted(status)) return;
  if (status == -1 && !askBinding()) return;
  refreshMemberPanel();
  if (returnCode >= 0) {
    const TPageTarget target = PageOfReturnCode(returnCode);
    OpenPage(target.page, target.wParam, true);
  }
}

void TFrm_VexoClient::OpenRegisterPage(bool qq) {
  if (m_info.clientUrl.empty()) return;
  m_lastPageAddress = TMemberSite::RegisterPage(m_info.clientUrl, m_info, qq, !LuckGiven());
  if (m_bridge) m_bridge->Open(TPageBrowser::Register, QUrl(utf8(m_lastPageAddress)));
}

void TFrm_VexoClient::QqLoginOver(const std::string& text) {
  const int status = TMemberSite::QqLogin(text, m_user);
  if (!IsLoginAccepted(status)) {
    log(2, "TFrm_VexoClient.Timer_QQLogin", "QQ log-in ended with status " + std::to_string(status));
    return;
  }
  afterLogin(status, -1);
  if (m_login && m_login->isVisible()) m_login->close();
  QTimer::singleShot(0, this, [this, status] { LoginResult(status, 0); });
}

void TFrm_VexoClient::SignUp(const std::string& formText) {
  if (!m_site) return;
  // The request runs at once; its status is handed on like a posted message.
  const int status = m_site->Register(m_info, formText, m_user);
  QTimer::singleShot(0, this, [this, status] { RegisterOver(status); });
}

void TFrm_VexoClient::RegisterOver(int status) {
  if (status != 1) {
    memberMessage(TMemberSite::RegisterFailureText(status), "失败", 2);
    return;
  }
  if (m_login && m_login->isVisible()) m_login->close();
  if (!askBinding()) return;
  refreshMemberPanel();
  OpenPage(TPage::UserCentre);
  if (m_site) m_site->GetGoodsLuck(3, m_user);
  refreshMemberPanel();
  memberStarted();
}

void TFrm_VexoClient::LogoutClicked() {
  if (!Ask(QString::fromUtf8("您确定要注销吗？"), QString::fromUtf8("确定"))) return;
  MemberLogout();
}

void TFrm_VexoClient::showPhoto(const QPixmap& picture, bool isDefault) {
  auto* photo = findChild<QLabel*>("Img_Photo");
  if (!photo) return;
  m_photoDefault = isDefault;
  if (!isDefault) {
    photo->setPixmap(picture);
    return;
  }
  QPixmap face(QString::fromStdString((m_options.programFolder / "Data" / "face_b.png").string()));
  photo->setPixmap(face.isNull() ? drawnFace() : face);
}

void TFrm_VexoClient::DownloadPhoto() {
  const std::string url = m_user.photoUrl;
  m_photoUrl = url;
  ++m_photoTag;
  if (url.empty()) {
    if (m_photoDownload) {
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
    if (!shown) log(2, "TFrm_VexoClient.Timer_DownImage", "member photo " + from + " could not be shown");
    showPhoto(picture, !shown);
    // The thread is joined later, from the event loop.
    QTimer::singleShot(0, this, [this, tag] {
      if (tag == m_photoTag) m_photoDownload.reset();
    });
  };
  m_photoDownload->Start();
}

}  // namespace quorvan::seat
