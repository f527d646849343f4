#pragma once

#include <QWidget>

#include <functional>

class QUrl;

namespace quorvan::tools {

// The sign-up hint: a borderless picture with three click areas (close, sign up, log in). It
// closes itself as soon as it loses the focus.
class TFrm_Hint : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 388;
  static constexpr int kHeight = 232;

  // openPage opens a page of the web service's site (a path; empty: its root) in the browser.
  TFrm_Hint(std::function<void(const QString&)> openPage, QWidget* parent = nullptr);

  // Shows the window centred over main.
  void ShowOver(const QWidget& main);
  // The integer-halved centre position over a main window's frame.
  static QPoint CentredOver(const QRect& main);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::function<void(const QString&)> m_openPage;
};

}  // namespace quorvan::tools
