// The cashier's speed with a large goods table (Google Benchmark):
//  - SearchPerKey: the search a key release runs, over 5,000 goods, for each prefix of a barcode
//    and of a pinyin code (goal: under 5 ms per key);
//  - ScanToRow: a code written to a socat pty until the desk shows its row selected (goal: under
//    50 ms; no wait of the desk's own lies on this path);
//  - HandleScannedCode: the same without the serial port, search and redraw only.
//
//   QT_QPA_PLATFORM=offscreen build/bench/cashier_scan [--benchmark_filter=...]

#include "console/TGoodsTable.h"
#include "console/cashier/TCashierSale.h"
#include "console/cashier/TFrm_Cashier.h"
#include "console/cashier/TGoodsSearch.h"
#include "platform/IniFile.h"
#include "support/PtyPair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using quorvan::console::TGoodsRow;
using quorvan::console::TGoodsTable;

constexpr int kGoods = 5000;
constexpr int kScanTimeoutMs = 5000;

const TGoodsTable& table() {
  static TGoodsTable goods = [] {
    TGoodsTable t;
    const char* letters = "ABCDEFGHJKLMNPQRSTWXYZ";
    for (int i = 0; i < kGoods; ++i) {
      TGoodsRow row;
      row.goods_id = i + 1;
      row.goods_name = "商品" + std::to_string(i);
      char code[16];
      std::snprintf(code, sizeof code, "%05d", i);
      row.goods_code = code;
      char bar[16];
      std::snprintf(bar, sizeof bar, "69%011lld", 1000003LL * i % 100000000LL);
      row.goods_bar = bar;
      row.goods_letter = {letters[i % 22], letters[(i / 22) % 22], letters[(i / 484) % 22]};
      row.goods_rebate = 1 + i % 50;
      row.goods_number = 100;
      t.Rows().push_back(row);
    }
    return t;
  }();
  return goods;
}

void SearchPerKey(benchmark::State& state) {
  const std::string typed = state.range(0) == 0 ? table().Rows()[4321].goods_bar : table().Rows()[4321].goods_letter;
  std::vector<quorvan::console::TChoiceRow> rows;
  std::size_t found = 0;
  for (auto _ : state) {
    // One search per key release, as the text grows.
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      quorvan::console::TGoodsSearch::Search(table(), typed.substr(0, n), rows);
      found += rows.size();
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["keys"] = static_cast<double>(typed.size());
  // Seconds per key release.
  state.counters["per_key"] = benchmark::Counter(static_cast<double>(typed.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SearchPerKey)->Arg(0)->Arg(1)->ArgName("letters")->Unit(benchmark::kMillisecond);

struct Desk {
  QTemporaryDir dir;
  TGoodsTable goods = table();
  std::unique_ptr<quorvan::test::PtyPair> scanner;
  std::unique_ptr<quorvan::console::TFrm_Cashier> cashier;

  bool start(bool withPort) {
    if (withPort) {
      scanner = std::make_unique<quorvan::test::PtyPair>(dir.path().toStdString(), "bench");
      if (!scanner->start()) return false;
      quorvan::platform::IniFile(dir.filePath("Console.Ini").toStdString())
          .writeString("Com", "ComPort", scanner->devicePath().string());
    }
    cashier = std::make_unique<quorvan::console::TFrm_Cashier>(goods, dir.filePath("Console.Ini").toStdString());
    cashier->resize(900, 700);
    cashier->show();
    cashier->StartAfterLogin({7, 3, "bench", "bench"});
    return !withPort || cashier->ScannerOpen();
  }
  // Back to an idle sale between rounds.
  void clear() {
    cashier->KeyUp(quorvan::console::TCashierSale::kEsc);
    cashier->KeyUp(quorvan::console::TCashierSale::kEsc);
  }
  bool selected(const std::string& code) {
    const auto& sale = cashier->Sale();
    return sale.Typed() == code && sale.CurrentChoice() == 0 && !sale.Choices().empty();
  }
};

void ScanToRow(benchmark::State& state) {
  Desk desk;
  if (!desk.start(true)) {
    state.SkipWithError("no socat pty");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    const std::string code = table().Rows()[(round++ * 97) % kGoods].goods_bar;
    desk.clear();
    QElapsedTimer clock;
    clock.start();
    if (!desk.scanner->send(code + "\r\n")) {
      state.SkipWithError("the pty write failed");
      return;
    }
    while (!desk.selected(code) && clock.elapsed() < kScanTimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!desk.selected(code)) {
      state.SkipWithError("the row was not selected");
      return;
    }
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(ScanToRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void HandleScannedCode(benchmark::State& state) {
  Desk desk;
  desk.start(false);
  int round = 0;
  for (auto _ : state) {
    const std::string code = table().Rows()[(round++ * 97) % kGoods].goods_bar;
    state.PauseTiming();
    desk.clear();
    state.ResumeTiming();
    desk.cashier->HandleScannedCode(code);
  }
}
BENCHMARK(HandleScannedCode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
