// tolvane-decode --live PORT with --serve and --record: the port's frames to a live server and
// its bytes to a capture, without a display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "serve/listen_address.h"

namespace tolvane::decodetool {

/// What the bridge does with the port's line.
struct BridgeOptions {
  std::string port;
  long long baud = 115200;
  /// --serve: the address to serve the frames on.
  std::optional<serve::ListenAddress> serve;
  /// --serve-queue: the most channel messages that wait for one client.
  std::size_t serveQueue = 4096;
  /// --record: the capture to write the bytes into, with its times file beside it.
  std::string record;
  /// --stats: the link counters as one JSON line at the end.
  bool stats = false;
};

/// Reads the port every 50 ms until it closes or SIGINT, SIGTERM or SIGHUP comes; each read's
/// frames to the server's clients, its bytes to the recording (as the viewer records them).
/// Returns the exit code: 0 at a signal, 1 when the port closed or the recording failed, 2
/// when the port, the server or the recording cannot be opened (one line on standard error).
int RunLiveBridge(int argc, char** argv, const BridgeOptions& options);

}  // namespace tolvane::decodetool
