// llvmpipe's thread count: chosen only when the user has not, and kept only for llvmpipe.
#include "app/main/gl_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

std::optional<std::string> Threads() {
  const char* value = std::getenv("LP_NUM_THREADS");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(SoftwareGLThreads, ChosenWhenUnsetAndKeptOnlyForLlvmpipe) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  ///< the user's value, or none
    const char* renderer;
    bool chosen;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"unset, llvmpipe", std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", true, "0"},
      {"unset, a hardware driver", std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true,
       std::nullopt},
      {"the user's own, llvmpipe", "4", "llvmpipe (LLVM 15.0.6, 256 bits)", false, "4"},
      {"the user's own, a hardware driver", "2", "AMD Radeon RX 580", false, "2"},
      {"set empty by the user", "", "llvmpipe (LLVM 15.0.6, 256 bits)", false, ""},
  };
  const std::optional<std::string> saved = Threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) {
      setenv("LP_NUM_THREADS", c.before->c_str(), 1);
    } else {
      unsetenv("LP_NUM_THREADS");
    }
    const bool chosen = ChooseSoftwareGLThreads();
    EXPECT_EQ(chosen, c.chosen);
    if (chosen) {
      EXPECT_EQ(Threads(), std::to_string(kSoftwareGLThreads));
      KeepSoftwareGLThreadsFor(QString::fromLatin1(c.renderer));
    }
    EXPECT_EQ(Threads(), c.after);
  }
  if (saved) {
    setenv("LP_NUM_THREADS", saved->c_str(), 1);
  } else {
    unsetenv("LP_NUM_THREADS");
  }
}

}  // namespace
}  // namespace tolvane::app
