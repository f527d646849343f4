#include "common/ui/TFrm_IpInput.h"

#include "common/ui/TFrm_GetIp.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace quorvan::ui {

TFrm_IpInput::TFrm_IpInput(QWidget* parent) : QDialog(parent) {
  setObjectName("TFrm_IpInput");
  setWindowTitle(QString::fromUtf8("填写Velquist服务端IP"));
  ShowMessage = [this](const QString& caption, const QString& text) { QMessageBox::information(this, caption, text); };
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("服务端IP地址："), this));
  auto* row = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QString("Edt_Ip%1").arg(i + 1));
    field->setMaxLength(3);
    field->setFixedWidth(48);
    field->setValidator(new QIntValidator(0, 999, field));
    connect(field, &QLineEdit::editingFinished, this, [this, i] { checkRange(i); });
    m_fields[static_cast<std::size_t>(i)] = field;
    row->addWidget(field);
    if (i < 3) row->addWidget(new QLabel(".", this));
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

void TFrm_IpInput::checkRange(int index) {
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  if (field->text().isEmpty()) return;
  const int low = index == 0 ? 1 : 0;
  bool number = false;
  const int value = field->text().toInt(&number);
  if (number && value >= low && value <= 255) return;
  const QString typed = field->text();
  field->setText(!number || value > 255 ? QString("255") : QString::number(low));
  ShowMessage(QString::fromUtf8("错误"),
              typed + QString::fromUtf8(" 不是一个有效的项目。请指定一个介于 %1 和 255 之间的数值。").arg(number ? low : 0));
}

std::string TFrm_IpInput::GetIp() const {
  QStringList parts;
  for (QLineEdit* field : m_fields) parts << QString::number(field->text().toInt());
  return parts.join('.').toStdString();
}

void TFrm_IpInput::SetIp(const std::string& dotted) {
  const QStringList parts = QString::fromStdString(dotted).split('.');
  for (int i = 0; i < 4; ++i) m_fields[static_cast<std::size_t>(i)]->setText(i < parts.size() ? parts[i] : QString());
}

void TFrm_IpInput::accept() {
  for (int i = 0; i < 4; ++i) {
    checkRange(i);
    if (m_fields[static_cast<std::size_t>(i)]->text().isEmpty()) {
      ShowMessage(QString::fromUtf8("提示"), QString::fromUtf8("请输入IP地址！"));
      m_fields[static_cast<std::size_t>(i)]->setFocus();
      return;
    }
  }
  QDialog::accept();
}

void TFrm_IpInput::discover() {
  TFrm_GetIp dialog(QString::fromUtf8("核心服务端"), m_discoverPort, m_discoverHost, this);
  if (dialog.exec() == QDialog::Accepted && !dialog.ChosenIp().empty()) SetIp(dialog.ChosenIp());
}

}  // namespace quorvan::ui
