#pragma once

#include <QHash>
#include <QString>

#include <string>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvan::console {

// The five health counts: CPU, main board and graphics above 80 degrees, CPU load above 90 %,
// free memory below 150 MB.
struct THealthCounts {
  int cpuHot = 0;
  int boardHot = 0;
  int gpuHot = 0;
  int cpuBusy = 0;
  int ramLow = 0;
  bool operator==(const THealthCounts&) const = default;
};

// The seats' health list (Lv_StatusInfo) with its five counts and their labels: the items of one
// poll update or add their rows, and the end of the poll drops the rows it did not deliver.
// Main thread; the seats page owns it.
class TPcStatusList {
 public:
  // Lv_StatusInfo: name, eleven readings, the reading's time, the poll that last delivered it.
  static constexpr int kNameColumn = 0;
  static constexpr int kTimeColumn = 12;
  static constexpr int kPollColumn = 13;
  static constexpr int kColumns = 14;
  static constexpr int kHotDegrees = 80;
  static constexpr int kBusyPercent = 90;
  static constexpr int kLowRamMb = 150;

  // labels: Lbl_Cpu_T, Lbl_MainBroad_T, Lbl_Gpu_T, Lbl_Cpu_P and Lbl_Ram by name.
  TPcStatusList(QTreeWidget* list, QHash<QString, QLabel*> labels);

  // At most this many seats are listed.
  static constexpr int kMaxRows = 1000;
  enum class Result { Taken, NotAnItem, ListFull };

  // One item's JSON text of a poll: NotAnItem when it is no JSON object, ListFull for a seat not
  // yet listed when the list is full (nothing changes then); name: the item's seat, when read.
  Result AddPcStatus(const std::string& json, int poll, QString* name = nullptr);
  void EndPcStatus(int poll);
  const THealthCounts& Counts() const { return m_counts; }

 private:
  void count(const QTreeWidgetItem* row, int sign);
  void showCounts();

  QTreeWidget* m_list;
  QHash<QString, QLabel*> m_labels;
  THealthCounts m_counts;
};

}  // namespace quorvan::console
