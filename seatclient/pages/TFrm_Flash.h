#pragma once

#include "seatclient/pages/TFrm_PageWindow.h"
#include "seatclient/pages/TPageCommand.h"

namespace quorvan::seat {

// The lucky wheel: the member site's wheel page in a window of its own, centred on the screen.
// Its page logs the member in, converts points and sets the luck points through the main window.
//
// Main thread; made by the main window at start and kept for the run.
class TFrm_Flash : public TFrm_PageWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 940;
  static constexpr int kClientHeight = 681;
  static constexpr int kMinHeight = 670;
  static constexpr int kTitleHeight = 30;

  TFrm_Flash();

  // Shows the window centred on the screen and loads its page.
  void OpenFlash();
  // Loads the page again, only while the window shows.
  void ReloadFlash();

  // Message 2029 with the return code (2), the converted points, the luck points, and the
  // window closed (the main window refreshes the luck points from the member site).
  std::function<void(int returnCode)> OnLoginWanted;
  std::function<void(const TConvertWin& points)> OnConvertWin;
  std::function<void(int luck)> OnLuckPoints;
  std::function<void()> OnClosed;

 protected:
  void Command(const std::string& word, const std::string& argument) override;
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace quorvan::seat
