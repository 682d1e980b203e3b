// The calibration run and its result's two written forms.
#include "magcal/mag_session.h"

#include <cmath>
#include <cstdio>

#include "decode/frame_format.h"
#include "text/number_text.h"

namespace tolvane::magcal {

bool MagSession::Add(const Eigen::Vector3d& readingGauss, double timeS) {
  const std::size_t before = buffer_.size();
  if (buffer_.Add(readingGauss, timeS) == 0) return false;
  if (!haveCalibration_) return true;
  if (buffer_.merges() != mergesSeen_) {
    Remap();
  } else {
    MapNew(before);
  }
  return true;
}

bool MagSession::AddRaw(std::int16_t x, std::int16_t y, std::int16_t z, double timeS) {
  constexpr double k = 1.0 / decode::kMagRawPerGauss;
  return Add(Eigen::Vector3d(x * k, y * k, z * k), timeS);
}

bool MagSession::Rejected(const Eigen::Vector3d& point) const {
  return haveCalibration_ && !(std::abs(RadialResidual(calibration_, point)) <= rejectBeyond_);
}

void MagSession::MapNew(std::size_t from) {
  const auto& points = buffer_.points();
  for (std::size_t i = from; i < points.size(); ++i) {
    if (!Rejected(points[i])) coverage_.Add(calibration_.Correct(points[i]) / calibration_.field);
  }
}

void MagSession::Remap() {
  mergesSeen_ = buffer_.merges();
  coverage_.Reset();
  if (!haveCalibration_) return;
  MapNew(0);
}

const MagResult& MagSession::Refit(FitModel model) {
  const auto& points = buffer_.points();
  FitResult fit = RobustFit(points, model);
  result_ = MagResult();
  result_.points = points.size();
  if (!fit.ok) {
    result_.error = fit.error;
    if (points.size() < kSphereMinPoints && buffer_.offered() >= kSphereMinPoints) {
      // Many readings, few kept: the module was hardly turned.
      char spacing[32];
      std::snprintf(spacing, sizeof spacing, "%.2f", buffer_.spacing() * kMicroteslaPerGauss);
      result_.error = "the readings are (nearly) all the same: of " +
                      std::to_string(buffer_.offered()) + " readings, " +
                      std::to_string(points.size()) + " lie more than " + spacing +
                      " µT from each other; turn the module";
    }
    verdict_.Reset();
    return result_;
  }
  calibration_ = fit.calibration;
  rejectBeyond_ = fit.rejectBeyond;
  haveCalibration_ = true;
  mergesSeen_ = buffer_.merges();
  // The verdict judges the points the fit kept.
  std::vector<Eigen::Vector3d> kept;
  std::vector<double> times;
  kept.reserve(points.size());
  times.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fit.rejected[i]) continue;
    kept.push_back(points[i]);
    times.push_back(buffer_.times()[i]);
  }
  result_.ok = true;
  result_.points = kept.size();
  result_.rejected = fit.rejectedCount;
  result_.unconfirmed = buffer_.unconfirmed();
  result_.calibration = calibration_;
  result_.figures = Assess(kept, calibration_, &coverage_);
  result_.figures.headingDeg = HeadingErrorDeg(kept, calibration_);
  CompareHalves(kept, times, calibration_, result_.figures);
  result_.good = verdict_.Update(result_.figures);
  result_.reasons = verdict_.Reasons(result_.figures);
  result_.advice = Advice(verdict_, result_.figures, coverage_);
  for (std::size_t j = 0; j < kJudged; ++j)
    result_.over[j] = verdict_.Over(result_.figures, static_cast<Judged>(j));
  return result_;
}

void MagSession::Clear() {
  buffer_.Clear();
  coverage_.Reset();
  verdict_.Reset();
  haveCalibration_ = false;
  mergesSeen_ = buffer_.merges();
  result_ = MagResult();
}

namespace {

std::string Number(double v, int digits = 6) {
  if (!std::isfinite(v)) return "null";
  return text::General(v, digits);
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + '"';
}

std::string Vector(const Eigen::Vector3d& v, double scale) {
  // Built by appending: GCC 12 at -O2 takes a chain of + for an overlapping copy.
  std::string out = "[";
  out += Number(v.x() * scale);
  out += ',';
  out += Number(v.y() * scale);
  out += ',';
  out += Number(v.z() * scale);
  out += ']';
  return out;
}

}  // namespace

std::string ResultJson(const MagResult& r) {
  std::string out = "{\"points\":" + std::to_string(r.points);
  if (!r.ok) return out + ",\"error\":" + Quoted(r.error) + ",\"good\":false}";
  out += ",\"rejected\":" + std::to_string(r.rejected);
  out += ",\"unconfirmed\":" + std::to_string(r.unconfirmed);
  const Calibration& c = r.calibration;
  out += ",\"model\":" + Quoted(ModelName(c.model));
  out += ",\"offset\":" + Vector(c.offset, 1.0);
  out += ",\"offset_ut\":" + Vector(c.offset, kMicroteslaPerGauss);
  out += ",\"matrix\":[";
  for (int row = 0; row < 3; ++row) {
    if (row) out += ',';
    out += Vector(c.correction.row(row).transpose(), 1.0);
  }
  out +=
      "],\"field\":" + Number(c.field) + ",\"field_ut\":" + Number(c.field * kMicroteslaPerGauss);
  out +=
      ",\"gaps\":" + Number(r.figures.gaps, 4) + ",\"variance\":" + Number(r.figures.variance, 4);
  out += ",\"wobble\":" + Number(r.figures.wobble, 4) +
         ",\"fit_error\":" + Number(r.figures.fitError, 4);
  out += ",\"heading_error_deg\":" + Number(r.figures.headingDeg, 3);
  out += ",\"halves_shift\":" +
         (r.figures.stationarityChecked ? Number(r.figures.shift, 3) : std::string("null"));
  out += std::string(",\"field_changed\":") + (r.figures.fieldChanged ? "true" : "false");
  out += ",\"regions_filled\":" + std::to_string(r.figures.filled);
  out += std::string(",\"good\":") + (r.good ? "true" : "false");
  out += ",\"reasons\":" + Quoted(r.reasons);
  out += ",\"advice\":" + Quoted(r.advice) + "}";
  return out;
}

std::string CalibrationText(const MagResult& r) {
  if (!r.ok) return {};
  char line[200];
  std::string out;
  const Calibration& c = r.calibration;
  const double ut = kMicroteslaPerGauss;
  std::snprintf(line, sizeof line, "%s fit, %zu points", ModelName(c.model), r.points);
  out += line;
  if (r.rejected > 0) {
    std::snprintf(line, sizeof line, ", %zu set aside as wild readings", r.rejected);
    out += line;
  }
  if (r.unconfirmed > 0) {
    std::snprintf(line, sizeof line, ", unconfirmed readings: %llu",
                  static_cast<unsigned long long>(r.unconfirmed));
    out += line;
  }
  out += '\n';
  std::snprintf(line, sizeof line, "Offset  %8.4f %8.4f %8.4f gauss\n", c.offset.x(), c.offset.y(),
                c.offset.z());
  out += line;
  std::snprintf(line, sizeof line, "        %8.2f %8.2f %8.2f µT\n", c.offset.x() * ut,
                c.offset.y() * ut, c.offset.z() * ut);
  out += line;
  out += "Matrix  (soft iron, corrected = M (reading - offset))\n";
  for (int row = 0; row < 3; ++row) {
    std::snprintf(line, sizeof line, "        %8.4f %8.4f %8.4f\n", c.correction(row, 0),
                  c.correction(row, 1), c.correction(row, 2));
    out += line;
  }
  std::snprintf(line, sizeof line, "Field   %.4f gauss (%.2f µT)\n", c.field, c.field * ut);
  out += line;
  return out;
}

std::string ResultText(const MagResult& r) {
  char line[320];
  std::string out;
  if (!r.ok) {
    std::snprintf(line, sizeof line, "No calibration (%zu points): %s\n", r.points,
                  r.error.c_str());
    return line;
  }
  out += r.good ? "Verdict: good\n" : "Verdict: not good\n";
  if (!r.good && !r.reasons.empty()) out += "Over the limit: " + r.reasons + "\n";
  if (!r.good && !r.advice.empty()) out += "What to do: " + r.advice + "\n";
  out += CalibrationText(r);
  std::snprintf(line, sizeof line,
                "Gaps: %.1f %%  Heading error: %.2f°  Wobble: %.2f %%  Fit error: %.2f %%  "
                "Variance: %.2f %%\n",
                r.figures.gaps, r.figures.headingDeg, r.figures.wobble, r.figures.fitError,
                r.figures.variance);
  out += line;
  if (r.figures.stationarityChecked) {
    std::snprintf(line, sizeof line, "Halves of the session differ by %.2f %% of the field%s\n",
                  r.figures.shift, r.figures.fieldChanged ? ": the field changed" : "");
    out += line;
  }
  return out;
}

}  // namespace tolvane::magcal
