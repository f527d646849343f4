/*
 * Opens the barcode scanner's serial port with the [Com] settings and passes each read's bytes
 * through the line reader, calling CodeScanned once for each finished code. Read clamps every
 * index taken from the ini file, so BaudRate and the other accessors stay in range. Settings the
 * port refuses and bytes the reader drops go to Log. A resource or read error closes the port on a
 * later turn of the event loop.
 */
#include "console/cashier/TScannerPort.h"

#include "platform/IniFile.h"

#include <QSerialPort>

#include <algorithm>

namespace quorvan::console {

namespace {

// The table is indexed by baudIndex 0..15. Entry 0 is the custom index, which reads as 9600.
constexpr int kBaudRates[TComSettings::kMaxBaudIndex + 1] = {
    9600, 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr const char* kSection = "Com";

}  // namespace

TComSettings TComSettings::Read(const std::filesystem::path& iniFile) {
  const platform::IniFile ini(iniFile);
  TComSettings s;
  // This only records whether the key exists; a missing key still leaves the default "COM1" as the
  // port name.
  s.configured = ini.keyExists(kSection, "ComPort");
  s.portName = ini.readString(kSection, "ComPort", s.portName);
  s.baudIndex = std::clamp(ini.readInteger(kSection, "BaudRate", s.baudIndex), 0, kMaxBaudIndex);
  s.dataIndex = std::clamp(ini.readInteger(kSection, "DataBits", s.dataIndex), 0, kMaxDataIndex);
  s.stopIndex = std::clamp(ini.readInteger(kSection, "StopBits", s.stopIndex), 0, kMaxStopIndex);
  return s;
}

// The clamp is repeated because baudIndex is a public field that can change after Read.
int TComSettings::BaudRate() const { return kBaudRates[std::clamp(baudIndex, 0, kMaxBaudIndex)]; }

TScannerPort::TScannerPort(QObject* parent) : QObject(parent), m_port(new QSerialPort(this)) {
  connect(m_port, &QSerialPort::readyRead, this, [this] { readAll(); });
  connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError) { portError(); });
}

TScannerPort::~TScannerPort() { Close(); }

void TScannerPort::log(const std::string& text) {
  if (Log) Log("TFrm_Cashier.ComPortRxChar", text);
}

bool TScannerPort::Open(const std::string& portName, const TComSettings& settings, std::string* why) {
  // Closing first lets a second Open switch ports. The reader's pending bytes are kept.
  Close();
  m_portName = portName;
  m_port->setPortName(QString::fromStdString(portName));
  if (!m_port->open(QIODevice::ReadWrite)) {
    if (why) *why = m_port->errorString().toStdString();
    return false;
  }
  // Settings refused after a successful open are only logged; the port stays open and Open still
  // returns true.
  if (!m_port->setBaudRate(settings.BaudRate()))
    log(portName + ": baud rate " + std::to_string(settings.BaudRate()) + " refused: " + m_port->errorString().toStdString());
  m_port->setDataBits(static_cast<QSerialPort::DataBits>(settings.DataBits()));
  m_port->setParity(QSerialPort::NoParity);
  // Index 1 is one and a half stop bits; StopBits reports it as 1.
  if (settings.stopIndex == 1)
    log(portName + ": one and a half stop bits cannot be set here; the port uses one");
  m_port->setStopBits(settings.StopBits() == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
  m_port->setFlowControl(QSerialPort::NoFlowControl);
  // DTR and RTS are held low, and there is no flow control.
  m_port->setDataTerminalReady(false);
  m_port->setRequestToSend(false);
  m_port->clearError();
  return true;
}

void TScannerPort::Close() {
  if (m_port->isOpen()) m_port->close();
}

bool TScannerPort::IsOpen() const { return m_port->isOpen(); }

void TScannerPort::readAll() {
  const QByteArray bytes = m_port->readAll();
  Received(bytes.toStdString());
}

void TScannerPort::Received(const std::string& bytes) {
  const std::vector<std::string> codes = m_reader.Feed(bytes);
  // TakeDropped resets the count, so each drop is logged once.
  if (const std::size_t dropped = m_reader.TakeDropped())
    log(m_portName + ": " + std::to_string(dropped) + " bytes without a line end dropped");
  for (const std::string& code : codes)
    if (CodeScanned) CodeScanned(code);
}

void TScannerPort::portError() {
  const QSerialPort::SerialPortError error = m_port->error();
  // A NoError report, such as the one that follows clearError, is ignored.
  if (error == QSerialPort::NoError) return;
  // A device that went away (or a read that failed) closes the port; the desk goes on by keyboard.
  if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
    log(m_portName + ": " + m_port->errorString().toStdString() + "; the scanner port is closed");
    m_port->clearError();
    // The close is queued so it does not run inside the port's own error signal.
    QMetaObject::invokeMethod(this, [this] { Close(); }, Qt::QueuedConnection);
  }
}

}  // namespace quorvan::console
