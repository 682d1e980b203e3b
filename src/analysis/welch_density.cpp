// Welch's method over FFTW's real-to-complex transform.
#include "analysis/welch_density.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

namespace tolvane::analysis {

namespace {

// FFTW's planner is not thread-safe; the transforms themselves are.
std::mutex& PlannerMutex() {
  static std::mutex m;
  return m;
}

// One real-to-complex plan with its buffers, for segments of one length.
class RealFft {
 public:
  explicit RealFft(std::size_t n) {
    in_ = fftw_alloc_real(n);
    out_ = fftw_alloc_complex(n / 2 + 1);
    std::lock_guard lock(PlannerMutex());
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), in_, out_, FFTW_ESTIMATE);
  }
  ~RealFft() {
    {
      std::lock_guard lock(PlannerMutex());
      fftw_destroy_plan(plan_);
    }
    fftw_free(in_);
    fftw_free(out_);
  }
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  double* in() { return in_; }
  void Run() { fftw_execute(plan_); }
  double Power(std::size_t k) const { return out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]; }

 private:
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
};

}  // namespace

std::size_t SegmentLength(std::size_t samples, std::size_t wanted) {
  if (wanted == 0) wanted = 1024;
  std::size_t n = 1;
  while (n * 2 <= samples && n * 2 <= wanted) n *= 2;
  return n;
}

namespace {

// Welch's estimate over `size` values, value i being `at(i)`.
template <typename At>
Spectrum Welch(const At& at, std::size_t size, double rateHz, std::size_t segment,
               const std::atomic<bool>* cancel) {
  Spectrum s;
  if (segment < 4 || size < segment || !(rateHz > 0)) return s;
  std::vector<double> window(segment);
  double windowPower = 0;
  for (std::size_t i = 0; i < segment; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / segment);  // periodic Hann
    windowPower += window[i] * window[i];
  }
  const std::size_t bins = segment / 2 + 1;
  std::vector<double> psd(bins, 0.0);
  RealFft fft(segment);
  const std::size_t step = segment / 2;
  for (std::size_t start = 0; start + segment <= size; start += step) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return Spectrum{};
    double mean = 0;
    for (std::size_t i = 0; i < segment; ++i) mean += at(start + i);
    mean /= static_cast<double>(segment);
    for (std::size_t i = 0; i < segment; ++i) fft.in()[i] = (at(start + i) - mean) * window[i];
    fft.Run();
    for (std::size_t k = 0; k < bins; ++k) psd[k] += fft.Power(k);
    ++s.segments;
  }
  const double scale = 1.0 / (rateHz * windowPower * static_cast<double>(s.segments));
  s.frequencyHz.resize(bins);
  s.asd.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    // One-sided: every bin but DC and Nyquist carries its negative-frequency twin.
    const double twice = (k == 0 || k == bins - 1) ? 1.0 : 2.0;
    s.frequencyHz[k] = rateHz * static_cast<double>(k) / static_cast<double>(segment);
    s.asd[k] = std::sqrt(twice * psd[k] * scale);
  }
  s.segment = segment;
  return s;
}

}  // namespace

Spectrum WelchAsd(std::span<const double> series, double rateHz, std::size_t segment,
                  const std::atomic<bool>* cancel) {
  return Welch([series](std::size_t i) { return series[i]; }, series.size(), rateHz, segment,
               cancel);
}

Spectrum WelchAsdOfCounts(std::span<const std::int16_t> counts, double perUnit, double rateHz,
                          std::size_t segment, const std::atomic<bool>* cancel) {
  return Welch([counts, perUnit](std::size_t i) { return counts[i] / perUnit; }, counts.size(),
               rateHz, segment, cancel);
}

std::optional<double> BandDensity(const Spectrum& spectrum, double lowHz, double highHz) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t k = 1; k < spectrum.asd.size(); ++k) {
    const double f = spectrum.frequencyHz[k];
    if (f < lowHz || f > highHz) continue;
    sum += spectrum.asd[k] * spectrum.asd[k];
    ++count;
  }
  if (count == 0) return std::nullopt;
  return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace tolvane::analysis
