/*
 * Builds the floating volume panel: three labelled sliders for call, song and broadcast volume,
 * each with a number label that follows its slider. ShowVolumes only stores the core's reported
 * values as tags, and Toggle copies those tags into the bars each time it opens the panel. So an
 * open panel is never moved by a new report, and a reopened one drops unsent drags. A left-button
 * release on any bar queues VolumesPacket through SendPacket. A focus change to anything outside
 * the panel, its opener or the two volume buttons hides it.
 */
#include "console/voice/TVolumePanel.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>

namespace quorvan::console {

TVolumePanel::TVolumePanel(QWidget* parent) : QFrame(parent) {
  setObjectName("Pnl_Volume");
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  auto* grid = new QGridLayout(this);
  // Rows follow the Bar order (kCall, kMusic, kCustom), so m_bars[kMusic] is the second row. Each
  // row holds the slider's object name, the label's object name and the caption.
  const char* names[3][3] = {{"Tb_CallVolume", "Lbl_CallVolume", "呼叫音量"},
                             {"Tb_MusicVolume", "Lbl_MusicVolume", "点歌音量"},
                             {"Tb_CustomVolume", "Lbl_CustomVolume", "播音音量"}};
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(new QLabel(QString::fromUtf8(names[i][2]), this), i, 0);
    m_bars[i] = new QSlider(Qt::Horizontal, this);
    m_bars[i]->setObjectName(names[i][0]);
    m_bars[i]->setRange(0, kMaxVolume);
    m_bars[i]->setMinimumWidth(150);
    m_bars[i]->installEventFilter(this);
    grid->addWidget(m_bars[i], i, 1);
    m_labels[i] = new QLabel("0", this);
    m_labels[i]->setObjectName(names[i][1]);
    m_labels[i]->setMinimumWidth(28);
    grid->addWidget(m_labels[i], i, 2);
    QLabel* label = m_labels[i];
    // Also fires for the setValue calls in Toggle, so the numbers show the tags on opening.
    connect(m_bars[i], &QSlider::valueChanged, label, [label](int value) { label->setNum(value); });
  }
  adjustSize();
  // Starts hidden; only Toggle shows it.
  hide();
  // Pnl_VolumeExit: the focus went elsewhere than the panel or the button that opened it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!isVisible() || !now) return;
    if (now == this || isAncestorOf(now) || now == m_openedBy) return;
    if (now->objectName() == "But_Volume" || now->objectName() == "But_Volume1") return;
    hide();
  });
}

bool TVolumePanel::ShowVolumes(const std::string& packet) {
  common::TVolumeSetRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  // The record's broadcast volume lands in the kCustom slot, and anything above 100 is cut to 100,
  // so 120 is stored as 100.
  m_tags[kCall] = std::min<int>(rec.callVolume, kMaxVolume);
  m_tags[kCustom] = std::min<int>(rec.broadcastVolume, kMaxVolume);
  m_tags[kMusic] = std::min<int>(rec.musicVolume, kMaxVolume);
  return true;
}

void TVolumePanel::Toggle(QWidget* button) {
  if (isVisible()) {
    hide();
    return;
  }
  for (int i = 0; i < 3; ++i) m_bars[i]->setValue(m_tags[i]);
  m_openedBy = button;
  if (button && parentWidget()) {
    // Places the panel's top-left under the button's bottom-left, in the parent's coordinates. The
    // x is then clamped so the panel stays inside the parent: with a parent 800 wide, a panel 250
    // wide and a button at x 700, x becomes 550. A panel wider than its parent goes to x 0.
    QPoint at = button->mapTo(parentWidget(), QPoint(0, button->height()));
    at.setX(std::clamp(at.x(), 0, std::max(0, parentWidget()->width() - width())));
    move(at);
  }
  show();
  raise();
  setFocus();
}

std::string TVolumePanel::VolumesPacket() const {
  common::TVolumeSetRec rec;
  rec.callVolume = static_cast<std::uint8_t>(m_bars[kCall]->value());
  rec.broadcastVolume = static_cast<std::uint8_t>(m_bars[kCustom]->value());
  rec.backgroundVolume = 0;
  rec.musicVolume = static_cast<std::uint8_t>(m_bars[kMusic]->value());
  return common::TPacketBuilder::MakeRec(common::MSG_CON_SET_VOLUMES, rec);
}

bool TVolumePanel::eventFilter(QObject* watched, QEvent* event) {
  // Only left-button releases are acted on, and the event still passes to QFrame, so the slider
  // gets it unchanged.
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (QSlider* bar : m_bars) {
      // After the slider itself has taken the release, so its final position is sent.
      if (watched == bar) {
        QMetaObject::invokeMethod(this, [this] {
          if (SendPacket) SendPacket(VolumesPacket());
        }, Qt::QueuedConnection);
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace quorvan::console
