// Welch's spectrum: the level of white noise and the place of a sine.
#include "analysis/welch_density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace tolvane::analysis {
namespace {

TEST(Spectrum, WhiteNoiseIsFlatAtTwoSigmaSquaredOverRate) {
  struct Case {
    double sigma, rateHz;
    std::size_t segment;
  };
  for (const Case c : {Case{1.0, 100.0, 1024}, Case{0.02, 500.0, 256}, Case{3.0, 10.0, 64}}) {
    std::mt19937_64 rng(9);
    std::normal_distribution<double> normal(0.0, c.sigma);
    std::vector<double> v(200000);
    for (double& x : v) x = normal(rng) + 5.0;  // an offset the mean removal takes away
    const Spectrum s = WelchAsd(v, c.rateHz, c.segment);
    ASSERT_EQ(s.asd.size(), c.segment / 2 + 1);
    EXPECT_EQ(s.segments, (v.size() - c.segment) / (c.segment / 2) + 1);
    EXPECT_DOUBLE_EQ(s.frequencyHz.back(), c.rateHz / 2);
    const double psd = 2 * c.sigma * c.sigma / c.rateHz;
    const auto band = BandDensity(s, 0.05 * c.rateHz, 0.45 * c.rateHz);
    ASSERT_TRUE(band);
    EXPECT_NEAR(*band * *band, psd, 0.03 * psd);
    // Each bin near the level too, not only their mean.
    for (std::size_t k = 2; k + 1 < s.asd.size(); ++k)
      EXPECT_NEAR(s.asd[k] * s.asd[k], psd, 0.5 * psd) << "bin " << k;
  }
}

TEST(Spectrum, ASineLandsOnItsBin) {
  const double rate = 100.0;
  const std::size_t segment = 512;
  for (const std::size_t bin : {5u, 40u, 200u}) {
    const double f = rate * bin / segment;
    std::vector<double> v(8192);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = 2.0 * std::sin(2 * std::numbers::pi * f * i / rate);
    const Spectrum s = WelchAsd(v, rate, segment);
    std::size_t peak = 0;
    for (std::size_t k = 1; k < s.asd.size(); ++k)
      if (s.asd[k] > s.asd[peak]) peak = k;
    EXPECT_EQ(peak, bin);
    EXPECT_DOUBLE_EQ(s.frequencyHz[peak], f);
    // The sine's power (A²/2) is in the peak and its two Hann neighbours.
    double power = 0;
    for (std::size_t k = peak - 1; k <= peak + 1; ++k) power += s.asd[k] * s.asd[k];
    EXPECT_NEAR(power * rate / segment, 2.0, 0.02);
  }
}

TEST(Spectrum, TooShortOrNoRateGivesNothing) {
  std::vector<double> v(100, 1.0);
  EXPECT_TRUE(WelchAsd(v, 100.0, 128).asd.empty());
  EXPECT_TRUE(WelchAsd(v, 0.0, 64).asd.empty());
  EXPECT_TRUE(WelchAsd(v, 100.0, 2).asd.empty());
  EXPECT_FALSE(BandDensity(Spectrum{}, 1, 2));
  EXPECT_EQ(SegmentLength(100), 64u);
  EXPECT_EQ(SegmentLength(100000), 1024u);
  EXPECT_EQ(SegmentLength(100000, 4096), 4096u);
  EXPECT_EQ(SegmentLength(100000, 3000), 2048u);
}

}  // namespace
}  // namespace tolvane::analysis
