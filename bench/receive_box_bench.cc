// One poll of a receive box (offscreen): the lines that 100 ms of 115200
// baud give, shown and painted, into a box still filling and into one
// holding its 10,000 lines, where every poll also drops the oldest lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "app/qt/terminal_boxes.h"
#include "terminal/display.h"
#include "terminal/receive_lines.h"

namespace {

using pelorin::terminal::ReceiveLines;

// A status line as a board prints it.
constexpr std::string_view kLine = "T=23.5 C, count 004711, all well\r\n";
constexpr int kBytesPerPoll = 1152;  // 11,520 bytes/s for 100 ms

struct Box {
  pelorin::app::ReceiveBox widget;
  pelorin::app::ReceiveBox* view = &widget;
  ReceiveLines numbers;
  ReceiveLines text;
  std::size_t next = 0;

  Box() {
    widget.resize(273, 121);
    widget.show();
  }
  // Receives one poll's bytes and shows them in the numbers box, painted.
  void Poll() {
    for (int i = 0; i < kBytesPerPoll; ++i) {
      pelorin::terminal::ShowReceivedByte(static_cast<unsigned char>(kLine[next]), numbers, text);
      next = (next + 1) % kLine.size();
    }
    view->Show(numbers, numbers.TakeDropped());
    text.TakeDropped();
    widget.viewport()->repaint();
  }
};

void BM_PollWhileFilling(benchmark::State& state) {
  Box box;
  for (auto _ : state) {
    state.PauseTiming();
    if (box.numbers.LineCount() > pelorin::terminal::kMostReceiveLines / 2) {
      box.numbers.Empty();
      box.view->Empty();
    }
    state.ResumeTiming();
    box.Poll();
    QApplication::processEvents();  // what the poll posted
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerPoll);
}
BENCHMARK(BM_PollWhileFilling);

void BM_PollOfAFullBox(benchmark::State& state) {
  Box box;
  while (box.numbers.LineCount() < pelorin::terminal::kMostReceiveLines) box.Poll();
  QApplication::processEvents();
  for (auto _ : state) {
    box.Poll();
    QApplication::processEvents();
  }
  state.SetBytesProcessed(state.iterations() * kBytesPerPoll);
}
BENCHMARK(BM_PollOfAFullBox);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
