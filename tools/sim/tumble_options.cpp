// The tumble's options: numbers in microtesla, lists separated by commas.
#include "tumble_options.h"

#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "args/raw_arguments.h"

namespace tolvane::simtool {
namespace {

constexpr double kGaussPerUt = 0.01;

std::optional<std::vector<double>> Numbers(const QString& text, int count) {
  const QStringList parts = text.split(',');
  if (parts.size() != count) return std::nullopt;
  std::vector<double> out;
  for (const QString& part : parts) {
    bool ok = false;
    const double v = part.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::abs(v) > 1e4) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

}  // namespace

TumbleOptions::TumbleOptions()
    : tumble_("tumble",
              "Turn the module for a magnetometer calibration instead of the table motion: all "
              "(through every direction), cap (tilted at most 25 degrees while turning) or "
              "flat (spun level on a table).",
              "MODE"),
      field_("field", "With --tumble: the field's strength in microtesla (default 50).", "UT"),
      hardIron_("hard-iron",
                "With --tumble: the magnetometer's offset X,Y,Z in microtesla (default 0,0,0).",
                "X,Y,Z"),
      softIron_("soft-iron",
                "With --tumble: the symmetric soft-iron matrix, nine numbers row by row "
                "(default the identity).",
                "LIST"),
      magNoise_("mag-noise",
                "With --tumble: the magnetometer's noise per axis in microtesla (default 0.3).",
                "UT") {}

void TumbleOptions::AddTo(QCommandLineParser& parser) const {
  for (const QCommandLineOption* o : {&tumble_, &field_, &hardIron_, &softIron_, &magNoise_})
    parser.addOption(*o);
}

bool TumbleOptions::AnySet(const QCommandLineParser& parser) const {
  for (const QCommandLineOption* o : {&tumble_, &field_, &hardIron_, &softIron_, &magNoise_})
    if (parser.isSet(*o)) return true;
  return false;
}

std::optional<sim::TumbleSetting> TumbleOptions::Read(const QCommandLineParser& parser,
                                                      std::string& error) const {
  if (!parser.isSet(tumble_)) {
    if (AnySet(parser)) error = "--field, --hard-iron, --soft-iron and --mag-noise need --tumble";
    return std::nullopt;
  }
  sim::TumbleSetting s;
  const QString mode = parser.value(tumble_);
  if (mode == "all") {
    s.mode = sim::TumbleMode::All;
  } else if (mode == "cap") {
    s.mode = sim::TumbleMode::Cap;
  } else if (mode == "flat") {
    s.mode = sim::TumbleMode::Flat;
  } else {
    error = "--tumble \"" + args::ArgumentBytes(mode) + "\" is not all, cap or flat";
    return std::nullopt;
  }
  auto bad = [&](const QCommandLineOption& o, const char* what) {
    error = "--" + o.names().first().toStdString() + " \"" + args::ArgumentBytes(parser.value(o)) +
            "\" is not " + what;
    return std::nullopt;
  };
  if (parser.isSet(field_)) {
    const auto v = Numbers(parser.value(field_), 1);
    if (!v || !((*v)[0] > 0.0) || (*v)[0] > 400.0)
      return bad(field_, "a field from above 0 to 400 microtesla");
    s.fieldGauss = (*v)[0] * kGaussPerUt;
  }
  if (parser.isSet(hardIron_)) {
    const auto v = Numbers(parser.value(hardIron_), 3);
    if (!v) return bad(hardIron_, "three numbers X,Y,Z in microtesla");
    for (int i = 0; i < 3; ++i) s.hardIronGauss[i] = (*v)[i] * kGaussPerUt;
  }
  if (parser.isSet(softIron_)) {
    const auto v = Numbers(parser.value(softIron_), 9);
    if (!v) return bad(softIron_, "nine numbers, a 3 x 3 matrix row by row");
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s.softIron[i][j] = (*v)[i * 3 + j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < i; ++j)
        if (std::abs(s.softIron[i][j] - s.softIron[j][i]) > 1e-9)
          return bad(softIron_, "a symmetric matrix");
    const auto& m = s.softIron;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::abs(det) > 1e-6)) return bad(softIron_, "an invertible matrix");
  }
  if (parser.isSet(magNoise_)) {
    const auto v = Numbers(parser.value(magNoise_), 1);
    if (!v || (*v)[0] < 0.0 || (*v)[0] > 100.0)
      return bad(magNoise_, "a noise from 0 to 100 microtesla");
    s.noiseGauss = (*v)[0] * kGaussPerUt;
  }
  return s;
}

int WriteAtOnce(sim::StreamBuilder& builder, double seconds) {
  std::vector<std::uint8_t> bytes;
  for (double until = 1.0;; until += 1.0) {
    bytes.clear();
    builder.AppendUntil(std::min(until, seconds), bytes);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "tolvane-sim: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
      }
      at += static_cast<std::size_t>(n);
    }
    if (until >= seconds) return 0;
  }
}

}  // namespace tolvane::simtool
