// Finding the module's line rate: each rate of the BaudRate menu tried in turn on the open port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/link_counters.h"
#include "serial/serial_link.h"

namespace tolvane::serial {

/// Tries the rates of `kBaudRates` in menu order on the checked port, each for about 300 ms,
/// and counts the frames that pass and fail their check at each (from the link counters, after
/// the first 100 ms, which may still hold bytes sent at the rate before). The first rate whose
/// frames all pass ends the search early: once it shows 3 intact frames, or at the end of its
/// 300 ms. Otherwise, after all 13, the port stays at the rate with the most intact frames;
/// when no rate gave one, the rate in use before the search is put back. Cancel puts it back
/// too. A rate the port refuses is passed over (the port is opened again at its old settings).
///
/// Each rate is applied through `chooseRate`, which must do what a click on the BaudRate
/// item does (through `SerialLink::ChooseRate`, moving its check mark); `choosePort` is a click
/// on a Port item. Plain class: driven by `Poll` with the tick's millisecond clock, no timers.
/// Holds references to `link` and `counters`, which must outlive it. One thread.
class RateSearch {
 public:
  static constexpr std::uint32_t kDwellMs = 300;   ///< time at each rate
  static constexpr std::uint32_t kSettleMs = 100;  ///< start of each rate not counted
  static constexpr std::uint64_t kEnoughFrames = 3;

  enum class State {
    Idle,       ///< never started
    Trying,     ///< a rate is being tried
    Found,      ///< the port stays at `FoundIndex`
    NoneFound,  ///< no rate gave a frame; the previous rate is back
    Cancelled,  ///< cancelled; the previous rate is back
    Stopped,    ///< the port closed, or was changed by hand, during the search
  };

  /// What one rate showed.
  struct Trial {
    std::size_t rateIndex = 0;
    bool refused = false;  ///< the port did not open at this rate
    std::uint64_t intact = 0;
    std::uint64_t failed = 0;
  };

  RateSearch(const SerialLink& link, const decode::LinkCounters& counters,
             std::function<LinkResult(std::size_t)> chooseRate,
             std::function<LinkResult(std::size_t)> choosePort);

  /// Starts on the checked port at `nowMs`: remembers the rate in use and applies the first
  /// rate. False, doing nothing, while no port is checked (none open) or a search runs.
  bool Start(std::uint32_t nowMs);
  /// Moves the search on at `nowMs`; call every few tens of milliseconds while `Running`.
  void Poll(std::uint32_t nowMs);
  /// Ends a running search and puts the rate in use before it back.
  void Cancel();
  /// `found` runs once with the rate's index when a search lands on it (`State::Found`), and
  /// at no other end: the place to remember the rate, which the rates tried on the way, a
  /// cancelled search and one cut short must not change.
  void SetOnFound(std::function<void(std::size_t)> found) { onFound_ = std::move(found); }

  State state() const { return state_; }
  bool Running() const { return state_ == State::Trying; }
  /// The rate being tried, or the one found.
  std::size_t CurrentIndex() const { return current_; }
  std::optional<std::size_t> FoundIndex() const { return found_; }
  /// The rate in use when the search started.
  std::size_t PreviousIndex() const { return previous_; }
  /// What each rate tried so far showed, in the order tried.
  const std::vector<Trial>& Trials() const { return trials_; }
  /// One line for the user: the progress, or how the search ended.
  std::string Message() const;

 private:
  /// Applies rate `index` at `nowMs`, passing over rates the port refuses; ends the search
  /// when none is left.
  void Try(std::size_t index, std::uint32_t nowMs);
  /// After the last rate: the best one, or the previous one back.
  void Finish();
  /// Puts the previous rate back; false (with `reason_`) when the port does not take it.
  bool Restore();
  /// The checked port's location, or "" when none is checked.
  std::string CheckedLocation() const;
  /// Ends the search on rate `index`.
  void Land(std::size_t index);

  const SerialLink& link_;
  const decode::LinkCounters& counters_;
  std::function<LinkResult(std::size_t)> chooseRate_;
  std::function<LinkResult(std::size_t)> choosePort_;
  std::function<void(std::size_t)> onFound_;

  State state_ = State::Idle;
  std::string location_;  ///< the port searched on
  std::size_t previous_ = kStartBaudIndex;
  std::size_t current_ = kStartBaudIndex;
  std::optional<std::size_t> found_;
  std::uint32_t startedMs_ = 0;  ///< when the current rate was applied
  bool counting_ = false;        ///< the settling time of the current rate is over
  std::uint64_t intactBase_ = 0, failedBase_ = 0;
  std::vector<Trial> trials_;
  std::string reason_;  ///< why the search stopped, for Stopped
};

}  // namespace tolvane::serial
