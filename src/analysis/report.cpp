// Texts of an analysis: units converted, JSON and CSV written by hand, numbers in the C locale.
#include "analysis/report.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "text/number_text.h"

namespace tolvane::analysis {

namespace {

constexpr double kStandardGravity = 9.80665;  // m/s² per g
constexpr double kRadPerDeg = std::numbers::pi / 180.0;
constexpr double kSqrtHourS = 60.0;  // √(3600 s)

// "%.*g" in every locale: the viewer's process takes its number format from the environment,
// and files and JSON always carry a decimal point.
std::string General(double v, int digits) { return text::General(v, digits); }

std::string Json(double v) { return std::isfinite(v) ? General(v, 10) : "null"; }
std::string Json(const std::optional<double>& v) { return v ? Json(*v) : "null"; }

std::string WithUnit(double v, const std::string& unit) { return FormatNumber(v) + " " + unit; }

const char* kAxisNames[3] = {"x", "y", "z"};

constexpr const char* kPoorFit =
    "the curve has a shape the model does not know: the terms may be off beyond their "
    "uncertainties";

// A number fixed to `decimals` places in every locale.
std::string Fixed(double v, int decimals) { return text::Fixed(v, decimals); }

int Exponent(double v) { return static_cast<int>(std::floor(std::log10(std::fabs(v)))); }

// A term's value in the units a user reads it in: factors from the series' unit and their names.
struct Scaled {
  double factor;
  std::string unit;
};

std::vector<Scaled> TermUnits(Quantity q, const std::string& u, int term) {
  const bool gyro = q == Quantity::Gyro, acc = q == Quantity::Acc;
  switch (term) {
    case 0:  // white noise N
      if (gyro) return {{1, "°/s/√Hz"}, {kSqrtHourS, "°/√h"}, {kRadPerDeg, "rad/s/√Hz"}};
      if (acc)
        return {{1, "g/√Hz"},
                {kStandardGravity, "m/s²/√Hz"},
                {kStandardGravity * kSqrtHourS, "m/s/√h"}};
      return {{1, u + "/√Hz"}};
    case 1:  // bias instability B
      if (gyro) return {{1, "°/s"}, {3600.0, "°/h"}};
      if (acc) return {{1, "g"}, {1e3, "mg"}, {1e6, "µg"}};
      return {{1, u}};
    default:  // random walk K
      if (gyro) return {{1, "°/s/√s"}, {3600.0 * kSqrtHourS, "°/h/√h"}};
      if (acc) return {{1, "g/√s"}, {kStandardGravity, "m/s³/√Hz"}};
      return {{1, u + "/√s"}};
  }
}

// "v ± u unit = v' ± u' unit' …", or the values alone where there is no uncertainty.
std::string InUnits(double v, double u, const std::vector<Scaled>& units, int digits = 4) {
  std::string out;
  for (const Scaled& s : units) {
    if (!out.empty()) out += " = ";
    out += (u > 0 && std::isfinite(u) ? FormatWithUncertainty(v * s.factor, u * s.factor)
                                      : FormatNumber(v * s.factor, digits)) +
           " " + s.unit;
  }
  return out;
}

// A term of the noise model as the table shows it: measured with its uncertainty, or its bound
// and why, with the record that would show it.
std::string TermText(const ModelTerm& t, const std::vector<Scaled>& units, const char* slope) {
  if (!t.present || !std::isfinite(t.value)) return "—";
  if (t.kind == TermKind::Measured) {
    std::string out = InUnits(t.value, t.uncertainty, units);
    if (t.method == TermMethod::Curve) out += " (read from the curve's slopes)";
    return out;
  }
  const std::string bound = "below " + InUnits(t.value, std::nan(""), units, 2);
  if (t.kind == TermKind::UpperBound) return bound + " (upper bound: not significant)";
  std::string out =
      std::string("not reached: the curve ends before its ") + slope + " slope; " + bound;
  if (t.moreRecordS > 0) out += "; " + RecordAdvice(t.moreRecordS);
  return out;
}

}  // namespace

std::string FormatWithUncertainty(double value, double uncertainty) {
  if (!std::isfinite(value)) return "—";
  if (!(uncertainty > 0) || !std::isfinite(uncertainty)) return FormatNumber(value);
  // The uncertainty to two significant digits, the value to the same place.
  const int place = Exponent(uncertainty) - 1;
  const int magnitude = value != 0 ? std::max(Exponent(value), place + 1) : place + 1;
  if (magnitude >= -3 && magnitude <= 5) {
    const int decimals = std::max(0, -place);
    return Fixed(value, decimals) + " ± " + Fixed(uncertainty, decimals);
  }
  const double scale = std::pow(10.0, magnitude);
  const int decimals = std::max(0, magnitude - place);
  const std::string exponent = "e" + std::to_string(magnitude);
  return Fixed(value / scale, decimals) + exponent + " ± " + Fixed(uncertainty / scale, decimals) +
         exponent;
}

std::string FormatToSpread(double value, double spread) {
  if (!std::isfinite(value)) return "—";
  if (!(spread > 0) || !std::isfinite(spread)) return FormatNumber(value);
  // The last digit shown is the spread's first.
  const int place = Exponent(spread);
  const int magnitude = value != 0 ? std::max(Exponent(value), place) : place;
  if (magnitude >= -3 && magnitude <= 5) return Fixed(value, std::clamp(-place, 0, 15));
  const double scale = std::pow(10.0, magnitude);
  return Fixed(value / scale, std::clamp(magnitude - place, 0, 15)) + "e" +
         std::to_string(magnitude);
}

std::string RecordAdvice(double moreS) {
  // Rounded up: the record is a least.
  const auto seconds = static_cast<long long>(std::ceil(moreS));
  std::string length;
  if (seconds >= 3600) {
    const long long minutes = (seconds + 59) / 60;
    length = std::to_string(minutes / 60) + " h";
    if (minutes % 60) length += " " + std::to_string(minutes % 60) + " min";
  } else if (seconds >= 60) {
    length = std::to_string((seconds + 59) / 60) + " min";
  } else {
    length = std::to_string(std::max(seconds, 1LL)) + " s";
  }
  return "record at least " + length + " longer";
}

std::string FormatNumber(double value, int digits) {
  return std::isfinite(value) ? General(value, digits) : "—";
}

std::string FormatDuration(double seconds) {
  if (seconds >= 3600) return FormatNumber(seconds / 3600, 3) + " h";
  if (seconds >= 60) return FormatNumber(seconds / 60, 3) + " min";
  return FormatNumber(seconds, 3) + " s";
}

std::vector<TermLine> TermLines(const SeriesAnalysis& a, int axisIndex) {
  std::vector<TermLine> lines;
  const AxisAnalysis& axis = a.axes[static_cast<std::size_t>(axisIndex)];
  const std::string u(QuantityUnit(a.quantity));
  const AxisStatistics& s = axis.statistics;
  // The mean and RMS to the digits the mean's standard error allows (σ/√n).
  const double standardError =
      s.count > 1 ? s.std / std::sqrt(static_cast<double>(s.count)) : std::nan("");
  lines.push_back({"Mean", FormatToSpread(s.mean, standardError) + " " + u});
  lines.push_back({"Standard deviation", WithUnit(s.std, u)});
  lines.push_back({"Minimum", WithUnit(s.min, u)});
  lines.push_back({"Maximum", WithUnit(s.max, u)});
  lines.push_back({"RMS", FormatToSpread(s.rms, standardError) + " " + u});
  lines.push_back({"Peak to peak", WithUnit(s.peakToPeak, u)});
  const NoiseModel& m = axis.model;
  lines.push_back({"White noise N (Allan, τ = 1 s; imu.yaml's noise density)",
                   TermText(m.whiteNoise, TermUnits(a.quantity, u, 0), "−1/2")});
  lines.push_back(
      {"Bias instability B", TermText(m.biasInstability, TermUnits(a.quantity, u, 1), "flat")});
  lines.push_back(
      {"Random walk K (τ = 3 s)", TermText(m.randomWalk, TermUnits(a.quantity, u, 2), "+1/2")});
  std::string fit = "too few points: the terms are read from the curve's slopes";
  if (m.points > 0) {
    fit = std::to_string(m.points) + " points, χ²/dof " + FormatNumber(m.chiSquarePerDof, 3);
    if (m.poorFit) fit += std::string(" (") + kPoorFit + ")";
    if (m.quantisation.present && std::isfinite(m.quantisation.value))
      fit += "; quantisation Q " +
             (m.quantisation.kind == TermKind::Measured
                  ? FormatWithUncertainty(m.quantisation.value, m.quantisation.uncertainty)
                  : "below " + FormatNumber(m.quantisation.value, 2)) +
             " " + u + "·s";
    if (m.rateRamp.present && std::isfinite(m.rateRamp.value))
      fit += "; rate ramp R " +
             (m.rateRamp.kind == TermKind::Measured
                  ? FormatWithUncertainty(m.rateRamp.value, m.rateRamp.uncertainty)
                  : "below " + FormatNumber(m.rateRamp.value, 2)) +
             " " + u + "/s";
  }
  lines.push_back({"Noise model fit", fit});
  // The datasheet's density is one-sided: for white noise it is √2 N.
  std::string density = "—";
  if (axis.bandDensity)
    density = WithUnit(*axis.bandDensity, u + "/√Hz") +
              " (÷ √2 = " + FormatNumber(*axis.bandDensity / std::numbers::sqrt2) + ", N's scale)";
  lines.push_back({"Noise density " + FormatNumber(a.bandLowHz, 3) + "–" +
                       FormatNumber(a.bandHighHz, 3) +
                       " Hz (one-sided ASD, as datasheets give it; = √2 N for white noise)",
                   density});
  return lines;
}

std::string GroupKey(const SeriesAnalysis& a, bool alsoSingle) {
  std::string key(QuantityName(a.quantity));
  if (a.source == decode::FrameType::Combined && alsoSingle) key += "_combined";
  return key;
}

std::string AnalysisJson(const std::vector<SeriesAnalysis>& analyses) {
  // Built by appending: GCC 12 at -O2 takes "literal" + string for an overlapping copy.
  std::string out;
  auto put = [&out](auto&&... pieces) { (out.append(pieces), ...); };
  put("{\"rate_hz\":", analyses.empty() ? std::string("null") : Json(analyses.front().rateHz),
      ",\"rate_source\":");
  if (analyses.empty()) {
    put("null");
  } else {
    put("\"", RateSourceName(analyses.front().rateSource), "\"");
  }
  put(",\"groups\":{");
  bool first = true;
  for (const SeriesAnalysis& a : analyses) {
    bool alsoSingle = false;
    for (const SeriesAnalysis& b : analyses)
      alsoSingle = alsoSingle || (b.quantity == a.quantity && &b != &a);
    if (!first) put(",");
    first = false;
    constexpr const char* kTypes[decode::kFrameTypeCount] = {"Combined", "Angle",     "Gyro", "Acc",
                                                             "Mag",      "PressTemp", "Alt"};
    put("\"", GroupKey(a, alsoSingle), "\":{\"source\":\"", kTypes[static_cast<int>(a.source)],
        "\",\"unit\":\"", QuantityUnit(a.quantity), "\",\"rate_hz\":", Json(a.rateHz),
        ",\"rate_source\":\"", RateSourceName(a.rateSource), "\"");
    if (a.rateSource == RateSource::Counts)
      put(",\"rate_counted_against\":\"", a.rateReference, "\"");
    put(",\"samples\":", std::to_string(a.samples));
    if (!a.note.empty()) put(",\"note\":\"", a.note, "\"");
    put(",\"segments\":[");
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
      const Segment& g = a.segments[k];
      put(k ? ",{" : "{", "\"start_s\":", Json(g.startS), ",\"end_s\":", Json(g.endS),
          ",\"samples\":", std::to_string(g.samples),
          ",\"rate_hz\":", g.rateHz > 0 ? Json(g.rateHz) : std::string("null"), "}");
    }
    put("],\"gaps\":[");
    for (std::size_t k = 0; k < a.gaps.size(); ++k)
      put(k ? ",{" : "{", "\"start_s\":", Json(a.gaps[k].startS),
          ",\"length_s\":", Json(a.gaps[k].lengthS), "}");
    put("]");
    if (!a.adevNote.empty()) put(",\"adev_note\":\"", a.adevNote, "\"");
    for (int i = 0; i < 3; ++i) {
      const AxisAnalysis& x = a.axes[static_cast<std::size_t>(i)];
      const AxisStatistics& s = x.statistics;
      const std::string none = "null";
      const bool have = s.count > 0;
      put(",\"", kAxisNames[i], "\":{\"mean\":", have ? Json(s.mean) : none,
          ",\"std\":", have ? Json(s.std) : none, ",\"min\":", have ? Json(s.min) : none,
          ",\"max\":", have ? Json(s.max) : none, ",\"rms\":", have ? Json(s.rms) : none);
      put(",\"white_noise_density\":", Json(x.terms.whiteNoise),
          ",\"bias_instability\":", Json(x.terms.biasInstability),
          ",\"bias_tau_s\":", x.terms.biasInstability ? Json(x.terms.biasTauS) : none,
          ",\"random_walk\":", Json(x.terms.randomWalk),
          ",\"noise_density_asd\":", Json(x.bandDensity), ",\"adev\":[");
      for (std::size_t p = 0; p < x.adev.size(); ++p) {
        put(p ? ",[" : "[", Json(x.adev[p].tauS), ",", Json(x.adev[p].deviation), ",",
            Json(x.adev[p].error), "]");
      }
      put("],\"terms\":{");
      const NoiseModel& m = x.model;
      const std::pair<const char*, const ModelTerm*> modelTerms[] = {
          {"white_noise_density", &m.whiteNoise},
          {"bias_instability", &m.biasInstability},
          {"random_walk", &m.randomWalk},
          {"quantisation", &m.quantisation},
          {"rate_ramp", &m.rateRamp}};
      bool firstTerm = true;
      for (const auto& [name, t] : modelTerms) {
        if (!t->present) continue;
        put(firstTerm ? "\"" : ",\"", name, "\":{\"value\":", Json(t->value),
            ",\"uncertainty\":", Json(t->uncertainty), ",\"kind\":\"", TermKindName(t->kind),
            "\",\"method\":\"", TermMethodName(t->method), "\"");
        if (t->kind == TermKind::NotReached && t->moreRecordS > 0)
          put(",\"more_record_s\":", Json(t->moreRecordS), ",\"advice\":\"",
              RecordAdvice(t->moreRecordS), "\"");
        put("}");
        firstTerm = false;
      }
      put("},\"fit\":{\"points\":", std::to_string(m.points),
          ",\"chi2_per_dof\":", Json(m.chiSquarePerDof));
      if (m.poorFit) put(",\"caveat\":\"", kPoorFit, "\"");
      put("}}");
    }
    put("}");
  }
  put("}}");
  return out;
}

std::string CurvesCsv(const std::vector<SeriesAnalysis>& analyses) {
  std::string out = "group,source,axis,curve,x,y,error,terms,x_unit,y_unit\n";
  constexpr const char* kTypes[decode::kFrameTypeCount] = {"Combined", "Angle",     "Gyro", "Acc",
                                                           "Mag",      "PressTemp", "Alt"};
  for (const SeriesAnalysis& a : analyses) {
    const std::string head =
        std::string(QuantityName(a.quantity)) + "," + kTypes[static_cast<int>(a.source)] + ",";
    const std::string unit(QuantityUnit(a.quantity));
    for (int i = 0; i < 3; ++i) {
      const AxisAnalysis& x = a.axes[static_cast<std::size_t>(i)];
      for (const AdevPoint& p : x.adev)
        out += head + kAxisNames[i] + ",adev," + Json(p.tauS) + "," + Json(p.deviation) + "," +
               Json(p.error) + "," + std::to_string(p.terms) + ",s," + unit + "\n";
      for (std::size_t k = 1; k < x.spectrum.asd.size(); ++k)
        out += head + kAxisNames[i] + ",asd," + Json(x.spectrum.frequencyHz[k]) + "," +
               Json(x.spectrum.asd[k]) + ",," + std::to_string(x.spectrum.segments) + ",Hz," +
               unit + "/√Hz\n";
    }
  }
  return out;
}

std::string ImuYaml(const SeriesAnalysis* gyro, const SeriesAnalysis* acc) {
  // The worst axis of a term read from the curve (its value from the last point where an axis
  // does not reach the term), and which axis that is.
  struct Worst {
    double value = std::nan("");
    int axis = -1;
    bool fromLastPoint = false;
  };
  auto worst = [](const SeriesAnalysis* a, bool randomWalk) {
    Worst w;
    if (!a) return w;
    for (int i = 0; i < 3; ++i) {
      const NoiseTerms& t = a->axes[static_cast<std::size_t>(i)].terms;
      std::optional<double> term = randomWalk ? t.randomWalk : t.whiteNoise;
      const bool last = !term && randomWalk && t.randomWalkBound;
      if (last) term = t.randomWalkBound;
      if (term && (std::isnan(w.value) || *term > w.value)) w = {*term, i, last};
    }
    return w;
  };
  // What the worst axis' number is, by that axis' own kind.
  auto comment = [](const SeriesAnalysis* a, const Worst& w, bool randomWalk) {
    if (w.axis < 0) return std::string();
    const ModelTerm& fit = randomWalk ? a->axes[static_cast<std::size_t>(w.axis)].model.randomWalk
                                      : a->axes[static_cast<std::size_t>(w.axis)].model.whiteNoise;
    std::string out = ", worst axis " + std::string(kAxisNames[w.axis]);
    if (w.fromLastPoint) {
      out += ": its curve does not reach the +1/2 slope, the value is its last point's";
    } else {
      out += randomWalk ? ": read on its +1/2 slope" : ": read on its -1/2 slope";
    }
    out += "; the fit calls it " + std::string(TermKindName(fit.kind));
    if (fit.kind == TermKind::NotReached && fit.moreRecordS > 0)
      out += ", " + RecordAdvice(fit.moreRecordS);
    return out;
  };
  std::string out = "# IMU noise model from Allan deviation (worst axis), SI units\n";
  const SeriesAnalysis* rateFrom = gyro ? gyro : acc;
  out += "update_rate: " + (rateFrom ? Json(rateFrom->rateHz) : std::string("null")) + "  # Hz\n";
  Worst w = worst(acc, false);
  out += "accelerometer_noise_density: " + Json(w.value * kStandardGravity) + "  # m/s^2/sqrt(Hz)" +
         comment(acc, w, false) + "\n";
  w = worst(acc, true);
  out += "accelerometer_random_walk: " + Json(w.value * kStandardGravity) + "  # m/s^3/sqrt(Hz)" +
         comment(acc, w, true) + "\n";
  w = worst(gyro, false);
  out += "gyroscope_noise_density: " + Json(w.value * kRadPerDeg) + "  # rad/s/sqrt(Hz)" +
         comment(gyro, w, false) + "\n";
  w = worst(gyro, true);
  out += "gyroscope_random_walk: " + Json(w.value * kRadPerDeg) + "  # rad/s^2/sqrt(Hz)" +
         comment(gyro, w, true) + "\n";
  out += "rostopic: /imu0\n";
  // Each axis' fitted terms: a measured value with its one-sigma uncertainty, else a bound.
  out +=
      "# The noise model fitted to each axis' Allan variance, SI units (noise density /sqrt(Hz), "
      "bias instability as the rate, random walk /s/sqrt(Hz)); uncertainty one sigma, null for "
      "a bound\nnoise_model:\n";
  const std::pair<const char*, const SeriesAnalysis*> sensors[] = {{"accelerometer", acc},
                                                                   {"gyroscope", gyro}};
  for (const auto& [name, a] : sensors) {
    if (!a) continue;
    const double si = a == acc ? kStandardGravity : kRadPerDeg;
    out += std::string("  ") + name + ":\n";
    for (int i = 0; i < 3; ++i) {
      const NoiseModel& m = a->axes[static_cast<std::size_t>(i)].model;
      out += std::string("    ") + kAxisNames[i] + ":\n";
      const std::pair<const char*, const ModelTerm*> terms[] = {
          {"noise_density", &m.whiteNoise},
          {"bias_instability", &m.biasInstability},
          {"random_walk", &m.randomWalk}};
      for (const auto& [key, t] : terms)
        out += std::string("      ") + key + ": {value: " + Json(t->value * si) +
               ", uncertainty: " + Json(t->uncertainty * si) +
               ", kind: " + std::string(TermKindName(t->kind)) + "}\n";
    }
  }
  return out;
}

}  // namespace tolvane::analysis
