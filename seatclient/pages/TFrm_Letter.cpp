/*
 * Shows and raises the letter page centred on its owner only when asked, but loads it either way.
 * A hidden window can therefore be reloaded as well as a shown one. Page commands become the
 * log-in, luck-point and main-window callbacks.
 */
#include "seatclient/pages/TFrm_Letter.h"

#include "seatclient/pages/TPageCommand.h"

namespace quorvan::seat {

namespace {
constexpr int kLettersReturnCode = 8;
// "letterloadover" with this leaves the luck points as they are.
constexpr int kNoLuckPoints = -1;
}  // namespace

TFrm_Letter::TFrm_Letter()
    : TFrm_PageWindow(TPageWindowKind::Letter,
                      {"TFrm_Letter", QSize(kClientWidth, kClientHeight), 1, kTitleHeight, "#2C9BD6", "私信通知", "×"},
                      Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint) {}

void TFrm_Letter::OpenLetter(int show, const QWidget* owner) {
  if (show == 1) {
    centreOn(owner);
    this->show();
    raise();
  }
  StartLoad();
}

void TFrm_Letter::Command(const std::string& word, const std::string& argument) {
  if (word == "gotologin") {
    if (OnLoginWanted) OnLoginWanted(kLettersReturnCode);
    close();
  } else if (word == "letterloadover") {
    hideWait();
    const int luck = NumberOrZero(argument);
    // A report of -1 keeps the current luck points. Any other number, zero included, is passed on.
    if (luck != kNoLuckPoints && OnLuckPoints) OnLuckPoints(luck);
  } else if (word == "gotoother") {
    // Unlike the luck help window, this one closes before OnPageAction runs.
    close();
    TPageTarget target;
    if (GotoOtherTarget(TPageWindowKind::Letter, argument, target) && OnPageAction) OnPageAction(target);
  }
}

}  // namespace quorvan::seat
