// The rate search over the in-memory port, with a module whose frames depend on the line rate.
#include "serial/rate_search.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/fake_serial_port.h"

namespace tolvane::serial {
namespace {

using State = RateSearch::State;

constexpr std::size_t k1200 = 0, k2400 = 1, k9600 = 3, k56000 = 6, k57600 = 7, k115200 = 8,
                      k921600 = 12;

/// What the module's line shows at a rate: frames that pass and fail their check per 50 ms.
struct Yield {
  std::uint64_t intact = 0, failed = 0;
};

/// The serial link over the fake port on one pseudo-terminal path, with the port open at
/// 115200, and a module that fills the counters every 50 ms by the rate the port is open at.
/// `lagMs`: how long bytes sent at the previous rate still arrive after a change.
class RateSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // Everything afresh: a new port, link, counters and search, the port open at 115200.
  void Reset() {
    search.reset();
    link.reset();
    port = std::make_unique<FakeSerialPort>();
    counters = {};
    module.clear();
    refuse.clear();
    lagMs = 0;
    lagRate = k115200;
    rateSince = {k115200, 0};
    rateClicks = 0;
    link = std::make_unique<SerialLink>(
        *port,
        std::vector<PortItem>{{"NoPort", "", "", true}, {"/dev/pts/7", "/dev/pts/7", "", true}});
    ASSERT_FALSE(link->ChoosePort(1).Failed());
    search = std::make_unique<RateSearch>(
        *link, counters,
        [this](std::size_t i) {
          ++rateClicks;
          if (refuse.count(i)) port->FailNextOpen("refused");
          return link->ChooseRate(i);
        },
        [this](std::size_t i) { return link->ChoosePort(i); });
    landed.clear();
    search->SetOnFound([this](std::size_t i) { landed.push_back(i); });
  }

  std::size_t OpenRate() const {
    const std::string s = port->OpenedSettings();
    for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
      if (s == std::string(kBaudRates[i]) + ",n,8,1") return i;
    }
    return kBaudRates.size();
  }

  // One 50 ms step of the line, then of the search, as the window's timers would run them.
  void Step() {
    now += 50;
    if (port->PortOpen()) {
      if (rateSince.first != OpenRate()) rateSince = {OpenRate(), now};
      // Until `lagMs` after a change, what arrives is what the previous rate made.
      const std::size_t rate = now - rateSince.second < lagMs ? lagRate : rateSince.first;
      if (now - rateSince.second >= lagMs) lagRate = rateSince.first;
      const auto it = module.find(rate);
      if (it != module.end()) {
        counters.framesIntact[1] += it->second.intact;
        counters.framesFailed[1] += it->second.failed;
      }
    }
    link->FollowPortState();
    search->Poll(now);
  }

  // Steps until the search ends; returns the time it took.
  std::uint32_t RunToEnd() {
    const std::uint32_t start = now;
    while (search->Running() && now - start < 20000) Step();
    return now - start;
  }

  std::unique_ptr<FakeSerialPort> port;
  std::unique_ptr<SerialLink> link;
  decode::LinkCounters counters;
  std::unique_ptr<RateSearch> search;
  std::map<std::size_t, Yield> module;  // by rate index; rates not named give nothing
  std::map<std::size_t, bool> refuse;   // rates the port refuses
  std::uint32_t lagMs = 0;
  std::size_t lagRate = k115200;
  std::pair<std::size_t, std::uint32_t> rateSince{k115200, 0};
  std::uint32_t now = 1000;
  int rateClicks = 0;
  std::vector<std::size_t> landed;  // every rate the search reported landing on
};

TEST_F(RateSearchTest, EndsWhereTheFramesPass) {
  struct Case {
    const char* name;
    std::map<std::size_t, Yield> module;
    std::map<std::size_t, bool> refuse;
    std::uint32_t lagMs;
    State end;
    std::size_t rate;     // the rate the port is open at in the end
    std::size_t tried;    // rates tried
    std::uint32_t maxMs;  // the search took at most this long
  };
  const std::vector<Case> cases{
      // Stops early, at the first rate whose frames all pass.
      {"module at 9600", {{k9600, {2, 0}}}, {}, 0, State::Found, k9600, 4, 4 * 300 + 50},
      // Bytes of the rate before still arrive for 80 ms: 1200 must not take them for its own.
      {"module at 115200, bytes of the old rate late",
       {{k115200, {5, 0}}},
       {},
       80,
       State::Found,
       k115200,
       9,
       9 * 300 + 50},
      // 56000 passes some frames of a 57600 module but fails others: the search goes on and
      // stops at the clean rate.
      {"near rates", {{k56000, {3, 1}}, {k57600, {4, 0}}}, {}, 0, State::Found, k57600, 8, 8 * 300},
      // Every rate fails some: the one with the most intact frames, after all 13.
      {"a bad line everywhere",
       {{k2400, {1, 1}}, {k9600, {4, 1}}, {k921600, {2, 2}}},
       {},
       0,
       State::Found,
       k9600,
       13,
       13 * 300 + 50},
      {"nothing but noise", {}, {}, 0, State::NoneFound, k115200, 13, 13 * 300 + 50},
      // A rate the port refuses is passed over; the port is opened again and the search goes on.
      {"2400 refused", {{k9600, {2, 0}}}, {{k2400, true}}, 0, State::Found, k9600, 4, 3 * 300 + 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    module = c.module;
    refuse = c.refuse;
    lagMs = c.lagMs;
    ASSERT_TRUE(search->Start(now));
    EXPECT_TRUE(search->Running());
    const std::uint32_t took = RunToEnd();
    EXPECT_EQ(search->state(), c.end) << search->Message();
    EXPECT_TRUE(port->PortOpen());
    EXPECT_EQ(OpenRate(), c.rate);
    EXPECT_EQ(link->RateIndex(), c.rate);  // the check mark moved as a click moves it
    EXPECT_EQ(search->Trials().size(), c.tried);
    EXPECT_LE(took, c.maxMs);
    for (const auto& trial : search->Trials()) {
      EXPECT_EQ(trial.refused, c.refuse.count(trial.rateIndex) == 1) << trial.rateIndex;
    }
    // Landing is reported once, on the rate landed on; no other end reports one.
    if (c.end == State::Found) {
      EXPECT_EQ(search->FoundIndex(), c.rate);
      EXPECT_EQ(landed, std::vector<std::size_t>{c.rate});
    } else {
      EXPECT_EQ(search->FoundIndex(), std::nullopt);
      EXPECT_TRUE(landed.empty());
    }
  }
}

TEST_F(RateSearchTest, Messages) {
  module = {{k9600, {2, 0}}};
  ASSERT_TRUE(search->Start(now));
  EXPECT_EQ(search->Message(), "trying 1200 (1 of 13)");
  while (search->CurrentIndex() != k9600) Step();
  EXPECT_EQ(search->Message(), "trying 9600 (4 of 13)");
  RunToEnd();
  EXPECT_EQ(search->Message(), "found 9600: 4 frames passed their check");

  Reset();
  ASSERT_TRUE(search->Start(now));
  RunToEnd();
  EXPECT_EQ(search->Message(), "no rate gives a frame: back at 115200");
}

TEST_F(RateSearchTest, CancelPutsThePreviousRateBack) {
  ASSERT_FALSE(link->ChooseRate(k57600).Failed());
  ASSERT_TRUE(search->Start(now));
  for (int k = 0; k < 14; ++k) Step();  // into the third rate
  EXPECT_EQ(search->CurrentIndex(), 2u);
  search->Cancel();
  EXPECT_EQ(search->state(), State::Cancelled);
  EXPECT_EQ(search->Message(), "cancelled: back at 57600");
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(OpenRate(), k57600);
  EXPECT_EQ(link->RateIndex(), k57600);
  // Nothing more happens once it has ended.
  const int clicks = rateClicks;
  for (int k = 0; k < 10; ++k) Step();
  search->Cancel();
  EXPECT_EQ(rateClicks, clicks);
  EXPECT_TRUE(landed.empty());
}

TEST_F(RateSearchTest, StopsWhenThePortGoesOrIsChangedByHand) {
  // Nothing to search on while no port is checked.
  link->ChoosePort(0);
  EXPECT_FALSE(search->Start(now));
  EXPECT_EQ(search->state(), State::Idle);

  Reset();
  ASSERT_TRUE(search->Start(now));
  Step();
  port->Vanish();
  port->ReadInput();
  Step();
  EXPECT_EQ(search->state(), State::Stopped);
  EXPECT_EQ(search->Message(), "stopped: the port closed");

  Reset();
  ASSERT_TRUE(search->Start(now));
  Step();
  ASSERT_FALSE(link->ChooseRate(k921600).Failed());  // the user's click
  Step();
  EXPECT_EQ(search->state(), State::Stopped);
  EXPECT_EQ(search->Message(), "stopped: the port or its rate was changed");
  EXPECT_EQ(OpenRate(), k921600);  // the user's choice stays
  EXPECT_TRUE(landed.empty());
  // One search at a time.
  ASSERT_TRUE(search->Start(now));
  EXPECT_FALSE(search->Start(now));
}

}  // namespace
}  // namespace tolvane::serial
