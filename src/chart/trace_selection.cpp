// The decay table, the decay label's caption and the group switch rule.
#include "chart/trace_selection.h"

#include <charconv>

namespace tolvane::chart {

std::optional<DecayChoice> DecayChoiceAt(int position) {
  if (position < 0 || position >= static_cast<int>(kDecayChoices.size())) return std::nullopt;
  return kDecayChoices[static_cast<std::size_t>(position)];
}

std::string DecayCaption(std::string_view entry) {
  std::string caption = "衰减: ";
  caption += entry;
  caption += " ▲";
  return caption;
}

int DecayFactorValue(std::string_view tag) {
  int value = 0;
  const auto [end, error] = std::from_chars(tag.data(), tag.data() + tag.size(), value);
  if (error != std::errc{} || end != tag.data() + tag.size() || value < 1) return 1;
  return value;
}

std::array<bool, 3> AxisSwitchesAfterGroupClick(bool groupChecked) {
  return {groupChecked, groupChecked, groupChecked};
}

}  // namespace tolvane::chart
