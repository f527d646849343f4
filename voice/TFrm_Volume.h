#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace quorvan::voice {

// The volume pop-up: three sliders (call, broadcast, music) that report to the main window when
// a slider is let go; it closes itself when it loses the focus. The background volume is kept
// for the report, it has no slider.
class TFrm_Volume : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCheckMs = 300;
  // The window message 0x2344: wParam = call << 16 | broadcast, lParam = music << 16 | background.
  using VolumeMessageFn = std::function<void(quint32 wParam, quint32 lParam)>;

  explicit TFrm_Volume(QWidget* parent = nullptr);

  // Shows the pop-up with the given volumes, its bottom left corner at the given screen point.
  void ShowVolumes(int call, int broadcast, int background, int music, const QPoint& bottomLeft);
  VolumeMessageFn OnVolumeMessage;

  QSlider* Tb_CallVolume = nullptr;
  QSlider* Tb_CustomVolume = nullptr;
  QSlider* Tb_MusicVolume = nullptr;
  QLabel* Lbl_CallVolume = nullptr;
  QLabel* Lbl_CustomVolume = nullptr;
  QLabel* Lbl_MusicVolume = nullptr;
  QLabel* Lbl_Close = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Tb_MusicVolumeChange(QSlider* slider);
  void Tb_MusicVolumeMouseUp();
  void Timer_CheckTimer();

  int m_background = 0;
  QTimer Timer_Check;
};

}  // namespace quorvan::voice
