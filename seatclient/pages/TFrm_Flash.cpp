/*
 * Turns the wheel page's commands into the window's callbacks. OpenFlash centres, shows, raises
 * and loads the window, and ReloadFlash loads the page again only while the window shows. Closing
 * blanks the browser before OnClosed runs.
 */
#include "seatclient/pages/TFrm_Flash.h"

#include <QCloseEvent>
#include <QWebEngineView>

namespace quorvan::seat {

namespace {
// The return code OnLoginWanted receives when the wheel page asks for a log-in.
constexpr int kLuckyWheelReturnCode = 2;
}

TFrm_Flash::TFrm_Flash()
    : TFrm_PageWindow(TPageWindowKind::Flash,
                      {"TFrm_Flash", QSize(kClientWidth, kClientHeight), 0, kTitleHeight, "#5FA1DD", "幸运大转盘", "×"},
                      Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint) {
  setMinimumSize(kClientWidth, kMinHeight);
}

void TFrm_Flash::OpenFlash() {
  centreOn(nullptr);
  show();
  raise();
  activateWindow();
  StartLoad();
}

void TFrm_Flash::ReloadFlash() {
  if (isVisible()) StartLoad();
}

void TFrm_Flash::Command(const std::string& word, const std::string& argument) {
  if (word == "gotologin") {
    if (OnLoginWanted) OnLoginWanted(kLuckyWheelReturnCode);
    close();
  } else if (word == "convertwin") {
    TConvertWin points;
    // The argument is read first as the page's JSON argument, then as it stands. When neither
    // parses, no points are reported.
    if (!ParseConvertWin(PageJsonArgument(argument), points) && !ParseConvertWin(argument, points)) {
      log(2, "convertwin refused: not JSON");
      return;
    }
    if (OnConvertWin) OnConvertWin(points);
  } else if (word == "setgoodluckpoint") {
    if (OnLuckPoints) OnLuckPoints(NumberOrZero(argument));
  } else if (word == "flashloadover") {
    hideWait();
  }
}

void TFrm_Flash::closeEvent(QCloseEvent* event) {
  // The wheel stops turning and the member's luck is asked for again.
  if (Browser()) Browser()->load(QUrl("about:blank"));
  // The close is always accepted, and OnClosed follows.
  event->accept();
  if (OnClosed) OnClosed();
}

}  // namespace quorvan::seat
