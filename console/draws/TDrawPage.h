#pragma once

#include "common/TRateLimit.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QWidget;

namespace quorvan::console {

class THttp;

// The draw state of the desk, replaced on every load.
struct TDrawState {
  int taskId = 0;  // 0 or less: no current draw
  std::int64_t billDate = 0;
  int remainingSeconds = 0;
  std::uint64_t receivedTick = 0;
  int toff = 0;
  int minPeopleCount = 0;
  int prizeCount = 0;
  double prizeMoney = 0;
  int status = 0;  // 3: the draw button may be used
  int userType = 0;
  int drawType = 0;
};

// The prize-draw desk of the console (Ts_Reward): the current draw with its prizes, conditions,
// countdown and winners, the operator's "抽奖" and "结束抽奖", the cafe's draws and the winners of
// past draws. The core runs the draw; the desk only shows what the core reports (the reward
// information over HTTP, the progress by packets) and passes the operator's two requests on.
// It builds its widgets into the page it is given and reaches the window only through the
// functions below. Main thread; the HTTP requests block it up to their timeout.
class TDrawPage : public QObject {
  Q_OBJECT
 public:
  enum WinColumn { kCollected = 0, kPcName, kCardId, kLevel, kTime, kPrize, kLevelNumber, kWinColumnCount };
  static constexpr int kStatusDrawable = 3;
  static constexpr int kLoadDelayMs = 100;     // Timer_GetRewardInfo
  static constexpr int kDownTimeMs = 1000;     // Timer_DownTime
  static constexpr int kApplyCountMs = 1000;   // Timer_ApplyCount
  static constexpr int kCollectedWidth = 60;   // the "兑奖" column, fixed
  static constexpr int kStartNoticeType = 7;
  static constexpr int kBillingNoticeType = 9;
  static constexpr int kDroppedLinesPerSecond = 5;

  explicit TDrawPage(QWidget* page);

  // What the room needs of the window.
  std::function<void(const QString& html, const QString& data, int type)> ShowNotice;
  std::function<void(const QString& text)> ShowMessage;
  // An OK/Cancel question; true on OK. Tests replace it.
  std::function<bool(const QString& text, const QString& caption)> Ask;
  std::function<void(const std::string& source, const std::string& text)> Log;

  void SetHttp(THttp* http) { m_http = http; }
  // The tick count of the countdown (tests set their own clock).
  void SetClock(const platform::Clock* clock) { m_clock = clock ? clock : &m_systemClock; }

  // The link to the core opened: the reward information is loaded shortly.
  void LinkOpened();
  // The room's packets; false when the code is not one of them.
  bool HandlePacket(std::uint32_t code, const std::string& packet);

  // The reply of GetRewardInfo cut at its bars: the seconds left and the reward JSON; false when
  // it has fewer than five bars or the seconds are no integer.
  static bool SplitRewardReply(const std::string& reply, int& seconds, std::string& json);
  // The name of a prize level; empty outside 0..7.
  static QString LevelName(int level);
  // A time of the core (seconds since 1970, cafe time less 28,800 s) as the desk shows it.
  static QString TimeText(std::int64_t unixSeconds);

  void Timer_GetRewardInfoTimer();
  // False when the text is not a JSON object (nothing changed then).
  bool LoadRewardInfo(int remainingSeconds, const std::string& json);
  void ShowWinCount();
  void Timer_DownTimeTimer();
  void Timer_ApplyCountTimer();
  bool ShowDrawStep(const std::string& packet);
  bool AddDrawWinner(const std::string& packet);
  void ShowDrawEnded();
  void RefreshRewardInfo();
  void ShowDrawBillingError();
  void But_NowRewardClick();
  void But_EndRewardClick();
  void Cb_Reward_OverListChange(int index);
  void ShowSubPage(int index);

  const TDrawState& State() const { return m_state; }
  QStackedWidget* SubPages() const { return m_subPages; }
  QTreeWidget* ProjectList() const { return m_projectList; }
  QTreeWidget* WinList() const { return m_winList; }
  QTreeWidget* RewardList() const { return m_rewardList; }
  QTreeWidget* OverWinList() const { return m_overWinList; }
  QComboBox* OverList() const { return m_overList; }
  QLabel* WinCountLabel() const { return m_winCount; }
  QLabel* DownTimeLabel() const { return m_downTime; }
  QLabel* ApplyCountLabel() const { return m_applyCount; }
  QLabel* DrawStepLabel() const { return m_drawStep; }
  QLabel* RewardIdLabel() const { return m_rewardId; }
  QPushButton* DrawButton() const { return m_drawButton; }
  QPushButton* EndButton() const { return m_endButton; }
  bool LoadPending() const { return m_getRewardInfo.isActive(); }

 private:
  void build(QWidget* page);
  QTreeWidget* winnerList(QWidget* parent, const char* name);
  void addWinner(QTreeWidget* list, bool collected, const QString& pc, const QString& card, int level,
                 std::int64_t time, const QString& prize, bool withLevelNumber);
  void log(const std::string& source, const std::string& text);
  void dropped(const std::string& source, const std::string& what, const std::string& packet);

  THttp* m_http = nullptr;
  platform::SystemClock m_systemClock;
  const platform::Clock* m_clock = &m_systemClock;
  TDrawState m_state;
  QStackedWidget* m_subPages = nullptr;
  QTreeWidget* m_projectList = nullptr;
  QTreeWidget* m_winList = nullptr;
  QTreeWidget* m_rewardList = nullptr;
  QTreeWidget* m_overWinList = nullptr;
  QComboBox* m_overList = nullptr;
  QLabel* m_winCount = nullptr;
  QLabel* m_downTime = nullptr;
  QLabel* m_applyCount = nullptr;
  QLabel* m_drawStep = nullptr;
  QLabel* m_rewardId = nullptr;
  QPushButton* m_drawButton = nullptr;
  QPushButton* m_endButton = nullptr;
  QTimer m_getRewardInfo;
  QTimer m_downTimeTimer;
  QTimer m_applyCountTimer;
  common::TRateLimit m_droppedLog{std::chrono::seconds(1), kDroppedLinesPerSecond};
};

}  // namespace quorvan::console
