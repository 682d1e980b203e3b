// The cost of reading the system's serial port list, against the 50 ms receive tick: why the
// viewer lists ports off the user-interface thread.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "serial/port_menu.h"

namespace {

constexpr double kTickMs = 50;
constexpr int kWarmUp = 3;
constexpr int kRuns = 60;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<double> runs;
  std::size_t ports = 0;
  for (int k = 0; k < kWarmUp + kRuns; ++k) {
    const auto start = std::chrono::steady_clock::now();
    ports = tolvane::serial::AvailableSystemPorts().size();
    const auto done = std::chrono::steady_clock::now();
    if (k >= kWarmUp)
      runs.push_back(std::chrono::duration<double, std::milli>(done - start).count());
  }
  std::sort(runs.begin(), runs.end());
  const double median = runs[runs.size() / 2];
  std::printf(
      "port_list_bench: %zu ports listed, median of %d listings %.2f ms (min %.2f, max %.2f)\n",
      ports, kRuns, median, runs.front(), runs.back());
  std::printf("listing / %.0f ms tick %.3f (above a few ms: the viewer lists off the UI thread)\n",
              kTickMs, median / kTickMs);
  return 0;
}
