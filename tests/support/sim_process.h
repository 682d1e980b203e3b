// The module simulator tolvane-sim as a child process, for the tests that run the real serial
// path end to end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tolvane::test {

/// tolvane-sim started with `arguments` on a pseudo-terminal of its own. Its first line of
/// output is the terminal's path; what it reports about received bytes (its standard error) is
/// collected by `Log`. Stopped with SIGTERM when it goes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> arguments = {}) {
    int out[2], err[2];
    if (::pipe(out) != 0) return;
    if (::pipe(err) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::string bin = kBinary;
    std::vector<char*> argv{bin.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // A bounded wait for the path line.
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      path_ += c;
    }
    ::close(out[0]);
    log_ = err[0];
    ::fcntl(log_, F_SETFL, ::fcntl(log_, F_GETFL) | O_NONBLOCK);
  }
  ~SimProcess() {
    Stop();
    if (log_ >= 0) ::close(log_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  /// The process id; -1 when it did not start or has been stopped.
  pid_t Pid() const { return pid_; }

  /// The pseudo-terminal's path; empty when the simulator did not start.
  const std::string& Path() const { return path_; }

  /// Everything the simulator has written to its standard error so far.
  const std::string& Log() {
    char chunk[512];
    ssize_t n;
    while (log_ >= 0 && (n = ::read(log_, chunk, sizeof chunk)) > 0) {
      logText_.append(chunk, static_cast<std::size_t>(n));
    }
    return logText_;
  }

  /// Stops it with SIGTERM; its exit status, or -1 when it did not exit normally.
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  static constexpr const char* kBinary = TOLVANE_SIM_BIN;

  pid_t pid_ = -1;
  std::string path_;
  int log_ = -1;
  std::string logText_;
  int status_ = -1;
};

}  // namespace tolvane::test
