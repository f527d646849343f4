// Another program's window with a focused text field, for tests that type into whatever has the
// keyboard focus: prints "focused" once its field has the focus, "text:" and the field's text on
// every change, and "enter" when Enter is pressed in it.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("keyboard-target");
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  layout->addWidget(field);
  QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
    std::printf("text:%s\n", text.toUtf8().constData());
    std::fflush(stdout);
  });
  QObject::connect(field, &QLineEdit::returnPressed, [] {
    std::printf("enter\n");
    std::fflush(stdout);
  });
  window.resize(400, 80);
  window.move(0, 0);
  window.show();
  window.activateWindow();
  field->setFocus();
  // Said once the window system has given the window the focus.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!window.isActiveWindow() || !field->hasFocus()) {
      window.activateWindow();
      return;
    }
    std::printf("focused\n");
    std::fflush(stdout);
    poll.stop();
  });
  poll.start(50);
  return app.exec();
}
