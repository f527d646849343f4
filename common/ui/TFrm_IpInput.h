#pragma once

#include <QDialog>
#include <QMessageBox>

#include <array>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace quorvan::ui {

// The modal dialog in which the core service's IPv4 address is typed into four number fields,
// with a discovery button that opens TFrm_GetIp. The console and the seat client carry the same
// dialog. Main thread; created, shown and freed by its caller.
class TFrm_IpInput : public QDialog {
  Q_OBJECT
 public:
  explicit TFrm_IpInput(QWidget* parent = nullptr);

  // The core service's datagram port that the discovery probe is aimed at.
  void SetDiscoverPort(int port) { m_discoverPort = port; }
  // Where the probe goes; the local broadcast address unless a caller (a test) names another.
  void SetDiscoverHost(const std::string& host) { m_discoverHost = host; }
  // The four fields joined by "." (an empty field counts as 0).
  std::string GetIp() const;
  // An address the system's address parser refuses empties all four fields; otherwise the parts
  // between the dots fill the fields in order.
  void SetIp(const std::string& dotted);
  QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

  // OK: closes with Accepted only when every field is filled; otherwise names the empty field.
  void accept() override;

  // Message boxes (icon, caption, text): a warning for a number out of range, information for
  // an empty field. A test may replace them.
  std::function<void(QMessageBox::Icon icon, const QString& caption, const QString& text)> ShowMessage;

 protected:
  // Keystroke editing: a digit into a full field moves on (and is dropped), "." moves on,
  // Backspace in an empty field goes back and deletes there, the arrows cross at the ends.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Over a shown window the dialog opens centred on it; without one (a first start, before the
  // main window shows) centred on the screen it opens on.
  void showEvent(QShowEvent* event) override;

 private:
  void checkRange(int index);
  void moveTo(int index);
  void discover();

  std::array<QLineEdit*, 4> m_fields{};
  int m_discoverPort = 0;
  std::string m_discoverHost = "255.255.255.255";
};

}  // namespace quorvan::ui
