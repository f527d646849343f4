// Where a configuration tool's "测试" button lies in its window, as the tool lays it out on the
// display and platform of the environment (Qt's xcb on a test's Xvfb), for tests that click it:
//
//   tool-button-probe Hostwright|Tallyset FOLDER
//
// Writes "x y" (the button's middle, from the window's top-left) on stdout. Exit codes: 0 found,
// 1 not found, 2 bad arguments.

#include "tools/hostwright/TFrm_Hostwright.h"
#include "tools/tallyset/TFrm_DbConfig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kSettleMs = 1000;  // the tool sizes its window once more after it is shown

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  QApplication app(argc, argv);
  std::unique_ptr<quorvan::tools::TToolFrame> window;
  if (std::strcmp(argv[1], "Hostwright") == 0) window = std::make_unique<quorvan::tools::TFrm_Hostwright>(argv[2]);
  else if (std::strcmp(argv[1], "Tallyset") == 0) window = std::make_unique<quorvan::tools::TFrm_DbConfig>(argv[2]);
  else return 2;
  window->SetUnattended(true);
  window->show();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kSettleMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  const auto* button = window->findChild<QPushButton*>(QStringLiteral("But_Test"));
  if (button == nullptr || !button->isVisible()) return 1;
  const QPoint at = button->mapTo(window.get(), button->rect().center());
  std::printf("%d %d\n", at.x(), at.y());
  return 0;
}
