#pragma once

#include <QFrame>

#include <array>
#include <functional>
#include <string>

class QLabel;
class QSlider;

namespace quorvan::console {

// The volume panel Pnl_Volume: call, song and broadcast volumes 0..100. It shows the values the
// core last sent (kept as the bars' tags) each time it opens, and sends the three positions when
// a bar is let go with the left button. Opened from the song and broadcast rooms; hides when
// the focus leaves it. Main thread.
class TVolumePanel : public QFrame {
  Q_OBJECT
 public:
  enum Bar { kCall = 0, kMusic, kCustom };
  static constexpr int kMaxVolume = 100;

  explicit TVolumePanel(QWidget* parent);

  std::function<void(const std::string& packet)> SendPacket;

  // Handler of MSG_CON_VOLUMES: the tags, each at most 100; open bars stay where they are.
  bool ShowVolumes(const std::string& packet);
  // But_Volume / But_Volume1: hides an open panel, else opens it beside the button.
  void Toggle(QWidget* button);
  // The packet of the bars' positions (MSG_CON_SET_VOLUMES).
  std::string VolumesPacket() const;
  int Tag(Bar bar) const { return m_tags[bar]; }
  QSlider* Slider(Bar bar) const { return m_bars[bar]; }
  QLabel* Label(Bar bar) const { return m_labels[bar]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QSlider*, 3> m_bars{};
  std::array<QLabel*, 3> m_labels{};
  std::array<int, 3> m_tags{};
  QWidget* m_openedBy = nullptr;
};

}  // namespace quorvan::console
