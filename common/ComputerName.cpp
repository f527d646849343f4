/*
 * Gives the machine's host name and shortens host names to computer names.
 */
#include "common/ComputerName.h"

#include <QString>
#include <QSysInfo>

namespace quorvan::common {

std::string GetLocalHostName() { return QSysInfo::machineHostName().toStdString(); }

std::string ComputerNameOfHost(std::string_view hostName, bool* cut) {
  // Only the text before the first dot is kept, so "host.lan" becomes "HOST". A 20-character label
  // is then cut to 15.
  QString name = QString::fromUtf8(hostName.data(), static_cast<qsizetype>(hostName.size()))
                     .section(QLatin1Char('.'), 0, 0)
                     .toUpper();
  const bool tooLong = static_cast<std::size_t>(name.size()) > kMaxComputerNameChars;
  if (tooLong) name.truncate(static_cast<qsizetype>(kMaxComputerNameChars));
  if (cut) *cut = tooLong;
  return name.toStdString();
}

}  // namespace quorvan::common
