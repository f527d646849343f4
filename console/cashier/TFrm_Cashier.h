#pragma once

#include "console/cashier/TCashierSale.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;

namespace quorvan::console {

class TGoodsTable;
class TScannerPort;

// The cashier desk TFrm_Cashier in the goods page: the panels and lists that show TCashierSale,
// the key releases addressed to it or its children, the two wait timers, the stock refresh and
// the barcode scanner with its modes. It reaches the console only through its function members.
// Main thread; created and owned by the goods page.
class TFrm_Cashier : public QWidget {
 public:
  static constexpr int kWaitTickMs = 100;
  static constexpr int kModePauseMs = 1000;  // a mode message stays this long
  static constexpr int kWaitInWorkMs = 100;

  TFrm_Cashier(TGoodsTable& goods, std::filesystem::path iniFile, QWidget* parent = nullptr);
  ~TFrm_Cashier() override;

  // The console's side; unset ones do nothing (a failed sale when SendSale is missing).
  std::function<bool(const std::string& json)> SendSale;  // THttp.SetOneSellOfJson
  std::function<bool()> RefreshGoods;                      // THttp.RefreshGoods into the goods table
  std::function<void()> ShowSalesQuery;
  std::function<void()> ShowHandOverWindow;  // the hand-over window TFrm_Post
  // Types a scanned code into the focused window of the desktop (keyboard mode); false with why.
  std::function<bool(const std::string& code, std::string* why)> TypeText;
  std::function<void()> Activated;  // after each scanned code (the console comes to the front)
  std::function<void(const std::string& source, const std::string& text)> Log;
  // Message boxes; tests replace them. ShowBox: caption "失败" with the error icon, or a plain box.
  std::function<void(const QString& text, const QString& caption)> ShowBox;
  std::function<bool(const QString& text, const QString& caption)> Ask;  // OK true, Cancel false
  std::function<std::vector<std::string>()> ListPorts;                   // the machine's serial ports

  void ResetBeforeLogin();
  void StartAfterLogin(const TSaleSeller& seller);
  void ShowHandOver();
  // A released key as a Windows virtual-key code.
  void KeyUp(int key);
  void HandleScannedCode(const std::string& code);
  void EnterSalesMode();
  void EnterBarcodeKeyboardMode();
  void EnterPortProbeMode();
  void RefreshStock();
  void OpenScannerPort();
  void FreeProbePorts();

  // The virtual-key code of a Qt key event, 0 for keys the desk does not know.
  static int VirtualKeyOf(int qtKey, bool keypad);

  TCashierSale& Sale() { return *m_sale; }
  TScannerPort& Scanner() { return *m_scanner; }
  bool ScannerOpen() const;
  QString ModeText() const;
  bool ModeShown() const;
  QString F3Text() const;
  int ProbePortCount() const { return static_cast<int>(m_probePorts.size()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildWindow();
  void render();
  void startTimers();
  void showMode(const QString& text);
  void log(const std::string& source, const std::string& text);
  void probeCode(const std::string& portName);

  TGoodsTable& m_goods;
  std::filesystem::path m_iniFile;
  std::unique_ptr<TCashierSale> m_sale;
  TScannerPort* m_scanner;  // a child QObject
  std::vector<TScannerPort*> m_probePorts;
  bool m_probeAsked = false;
  QTimer m_waitCount;
  QTimer m_waitInMoney;
  QTimer m_waitInWork;

  QWidget* m_main = nullptr;
  QLabel* m_receivable = nullptr;
  QLabel* m_in = nullptr;
  QLabel* m_out = nullptr;
  QLabel* m_id = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_input = nullptr;
  QLabel* m_mode = nullptr;
  QLabel* m_help = nullptr;
  QLabel* m_f3 = nullptr;
  QWidget* m_selectPanel = nullptr;
  QTreeWidget* m_list = nullptr;
  QTreeWidget* m_select = nullptr;
};

}  // namespace quorvan::console
