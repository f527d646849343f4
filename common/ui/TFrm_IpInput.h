#pragma once

#include <QDialog>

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
  void SetIp(const std::string& dotted);

  // OK: closes with Accepted only when every field is filled; otherwise names the empty field.
  void accept() override;

  // Message boxes (caption, text); a test may replace them.
  std::function<void(const QString& caption, const QString& text)> ShowMessage;

 private:
  void checkRange(int index);
  void discover();

  std::array<QLineEdit*, 4> m_fields{};
  int m_discoverPort = 0;
  std::string m_discoverHost = "255.255.255.255";
};

}  // namespace quorvan::ui
