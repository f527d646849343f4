/*
 * Builds a frameless pop-up with three 0–100 sliders and a label showing each value. Moving a
 * slider updates only its label; letting it go, or stepping it by a click or a key, packs all
 * three values and the stored background value into two 32-bit words for OnVolumeMessage.
 * ShowVolumes fills in the values and starts a 300 ms check that closes the pop-up once another
 * window of the application becomes active. The "×" label closes it through the event filter.
 */
#include "voice/TFrm_Volume.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>

namespace quorvan::voice {
namespace {

// Every slider shares range 0..100, x position 86 and width 140, so the three differ only by their
// top edge.
QSlider* makeSlider(QWidget* parent, const char* name, int top) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setRange(0, 100);
  slider->setGeometry(86, top, 140, 22);
  return slider;
}

// A null name leaves the label without an object name; the three caption labels are made this way.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& rect) {
  auto* label = new QLabel(text, parent);
  if (name) label->setObjectName(name);
  label->setGeometry(rect);
  return label;
}

}  // namespace

TFrm_Volume::TFrm_Volume(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName("Frm_Volume");
  setFixedSize(280, 133);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setGeometry(0, 0, 280, 133);

  makeLabel(panel, nullptr, QString::fromUtf8("呼叫音量："), QRect(12, 20, 72, 22));
  makeLabel(panel, nullptr, QString::fromUtf8("播音音量："), QRect(12, 50, 72, 22));
  makeLabel(panel, nullptr, QString::fromUtf8("点歌音量："), QRect(12, 80, 72, 22));
  Tb_CallVolume = makeSlider(panel, "Tb_CallVolume", 20);
  Tb_CustomVolume = makeSlider(panel, "Tb_CustomVolume", 50);
  Tb_MusicVolume = makeSlider(panel, "Tb_MusicVolume", 80);
  Lbl_CallVolume = makeLabel(panel, "Lbl_CallVolume", "0", QRect(232, 20, 40, 22));
  Lbl_CustomVolume = makeLabel(panel, "Lbl_CustomVolume", "0", QRect(232, 50, 40, 22));
  Lbl_MusicVolume = makeLabel(panel, "Lbl_MusicVolume", "0", QRect(232, 80, 40, 22));
  Lbl_Close = makeLabel(panel, "Lbl_Close", QString::fromUtf8("×"), QRect(258, 2, 18, 18));
  QFont bold = Lbl_Close->font();
  bold.setBold(true);
  Lbl_Close->setFont(bold);
  Lbl_Close->setCursor(Qt::PointingHandCursor);
  // A QLabel has no click signal, so releases on it are caught in eventFilter.
  Lbl_Close->installEventFilter(this);
  auto* note = makeLabel(panel, "Lbl_Note",
                         QString::fromUtf8("总音量:通过<span style='color:#1E6FD9'>系统音量</span>进行调节"),
                         QRect(12, 108, 256, 20));
  // Rich text is needed so the span's colour is drawn rather than shown as markup.
  note->setTextFormat(Qt::RichText);

  for (QSlider* slider : {Tb_CallVolume, Tb_CustomVolume, Tb_MusicVolume}) {
    // A value change only refreshes the value label; the owner hears of it on release or after an
    // action.
    connect(slider, &QSlider::valueChanged, this, [this, slider] { Tb_MusicVolumeChange(slider); });
    connect(slider, &QSlider::sliderReleased, this, &TFrm_Volume::Tb_MusicVolumeMouseUp);
    // A click or a key on the groove moves the slider without a release.
    connect(slider, &QSlider::actionTriggered, this, [this, slider](int) {
      // The action is reported before the new value is set, so the report is posted to run after
      // it. While the handle is held down, sliderReleased reports instead.
      if (!slider->isSliderDown()) QTimer::singleShot(0, this, &TFrm_Volume::Tb_MusicVolumeMouseUp);
    });
  }
  Timer_Check.setInterval(kCheckMs);
  connect(&Timer_Check, &QTimer::timeout, this, &TFrm_Volume::Timer_CheckTimer);
}

// The pop-up's bottom edge lands on bottomLeft.y(). For example, with y = 500 and a height of 133,
// the top goes to 367.
void TFrm_Volume::ShowVolumes(int call, int broadcast, int background, int music, const QPoint& bottomLeft) {
  Tb_CallVolume->setValue(call);
  Tb_CustomVolume->setValue(broadcast);
  Tb_MusicVolume->setValue(music);
  // setValue emits no valueChanged when the value is unchanged, so the labels are refreshed here
  // in every case.
  for (QSlider* s : {Tb_CallVolume, Tb_CustomVolume, Tb_MusicVolume}) Tb_MusicVolumeChange(s);
  m_background = background;
  move(bottomLeft.x(), bottomLeft.y() - height());
  show();
  Timer_Check.start();
}

void TFrm_Volume::Tb_MusicVolumeChange(QSlider* slider) {
  const QString value = QString::number(slider->value());
  if (slider == Tb_MusicVolume) Lbl_MusicVolume->setText(value);
  else if (slider == Tb_CustomVolume) Lbl_CustomVolume->setText(value);
  else if (slider == Tb_CallVolume) Lbl_CallVolume->setText(value);
}

void TFrm_Volume::Tb_MusicVolumeMouseUp() {
  // The call volume goes in the high 16 bits and the broadcast volume in the low 16. For example,
  // call 40 and broadcast 70 give 40 × 65536 + 70 = 2621510.
  const quint32 wParam = static_cast<quint32>(Tb_CallVolume->value()) * 65536u + static_cast<quint32>(Tb_CustomVolume->value());
  // The background half comes from the value ShowVolumes stored, not from a slider.
  const quint32 lParam = static_cast<quint32>(Tb_MusicVolume->value()) * 65536u + static_cast<quint32>(m_background);
  if (OnVolumeMessage) OnVolumeMessage(wParam, lParam);
}

void TFrm_Volume::Timer_CheckTimer() {
  // The offscreen platform has no active window; there the pop-up stays until closed.
  if (QApplication::activeWindow() && !isActiveWindow()) close();
}

void TFrm_Volume::closeEvent(QCloseEvent* event) {
  // The check stops with the pop-up; ShowVolumes starts it again.
  Timer_Check.stop();
  QWidget::closeEvent(event);
}

bool TFrm_Volume::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Lbl_Close && event->type() == QEvent::MouseButtonRelease) {
    close();
    // Returning true keeps the release from reaching the label itself.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvan::voice
