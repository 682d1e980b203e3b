// The reasons of a refused open: the wording for each case, and a holder found on a real
// pseudo-terminal held by another process.
#include "serial/open_failure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::serial {
namespace {

TEST(ExplainOpenFailure, NamesTheGroupAndItsFixOrTheHolder) {
  const auto facts = [](bool denied, std::string group, bool inGroup, bool listed,
                        std::optional<long> pid, std::string name, std::string stale) {
    return OpenFailureFacts{denied, std::move(group), inGroup,         listed,
                            pid,    std::move(name),  std::move(stale)};
  };
  struct Case {
    const char* what;
    OpenFailureFacts facts;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not in the group", facts(true, "dialout", false, false, {}, "", ""),
       "The device belongs to the group dialout, which your user is not in: add your user to "
       "the group dialout, then log in again."},
      {"another group", facts(true, "uucp", false, false, {}, "", ""),
       "The device belongs to the group uucp, which your user is not in: add your user to the "
       "group uucp, then log in again."},
      {"added but not logged in again", facts(true, "dialout", false, true, {}, "", ""),
       "The device belongs to the group dialout; your user is in it, but this session started "
       "before it was added: log in again."},
      // Denied although in the group: the group is not the reason, so it is not named.
      {"in the group", facts(true, "dialout", true, true, {}, "", ""), ""},
      {"held", facts(false, "dialout", true, true, 4242, "minicom", ""),
       "Another program holds the port: minicom (process 4242). Close it, then choose the port "
       "again."},
      {"held, name unknown", facts(false, "", false, false, 7, "", ""),
       "Another program holds the port: process 7. Close it, then choose the port again."},
      {"stale lock", facts(false, "dialout", true, true, {}, "", "/run/lock/LCK..ttyUSB0"),
       "The lock file /run/lock/LCK..ttyUSB0 was left behind by a program that has ended; "
       "remove it, then choose the port again."},
      {"nothing known", OpenFailureFacts{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExplainOpenFailure(c.facts), c.text);
  }
}

TEST(GatherOpenFailureFacts, FindsTheProcessThatHasTheDeviceOpen) {
  int master = -1;
  int slave = -1;
  char path[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
  ::close(slave);
  EXPECT_FALSE(GatherOpenFailureFacts(path).holderPid.has_value());  // only this process

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int held = ::open(path, O_RDWR | O_NOCTTY);
    const char byte = held >= 0 ? 1 : 0;
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  const OpenFailureFacts facts = GatherOpenFailureFacts(path);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(master);
  EXPECT_EQ(facts.holderPid, std::optional<long>(child));
  EXPECT_FALSE(facts.holderName.empty());
  EXPECT_NE(ExplainOpenFailure(facts).find("process " + std::to_string(child)), std::string::npos);
}

}  // namespace
}  // namespace tolvane::serial
