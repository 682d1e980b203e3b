// The rate search: one rate after another on the open port, counted by the link counters.
#include "serial/rate_search.h"

#include <utility>

namespace tolvane::serial {

RateSearch::RateSearch(const SerialLink& link, const decode::LinkCounters& counters,
                       std::function<LinkResult(std::size_t)> chooseRate,
                       std::function<LinkResult(std::size_t)> choosePort)
    : link_(link),
      counters_(counters),
      chooseRate_(std::move(chooseRate)),
      choosePort_(std::move(choosePort)) {}

bool RateSearch::Start(std::uint32_t nowMs) {
  if (Running() || !link_.CheckedItem()) return false;
  location_ = CheckedLocation();
  previous_ = link_.RateIndex();
  current_ = previous_;
  found_.reset();
  trials_.clear();
  reason_.clear();
  state_ = State::Trying;
  Try(0, nowMs);
  return true;
}

void RateSearch::Try(std::size_t index, std::uint32_t nowMs) {
  for (std::size_t k = index; k < kBaudRates.size(); ++k) {
    current_ = k;
    const LinkResult result = chooseRate_(k);
    if (result.outcome == LinkResult::Outcome::Done) {
      trials_.push_back({k, false, 0, 0});
      startedMs_ = nowMs;
      counting_ = false;
      return;
    }
    if (result.outcome == LinkResult::Outcome::NothingToDo) {
      state_ = State::Stopped;
      reason_ = "the port closed";
      return;
    }
    // Refused: the link has closed the port; open it again at the settings it kept.
    trials_.push_back({k, true, 0, 0});
    std::optional<std::size_t> item;
    for (std::size_t i = 0; i < link_.Items().size(); ++i) {
      if (link_.Items()[i].location == location_) item = i;
    }
    const LinkResult reopened =
        item ? choosePort_(*item)
             : LinkResult{LinkResult::Outcome::Failed, location_ + ": not listed"};
    if (reopened.outcome != LinkResult::Outcome::Done) {
      state_ = State::Stopped;
      reason_ = "the port closed: " + (reopened.reason.empty() ? result.reason : reopened.reason);
      return;
    }
  }
  Finish();
}

void RateSearch::Poll(std::uint32_t nowMs) {
  if (!Running()) return;
  if (CheckedLocation() != location_ || link_.RateIndex() != current_) {
    state_ = State::Stopped;
    reason_ = CheckedLocation().empty() ? "the port closed" : "the port or its rate was changed";
    return;
  }
  if (!counting_) {
    if (static_cast<std::uint32_t>(nowMs - startedMs_) < kSettleMs) return;
    // What arrives from here on was sent at this rate.
    counting_ = true;
    startedMs_ = nowMs;
    intactBase_ = counters_.IntactTotal();
    failedBase_ = counters_.FailedTotal();
    return;
  }
  Trial& trial = trials_.back();
  trial.intact = counters_.IntactTotal() - intactBase_;
  trial.failed = counters_.FailedTotal() - failedBase_;
  const bool clean = trial.intact > 0 && trial.failed == 0;
  const bool over = static_cast<std::uint32_t>(nowMs - startedMs_) >= kDwellMs - kSettleMs;
  if (clean && (over || trial.intact >= kEnoughFrames)) {
    Land(current_);
    return;
  }
  if (!over) return;
  if (current_ + 1 < kBaudRates.size()) {
    Try(current_ + 1, nowMs);
  } else {
    Finish();
  }
}

void RateSearch::Finish() {
  const Trial* best = nullptr;
  for (const Trial& trial : trials_) {
    if (!trial.refused && trial.intact > 0 && (!best || trial.intact > best->intact)) {
      best = &trial;
    }
  }
  if (!best) {
    state_ = Restore() ? State::NoneFound : State::Stopped;
    return;
  }
  const std::size_t index = best->rateIndex;
  if (link_.RateIndex() != index || !link_.CheckedItem()) {
    const LinkResult result = chooseRate_(index);
    if (result.outcome != LinkResult::Outcome::Done) {
      state_ = State::Stopped;
      reason_ = result.reason.empty() ? "the port closed" : result.reason;
      return;
    }
  }
  Land(index);
}

void RateSearch::Land(std::size_t index) {
  current_ = index;
  found_ = index;
  state_ = State::Found;
  if (onFound_) onFound_(index);
}

bool RateSearch::Restore() {
  const LinkResult result = chooseRate_(previous_);
  if (result.outcome == LinkResult::Outcome::Done) {
    current_ = previous_;
    return true;
  }
  reason_ = result.reason.empty() ? "the port closed" : result.reason;
  return false;
}

void RateSearch::Cancel() {
  if (!Running()) return;
  state_ = Restore() ? State::Cancelled : State::Stopped;
}

std::string RateSearch::Message() const {
  const std::string rate = kBaudRates[current_];
  switch (state_) {
    case State::Idle:
      return "";
    case State::Trying:
      return "trying " + rate + " (" + std::to_string(current_ + 1) + " of " +
             std::to_string(kBaudRates.size()) + ")";
    case State::Found: {
      std::uint64_t intact = 0;
      for (const Trial& trial : trials_) {
        if (trial.rateIndex == current_) intact = trial.intact;
      }
      return "found " + rate + ": " + std::to_string(intact) +
             (intact == 1 ? " frame passed its check" : " frames passed their check");
    }
    case State::NoneFound:
      return "no rate gives a frame: back at " + std::string(kBaudRates[previous_]);
    case State::Cancelled:
      return "cancelled: back at " + std::string(kBaudRates[previous_]);
    case State::Stopped:
      return "stopped: " + reason_;
  }
  return "";
}

std::string RateSearch::CheckedLocation() const {
  const std::optional<std::size_t> checked = link_.CheckedItem();
  if (!checked || *checked >= link_.Items().size()) return "";
  return link_.Items()[*checked].location;
}

}  // namespace tolvane::serial
