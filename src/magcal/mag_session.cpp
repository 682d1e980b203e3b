// The calibration run and its result's two written forms.
#include "magcal/mag_session.h"

#include <cmath>
#include <cstdio>

#include "decode/frame_format.h"
#include "text/number_text.h"

namespace tolvane::magcal {

bool MagSession::Add(const Eigen::Vector3d& readingGauss) {
  if (!buffer_.Add(readingGauss)) return false;
  if (!haveCalibration_) return true;
  if (buffer_.merges() != mergesSeen_) {
    Remap();
  } else {
    coverage_.Add(calibration_.Correct(readingGauss) / calibration_.field);
  }
  return true;
}

bool MagSession::AddRaw(std::int16_t x, std::int16_t y, std::int16_t z) {
  constexpr double k = 1.0 / 660.0;
  return Add(Eigen::Vector3d(x * k, y * k, z * k));
}

std::size_t MagSession::AddMagFrames(std::span<const std::uint8_t> bytes, std::uint64_t& frames) {
  using decode::Recognition;
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (bytes[p] != decode::kFrameHeader) {
      ++p;
      continue;
    }
    const auto r = decode::RecogniseFrame(bytes, p);
    if (r.kind == Recognition::Incomplete) return p;
    if (r.kind != Recognition::Frame) {
      ++p;
      continue;
    }
    if (r.type == decode::FrameType::Mag) {
      const std::uint8_t* f = bytes.data() + p + decode::kTripleOffset;
      AddRaw(static_cast<std::int16_t>(decode::DecodeInt16(f[0], f[1])),
             static_cast<std::int16_t>(decode::DecodeInt16(f[2], f[3])),
             static_cast<std::int16_t>(decode::DecodeInt16(f[4], f[5])));
      ++frames;
    }
    p += decode::FrameLength(r.type);
  }
  return p;
}

void MagSession::Remap() {
  mergesSeen_ = buffer_.merges();
  coverage_.Reset();
  if (!haveCalibration_) return;
  for (const auto& p : buffer_.points())
    coverage_.Add(calibration_.Correct(p) / calibration_.field);
}

const MagResult& MagSession::Refit(FitModel model) {
  const auto& points = buffer_.points();
  FitResult fit = Fit(points, model);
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
                      " uT from each other; turn the module";
    }
    verdict_.Reset();
    return result_;
  }
  calibration_ = fit.calibration;
  haveCalibration_ = true;
  mergesSeen_ = buffer_.merges();
  result_.ok = true;
  result_.calibration = calibration_;
  result_.figures = Assess(points, calibration_, &coverage_);
  result_.good = verdict_.Update(result_.figures);
  result_.reasons = verdict_.Reasons(result_.figures);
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
  out += ",\"regions_filled\":" + std::to_string(r.figures.filled);
  out += std::string(",\"good\":") + (r.good ? "true" : "false");
  out += ",\"reasons\":" + Quoted(r.reasons) + "}";
  return out;
}

std::string ResultText(const MagResult& r) {
  char line[200];
  std::string out;
  if (!r.ok) {
    std::snprintf(line, sizeof line, "No calibration (%zu points): %s\n", r.points,
                  r.error.c_str());
    return line;
  }
  const Calibration& c = r.calibration;
  std::snprintf(line, sizeof line, "Verdict: %s (%s fit, %zu points)\n",
                r.good ? "good" : "not good", ModelName(c.model), r.points);
  out += line;
  if (!r.good && !r.reasons.empty()) out += "Over the limit: " + r.reasons + "\n";
  std::snprintf(line, sizeof line, "Offset: %.4f, %.4f, %.4f gauss (%.2f, %.2f, %.2f uT)\n",
                c.offset.x(), c.offset.y(), c.offset.z(), c.offset.x() * kMicroteslaPerGauss,
                c.offset.y() * kMicroteslaPerGauss, c.offset.z() * kMicroteslaPerGauss);
  out += line;
  out += "Soft-iron correction:\n";
  for (int row = 0; row < 3; ++row) {
    std::snprintf(line, sizeof line, "  %9.5f %9.5f %9.5f\n", c.correction(row, 0),
                  c.correction(row, 1), c.correction(row, 2));
    out += line;
  }
  std::snprintf(line, sizeof line, "Field: %.4f gauss (%.2f uT)\n", c.field,
                c.field * kMicroteslaPerGauss);
  out += line;
  std::snprintf(line, sizeof line,
                "Gaps: %.1f %%  Variance: %.2f %%  Wobble: %.2f %%  Fit error: %.2f %%\n",
                r.figures.gaps, r.figures.variance, r.figures.wobble, r.figures.fitError);
  out += line;
  return out;
}

}  // namespace tolvane::magcal
