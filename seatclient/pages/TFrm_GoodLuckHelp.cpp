/*
 * Shows the luck-point explanation page centred on its owner. The page is loaded only until it
 * reports "goodluckhelpover"; after that, reopening just shows the page already loaded. A
 * "gotoother" command passes its target on and closes the window.
 */
#include "seatclient/pages/TFrm_GoodLuckHelp.h"

namespace quorvan::seat {

TFrm_GoodLuckHelp::TFrm_GoodLuckHelp()
    : TFrm_PageWindow(TPageWindowKind::LuckHelp,
                      {"TFrm_GoodLuckHelp", QSize(kClientWidth, kClientHeight), 1, kTitleHeight, "#2C9BD6", "幸运点的详细说明", "×"},
                      Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint) {}

void TFrm_GoodLuckHelp::OpenLuckHelp(const QWidget* owner) {
  centreOn(owner);
  show();
  raise();
  activateWindow();
  if (!m_loaded) StartLoad();
}

void TFrm_GoodLuckHelp::Command(const std::string& word, const std::string& argument) {
  if (word == "goodluckhelpover") {
    hideWait();
    // From here on, OpenLuckHelp skips StartLoad for the rest of the run.
    m_loaded = true;
  } else if (word == "gotoother") {
    TPageTarget target;
    if (GotoOtherTarget(TPageWindowKind::LuckHelp, argument, target) && OnPageAction) OnPageAction(target);
    close();
  }
}

}  // namespace quorvan::seat
