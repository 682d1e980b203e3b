// Reading a capture for the analysis with plain POSIX reads, in constant memory.
#include "analysis/capture_series.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::analysis {

bool CollectCapture(const std::string& path, FrameSeriesCollector& collector, std::string& error,
                    const Progress& progress, const std::atomic<bool>* cancel) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : "'" + path + "'";
  int fd = STDIN_FILENO;
  if (!standardInput) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      error = "cannot open " + name + ": " + std::strerror(errno);
      return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  struct stat st {};
  const double size =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<double>(st.st_size) : 0.0;
  std::vector<std::uint8_t> block(kReadBlock);
  bool ok = true;
  while (true) {
    if (cancel && cancel->load()) {
      error = "cancelled";
      ok = false;
      break;
    }
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n > 0) {
      collector.Feed(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
      if (progress && size > 0) progress(std::min(1.0, collector.BytesFed() / size));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      ok = false;
      break;
    }
  }
  if (!standardInput) ::close(fd);
  if (ok) collector.Finish();
  return ok;
}

std::vector<const FrameSeries*> SeriesToAnalyse(const FrameSeriesCollector& collector,
                                                std::optional<Quantity> only) {
  std::vector<const FrameSeries*> out;
  for (int q = 0; q < kQuantityCount; ++q) {
    const auto quantity = static_cast<Quantity>(q);
    if (only && *only != quantity) continue;
    const FrameSeries* main = collector.Main(quantity);
    if (!main) continue;
    out.push_back(main);
    for (const FrameSeries* s : collector.Series())
      if (s->quantity == quantity && s != main) out.push_back(s);
  }
  return out;
}

std::optional<Quantity> ParseQuantity(const std::string& name) {
  for (int q = 0; q < kQuantityCount; ++q)
    if (name == QuantityName(static_cast<Quantity>(q))) return static_cast<Quantity>(q);
  return std::nullopt;
}

}  // namespace tolvane::analysis
