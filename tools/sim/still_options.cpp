// The still module on tolvane-sim's command line, and its capture written at once.
#include "still_options.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args/raw_arguments.h"
#include "sim_options.h"

namespace tolvane::simtool {
namespace {

// Option names in order; the first is the switch, the others take a number.
enum { kStill, kGyroNoise, kGyroBias, kGyroWalk, kAccNoise, kAccBias, kAccWalk, kBiasTau };

[[noreturn]] void Bad(const std::string& message) {
  std::fprintf(stderr, "tolvane-sim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

QString Default(double v) { return QString::number(v, 'g', 6); }

}  // namespace

StillOptions::StillOptions() {
  const sim::StillParameters d;
  options_.emplace_back(
      QStringList{"still"},
      "Play a module at rest and level, with the noise of its sensors chosen below, instead "
      "of the motion model (default mix gyro=100,acc=100,angle=10,mag=10). With --stdout and "
      "--duration the whole capture is written at once, without pacing.");
  options_.emplace_back(QStringList{"gyro-noise"},
                        "Still: rate white noise density N, deg/s/sqrt(Hz) (default " +
                            Default(d.gyro.whiteDensity) + ").",
                        "N");
  options_.emplace_back(
      QStringList{"gyro-bias-instability"},
      "Still: rate bias instability B, deg/s (default " + Default(d.gyro.biasInstability) + ").",
      "B");
  options_.emplace_back(
      QStringList{"gyro-random-walk"},
      "Still: rate random walk K, deg/s/sqrt(s) (default " + Default(d.gyro.randomWalk) + ").",
      "K");
  options_.emplace_back(QStringList{"acc-noise"},
                        "Still: acceleration white noise density N, g/sqrt(Hz) (default " +
                            Default(d.acc.whiteDensity) + ").",
                        "N");
  options_.emplace_back(
      QStringList{"acc-bias-instability"},
      "Still: acceleration bias instability B, g (default " + Default(d.acc.biasInstability) + ").",
      "B");
  options_.emplace_back(
      QStringList{"acc-random-walk"},
      "Still: acceleration random walk K, g/sqrt(s) (default " + Default(d.acc.randomWalk) + ").",
      "K");
  options_.emplace_back(
      QStringList{"bias-tau"},
      "Still: where the bias instability floor begins, seconds; it stays flat for "
      "four decades (default " +
          Default(d.gyro.biasTauS) + ").",
      "S");
}

void StillOptions::AddTo(QCommandLineParser& parser) const {
  for (const QCommandLineOption& o : options_) parser.addOption(o);
}

void StillOptions::Read(const QCommandLineParser& parser, Options& options) const {
  const bool still = parser.isSet(options_[kStill]);
  sim::StillParameters p;
  double* targets[] = {nullptr,
                       &p.gyro.whiteDensity,
                       &p.gyro.biasInstability,
                       &p.gyro.randomWalk,
                       &p.acc.whiteDensity,
                       &p.acc.biasInstability,
                       &p.acc.randomWalk,
                       &p.gyro.biasTauS};
  for (std::size_t i = kGyroNoise; i < options_.size(); ++i) {
    if (!parser.isSet(options_[i])) continue;
    const std::string name = "--" + options_[i].names().first().toStdString();
    if (!still) Bad(name + " needs --still");
    const std::string text = args::ArgumentBytes(parser.value(options_[i]));
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const bool positive = i == kBiasTau;
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 ||
        (positive && v <= 0) || v > 1e6)
      Bad(name + " \"" + text + "\" is not a number from 0 to 1e6" + (positive ? " above 0" : ""));
    *targets[i] = v;
  }
  p.acc.biasTauS = p.gyro.biasTauS;
  if (!still) return;
  if (!options.replay.empty()) Bad("--still does not go with --replay");
  options.still = p;
  if (!parser.isSet("mix")) options.mix = sim::StillStream::DefaultMix();
}

int WriteStillCapture(const Options& options) {
  sim::StillStream stream(*options.still, options.mix, options.seed);
  std::vector<std::uint8_t> chunk;
  const double end = *options.duration;
  for (double t = 0; t < end;) {
    t = std::min(end, t + 10.0);
    chunk.clear();
    stream.AppendUntil(t, chunk);
    std::size_t at = 0;
    while (at < chunk.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, chunk.data() + at, chunk.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "tolvane-sim: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
      }
      at += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

}  // namespace tolvane::simtool
