/*
 * Shows a tray icon from a separate child process for as long as the updater keeps that child's
 * standard input open. Show starts the updater program again with kChildOption and holds the write
 * end of the pipe. Hide closes the pipe and waits for the child. RunChild runs in the child: it
 * draws the icon and quits when standard input ends.
 */
#include "updater/TUpdateTrayNotice.h"

#include "platform/TrayHost.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

namespace quorvan::updater {

namespace {

// How long the updater waits for the notice's child to end once told to.
constexpr int kChildEndMs = 3000;
constexpr int kStdinFd = 0;

// Draws a 32-pixel blue disc with a white seven-point arrow at run time, so no image file is
// needed.
QIcon updatingIcon() {
  constexpr int kSize = 32;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1E, 0x6F, 0xD9));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, kSize - 2, kSize - 2);
  // A downward arrow: something is being fetched.
  p.setBrush(Qt::white);
  const QPointF arrow[] = {{13, 6}, {19, 6}, {19, 16}, {25, 16}, {16, 26}, {7, 16}, {13, 16}};
  p.drawPolygon(arrow, 7);
  return QIcon(pixmap);
}

}  // namespace

TUpdateTrayNotice::TUpdateTrayNotice() = default;

TUpdateTrayNotice::~TUpdateTrayNotice() { Hide(); }

bool TUpdateTrayNotice::Show(const std::string& updaterProgram, std::string& why) {
  if (!platform::HasTrayHost()) {
    why = "no tray host on this desktop";
    return false;
  }
  m_child = std::make_unique<QProcess>();
  m_child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_child->setStandardOutputFile(QProcess::nullDevice());
  m_child->start(QString::fromStdString(updaterProgram), {QString::fromLatin1(kChildOption)});
  if (!m_child->waitForStarted()) {
    why = "the notice could not be started: " + m_child->errorString().toStdString();
    m_child.reset();
    return false;
  }
  return true;
}

void TUpdateTrayNotice::Hide() {
  if (!m_child) return;
  // Closing the write channel gives the child end-of-input, which RunChild takes as its signal to
  // quit. Only a child still running after 3 s is killed.
  m_child->closeWriteChannel();
  if (!m_child->waitForFinished(kChildEndMs)) {
    m_child->kill();
    m_child->waitForFinished(kChildEndMs);
  }
  m_child.reset();
}

int TUpdateTrayNotice::RunChild(int argc, char** argv) {
  QApplication app(argc, argv);
  // The child has no windows, so only the end of standard input may quit it, not Qt's last-window
  // rule.
  QApplication::setQuitOnLastWindowClosed(false);
  QSystemTrayIcon icon(updatingIcon());
  icon.setToolTip(QString::fromUtf8(kTip));
  icon.show();
  // The updater holds the other end of standard input: its close, or its end, ends the notice.
  QSocketNotifier input(kStdinFd, QSocketNotifier::Read);
  QFile in;
  in.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char byte = 0;
    // A byte that arrives is read and ignored. A read that does not return one byte means
    // end-of-input or an error, and it ends the event loop.
    if (in.read(&byte, 1) != 1) app.quit();
  });
  const int rc = app.exec();
  icon.hide();
  return rc;
}

}  // namespace quorvan::updater
