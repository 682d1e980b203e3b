// The diagnosis line over the cases a user meets: no port, silence, a wrong rate, a bad line.
#include "decode/diagnosis.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tolvane::decode {
namespace {

struct Case {
  const char* name;
  bool open;
  std::uint32_t now, opened;
  std::optional<std::uint32_t> lastBytes, lastIntact;
  std::uint64_t intact, failed;  // over the last second
  std::uint32_t spanMs;
  DiagnosisKind kind;
  const char* sentence;
};

TEST(Diagnosis, FirstTroubleThatApplies) {
  constexpr std::uint32_t kWrap = 0xFFFFF000u;  // 4096 ms before the clock wraps
  const char* kNoBytes = "no bytes arrive: is the module powered and on this port?";
  const char* kWrongRate = "bytes arrive but no frame passes its check: the rate may be wrong";
  const char* kCorrupt = "the line drops or corrupts bytes";
  const char* kWaiting = "waiting for the first frame";
  using K = DiagnosisKind;
  const std::vector<Case> cases{
      {"closed, whatever came before", false, 9000, 0, 8990, 8990, 200, 0, 1000, K::NoPort,
       "no port open"},
      {"just opened, nothing yet", true, 11999, 10000, {}, {}, 0, 0, 1000, K::Listening, kWaiting},
      {"opened 2 s ago, nothing came",
       true,
       12000,
       10000,
       {},
       {},
       0,
       0,
       1000,
       K::NoBytes,
       kNoBytes},
      // Bytes from before the opening do not count.
      {"bytes only before the opening", true, 12000, 10000, 9990, 9990, 0, 0, 1000, K::NoBytes,
       kNoBytes},
      {"bytes stopped 2 s ago", true, 20000, 10000, 18000, 18000, 0, 0, 1000, K::NoBytes, kNoBytes},
      {"bytes stopped 1.9 s ago", true, 20000, 10000, 18100, 18100, 0, 0, 1000, K::Ok,
       "0 frames/s"},
      {"bytes but never a frame",
       true,
       12000,
       10000,
       11950,
       {},
       0,
       0,
       1000,
       K::NoFrames,
       kWrongRate},
      {"frames stopped, bytes go on", true, 20000, 10000, 19950, 17999, 0, 0, 1000, K::NoFrames,
       kWrongRate},
      {"noise within 2 s of opening",
       true,
       11000,
       10000,
       10950,
       {},
       0,
       0,
       1000,
       K::Listening,
       kWaiting},
      {"1 in 100 failed: still well", true, 20000, 10000, 19950, 19950, 99, 1, 1000, K::Ok,
       "99 frames/s"},
      {"2 in 100 failed", true, 20000, 10000, 19950, 19950, 98, 2, 1000, K::Corrupt, kCorrupt},
      {"only failures, frames a second ago", true, 20000, 10000, 19950, 19000, 0, 5, 1000,
       K::Corrupt, kCorrupt},
      {"all well", true, 20000, 10000, 19950, 19950, 210, 0, 1000, K::Ok, "210 frames/s"},
      {"rate over a longer span, rounded", true, 20000, 10000, 19950, 19950, 251, 0, 1250, K::Ok,
       "201 frames/s"},
      // Across the wrap of the millisecond counter.
      {"wrap: all well", true, kWrap + 5000, kWrap, kWrap + 4990, kWrap + 4990, 50, 0, 1000, K::Ok,
       "50 frames/s"},
      {"wrap: silent since before the wrap", true, kWrap + 6000, kWrap, kWrap + 3000, kWrap + 3000,
       0, 0, 1000, K::NoBytes, kNoBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineState line;
    line.portOpen = c.open;
    line.nowMs = c.now;
    line.openedMs = c.opened;
    line.totals.lastBytesMs = c.lastBytes;
    line.totals.lastIntactMs = c.lastIntact;
    line.lastSecond.framesIntact[1] = c.intact;
    line.lastSecond.framesFailed[4] = c.failed;
    line.lastSecondMs = c.spanMs;
    const Diagnosis d = Diagnose(line);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.sentence, c.sentence);
  }
}

}  // namespace
}  // namespace tolvane::decode
