// Allan deviation and the noise terms against published values and synthetic noise.
#include "analysis/allan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/noise_terms.h"
#include "sim/still_model.h"

namespace tolvane::analysis {
namespace {

std::vector<double> WhiteNoise(std::size_t n, double sigma, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  std::vector<double> v(n);
  for (double& x : v) x = normal(rng);
  return v;
}

std::vector<AdevPoint> Overlapping(const std::vector<double>& rate, double period,
                                   TauSpacing spacing = {}) {
  std::vector<double> phase;
  PhaseOf(rate, phase);
  const auto taus = TauSamples(rate.size(), spacing);
  return OverlappingAdev(phase, period, taus);
}

// The nine-point frequency set published with its Allan deviations (τ₀ = 1 s).
TEST(Allan, NinePointReferenceSet) {
  const std::vector<double> y{892, 809, 823, 798, 671, 644, 883, 903, 677};
  const std::vector<std::size_t> taus{1, 2};
  const auto plain = NonOverlappingAdev(y, 1.0, taus);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NEAR(plain[0].deviation, 91.22945, 91.22945 * 1e-4);
  EXPECT_NEAR(plain[1].deviation, 115.8082, 115.8082 * 1e-4);
  EXPECT_EQ(plain[1].terms, 3u);  // four clusters of two

  std::vector<double> phase;
  PhaseOf(y, phase);
  const auto overlapping = OverlappingAdev(phase, 1.0, taus);
  ASSERT_EQ(overlapping.size(), 2u);
  EXPECT_NEAR(overlapping[0].deviation, 91.22945, 91.22945 * 1e-4);  // same at m = 1
  EXPECT_NEAR(overlapping[1].deviation, 85.95287, 85.95287 * 1e-4);
  EXPECT_EQ(overlapping[1].terms, 6u);  // N = 10 phase points, N − 2m
  EXPECT_DOUBLE_EQ(overlapping[1].tauS, 2.0);
}

// The sums are taken tile by tile for short τ and in one pass for long ones: over a series of
// many tiles every τ matches the formula summed term by term.
TEST(Allan, TiledSumsMatchTheFormula) {
  const auto rate = WhiteNoise(100003, 1.0, 17);
  std::vector<double> phase;
  PhaseOf(rate, phase);
  const auto taus = TauSamples(rate.size(), {10});
  const auto curve = OverlappingAdev(phase, 0.5, taus);
  ASSERT_EQ(curve.size(), taus.size());
  for (std::size_t k = 0; k < taus.size(); ++k) {
    const std::size_t m = taus[k], n = phase.size();
    long double sum = 0;
    for (std::size_t i = 0; i + 2 * m < n; ++i) {
      const long double d = phase[i + 2 * m] - 2.0L * phase[i + m] + phase[i];
      sum += d * d;
    }
    const double expected = std::sqrt(static_cast<double>(sum / (2.0L * m * m * (n - 2 * m))));
    EXPECT_NEAR(curve[k].deviation, expected, 1e-9 * expected) << "m " << m;
    EXPECT_EQ(curve[k].terms, n - 2 * m);
    EXPECT_DOUBLE_EQ(curve[k].tauS, 0.5 * m);
  }
}

TEST(Allan, TauPointsKeepAtLeastTwoTerms) {
  struct Case {
    std::size_t samples;
    int perDecade;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases{
      {2, 0, {}},                          // one term at m = 1 only
      {3, 0, {1}},                         // N = 4: m = 1 has two terms
      {9, 0, {1, 2, 4}},                   // N = 10: m = 4 has two terms, m = 8 none
      {100, 0, {1, 2, 4, 8, 16, 32}},      // m ≤ 49
      {100, 4, {1, 2, 3, 6, 10, 18, 32}},  // 10^(i/4) rounded, 56 > 49
      {40, 10, {1, 2, 3, 4, 5, 6, 8, 10, 13, 16}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TauSamples(c.samples, {c.perDecade}), c.expected)
        << c.samples << " samples, " << c.perDecade << " per decade";
  }
}

// White noise of σ at rate f: σ(τ) = σ/√(fτ), and N = σ/√f read at 1 s. Every point within
// three of its own error estimates of the line, and within 5 % where the error estimate
// promises about 2 %.
TEST(Allan, WhiteNoiseFallsAsOneOverRootTau) {
  struct Case {
    double sigma, rateHz;
    int perDecade;
  };
  for (const Case c : {Case{0.05, 100.0, 0}, Case{2.0, 200.0, 10}, Case{0.01, 10.0, 0}}) {
    const std::size_t n = 200000;
    const auto curve = Overlapping(WhiteNoise(n, c.sigma, 7), 1.0 / c.rateHz, {c.perDecade});
    int checked = 0;
    for (const AdevPoint& p : curve) {
      if (p.tauS > n / c.rateHz / 10) break;
      const double expected = c.sigma / std::sqrt(c.rateHz * p.tauS);
      EXPECT_NEAR(p.deviation, expected, 3 * p.error) << "τ " << p.tauS;
      if (p.error < 0.02 * p.deviation) {
        EXPECT_NEAR(p.deviation, expected, 0.05 * expected) << "τ " << p.tauS;
      }
      EXPECT_GT(p.error, 0.0);
      ++checked;
    }
    EXPECT_GE(checked, 8);
    const NoiseTerms t = ReadNoiseTerms(curve);
    ASSERT_TRUE(t.whiteNoise);
    EXPECT_NEAR(*t.whiteNoise, c.sigma / std::sqrt(c.rateHz), 0.03 * c.sigma / std::sqrt(c.rateHz));
    EXPECT_FALSE(t.randomWalk) << "white noise has no +½ slope";
  }
}

// A rate that walks by K√τ₀ a sample: σ(τ) = K √(τ/3), K read at 3 s.
TEST(Allan, RandomWalkRisesAsRootTau) {
  const double k = 0.002, rate = 50.0, period = 1.0 / rate;
  const std::size_t n = 400000;
  const auto steps = WhiteNoise(n, k * std::sqrt(period), 11);
  std::vector<double> y(n);
  double level = 0;
  for (std::size_t i = 0; i < n; ++i) y[i] = level += steps[i];
  const auto curve = Overlapping(y, period);
  for (const AdevPoint& p : curve) {
    if (p.tauS < 0.1 || p.tauS > n * period / 20) continue;
    const double expected = k * std::sqrt(p.tauS / 3.0);
    EXPECT_NEAR(p.deviation, expected, 3 * p.error) << "τ " << p.tauS;
  }
  const NoiseTerms t = ReadNoiseTerms(curve);
  ASSERT_TRUE(t.randomWalk);
  EXPECT_NEAR(*t.randomWalk, k, 0.15 * k);
}

// White noise plus a walk: N from the falling part, K from the rising part, B at the floor
// between them; the floor's height for these two terms alone is known in closed form.
TEST(Allan, TermsOfAMixedCurve) {
  const double sigma = 0.1, k = 0.01, rate = 100.0, period = 1.0 / rate;
  const std::size_t n = 1000000;
  auto y = WhiteNoise(n, sigma, 3);
  const auto steps = WhiteNoise(n, k * std::sqrt(period), 4);
  double level = 0;
  for (std::size_t i = 0; i < n; ++i) y[i] += level += steps[i];
  const auto curve = Overlapping(y, period, {10});
  const NoiseTerms t = ReadNoiseTerms(curve);
  const double nTerm = sigma / std::sqrt(rate);
  ASSERT_TRUE(t.whiteNoise && t.randomWalk && t.biasInstability);
  EXPECT_NEAR(*t.whiteNoise, nTerm, 0.05 * nTerm);
  EXPECT_NEAR(*t.randomWalk, k, 0.2 * k);
  // σ² = N²/τ + K²τ/3 is least at τ = √3 N/K, where σ = √(2 N K / √3).
  const double tauMin = std::sqrt(3.0) * nTerm / k;
  EXPECT_GT(t.biasTauS, tauMin / 2.5);
  EXPECT_LT(t.biasTauS, tauMin * 2.5);
  EXPECT_NEAR(*t.biasInstability * kFlickerFloor, std::sqrt(2 * nTerm * k / std::sqrt(3.0)),
              0.1 * std::sqrt(2 * nTerm * k / std::sqrt(3.0)));
  EXPECT_TRUE(t.floorReached);
}

TEST(Allan, ShortOrStillCurvesSayWhatIsMissing) {
  EXPECT_FALSE(ReadNoiseTerms({}).whiteNoise);
  EXPECT_FALSE(ReadNoiseTerms({}).biasInstability);

  // White noise alone: no rise, so K is a bound from the last point and more length is asked.
  const auto curve = Overlapping(WhiteNoise(4096, 1.0, 5), 0.01);
  const NoiseTerms t = ReadNoiseTerms(curve);
  EXPECT_FALSE(t.randomWalk);
  ASSERT_TRUE(t.randomWalkBound);
  EXPECT_NEAR(*t.randomWalkBound, curve.back().deviation / std::sqrt(curve.back().tauS / 3), 1e-12);
  EXPECT_GT(t.lengthNeededS, 4096 * 0.01);

  // A constant series: zero everywhere, never a NaN.
  const auto flat = Overlapping(std::vector<double>(100, 3.0), 0.01);
  ASSERT_FALSE(flat.empty());
  for (const AdevPoint& p : flat) EXPECT_EQ(p.deviation, 0.0);
  const NoiseTerms f = ReadNoiseTerms(flat);
  EXPECT_FALSE(f.biasInstability);
  EXPECT_FALSE(f.whiteNoise);
  EXPECT_FALSE(f.randomWalkBound);
}

// The last τ rest on a few clusters and may dip far below the floor: the floor is read where
// the points are known well, and a curve still falling there gives an upper bound only.
TEST(Allan, TheFloorIsReadWhereThePointsAreKnown) {
  auto point = [](double tau, double dev, double relError) {
    AdevPoint p;
    p.tauS = tau;
    p.deviation = dev;
    p.error = relError * dev;
    return p;
  };
  const std::vector<AdevPoint> dipping{point(1, 1.0, 0.01),  point(2, 0.71, 0.02),
                                       point(4, 0.5, 0.03),  point(8, 0.4, 0.05),
                                       point(16, 0.41, 0.1), point(32, 0.2, 0.5)};
  NoiseTerms t = ReadNoiseTerms(dipping);
  ASSERT_TRUE(t.biasInstability);
  EXPECT_DOUBLE_EQ(*t.biasInstability, 0.4 / kFlickerFloor);
  EXPECT_DOUBLE_EQ(t.biasTauS, 8.0);
  EXPECT_TRUE(t.floorReached);

  const std::vector<AdevPoint> falling{point(1, 1.0, 0.01), point(2, 0.71, 0.02),
                                       point(4, 0.5, 0.03), point(8, 0.35, 0.3)};
  t = ReadNoiseTerms(falling);
  EXPECT_DOUBLE_EQ(t.biasTauS, 4.0);
  EXPECT_FALSE(t.floorReached);
}

// Stretches cut by gaps: no cluster straddles a gap. Two stretches at other levels (a bias that
// stepped across the gap) pool to the deviation of their own noise, where the joined series
// shows the step; every pooled point equals the formula summed stretch by stretch by hand.
TEST(Allan, PooledOverStretchesNoClusterStraddlesAGap) {
  std::vector<double> rate = WhiteNoise(3000, 1.0, 5);
  for (std::size_t i = 1000; i < rate.size(); ++i) rate[i] += 50.0;  // the step at the gap
  std::vector<double> phase;
  PhaseOf(rate, phase);
  const auto taus = TauSamples(rate.size(), {});
  const std::vector<SampleRange> ranges{{0, 1000}, {1000, 3000}};
  const auto pooled = OverlappingAdevOver(phase, 0.01, taus, ranges);
  const auto joined = OverlappingAdev(phase, 0.01, taus);
  ASSERT_FALSE(pooled.empty());
  // The longest stretch (2000 samples) reaches the octave m = 512; the joined series 1024.
  EXPECT_EQ(pooled.back().m, 512u);
  EXPECT_EQ(joined.back().m, 1024u);
  for (const AdevPoint& p : pooled) {
    double sum = 0;
    std::uint64_t terms = 0;
    for (const SampleRange& r : ranges) {
      for (std::size_t n = r.begin; n + 2 * p.m <= r.end; ++n) {
        const double d = phase[n + 2 * p.m] - 2 * phase[n + p.m] + phase[n];
        sum += d * d;
        ++terms;
      }
    }
    EXPECT_EQ(p.terms, terms) << p.m;
    const double m = static_cast<double>(p.m);
    EXPECT_NEAR(p.deviation, std::sqrt(sum / (2 * m * m * static_cast<double>(terms))),
                1e-9 * p.deviation)
        << p.m;
    EXPECT_DOUBLE_EQ(p.tauS, m * 0.01);
    // White noise of σ 1: σ(τ) = 1/√m; the step does not show.
    if (p.m <= 64) {
      EXPECT_NEAR(p.deviation * std::sqrt(m), 1.0, 0.2) << p.m;
    }
  }
  // Joined, the step lifts every τ that straddles it.
  EXPECT_GT(joined[4].deviation, 2 * pooled[4].deviation);
  // One range over the whole series is the plain estimator, bit for bit.
  const std::vector<SampleRange> whole{{0, rate.size()}};
  const auto one = OverlappingAdevOver(phase, 0.01, taus, whole);
  ASSERT_EQ(one.size(), joined.size());
  for (std::size_t k = 0; k < one.size(); ++k) {
    EXPECT_EQ(one[k].deviation, joined[k].deviation);
    EXPECT_EQ(one[k].error, joined[k].error);
    EXPECT_EQ(one[k].terms, joined[k].terms);
  }
  // Stretches too short for a τ give it no terms; a τ with fewer than two in all is left out.
  const std::vector<SampleRange> short3{{0, 3}, {3, 6}, {6, 9}};
  const auto few = OverlappingAdevOver(phase, 1.0, std::vector<std::size_t>{1, 2}, short3);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0].m, 1u);
  EXPECT_EQ(few[0].terms, 6u);  // 2 terms in each of 3 stretches
}

TEST(Allan, CancelStopsBeforeTheNextTau) {
  std::vector<double> phase;
  PhaseOf(WhiteNoise(1000, 1.0, 1), phase);
  const auto taus = TauSamples(1000, {});
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(OverlappingAdev(phase, 1.0, taus, &cancel).empty());
}

}  // namespace
}  // namespace tolvane::analysis

namespace tolvane::analysis {
namespace {

// A rate series of the still module's noise model at 100 Hz: white noise N, a flicker floor B
// flat from `floorFromS` on, a random walk K (sim::NoiseAxis).
struct Noise {
  double n = 0, b = 0, floorFromS = 3.0, k = 0;
};

// The fit, and beside it the reading of the curve's slopes when asked for.
NoiseModel FitOf(const Noise& noise, std::size_t samples, std::uint64_t seed,
                 NoiseTerms* reading = nullptr) {
  sim::NoiseAxis axis({noise.n, noise.b, noise.floorFromS, noise.k}, 0.01, seed);
  std::vector<double> y(samples);
  for (double& v : y) v = axis.Next();
  const auto curve = Overlapping(y, 0.01);
  const NoiseTerms read = ReadNoiseTerms(curve);
  if (reading) *reading = read;
  return FitNoiseModel(curve, static_cast<double>(samples) * 0.01, read);
}

// Each term of known size comes back within its stated uncertainty: at least 9 of 10 seeds
// within two of their one-sigma uncertainties, and the uncertainties neither too small nor
// inflated (the RMS of the errors in sigmas between 0.4 and 1.5 over the seeds). The simulated
// floor is not flat below where it starts (its shortest correlation time is a tenth of that):
// N, known there to 0.06 %, sees that by about 0.2 %, so with a floor N is held to 0.5 %. The
// fitted B errs by less than half as much as the reading of the curve's minimum.
TEST(NoiseModel, FittedTermsFallWithinTheirUncertainties) {
  struct Case {
    const char* name;
    Noise noise;
    std::size_t samples;
    bool b, k;  // the terms the curve shows besides N
  };
  const std::vector<Case> cases{
      {"white noise", {0.01, 0, 3, 0}, 1 << 20, false, false},
      {"flicker floor", {0.01, 0.003, 3, 0}, 1 << 20, true, false},
      {"random walk", {0.01, 0, 3, 2e-4}, 1 << 20, false, true},
      {"all three", {0.005, 0.002, 3, 2e-4}, 1 << 21, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Tally {
      int within = 0, measured = 0;
      double squares = 0;
    };
    Tally n, b, k;
    double fitSquares = 0, readingSquares = 0;  // B's relative errors, squared
    auto count = [](Tally& t, const ModelTerm& term, double truth) {
      if (term.kind != TermKind::Measured) return;
      ++t.measured;
      const double z = (term.value - truth) / term.uncertainty;
      t.within += std::fabs(z) <= 2.0;
      t.squares += z * z;
    };
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      NoiseTerms reading;
      const NoiseModel m = FitOf(c.noise, c.samples, seed * 7919, &reading);
      if (c.b && reading.biasInstability) {
        fitSquares += std::pow(m.biasInstability.value / c.noise.b - 1, 2);
        readingSquares += std::pow(*reading.biasInstability / c.noise.b - 1, 2);
      }
      ASSERT_GT(m.points, 10u);
      ASSERT_EQ(m.whiteNoise.kind, TermKind::Measured);
      EXPECT_NEAR(m.whiteNoise.value, c.noise.n, 0.005 * c.noise.n);
      count(n, m.whiteNoise, c.noise.n);
      count(b, m.biasInstability, c.noise.b);
      count(k, m.randomWalk, c.noise.k);
    }
    struct Check {
      const char* name;
      bool shown, byUncertainty;
      const Tally* tally;
    };
    // The curve's minimum ÷ 0.664 scatters with the few clusters at the floor and sits high
    // where the walk lifts it; the fit takes the whole floor.
    if (c.b) {
      EXPECT_LT(std::sqrt(fitSquares), 0.5 * std::sqrt(readingSquares));
    }
    const Check checks[] = {
        {"N", true, c.noise.b == 0, &n}, {"B", c.b, true, &b}, {"K", c.k, true, &k}};
    for (const auto& [name, shown, byUncertainty, t] : checks) {
      SCOPED_TRACE(name);
      if (!shown) {
        EXPECT_EQ(t->measured, 0);
        continue;
      }
      if (!byUncertainty) continue;
      EXPECT_GE(t->measured, 9);
      EXPECT_GE(t->within, 9);
      const double rms = std::sqrt(t->squares / std::max(t->measured, 1));
      EXPECT_GT(rms, 0.4);
      EXPECT_LT(rms, 1.5);
    }
  }
}

// The kind of each term by what the curve reaches: a term is measured only where its slope
// shows; one whose region the curve has passed is bounded; one the curve ends before is not
// reached, with the record that would show it. Every bound lies above the truth.
TEST(NoiseModel, KindsFollowWhatTheCurveReaches) {
  using K = TermKind;
  struct Case {
    const char* name;
    Noise noise;
    std::size_t samples;
    K n, b, k;
  };
  const std::vector<Case> cases{
      {"white noise, 3 h", {0.01, 0, 3, 0}, 1 << 20, K::Measured, K::NotReached, K::NotReached},
      {"flicker, 3 h", {0.01, 0.003, 3, 0}, 1 << 20, K::Measured, K::Measured, K::NotReached},
      // The walk rises past the minimum: B lies in a region the curve has passed.
      {"walk, 3 h", {0.01, 0, 3, 2e-4}, 1 << 20, K::Measured, K::UpperBound, K::Measured},
      // 82 s: the floor (from about 25 s) and the walk (from 87 s) are not shown yet.
      {"flicker, 82 s", {0.01, 0.003, 3, 0}, 1 << 13, K::Measured, K::NotReached, K::NotReached},
      {"walk, 82 s", {0.01, 0, 3, 2e-4}, 1 << 13, K::Measured, K::NotReached, K::NotReached},
      // No white noise: its bound comes from the first points, under the walk.
      {"walk alone", {0, 0, 3, 2e-4}, 1 << 18, K::UpperBound, K::UpperBound, K::Measured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(seed);
      const NoiseModel m = FitOf(c.noise, c.samples, seed * 104729);
      const std::pair<const ModelTerm*, std::pair<K, double>> terms[] = {
          {&m.whiteNoise, {c.n, c.noise.n}},
          {&m.biasInstability, {c.b, c.noise.b}},
          {&m.randomWalk, {c.k, c.noise.k}}};
      for (const auto& [term, expected] : terms) {
        EXPECT_EQ(TermKindName(term->kind), TermKindName(expected.first));
        EXPECT_EQ(term->method, TermMethod::Fit);
        ASSERT_TRUE(std::isfinite(term->value));
        if (term->kind == K::Measured) {
          EXPECT_GT(term->uncertainty, 0.0);
          continue;
        }
        EXPECT_TRUE(std::isnan(term->uncertainty));
        EXPECT_GE(term->value, expected.second) << "a bound below the truth";
        // Advice only where the record is too short, and then always a longer record.
        EXPECT_EQ(term->moreRecordS > 0, term->kind == K::NotReached) << term->moreRecordS;
      }
    }
  }
}

// A curve too short to fit gives the reading of its slopes, said as such; nothing fits a
// constant series, and nothing there is a NaN with a kind that claims a value.
TEST(NoiseModel, ShortOrEmptyCurvesFallBackToTheReading) {
  const auto curve = Overlapping(WhiteNoise(6, 1.0, 3), 0.01);  // τ of 1 and 2 samples
  ASSERT_EQ(curve.size(), 2u);
  const NoiseTerms reading = ReadNoiseTerms(curve);
  const NoiseModel m = FitNoiseModel(curve, 0.06, reading);
  EXPECT_EQ(m.points, 0u);
  EXPECT_EQ(m.whiteNoise.method, TermMethod::Curve);
  EXPECT_EQ(m.whiteNoise.value, *reading.whiteNoise);
  EXPECT_EQ(m.randomWalk.kind, TermKind::NotReached);
  EXPECT_FALSE(m.quantisation.present);
  const auto flat = Overlapping(std::vector<double>(100, 3.0), 0.01);
  const NoiseModel f = FitNoiseModel(flat, 1.0, ReadNoiseTerms(flat));
  EXPECT_EQ(f.points, 0u);
  EXPECT_TRUE(std::isnan(f.whiteNoise.value));
}

}  // namespace
}  // namespace tolvane::analysis
