// tolvane-sim's command line: what it streams, where to, and how fast.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/still_model.h"
#include "sim/stream_builder.h"
#include "sim/tumble_model.h"

namespace tolvane::simtool {

enum class Output { Pty, Device, Stdout, File };

struct Options {
  Output output = Output::Pty;
  std::string device;           ///< for Output::Device
  std::string file;             ///< for Output::File: the capture; its times file beside it
  std::string link;             ///< symbolic link to make to the pseudo-terminal, or empty
  std::string replay;           ///< capture file to play instead of the motion model, or empty
  unsigned long baud = 115200;  ///< line rate, bit/s
  sim::FrameMix mix;
  std::uint64_t seed = 1;
  std::optional<double> duration;            ///< seconds to stream, or until signalled
  std::optional<sim::TumbleSetting> tumble;  ///< the tumbling module instead of the table
  /// A still module instead of the motion model.
  std::optional<sim::StillParameters> still;
};

/// Parses the command line. Prints the help or the version and exits 0 when asked; prints one
/// line on standard error and exits 2 on bad input.
Options ParseOptions(int argc, char** argv);

}  // namespace tolvane::simtool
