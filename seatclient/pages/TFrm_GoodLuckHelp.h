#pragma once

#include "seatclient/pages/TFrm_PageWindow.h"

namespace quorvan::seat {

// The explanation of luck points: the member site's luck page, loaded once per run.
//
// Main thread; made by the main window at start and kept for the run.
class TFrm_GoodLuckHelp : public TFrm_PageWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 684;
  static constexpr int kClientHeight = 580;
  static constexpr int kTitleHeight = 20;

  TFrm_GoodLuckHelp();

  // Shown centred on the owner; the page loads unless it has reported itself loaded.
  void OpenLuckHelp(const QWidget* owner);
  bool PageLoaded() const { return m_loaded; }

  // A page of the main window ("gotoother", before the window closes).
  std::function<void(const TPageTarget& target)> OnPageAction;

 protected:
  void Command(const std::string& word, const std::string& argument) override;

 private:
  bool m_loaded = false;
};

}  // namespace quorvan::seat
