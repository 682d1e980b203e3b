// Texts of an analysis: units converted, JSON and CSV written by hand, numbers in the C locale.
#include "analysis/report.h"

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

}  // namespace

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
  lines.push_back({"Mean", WithUnit(s.mean, u)});
  lines.push_back({"Standard deviation", WithUnit(s.std, u)});
  lines.push_back({"Minimum", WithUnit(s.min, u)});
  lines.push_back({"Maximum", WithUnit(s.max, u)});
  lines.push_back({"RMS", WithUnit(s.rms, u)});
  lines.push_back({"Peak to peak", WithUnit(s.peakToPeak, u)});
  const NoiseTerms& t = axis.terms;
  const bool gyro = a.quantity == Quantity::Gyro, acc = a.quantity == Quantity::Acc;
  std::string n = "—";
  if (t.whiteNoise) {
    const double v = *t.whiteNoise;
    if (gyro) {
      n = WithUnit(v, "°/s/√Hz") + " = " + WithUnit(v * kSqrtHourS, "°/√h") + " = " +
          WithUnit(v * kRadPerDeg, "rad/s/√Hz");
    } else if (acc) {
      n = WithUnit(v, "g/√Hz") + " = " + WithUnit(v * kStandardGravity, "m/s²/√Hz") + " = " +
          WithUnit(v * kStandardGravity * kSqrtHourS, "m/s/√h");
    } else {
      n = WithUnit(v, u + "/√Hz");
    }
  }
  lines.push_back({"White noise N (τ = 1 s)", n});
  std::string b = "—";
  if (t.biasInstability) {
    const double v = *t.biasInstability;
    if (gyro) {
      b = WithUnit(v, "°/s") + " = " + WithUnit(v * 3600.0, "°/h");
    } else if (acc) {
      b = WithUnit(v, "g") + " = " + WithUnit(v * 1e3, "mg") + " = " + WithUnit(v * 1e6, "µg");
    } else {
      b = WithUnit(v, u);
    }
    b += ", at τ of " + WithUnit(t.biasTauS, "s");
    if (!t.floorReached) b += " (curve still falling: an upper bound)";
  }
  lines.push_back({"Bias instability B", b});
  std::string k;
  if (t.randomWalk) {
    const double v = *t.randomWalk;
    if (gyro) {
      k = WithUnit(v, "°/s/√s") + " = " + WithUnit(v * 3600.0 * kSqrtHourS, "°/h/√h");
    } else if (acc) {
      k = WithUnit(v, "g/√s") + " = " + WithUnit(v * kStandardGravity, "m/s³/√Hz");
    } else {
      k = WithUnit(v, u + "/√s");
    }
  } else {
    k = "not reached, record longer (at least " + FormatDuration(t.lengthNeededS) + ")";
  }
  lines.push_back({"Random walk K (τ = 3 s)", k});
  lines.push_back({"Noise density " + FormatNumber(a.bandLowHz, 3) + "–" +
                       FormatNumber(a.bandHighHz, 3) + " Hz (one-sided ASD)",
                   axis.bandDensity ? WithUnit(*axis.bandDensity, u + "/√Hz") : std::string("—")});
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
      put("]}");
    }
    put("}");
  }
  put("}}");
  return out;
}

std::string CurvesCsv(const std::vector<SeriesAnalysis>& analyses) {
  std::string out = "group,source,axis,curve,x,y,error,terms\n";
  constexpr const char* kTypes[decode::kFrameTypeCount] = {"Combined", "Angle",     "Gyro", "Acc",
                                                           "Mag",      "PressTemp", "Alt"};
  for (const SeriesAnalysis& a : analyses) {
    const std::string head =
        std::string(QuantityName(a.quantity)) + "," + kTypes[static_cast<int>(a.source)] + ",";
    for (int i = 0; i < 3; ++i) {
      const AxisAnalysis& x = a.axes[static_cast<std::size_t>(i)];
      for (const AdevPoint& p : x.adev)
        out += head + kAxisNames[i] + ",adev," + Json(p.tauS) + "," + Json(p.deviation) + "," +
               Json(p.error) + "," + std::to_string(p.terms) + "\n";
      for (std::size_t k = 1; k < x.spectrum.asd.size(); ++k)
        out += head + kAxisNames[i] + ",asd," + Json(x.spectrum.frequencyHz[k]) + "," +
               Json(x.spectrum.asd[k]) + ",," + std::to_string(x.spectrum.segments) + "\n";
    }
  }
  return out;
}

std::string ImuYaml(const SeriesAnalysis* gyro, const SeriesAnalysis* acc) {
  // The worst axis of a term; its bound where an axis does not reach the term.
  auto worst = [](const SeriesAnalysis* a, bool randomWalk, bool& bound) {
    double v = std::nan("");
    bound = false;
    if (!a) return v;
    for (const AxisAnalysis& x : a->axes) {
      std::optional<double> term = randomWalk ? x.terms.randomWalk : x.terms.whiteNoise;
      if (!term && randomWalk && x.terms.randomWalkBound) {
        term = x.terms.randomWalkBound;
        bound = true;
      }
      if (term && (std::isnan(v) || *term > v)) v = *term;
    }
    return v;
  };
  std::string out = "# IMU noise model from Allan deviation (worst axis), SI units\n";
  const SeriesAnalysis* rateFrom = gyro ? gyro : acc;
  out += "update_rate: " + (rateFrom ? Json(rateFrom->rateHz) : std::string("null")) + "  # Hz\n";
  bool bound = false;
  const double an = worst(acc, false, bound) * kStandardGravity;
  out += "accelerometer_noise_density: " + Json(an) + "  # m/s^2/sqrt(Hz)\n";
  const double ak = worst(acc, true, bound) * kStandardGravity;
  out += "accelerometer_random_walk: " + Json(ak) + "  # m/s^3/sqrt(Hz)" +
         (bound ? ", upper bound: the curve does not reach its +1/2 slope" : "") + "\n";
  const double gn = worst(gyro, false, bound) * kRadPerDeg;
  out += "gyroscope_noise_density: " + Json(gn) + "  # rad/s/sqrt(Hz)\n";
  const double gk = worst(gyro, true, bound) * kRadPerDeg;
  out += "gyroscope_random_walk: " + Json(gk) + "  # rad/s^2/sqrt(Hz)" +
         (bound ? ", upper bound: the curve does not reach its +1/2 slope" : "") + "\n";
  out += "rostopic: /imu0\n";
  return out;
}

}  // namespace tolvane::analysis
