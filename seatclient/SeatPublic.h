#pragma once

#include "platform/ForegroundWindow.h"

#include <QRect>
#include <QString>

#include <string>

// The seat client's own small routines: the member-site envelope, the full-screen test and
// opening an address in the default browser. Stateless.
namespace quorvan::seat {

// A UTF-8 text of the program as a Qt text.
inline QString utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The member site's request envelope: the cipher envelope (XXTEA under the shared phrase, then
// Base64) of the text's UTF-8 bytes.
std::string EncodeMemberRequest(const std::string& text);
// The member site's reply: Base64, then the envelope's decipherment, then Base64 again; empty
// when any step fails.
std::string DecodeMemberReply(const std::string& text);
// True when the rectangle covers the whole screen of screenSize (the last row may be missing).
bool IsFullScreenRect(const QRect& rect, const QSize& screenSize);
// True when a full-screen program holds the foreground: marked so by the window manager, or its
// rectangle covers the screen.
bool IsForegroundFullScreen(const platform::ForegroundWindow& front);
// The billing product (1-7) whose seat program goes by this lower-cased file name; 0 for others.
int BillingProductOfName(const std::string& lowerName);
// The billing product of the first running process whose file name is in the product table; 0
// when none runs.
int FindBillingProduct();
// The lock test of a billing product: false only while its lock window is shown over the whole
// screen (product 5: while no window holds the foreground); true for other products, without a
// display, and on any failure.
bool IsBillingScreenFree(int product);
// Opens the address in the desktop's default browser (xdg-open with an argument list); false
// when no opener can be started.
bool OpenUrlInBrowser(const std::string& url);

}  // namespace quorvan::seat
