#pragma once

#include "common/TRateLimit.h"
#include "console/seats/TPcStatusList.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QMenu;
class QAction;
class QPoint;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quorvan::platform {
class Clock;
class MainThread;
}  // namespace quorvan::platform

namespace quorvan::console {

class THttp;
class TGetPcStatusThread;

// The five counters of the seat list.
struct TSeatCounts {
  int total = 0;
  int online = 0;
  int normal = 0;  // billing state 1
  int admin = 0;   // billing state 2
  int error = 0;   // billing state -1
  bool operator==(const TSeatCounts&) const = default;
};

// The seats room of the console (Ts_Protect): the seat list with its on-line and billing states
// and counters, the billing-protection alarm log, the seats' hardware and their health readings,
// and the row menu that shuts down, restarts or locks a seat. The core's packets feed the first
// three lists; the health list comes from TGetPcStatusThread.
// Main thread; the health worker hands its items over synchronously.
class TSeatPage : public QObject {
  Q_OBJECT
 public:
  // Columns of Lv_ClientList (the caption is column 0, sub-item n is column n + 1).
  enum ClientColumn { kState = 0, kName, kIp, kMac, kLoginTime, kBilling, kStamp, kClientColumns };
  enum AlarmColumn { kAlarmName = 0, kAlarmIp, kAlarmBegin, kAlarmEnd, kAlarmMinutes, kAlarmId, kAlarmColumns };
  // The alarm log keeps this many rows, newest first.
  static constexpr int kMaxAlarmRows = 2000;
  // The seat, hardware and health lists each keep at most this many seats.
  // The core reports seats by name; a name beyond this is not listed (and logged).
  static constexpr int kMaxSeatRows = TPcStatusList::kMaxRows;
  static constexpr int kHardwareColumns = 9;
  // Lv_StatusInfo, as TPcStatusList keeps it.
  static constexpr int kStatusName = TPcStatusList::kNameColumn;
  static constexpr int kStatusTime = TPcStatusList::kTimeColumn;
  static constexpr int kStatusPoll = TPcStatusList::kPollColumn;
  static constexpr int kStatusColumns = TPcStatusList::kColumns;
  static constexpr int kSortClientListMs = 1000;
  static constexpr int kSecondsPerMinute = 60;
  static constexpr int kNoticeType = 6;  // the notice pop-up's billing alarm look
  static constexpr int kDroppedLinesPerSecond = 5;
  // ClientControl commands.
  static constexpr int kReboot = 1;
  static constexpr int kShutDown = 2;
  static constexpr int kLock = 3;

  // clock: the time of the alarm notice and the worker's tick count (the system's when null).
  TSeatPage(QWidget* page, platform::MainThread& main, const platform::Clock* clock = nullptr);
  ~TSeatPage() override;

  // What the room needs of the window.
  std::function<void(const QString& html, const QString& data, int type)> ShowNotice;
  // An OK/Cancel question; true on OK. Tests replace it.
  std::function<bool(const QString& text, const QString& caption)> Ask;
  std::function<void(const QString& text, const QString& caption)> ShowError;
  // Shows the row menu at a screen point (tests record instead).
  std::function<void(const QPoint& global)> PopupMenu;
  std::function<void(const std::string& source, const std::string& text)> Log;

  // After the start-up: the core's HTTP client; starts the health worker (idle until the link is
  // up and the core switched polling on).
  void SetHttp(THttp* http);
  // The window's first showing: the re-sort timer runs from now on.
  void StartSorting();
  // The link opened or closed: the worker's switch; on a close the lists are emptied.
  void LinkOpened();
  // Empties the seat list, the alarm log and the hardware list (not the health list).
  void ClearSeatLists();

  // The room's packets; false when the code is not one of them.
  bool HandlePacket(std::uint32_t code, const std::string& packet);

  // Packet handlers (each gets the whole packet; false when it changed nothing).
  bool AddPcRow(const std::string& packet);
  bool DropPcRow(const std::string& packet);
  bool SetPcAddress(const std::string& packet);
  bool SetPcProtectState(const std::string& packet);
  bool SetPcOnlineState(const std::string& packet);
  bool SetPcLogin(const std::string& packet);
  bool AddPcAlarm(const std::string& packet);
  bool EndPcAlarm(const std::string& packet);
  bool SetPcHardware(const std::string& packet);
  bool DropPcHardware(const std::string& packet);
  void SetProtectView(int param);
  void SetPcPollSwitch(int param);

  // The health worker's items and the end of its poll.
  bool AddPcStatus(const std::string& json, int poll);
  void EndPcStatus(int poll);

  // Sub-page buttons, sorting and the row menu.
  void ShowSubPage(int index);
  void Lv_ClientListColumnClick(int column);
  void Lv_ErrorLogColumnClick(QTreeWidget* list, int column);
  void Lv_StatusInfoColumnClick(int column);
  void Timer_SortClientListTimer();
  // A press at a point of the seat list's viewport.
  void Lv_ClientListMouseDown(const QPoint& at, Qt::MouseButton button);
  void N_ShutDownClick();
  void N_RebootClick();
  void N_LockClick();

  // Minutes of an alarm: 0 while open or timed out (end 0 or 1), else whole minutes, at least 1.
  static long long AlarmMinutes(long long begin, long long end);
  // Seconds since 1970 as they are (no zone shift), "yyyy-MM-dd hh:mm:ss"; empty for "" or "0".
  static QString SecondsText(const QString& seconds);

  // State for tests and the window.
  const TSeatCounts& Counts() const { return m_counts; }
  const THealthCounts& HealthCounts() const;
  bool ProtectView() const { return m_protectView; }
  bool ResortPending() const { return m_resortPending; }
  int SortColumn() const { return m_sortColumn; }
  QTreeWidget* ClientList() const { return m_clientList; }
  QTreeWidget* ErrorLog() const { return m_errorLog; }
  QTreeWidget* HardwareList() const { return m_hardwareList; }
  QTreeWidget* StatusList() const { return m_statusList; }
  QStackedWidget* SubPages() const { return m_subPages; }
  QMenu* ControlMenu() const { return m_menu; }
  QAction* ShutDownItem() const { return m_shutDown; }
  QAction* RebootItem() const { return m_reboot; }
  QAction* LockItem() const { return m_lock; }
  TGetPcStatusThread* Worker() const { return m_worker.get(); }
  // A label by its object name (Lbl_Sum ... Lbl_Ram); null when unknown.
  QLabel* Label(const QString& name) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct PcPacket;
  void build(QWidget* page);
  void log(const std::string& source, const std::string& text);
  void dropped(const std::string& source, const std::string& what, const std::string& packet);
  // A seat not listed because its list is full.
  void listFull(const char* source, const char* list, const QString& name);
  // The JSON, PC name and stamp of a seat packet; false (logged) when one is missing.
  bool readPcPacket(const std::string& packet, const char* source, PcPacket& p);
  QTreeWidgetItem* pcRow(const QString& name) const;
  // The row, when the packet's stamp is newer than the row's (the stamp is then taken over).
  QTreeWidgetItem* newerRow(const PcPacket& p, const char* source);
  void countBilling(const QString& state, int delta);
  void countOnline(const QString& state, int delta);
  void showCounts();
  void ShowProtectCounts();
  void control(int command, const char* question);
  void sortOther(QTreeWidget* list, int column, bool numeric);

  platform::MainThread& m_main;
  std::unique_ptr<const platform::Clock> m_ownClock;
  const platform::Clock* m_clock;
  THttp* m_http = nullptr;
  std::unique_ptr<TGetPcStatusThread> m_worker;
  std::unique_ptr<TPcStatusList> m_status;

  TSeatCounts m_counts;
  bool m_protectView = true;
  bool m_resortPending = false;
  int m_sortColumn = kName;
  QHash<QString, QTreeWidgetItem*> m_pcRows;  // by PC name; the rows of Lv_ClientList

  QStackedWidget* m_subPages = nullptr;
  QTreeWidget* m_clientList = nullptr;
  QTreeWidget* m_errorLog = nullptr;
  QTreeWidget* m_hardwareList = nullptr;
  QTreeWidget* m_statusList = nullptr;
  QHash<QString, QLabel*> m_labels;
  QMenu* m_menu = nullptr;
  QAction* m_shutDown = nullptr;
  QAction* m_reboot = nullptr;
  QAction* m_lock = nullptr;
  // Taken when the menu opens: the list may be emptied and filled again before an item is chosen.
  QString m_menuSeat;
  QTimer m_sortTimer;
  common::TRateLimit m_droppedLog{std::chrono::seconds(1), kDroppedLinesPerSecond};
};

}  // namespace quorvan::console
