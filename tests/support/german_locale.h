// A German locale for a test process ("0,5" from printf): the system's where it has one, else
// one made with localedef in the test's own folder.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace tolvane::test {

inline constexpr const char* kGermanLocale = "de_DE.UTF-8";

/// Sets the whole C locale to German; "" when done, else why not (to skip with). Without the
/// locale on the system, makes it in `folder` (localedef, a second or so) and points LOCPATH
/// there. `RestoreCLocale` undoes it.
inline std::string UseGermanLocale(const std::string& folder) {
  if (std::setlocale(LC_ALL, kGermanLocale)) return "";
  const std::string made = folder + "/" + kGermanLocale;
  struct stat info {};
  if (::stat(made.c_str(), &info) != 0) {
    const char* tool = nullptr;
    for (const char* path : {"/usr/bin/localedef", "/usr/sbin/localedef", "/bin/localedef"}) {
      if (::access(path, X_OK) == 0) tool = path;
    }
    if (!tool) return "no de_DE.UTF-8 locale on this system and no localedef to make one";
    const pid_t child = ::fork();
    if (child == 0) {
      // Its warnings go to a file of the folder.
      const std::string log = folder + "/localedef.log";
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execl(tool, "localedef", "-i", "de_DE", "-f", "UTF-8", made.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "localedef could not be run";
  }
  ::setenv("LOCPATH", folder.c_str(), 1);
  if (std::setlocale(LC_ALL, kGermanLocale)) return "";
  ::unsetenv("LOCPATH");
  return "localedef did not make a usable de_DE.UTF-8 locale in " + folder;
}

/// Back to the C locale, LOCPATH unset.
inline void RestoreCLocale() {
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
}

}  // namespace tolvane::test
