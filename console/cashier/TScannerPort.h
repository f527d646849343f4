#pragma once

#include "console/cashier/TScanLineReader.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

class QSerialPort;

namespace quorvan::console {

// Section [Com] of Console.Ini: indexes into the scanner's settings, clamped to their ranges.
struct TComSettings {
  static constexpr int kMaxBaudIndex = 15;
  static constexpr int kMaxDataIndex = 3;
  static constexpr int kMaxStopIndex = 2;

  bool configured = false;  // the key ComPort exists
  std::string portName = "COM1";
  int baudIndex = 7;
  int dataIndex = 3;
  int stopIndex = 0;

  static TComSettings Read(const std::filesystem::path& iniFile);
  // Index 0 ("custom") has no rate of its own and reads as 9600.
  int BaudRate() const;
  int DataBits() const { return 5 + dataIndex; }
  // One and a half stop bits cannot be set on Linux ports; the caller opens with one.
  int StopBits() const { return stopIndex == 2 ? 2 : 1; }
};

// The barcode scanner on one serial port: opened with the [Com] settings, its bytes cut into
// codes by TScanLineReader. The reader outlives Close and Open, so a code half-read before a mode
// change is still completed. Main thread (Qt delivers readyRead there).
class TScannerPort : public QObject {
 public:
  explicit TScannerPort(QObject* parent = nullptr);
  ~TScannerPort() override;

  // False with a reason when the port cannot be opened.
  bool Open(const std::string& portName, const TComSettings& settings, std::string* why);
  void Close();
  bool IsOpen() const;
  const std::string& PortName() const { return m_portName; }

  std::function<void(const std::string& code)> CodeScanned;
  std::function<void(const std::string& source, const std::string& text)> Log;

  // Bytes as the port delivers them (also the entry for tests without a device).
  void Received(const std::string& bytes);

 private:
  void log(const std::string& text);
  void readAll();
  void portError();

  QSerialPort* m_port;
  std::string m_portName;
  TScanLineReader m_reader;
};

}  // namespace quorvan::console
