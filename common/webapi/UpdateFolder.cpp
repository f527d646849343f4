#include "common/webapi/UpdateFolder.h"

#include <QString>
#include <QUrl>

namespace quorvan::webapi {

std::string UpdateFolderOf(const std::string& webUrl) {
  const QUrl url(QString::fromStdString(webUrl));
  if (!url.isValid() || url.host().isEmpty()) return {};
  QString folder = url.scheme() + QStringLiteral("://") + url.host();
  // port() is -1 when the address gives no port, so the colon is added only for an explicit port.
  if (url.port() > 0) folder += QLatin1Char(':') + QString::number(url.port());
  return folder.toStdString() + "/update/";
}

}  // namespace quorvan::webapi
