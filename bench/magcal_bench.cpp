// The magnetometer calibration's costs against their budgets: a reading into the point buffer
// and the coverage map (1 µs), a whole refit of 2,000 points (5 ms) and of a tumble's kept
// points with wild readings among them (the robust rounds, 5 ms), each with its 50 resampled
// fits for the heading error, and a receive tick with the calibration window's Mag sink
// against the same tick without it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "decode/receive_tick.h"
#include "magcal/mag_session.h"
#include "record/frame_stream.h"
#include "sim/stream_builder.h"
#include "sim/tumble_model.h"

namespace {

using tolvane::magcal::MagSession;
using Clock = std::chrono::steady_clock;

// Sets `name` to the mean wall time of an iteration since `start` as a share of `budget`
// seconds.
void ShareOfBudget(benchmark::State& state, const char* name, Clock::time_point start,
                   double budget) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters[name] = seconds / static_cast<double>(state.iterations()) / budget;
}

tolvane::sim::TumbleSetting Distorted() {
  tolvane::sim::TumbleSetting s;
  s.hardIronGauss[0] = 0.3;
  s.hardIronGauss[1] = -0.2;
  s.hardIronGauss[2] = 0.1;
  const double m[3][3] = {{1.2, 0.1, 0.05}, {0.1, 0.9, -0.08}, {0.05, -0.08, 1.05}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.softIron[i][j] = m[i][j];
  return s;
}

// Ten minutes of a tumbled module's readings at 50 Hz.
const std::vector<Eigen::Vector3d>& TumbleReadings() {
  static const std::vector<Eigen::Vector3d> readings = [] {
    const tolvane::sim::TumbleModel model(Distorted());
    std::vector<Eigen::Vector3d> out;
    for (int i = 0; i < 30000; ++i) {
      const auto raw = model.Reading(i * 0.02);
      const double k = tolvane::decode::kMagRawPerGauss;
      out.emplace_back(raw.mag[0] / k, raw.mag[1] / k, raw.mag[2] / k);
    }
    return out;
  }();
  return readings;
}

// Readings in random directions: nearly every one is kept, and the buffer merges often.
const std::vector<Eigen::Vector3d>& ScatteredReadings() {
  static const std::vector<Eigen::Vector3d> readings = [] {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> gauss;
    std::vector<Eigen::Vector3d> out;
    for (int i = 0; i < 30000; ++i) {
      Eigen::Vector3d u(gauss(rng), gauss(rng), gauss(rng));
      out.push_back(0.5 * u.normalized() + Eigen::Vector3d(0.3, -0.2, 0.1));
    }
    return out;
  }();
  return readings;
}

// One reading into a calibrated session (buffer and map), the whole run from an empty buffer
// again each time the readings run out.
void AddReading(benchmark::State& state, const std::vector<Eigen::Vector3d>& readings) {
  MagSession session;
  for (std::size_t i = 0; i < 2000; ++i) session.Add(readings[i]);
  session.Refit();
  std::size_t at = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.Add(readings[at]));
    if (++at == readings.size()) {
      at = 0;
      session.Clear();
      for (std::size_t i = 0; i < 2000; ++i) session.Add(readings[i]);
      session.Refit();
    }
  }
  state.counters["kept"] = static_cast<double>(session.buffer().size());
  ShareOfBudget(state, "vs_1us", start, 1e-6);
}

void BM_AddTumbleReading(benchmark::State& state) { AddReading(state, TumbleReadings()); }
void BM_AddScatteredReading(benchmark::State& state) { AddReading(state, ScatteredReadings()); }
BENCHMARK(BM_AddTumbleReading);
BENCHMARK(BM_AddScatteredReading);

// A refit as the window makes it once a second: fit, figures, map and verdict.
void BM_Refit2000(benchmark::State& state) {
  MagSession session(2000, 0.002);
  for (const auto& r : ScatteredReadings()) {
    if (session.buffer().size() == 2000) break;
    session.Add(r);
  }
  if (session.buffer().size() != 2000) state.SkipWithError("the buffer did not fill");
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(session.Refit().ok);
  state.counters["points"] = static_cast<double>(session.buffer().size());
  ShareOfBudget(state, "vs_5ms", start, 5e-3);
}
BENCHMARK(BM_Refit2000)->Unit(benchmark::kMicrosecond);

// A refit as the window makes it after a minute of tumbling with a repeated wild frame every
// few seconds: the buffer keeps the repeated ones, the robust rounds set them aside.
void BM_RobustRefitWithWildReadings(benchmark::State& state) {
  MagSession session;
  const auto& readings = TumbleReadings();
  for (std::size_t i = 0; i < 3000; ++i) {
    session.Add(readings[i], 0.02 * static_cast<double>(i));
    if (i % 250 == 100) {
      const Eigen::Vector3d wild(0.9 - 0.05 * static_cast<double>(i / 250), -0.7, 0.4);
      session.Add(wild, 0.02 * static_cast<double>(i));
      session.Add(wild, 0.02 * static_cast<double>(i));
    }
  }
  if (session.Refit().rejected == 0) state.SkipWithError("no wild reading was set aside");
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(session.Refit().ok);
  state.counters["points"] = static_cast<double>(session.buffer().size());
  state.counters["rejected"] = static_cast<double>(session.result().rejected);
  ShareOfBudget(state, "vs_5ms", start, 5e-3);
}
BENCHMARK(BM_RobustRefitWithWildReadings)->Unit(benchmark::kMicrosecond);

// One tick's bytes at the default mix (with a Mag frame every 20 ms) through the receiver,
// with the line's frame stream and the window's Mag sink on it (into a calibration session)
// and without.
void Tick(benchmark::State& state, bool sink) {
  tolvane::sim::StreamBuilder builder;
  const tolvane::sim::TumbleModel model(Distorted());
  builder.SetSource([model](double t) { return model.Reading(t); });
  std::vector<std::vector<std::uint8_t>> ticks(1200);
  for (std::size_t i = 0; i < ticks.size(); ++i) builder.AppendUntil((i + 1) * 0.05, ticks[i]);
  auto history = std::make_unique<tolvane::decode::SampleHistory>();
  tolvane::decode::Readouts readouts('.');
  tolvane::decode::Receiver rx(*history, readouts);
  MagSession session;
  tolvane::record::FrameStream stream;
  stream.AddSink({tolvane::decode::FrameType::Mag}, [&](const tolvane::record::Frame& frame) {
    const std::uint8_t* f = frame.bytes.data() + tolvane::decode::kTripleOffset;
    session.AddRaw(static_cast<std::int16_t>(tolvane::decode::DecodeInt16(f[0], f[1])),
                   static_cast<std::int16_t>(tolvane::decode::DecodeInt16(f[2], f[3])),
                   static_cast<std::int16_t>(tolvane::decode::DecodeInt16(f[4], f[5])),
                   static_cast<double>(frame.timeNs) * 1e-9);
  });
  std::uint32_t now = 0;
  std::size_t at = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    rx.Receive(ticks[at], now += 50);
    if (sink) stream.Push(ticks[at], std::int64_t{now} * 1000000);
    rx.MarkDrawn(now);
    if (++at == ticks.size()) at = 0;
  }
  state.counters["bytes"] = static_cast<double>(ticks[0].size());
  ShareOfBudget(state, "vs_tick", start, 50e-3);
}
void BM_TickWithoutSink(benchmark::State& state) { Tick(state, false); }
void BM_TickWithSink(benchmark::State& state) { Tick(state, true); }
BENCHMARK(BM_TickWithoutSink);
BENCHMARK(BM_TickWithSink);

}  // namespace

BENCHMARK_MAIN();
