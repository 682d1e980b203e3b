// A line's speed from the kernel's termios2, which also holds rates that have no B code.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <optional>

namespace tolvane::serial {

std::optional<std::int32_t> ReadCustomLineSpeed(int descriptor) {
#ifdef TCGETS2
  struct termios2 line {};
  if (::ioctl(descriptor, TCGETS2, &line) != 0 || line.c_ospeed == 0) return std::nullopt;
  return static_cast<std::int32_t>(line.c_ospeed);
#else
  (void)descriptor;
  return std::nullopt;
#endif
}

}  // namespace tolvane::serial
