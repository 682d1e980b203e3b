// The line speed read back with tcgetattr; a custom rate through the kernel's own settings.
#include "serial/line_speed.h"

#include <termios.h>

#include <array>
#include <utility>

namespace tolvane::serial {

// In line_speed_custom.cpp: <asm/termbits.h>, which the kernel's custom rates need, cannot be
// included beside <termios.h>.
std::optional<std::int32_t> ReadCustomLineSpeed(int descriptor);

std::optional<std::int32_t> SpeedCodeToBitsPerSecond(unsigned code) {
  static constexpr std::array<std::pair<speed_t, std::int32_t>, 30> kCodes = {{
      {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
      {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
      {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
      {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
      {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
      {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
      {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
      {B3500000, 3500000}, {B4000000, 4000000},
  }};
  for (const auto& [speed, bits] : kCodes) {
    if (speed == code) return bits;
  }
  return std::nullopt;
}

std::optional<std::int32_t> ReadLineSpeed(int descriptor) {
  if (descriptor < 0) return std::nullopt;
  termios line{};
  if (::tcgetattr(descriptor, &line) != 0) return std::nullopt;
  const speed_t code = ::cfgetospeed(&line);
#ifdef BOTHER
  if (code == BOTHER) return ReadCustomLineSpeed(descriptor);
#endif
  if (const auto bits = SpeedCodeToBitsPerSecond(code)) return bits;
  // A code this table does not know: the kernel's own settings still carry the number.
  return ReadCustomLineSpeed(descriptor);
}

}  // namespace tolvane::serial
