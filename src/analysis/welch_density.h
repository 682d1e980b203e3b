// Noise spectrum by Welch's method: Hann window, half-overlapping segments, one-sided density.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::analysis {

/// One-sided amplitude spectral density: √PSD where ∫₀^{fs/2} PSD df is the variance of the
/// (mean-removed) series. For white noise of standard deviation σ at rate fs the PSD is
/// 2σ²/fs, so its ASD is √2 × the Allan white-noise term N.
struct Spectrum {
  std::vector<double> frequencyHz;  ///< bin centres, 0 .. fs/2
  std::vector<double> asd;          ///< unit/√Hz per bin
  std::size_t segment = 0;          ///< samples per segment
  std::size_t segments = 0;         ///< segments averaged
};

/// The largest power of two not above `samples`, at most `wanted` (0: 1024 by default).
std::size_t SegmentLength(std::size_t samples, std::size_t wanted = 0);

/// Welch's estimate over segments of `segment` samples (half overlapping, each mean-removed and
/// Hann-windowed), through FFTW. Empty when the series is shorter than one segment or the
/// segment is below 4 samples.
Spectrum WelchAsd(std::span<const double> series, double rateHz, std::size_t segment,
                  const std::atomic<bool>* cancel = nullptr);

/// `WelchAsd` of the values count / `perUnit`, each taken from the counts as it is needed: the
/// same numbers, with no copy of the series.
Spectrum WelchAsdOfCounts(std::span<const std::int16_t> counts, double perUnit, double rateHz,
                          std::size_t segment, const std::atomic<bool>* cancel = nullptr);

/// The noise density over the band [lowHz, highHz]: the square root of the mean PSD of the
/// bins inside it, unit/√Hz, one-sided; empty when no bin lies inside.
std::optional<double> BandDensity(const Spectrum& spectrum, double lowHz, double highHz);

}  // namespace tolvane::analysis
