#pragma once

#include <QProxyStyle>

class QLineEdit;

namespace quorvan::ui {

// The desktop's style with "*" as the password character: the programs' password fields show
// "*" for each typed character, as the staff know them, where Qt's own styles draw "●".
// Owned by the field it is given to; main thread.
class TStarPasswordStyle : public QProxyStyle {
 public:
  static constexpr char kMask = '*';

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

  // Makes the field a password field that hides its text behind "*".
  static void Apply(QLineEdit* field);
};

}  // namespace quorvan::ui
