#include "seatclient/SeatPublic.h"

#include "common/Base64.h"
#include "common/CipherEnvelope.h"

#include <QProcess>
#include <QString>

#include <cctype>

namespace quorvan::seat {

namespace {

bool isBase64Text(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n')) return false;
  }
  return true;
}

}  // namespace

std::string EncodeMemberRequest(const std::string& text) { return common::EncodeParams(text); }

std::string DecodeMemberReply(const std::string& text) {
  if (!isBase64Text(text)) return {};
  const std::string inner = common::DecodeParams(text);
  if (!isBase64Text(inner)) return {};
  return common::Base64Decode(inner);
}

bool IsFullScreenRect(const QRect& rect, const QSize& screenSize) {
  // Right and bottom as the exclusive edges the original compared.
  return rect.left() <= 0 && rect.top() <= 0 && rect.left() + rect.width() >= screenSize.width() &&
         rect.top() + rect.height() >= screenSize.height() - 1;
}

bool IsForegroundFullScreen(const platform::ForegroundWindow& front) {
  return front.found && (front.fullScreenState || IsFullScreenRect(QRect(front.left, front.top, front.width, front.height),
                                                                   QSize(front.screenWidth, front.screenHeight)));
}

bool OpenUrlInBrowser(const std::string& url) {
  return QProcess::startDetached("xdg-open", {QString::fromStdString(url)});
}

}  // namespace quorvan::seat
