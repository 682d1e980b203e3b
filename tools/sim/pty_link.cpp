// The pseudo-terminal's symbolic link: made by a rename over any stale link, so the path never
// goes missing while it is replaced.
#include "pty_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvane::simtool {

bool PtyLink::Make(const std::string& path, const std::string& target, std::string& error) {
  Remove();
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = "--link " + path + ": " + (S_ISDIR(st.st_mode) ? "a folder" : "a file") +
              " of that name exists and is not a symbolic link; not replacing it";
      return false;
    }
  } else if (errno != ENOENT) {
    error = "--link " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string temporary = path + ".tolvane-sim-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = "--link " + path + ": cannot make a link there: " + std::strerror(errno);
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = "--link " + path + ": cannot make a link there: " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  path_ = path;
  target_ = target;
  return true;
}

void PtyLink::Remove() {
  if (path_.empty()) return;
  char pointsAt[4096];
  const ssize_t n = readlink(path_.c_str(), pointsAt, sizeof pointsAt - 1);
  if (n >= 0 && std::string(pointsAt, static_cast<std::size_t>(n)) == target_)
    unlink(path_.c_str());
  path_.clear();
  target_.clear();
}

}  // namespace tolvane::simtool
