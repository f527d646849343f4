#pragma once

#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quorvan::console {

class THttp;

// The broadcast room of the console (Ts_HandCall): the cafe's prepared broadcasts played with one
// click, a background chosen per row, the operator's own texts (kept in CustomCallList.Txt), the
// staff call and the free-seat notice. Everything is carried out by the core and the voice
// program; the room only sends requests. Main thread; the HTTP requests block it up to their
// timeout.
class TBroadcastPage : public QObject {
  Q_OBJECT
 public:
  enum Column { kSubject = 0, kBackground, kVoiceType, kPlay, kVoiceItem, kBackgroundItem, kColumnCount };
  static constexpr int kPlayLockMs = 5000;    // Time_Play_Dis
  static constexpr int kCustomLockMs = 5000;  // Timer_CustomCall_Dis
  static constexpr int kItemBytes = 100;
  static constexpr int kPlayIconIndent = 18;   // from the play cell's left
  static constexpr int kArrowFromRight = 14;   // the drop-down arrow, from the cell's right
  static constexpr int kButtonTextMargin = 12;  // free on each side of a button's caption

  explicit TBroadcastPage(QWidget* page);

  std::function<void(const std::string& packet)> SendPacket;
  std::function<int()> BroadcastVolume;  // the core's broadcast volume (the panel's tag)
  std::function<void(const QString& text, QMessageBox::Icon icon)> ShowMessage;
  std::function<void()> VolumeClicked;  // But_Volume

  void SetHttp(THttp* http) { m_http = http; }
  // Loads the custom texts from CustomCallList.Txt there.
  void SetProgramFolder(const std::filesystem::path& folder);

  // Handler of MSG_CON_BROADCAST_LIST; false when the packet is not a broadcast row.
  bool AddBroadcastRow(const std::string& packet);
  static std::string BroadcastPlayPacket(int volume, const std::string& voiceItem, const std::string& backgroundItem);

  // A press at a point of the list's viewport (any button).
  void Lv_HandCallInfoMouseDown(const QPoint& at);
  void Lv_HandCallInfoDblClick();
  void Cb_BgSelectChange(int index);
  void But_SendCustomCallClick();
  void But_CallClick();
  void But_FreePcClick();

  bool PlayLocked() const { return m_playLock.isActive(); }
  QTreeWidgetItem* FindRow(const QString& subject) const;
  // The cell's rectangle in the list's viewport.
  QRect CellRect(const QTreeWidgetItem* row, int column) const;
  QTreeWidget* List() const { return m_list; }
  QComboBox* BgSelect() const { return m_bgSelect; }
  QComboBox* BgUrl() const { return m_bgUrl; }
  QComboBox* CustomCall() const { return m_customCall; }
  QComboBox* CallName() const { return m_callName; }
  QLineEdit* PcEdit() const { return m_pc; }
  QLineEdit* FreePcEdit() const { return m_freePc; }
  QPushButton* CustomButton() const { return m_sendCustom; }
  std::filesystem::path CustomCallFile() const { return m_programFolder / "CustomCallList.Txt"; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build(QWidget* page);
  void play(QTreeWidgetItem* row);
  void addBackground(QComboBox* box, const QString& name, const QString& item);
  void saveCustomCalls() const;
  void callHelp(const std::string& text, int kind);

  THttp* m_http = nullptr;
  std::filesystem::path m_programFolder;
  QTreeWidget* m_list = nullptr;
  QComboBox* m_bgSelect = nullptr;
  QComboBox* m_bgUrl = nullptr;
  QComboBox* m_customCall = nullptr;
  QComboBox* m_callName = nullptr;
  QLineEdit* m_pc = nullptr;
  QLineEdit* m_freePc = nullptr;
  QPushButton* m_sendCustom = nullptr;
  QTimer m_playLock;
  QTimer m_customLock;
  QWidget* m_firstClickSelects = nullptr;  // the field whose next press selects all its text
};

}  // namespace quorvan::console
