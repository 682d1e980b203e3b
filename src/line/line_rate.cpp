// Terminal rates through termios2 on Linux, which carries the rate as a plain number and so
// also reads and sets the rates that have no Bnnn constant (a program asking for 250000 baud
// gets it this way); the classic termios elsewhere.
#include "line/line_rate.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

#include <utility>

namespace tolvane::line {

namespace {
// The rates that have a code of their own in the classic calls.
constexpr std::pair<speed_t, unsigned long> kRates[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
#if defined(__linux__)
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
#endif
};
}  // namespace

#if defined(__linux__)

std::optional<unsigned long> ReadLineRate(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  // An input rate of 0 means "the same as the output rate".
  return tio.c_ispeed != 0 ? tio.c_ispeed : tio.c_ospeed;
}

bool SetLineRate(int fd, unsigned long baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // A rate with a code of its own goes in as that code, so that programs using the classic
  // calls read it back; any other rate as a plain number. The separate input rate stays 0,
  // "the same as the output rate": the classic calls never clear it, so a rate left there
  // would outlive every later change the other side makes.
  tcflag_t code = BOTHER;
  for (const auto& [c, rate] : kRates)
    if (rate == baud) code = c;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= code;
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

#else

std::optional<unsigned long> ReadLineRate(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return std::nullopt;
  const speed_t speed = cfgetispeed(&tio) != 0 ? cfgetispeed(&tio) : cfgetospeed(&tio);
  for (const auto& [code, baud] : kRates)
    if (code == speed) return baud;
  return static_cast<unsigned long>(speed);  // systems whose speed codes are the rates
}

bool SetLineRate(int fd, unsigned long baud) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  speed_t speed = static_cast<speed_t>(baud);
  for (const auto& [code, rate] : kRates)
    if (rate == baud) speed = code;
  return cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0 &&
         tcsetattr(fd, TCSANOW, &tio) == 0;
}

#endif

}  // namespace tolvane::line
