#pragma once

#include "seatclient/pages/TFrm_PageWindow.h"

#include <vector>

namespace quorvan::seat {

// The pop-up after start-up and log-in: the member site's pop-up page in a tool window at the
// bottom-right corner that never takes the focus. The page decides whether and how large it
// shows; once closed it stays closed for the run. It fades in the first time it shows.
//
// Main thread; made by the main window at start, hidden until its page asks to show.
class TFrm_LoginShow : public TFrm_PageWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 699;
  static constexpr int kClientHeight = 521;
  static constexpr int kFadeMs = 100;
  static constexpr int kDelayMs = 100;

  TFrm_LoginShow();
  ~TFrm_LoginShow() override;

  // Loads the page unless the window has been closed in this run.
  void ReloadLoginShow();
  bool ClosedForRun() const { return m_closedForRun; }
  // Every opacity the fade-in has set, in order (also the window's "alphaBlendValue").
  const std::vector<int>& FadeSteps() const { return m_fadeSteps; }
  bool Fading() const { return m_fade.isActive(); }

  // Placing: our window in front, a full-screen program in front, the billing lock window free.
  std::function<bool()> ForegroundOwn;
  std::function<bool()> ForegroundFullScreen;
  std::function<bool()> BillingScreenFree;
  // The game-quest switch of the page's report; the log-in action ("gotologin", 100 ms later);
  // a page of the main window ("gotoother").
  std::function<void(int questOpen)> OnQuestOpen;
  std::function<void(TLoginShowAction action)> OnLogin;
  std::function<void(const TPageTarget& target)> OnPageAction;

 protected:
  void Command(const std::string& word, const std::string& argument) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showPopup();
  void fadeTick();
  void placeFirst();
  void placeAgain();
  QRect workArea() const;

  QTimer m_fade;
  int m_opacity = -1;
  bool m_shownOnce = false;
  bool m_closedForRun = false;
  std::vector<int> m_fadeSteps;
};

}  // namespace quorvan::seat
