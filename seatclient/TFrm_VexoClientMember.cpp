// The main window's wiring of the member side (member/TSeatMember) and the local-music tab.

#include "common/TLog.h"
#include "common/transport/TUdpClientObject.h"
#include "common/transport/TUdpServerObject.h"
#include "common/ui/TGroupPNGButton.h"
#include "seatclient/TFrm_VexoClientCall.h"
#include "seatclient/TPointerFilter.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/member/TMemberPanel.h"
#include "seatclient/member/TSeatMember.h"
#include "seatclient/TFrm_VexoClient.h"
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

// The local-music tab's size and its top offset in the page area, in pixels. The tab pictures are
// painted at exactly this size, so a stored picture can be copied onto the visible label without
// scaling.
constexpr int kLocalTabWidth = 47;
constexpr int kLocalTabHeight = 157;
constexpr int kLocalTabTop = 60;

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
  // Centres the column of characters vertically. For a four-character caption with a step of 28
  // the column is 112 px high, so the first character's box starts at (157 − 112) / 2 = 22.
  int y = (kLocalTabHeight - step * static_cast<int>(words.size())) / 2;
  for (const QChar c : words) {
    painter.drawText(QRect(0, y, kLocalTabWidth, step), Qt::AlignCenter, QString(c));
    y += step;
  }
  return picture;
}

}  // namespace

// Points every hook of the member object at this window's methods, then builds the local-music tab
// and leaves it hidden.
void TFrm_VexoClient::wireMember() {
  m_member->OpenPage = [this](TPage page, int wParam, bool forward) { OpenPage(page, wParam, forward); };
  m_member->BringForward = [this] { BringForward(); };
  m_member->ReloadLoginShow = [this] { ReloadLoginShow(); };
  m_member->CloseMemberWindows = [this] { closeMemberWindows(); };
  // On log-out the count is reset only when it is not already zero. The bridge gets the session
  // cookie only for a logged-in member.
  m_member->OnPanelRefreshed = [this](bool loggedIn, int letters, const std::string& sessionId) {
    // The letters are the member's: they go with the member record, and so do their picture and
    // count.
    if (loggedIn) SetLetterCount(letters);
    else if (m_letterCount != 0) SetLetterCount(0);
    m_letterPicture->setVisible(loggedIn);
    m_letterLabel->setVisible(loggedIn);
    if (m_bridge && loggedIn) m_bridge->SetSessionCookie(sessionId);
  };
  m_member->OpenRegisterPage = [this](bool qq) { OpenRegisterPage(qq); };
  // The code of the page to return to after log-in depends on three things: the client browser's
  // current page, whether the music button is down, and the core's base URL. With no bridge the
  // current page is empty.
  m_member->CurrentReturnCode = [this] {
    std::string current;
    if (m_bridge) current = m_bridge->CurrentPage();
    const auto* music = buttonOfPage(TPage::Music);
    return ReturnCodeOfPage(current, music && music->Down(), m_info.baseUrl);
  };
  m_member->PageCall = [this](const std::string& function, const std::string& argument) { pageCall(function, argument); };
  m_member->SendToCore = [this](const std::string& datagram) {
    // From the listening socket, so the core sees the member at the seat's address.
    if (!m_udp || !m_udp->SendFromListener(m_info.serverAddress, m_info.ServerUdpPort, datagram)) {
      // Taken when there is no UDP object or the send from the listening socket fails; the
      // datagram then leaves from a separate client socket.
      common::TUdpClientObject::SendData(datagram, m_info.serverAddress, m_info.ServerUdpPort, 0);
    }
  };
  m_member->OnTaskInterval = [this](int seconds) { taskInterval(seconds); };
  // Passes the question to this window's own Ask hook; with no hook set, the answer is false.
  m_member->Ask = [this](const QString& text, const QString& caption) { return Ask && Ask(text, caption); };
  m_member->Message = [this](const QString& text, const QString& caption, int icon) {
    // The member's boxes belong to the main window the member works in: a window manager raises
    // a modal box's window with it, and the call window must not come up over the pages.
    if (m_call && m_call->ShowMessage) {
      m_call->ShowMessage(text, caption, icon, 1, 0, this);
    } else {
      ShowMsgDlg(text, caption, icon, 1, 0, this);
    }
  };
  m_member->Panel()->OnLuckHelpClicked = [this] { OpenLuckHelp(); };

  // The tab holds one visible label, Img_Local, and four hidden labels that only store pictures.
  // drawLocalTab copies from them by object name, so the names here and there must match.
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
  // The second callback gets whether the pointer is over the tab and redraws it with the matching
  // picture; the first toggles local and online music.
  new TPointerFilter(tab, [this] { ToggleLocalMusic(); }, [this](bool over) { drawLocalTab(over); });
  m_localTab->hide();
}

// Returns a reference into the member object, so it stays valid only as long as m_member does.
const std::string& TFrm_VexoClient::SessionId() const { return m_member->SessionId(); }

void TFrm_VexoClient::OpenLoginWindow(int returnCode) { m_member->OpenLoginWindow(returnCode); }

void TFrm_VexoClient::OpenRegisterPage(bool qq) {
  // With no client URL nothing opens, and m_lastPageAddress keeps its previous value.
  if (m_info.clientUrl.empty()) return;
  m_lastPageAddress = TMemberSite::RegisterPage(m_info.clientUrl, m_info, qq, !m_member->LuckGiven());
  if (m_bridge) m_bridge->Open(TPageBrowser::Register, QUrl(utf8(m_lastPageAddress)));
}

void TFrm_VexoClient::placeLocalTab() {
  if (!m_localTab) return;
  // Places the tab 775 px to the right of the left edge of a 760-px block centred in the window.
  // At a width of 1024 it starts at x = (1024 − 760) / 2 + 775 = 907.
  m_localTab->setGeometry((width() - 760) / 2 + 775, kLocalTabTop, kLocalTabWidth, kLocalTabHeight);
}

void TFrm_VexoClient::drawLocalTab(bool hover) {
  if (!m_localTab) return;
  // Tag 1 local (J pictures), 0 online (B pictures); M under the mouse.
  const char* name = m_localMusic ? (hover ? "Img_J_M" : "Img_J_U") : (hover ? "Img_B_M" : "Img_B_U");
  auto* tab = m_localTab->findChild<QLabel*>("Img_Local");
  auto* source = m_localTab->findChild<QLabel*>(name);
  if (tab && source) tab->setPixmap(source->pixmap());
  // The tag property mirrors the mode after every redraw, so it can be read without looking at
  // m_localMusic.
  m_localTab->setProperty("tag", m_localMusic ? 1 : 0);
}

void TFrm_VexoClient::ToggleLocalMusic() {
  // The mode flips first, so the redraw below picks the pictures of the new mode. The music page
  // is marked unloaded before it is opened again.
  m_localMusic = !m_localMusic;
  drawLocalTab(m_localTab && m_localTab->underMouse());
  if (m_bridge) m_bridge->SetMusicUnloaded();
  OpenPage(TPage::Music);
}

}  // namespace quorvan::seat
