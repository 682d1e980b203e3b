// Decay factors and trace switches of the four sensor groups.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::chart {

/// One entry of a decay list: the text it shows and the factor it gives, as text (the decay
/// label keeps the factor as text in its tag).
struct DecayChoice {
  const char* entry;
  const char* factor;
};

/// The seven entries of every decay list, in list order. The factor belongs to the position;
/// it is never parsed from the entry's text.
inline constexpr std::array<DecayChoice, 7> kDecayChoices = {{
    {"1", "1"},
    {"1/2", "2"},
    {"1/5", "5"},
    {"1/10", "10"},
    {"1/20", "20"},
    {"1/50", "50"},
    {"1/100", "100"},
}};

/// A decay label's caption and factor before any choice.
inline constexpr const char* kStartDecayCaption = "decay: 1 ▲";
inline constexpr const char* kStartDecayFactor = "1";

/// The entry at list position `position` (0 to 6), or nothing outside the list.
std::optional<DecayChoice> DecayChoiceAt(int position);

/// The decay label's caption after a choice: "衰减: " + the chosen entry's text + " ▲" (UTF-8).
std::string DecayCaption(std::string_view entry);

/// The divisor a decay label's tag holds, for the chart: the tag read as a whole number; 1 when
/// the tag is not a positive whole number, so that a chart never divides by zero.
int DecayFactorValue(std::string_view tag);

/// The three axis switches (X, Y, Z) of a group after a click on the group's switch, given the
/// group switch's state after the click: all on when it is checked, all off when it is not.
std::array<bool, 3> AxisSwitchesAfterGroupClick(bool groupChecked);

/// Whether the chart draws one axis of a group: only while both the group's switch and the
/// axis's own switch are on.
inline bool TraceShown(bool groupChecked, bool axisChecked) { return groupChecked && axisChecked; }

}  // namespace tolvane::chart
