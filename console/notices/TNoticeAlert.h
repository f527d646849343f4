#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace quorvan::console {

// A page command of the notice page: "zelt://<command>/<data>".
struct TNoticeCommand {
  QString command;
  QString data;  // as it stood in the address, not decoded
};

// What the notice pop-up puts into its page and takes back from it: the alert JSON of a notice
// type, the zelt:// commands, the goods data of an order notice and the addresses that may go to
// the desktop's browser. No state.
class TNoticeAlert {
 public:
  static constexpr int kFirstType = 1;
  static constexpr int kLastType = 10;

  // The first and second button addresses of a notice type (type 1 has none); a goods order's
  // data goes into both of its buttons.
  static QString FirstAddress(int type, const QString& data);
  static QString SecondAddress(int type, const QString& data);
  // The JSON for the page's myAlert; tick is the "type" of types 2, 3 and 4. Empty for a type
  // outside 1..10.
  static std::string AlertJson(int type, const QString& text, const QString& first, const QString& second,
                               std::int64_t tick);
  // The script that shows the alert in the page.
  static QString AlertScript(const std::string& json);
  // False for an address that is not a page command or has no "/" after the command.
  static bool ParseCommand(const QString& address, TNoticeCommand& command);
  // The items of a goods notice's data: split at commas as it came, then each item decoded once,
  // so a PC name with a blank or Chinese text keeps its commas apart.
  static QStringList GoodsItems(const QString& raw);
  // Only http and https addresses go to the desktop's browser.
  static bool BrowsableAddress(const QString& address);
};

}  // namespace quorvan::console
