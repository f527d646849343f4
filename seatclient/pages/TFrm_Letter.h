#pragma once

#include "seatclient/pages/TFrm_PageWindow.h"

namespace quorvan::seat {

// The member's private letters: the member site's letter page, opened from the letter picture,
// the tray and message 2038, and reloaded when new letters come while it shows.
//
// Main thread; made by the main window at start and kept for the run.
class TFrm_Letter : public TFrm_PageWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 595;
  static constexpr int kClientHeight = 526;
  static constexpr int kTitleHeight = 20;

  TFrm_Letter();

  // show 1: shown centred on the owner first; then the page loads.
  void OpenLetter(int show, const QWidget* owner);

  // Message 2029 with the return code (8), sent before the window closes; the luck points the
  // page reports; a page of the main window ("gotoother", after the window closed).
  std::function<void(int returnCode)> OnLoginWanted;
  std::function<void(int luck)> OnLuckPoints;
  std::function<void(const TPageTarget& target)> OnPageAction;

 protected:
  void Command(const std::string& word, const std::string& argument) override;
};

}  // namespace quorvan::seat
