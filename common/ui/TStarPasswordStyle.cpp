/*
 * A proxy of the desktop style that answers only the password-character hint itself; Apply gives
 * each field its own instance of it.
 */
#include "common/ui/TStarPasswordStyle.h"

#include <QLineEdit>

namespace quorvan::ui {

int TStarPasswordStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returnData) const {
  if (hint == SH_LineEdit_PasswordCharacter) return kMask;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void TStarPasswordStyle::Apply(QLineEdit* field) {
  auto* style = new TStarPasswordStyle;
  // Parented to the field, the style is deleted along with it.
  style->setParent(field);
  field->setStyle(style);
  field->setEchoMode(QLineEdit::Password);
}

}  // namespace quorvan::ui
