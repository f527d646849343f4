/*
 * Builds the four address fields and keeps them to whole numbers: the validator allows up to three
 * digits, checkRange clamps each change into range, and eventFilter moves focus between fields as
 * one address entry. GetIp and SetIp translate between the fields and a dotted string; discover
 * fills them from a TFrm_GetIp choice. ShowMessage is the only route for warnings, so a test can
 * catch them.
 */
#include "common/ui/TFrm_IpInput.h"

#include "common/ui/Captions.h"
#include "common/ui/TFrm_GetIp.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <arpa/inet.h>

namespace quorvan::ui {

TFrm_IpInput::TFrm_IpInput(QWidget* parent) : QDialog(parent) {
  setObjectName("TFrm_IpInput");
  setWindowTitle(QString::fromUtf8("填写Velquist服务端IP"));
  // Default box, modal over this dialog; a test may assign another.
  ShowMessage = [this](QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
  };
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("服务端IP地址："), this));
  auto* row = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QString("Edt_Ip%1").arg(i + 1));
    field->setMaxLength(3);
    field->setFixedWidth(48);
    // The validator admits any one to three digits; the 0..255 limit is left to checkRange, which
    // also shows the warning.
    field->setValidator(new QIntValidator(0, 999, field));
    field->setContextMenuPolicy(Qt::NoContextMenu);
    // Key presses in the field, and clicks on the dots below, go through eventFilter first.
    field->installEventFilter(this);
    // Each edit, typed or set by code, is range-checked at once.
    connect(field, &QLineEdit::textChanged, this, [this, i] { checkRange(i); });
    m_fields[static_cast<std::size_t>(i)] = field;
    row->addWidget(field);
    if (i < 3) {
      auto* dot = new QLabel(".", this);
      dot->setObjectName(QString("Lbl_Dot%1").arg(i + 1));
      dot->installEventFilter(this);
      row->addWidget(dot);
    }
  }
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* search = buttons->addButton(QString::fromUtf8("获取IP"), QDialogButtonBox::ActionRole);
  search->setObjectName("But_Search");
  buttons->button(QDialogButtonBox::Ok)->setObjectName("But_Ok");
  buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("确定(&O)"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("取消(&C)"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("But_Cancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &TFrm_IpInput::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFrm_IpInput::reject);
  connect(search, &QPushButton::clicked, this, &TFrm_IpInput::discover);
  layout->addWidget(buttons);
}

void TFrm_IpInput::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  // Only a first, program-made showing with no visible owner is moved; over a shown owner, or on a
  // re-show by the system, Qt's placement stays.
  if (event->spontaneous() || (owner && owner->isVisible())) return;
  // Qt centres a dialog on its parent even when that is not shown yet (at 0, 0).
  QScreen* screen = owner ? owner->screen() : this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // The frame as far as it is known yet, so that the window as a whole stands in the middle.
  if (screen) move(pos() + screen->availableGeometry().center() - frameGeometry().center());
}

void TFrm_IpInput::checkRange(int index) {
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  if (field->text().isEmpty()) return;
  // First field 1..255, the others 0..255.
  const int low = index == 0 ? 1 : 0;
  bool number = false;
  const int value = field->text().toInt(&number);
  if (number && value >= low && value <= 255) return;
  const QString typed = field->text();
  // Too large or not a number becomes 255, too small becomes the low end: "300" gives 255, "0" in
  // the first field gives 1. This setText fires textChanged again, and the corrected value passes,
  // so only one warning shows.
  field->setText(!number || value > 255 ? QString("255") : QString::number(low));
  ShowMessage(QMessageBox::Warning, QString::fromUtf8(ui::caption::kError),
              typed + QString::fromUtf8(" 不是一个有效的项目。请指定一个介于 %1 和 255 之间的数值。").arg(number ? low : 0));
}

std::string TFrm_IpInput::GetIp() const {
  QStringList parts;
  for (QLineEdit* field : m_fields) parts << QString::number(field->text().toInt());
  return parts.join('.').toStdString();
}

void TFrm_IpInput::SetIp(const std::string& dotted) {
  in_addr parsed{};
  // inet_aton only decides valid or not; the fields take the dotted text itself, part by part.
  const bool valid = inet_aton(dotted.c_str(), &parsed) != 0;
  const QStringList parts = valid ? QString::fromStdString(dotted).split('.') : QStringList();
  // Missing parts, and all four on refusal, become empty fields.
  for (int i = 0; i < 4; ++i) m_fields[static_cast<std::size_t>(i)]->setText(i < parts.size() ? parts[i] : QString());
}

void TFrm_IpInput::moveTo(int index) {
  // Out of range is ignored, so moving past either end does nothing.
  if (index < 0 || index > 3) return;
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  field->setFocus();
  field->setCursorPosition(static_cast<int>(field->text().size()));
}

bool TFrm_IpInput::eventFilter(QObject* watched, QEvent* event) {
  // Returns false so the dot still gets its click; only the focus may change.
  if (event->type() == QEvent::MouseButtonPress && qobject_cast<QLabel*>(watched)) {
    // A click on a dot: the first field, unless one of them has the focus already.
    bool focused = false;
    for (QLineEdit* field : m_fields) focused = focused || field->hasFocus();
    if (!focused) moveTo(0);
    return false;
  }
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  int index = -1;
  for (int i = 0; i < 4; ++i)
    if (m_fields[static_cast<std::size_t>(i)] == watched) index = i;
  if (index < 0) return QDialog::eventFilter(watched, event);
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Right && key->modifiers() == Qt::NoModifier &&
      field->cursorPosition() == static_cast<int>(field->text().size()) && index < 3) {
    moveTo(index + 1);
    // moveTo put the caret at the end; crossing rightwards starts at 0 instead.
    m_fields[static_cast<std::size_t>(index + 1)]->setCursorPosition(0);
    return true;
  }
  if (key->key() == Qt::Key_Left && key->modifiers() == Qt::NoModifier && field->cursorPosition() == 0 && index > 0) {
    moveTo(index - 1);
    return true;
  }
  if (key->key() == Qt::Key_Backspace) {
    // A field with text deletes as usual; an empty first field swallows the key.
    if (!field->text().isEmpty()) return false;
    if (index > 0) {
      QLineEdit* previous = m_fields[static_cast<std::size_t>(index - 1)];
      previous->setText(previous->text().chopped(previous->text().isEmpty() ? 0 : 1));
      moveTo(index - 1);
    }
    return true;
  }
  const QString text = key->text();
  if (text.size() != 1 || !text[0].isPrint()) return false;  // editing and moving keys
  const QChar c = text[0];
  if (c >= '0' && c <= '9') {
    // A digit into a full field without a selection is swallowed and moves on; in the last field
    // it is just dropped.
    if (field->text().size() >= 3 && !field->hasSelectedText()) {
      moveTo(index + 1);
      return true;
    }
    return false;
  }
  // A dot moves on; every other printable key is swallowed here.
  if (c == '.') moveTo(index + 1);
  return true;  // nothing but digits is typed
}

void TFrm_IpInput::accept() {
  for (int i = 0; i < 4; ++i) {
    // Out-of-range fields are clamped and warned about first; the check stops at the first empty
    // field and focuses it.
    checkRange(i);
    if (m_fields[static_cast<std::size_t>(i)]->text().isEmpty()) {
      ShowMessage(QMessageBox::Information, QString::fromUtf8(ui::caption::kHint), QString::fromUtf8("请输入IP地址！"));
      m_fields[static_cast<std::size_t>(i)]->setFocus();
      return;
    }
  }
  QDialog::accept();
}

void TFrm_IpInput::discover() {
  // Modal, on the stack; only an accepted, non-empty choice replaces the fields, through SetIp's
  // parsing.
  TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), m_discoverPort, m_discoverHost, this);
  if (dialog.exec() == QDialog::Accepted && !dialog.ChosenIp().empty()) SetIp(dialog.ChosenIp());
}

}  // namespace quorvan::ui
