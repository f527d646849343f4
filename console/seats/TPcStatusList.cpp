/*
 * Maintains the seat health tree from poll items. AddPcStatus turns an item's JSON into a name,
 * twelve values and the poll number, then updates the row with that name or appends one.
 * EndPcStatus removes the rows whose poll column was not set by the given poll. The five counts
 * stay in step through count, which subtracts a row's contribution before the row changes or goes
 * and adds it back afterwards. showCounts copies the counts into whichever labels were supplied.
 */
#include "console/seats/TPcStatusList.h"

#include "console/JsonFields.h"
#include "platform/Json.h"

#include <QLabel>
#include <QTreeWidget>

namespace quorvan::console {

namespace {

// These fill columns 1 to 12 in order, so time lands in column 12, kTimeColumn.
const char* const kReadingKeys[] = {"cpu_t", "cpu_t_max", "mainboard_t", "mainboard_t_max", "gpu_t", "gpu_t_max",
                                    "fan_s", "ram_f", "ram_f_min", "cpu_p", "cpu_p_max", "time"};
// Columns of the readings the counts look at.
constexpr int kCpuT = 1;
constexpr int kBoardT = 3;
constexpr int kGpuT = 5;
constexpr int kRamF = 8;
constexpr int kCpuP = 10;

}  // namespace

TPcStatusList::TPcStatusList(QTreeWidget* list, QHash<QString, QLabel*> labels) : m_list(list), m_labels(std::move(labels)) {}

void TPcStatusList::count(const QTreeWidgetItem* row, int sign) {
  // Cells are read back as integers; a CPU temperature of 85 adds sign to cpuHot, while 80 does
  // not.
  if (row->text(kCpuT).toLongLong() > kHotDegrees) m_counts.cpuHot += sign;
  if (row->text(kBoardT).toLongLong() > kHotDegrees) m_counts.boardHot += sign;
  if (row->text(kGpuT).toLongLong() > kHotDegrees) m_counts.gpuHot += sign;
  if (row->text(kCpuP).toLongLong() > kBusyPercent) m_counts.cpuBusy += sign;
  // Free memory counts only below the limit, so 120 counts and 150 does not.
  if (row->text(kRamF).toLongLong() < kLowRamMb) m_counts.ramLow += sign;
}

void TPcStatusList::showCounts() {
  const std::pair<const char*, int> shown[] = {{"Lbl_Cpu_T", m_counts.cpuHot},
                                               {"Lbl_MainBroad_T", m_counts.boardHot},
                                               {"Lbl_Gpu_T", m_counts.gpuHot},
                                               {"Lbl_Cpu_P", m_counts.cpuBusy},
                                               {"Lbl_Ram", m_counts.ramLow}};
  for (const auto& [name, value] : shown)
    if (QLabel* label = m_labels.value(name, nullptr)) label->setText(QString::number(value));
}

TPcStatusList::Result TPcStatusList::AddPcStatus(const std::string& text, int poll, QString* seat) {
  Json::Value json;
  if (!platform::JsonRead(text, json) || !json.isObject()) return Result::NotAnItem;
  const QString name = QString::fromStdString(JsonText(platform::JsonMember(json, "pcname")));
  if (seat) *seat = name;
  QStringList cells{name};
  for (const char* key : kReadingKeys) cells << QString::number(JsonInt(platform::JsonMember(json, key)));
  cells << QString::number(poll);
  QTreeWidgetItem* row = nullptr;
  // This is a linear search by name, and the first row with that name is used.
  for (int i = 0; i < m_list->topLevelItemCount() && !row; ++i)
    if (m_list->topLevelItem(i)->text(kNameColumn) == name) row = m_list->topLevelItem(i);
  // A reading with the same time as the listed one only marks the row as delivered by this poll;
  // the counts are untouched.
  if (row && row->text(kTimeColumn) == cells[kTimeColumn]) {
    row->setText(kPollColumn, cells[kPollColumn]);
    return Result::Taken;
  }
  // A new seat beyond 1000 rows is refused before anything changes.
  if (!row && m_list->topLevelItemCount() >= kMaxRows) return Result::ListFull;
  if (row) {
    count(row, -1);
    // The name column stays; columns 1 to 13 are overwritten.
    for (int c = 1; c < kColumns; ++c) row->setText(c, cells[c]);
  } else {
    row = new QTreeWidgetItem(cells);
    m_list->addTopLevelItem(row);
  }
  count(row, 1);
  showCounts();
  return Result::Taken;
}

void TPcStatusList::EndPcStatus(int poll) {
  const QString number = QString::number(poll);
  // The loop runs backwards so that taking an item does not shift the rows still to be visited.
  for (int i = m_list->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = m_list->topLevelItem(i);
    if (row->text(kPollColumn) == number) continue;
    count(row, -1);
    delete m_list->takeTopLevelItem(i);
  }
  showCounts();
}

}  // namespace quorvan::console
