/*
 * Helpers that sit between the seat client and the cafe's billing software, the member site and
 * the screen. Billing programs are recognised by lower-cased process file names mapped to product
 * numbers. Whether a product's lock is up is read from the foreground window or from that
 * product's lock windows found through platform X queries. Any exception during those queries
 * counts as a free screen.
 */
#include "seatclient/SeatPublic.h"

#include "common/Base64.h"
#include "common/CipherEnvelope.h"
#include "platform/Processes.h"

#include <QProcess>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace quorvan::seat {

namespace {

bool isBase64Text(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // Accepts only the Base64 alphabet, padding and line breaks; an empty text is refused, so an
    // empty reply decodes to empty.
    if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n')) return false;
  }
  return true;
}

// The billing products' seat programs (names as their makers ship them) and lock windows.
struct BillingProgram {
  const char* processName;
  int product;
};
constexpr BillingProgram kBillingPrograms[] = {
    {"pubwinclient.exe", 1}, {"clsmn.exe", 2}, {"rzxclient.exe", 3}, {"rwyncmc.exe", 3},
    {"runme.exe", 4},        {"entry.exe", 5}, {"udo.exe", 6},       {"rsclient.exe", 7}};

struct LockWindow {
  int product;
  const char* title;  // empty: any
  const char* windowClass;
};
constexpr LockWindow kLockWindows[] = {{1, "LockDlg", ""},
                                       {2, "万象网管客户端", "TfrmLog"},
                                       {3, "", "Tfrmlock"},
                                       {4, "RUNME", "RunME"},
                                       {6, "DDN_LOCK_WINDOW", ""}};

bool fullScreen(int left, int top, int width, int height, int screenWidth, int screenHeight) {
  return IsFullScreenRect(QRect(left, top, width, height), QSize(screenWidth, screenHeight));
}

}  // namespace

int BillingProductOfName(const std::string& lowerName) {
  for (const auto& program : kBillingPrograms)
    if (lowerName == program.processName) return program.product;
  return 0;
}

int FindBillingProduct() {
  std::vector<std::string> names;
  for (const auto& program : kBillingPrograms) names.emplace_back(program.processName);
  // Only a program on this seat's desktop counts (a test's or another session's display is not ours).
  const char* display = std::getenv("DISPLAY");
  return BillingProductOfName(platform::FirstProcessNamed(names, display ? display : ""));
}

bool IsBillingScreenFree(int product) {
  try {
    // Product 7 has no lock window in the table: it counts as locked while the foreground window
    // covers the screen and belongs to a process whose file names include product 7's seat
    // program.
    if (product == 5 || product == 7) {
      const platform::ForegroundWindow front = platform::QueryForegroundWindow();
      if (!front.displayOpen) return true;
      if (product == 5) return front.found;
      if (!front.found || front.pid == 0) return true;
      const auto names = platform::ProcessFileNames(static_cast<pid_t>(front.pid));
      if (std::find(names.begin(), names.end(), "rsclient.exe") == names.end()) return true;
      return !fullScreen(front.left, front.top, front.width, front.height, front.screenWidth, front.screenHeight);
    }
    // The product's row decides: any viewable matching window that covers the screen makes it
    // busy. A product with no row falls through to the final true.
    for (const auto& lock : kLockWindows) {
      if (lock.product != product) continue;
      const platform::TopWindowSearch search = platform::FindTopWindows(lock.title, lock.windowClass);
      for (const auto& w : search.windows) {
        if (w.viewable && fullScreen(w.left, w.top, w.width, w.height, search.screenWidth, search.screenHeight))
          return false;
      }
      return true;
    }
  } catch (...) {
  }
  return true;
}

std::string EncodeMemberRequest(const std::string& text) { return common::EncodeParams(text); }

std::string DecodeMemberReply(const std::string& text) {
  if (!isBase64Text(text)) return {};
  // The reply is wrapped twice: the outer text must pass the Base64 check before the envelope is
  // opened, and the opened text must pass it again before the last decoding.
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
