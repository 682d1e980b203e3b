// The frame types' rates for the MCAP log times from the rates given and the frame counts.
#include "mcap_rates.h"

#include "analysis/report.h"
#include "decode/link_counters.h"

namespace tolvane::decodetool {
namespace {

using analysis::Quantity;
using decode::FrameType;

std::size_t Index(FrameType type) { return static_cast<std::size_t>(type); }

/// The frame type that carries `quantity` alone.
FrameType SingleType(Quantity quantity) {
  switch (quantity) {
    case Quantity::Gyro:
      return FrameType::Gyro;
    case Quantity::Acc:
      return FrameType::Acc;
    case Quantity::Angle:
      return FrameType::Angle;
    case Quantity::Mag:
      break;
  }
  return FrameType::Mag;
}

/// The frame type a group given names, as the analysis names its series; none without frames.
std::optional<FrameType> TypeOfGroup(const TypeCounts& counts, const std::string& group) {
  const std::string kCombined = "_combined";
  std::string base = group;
  const bool combined =
      base.size() > kCombined.size() &&
      base.compare(base.size() - kCombined.size(), kCombined.size(), kCombined) == 0;
  if (combined) base.resize(base.size() - kCombined.size());
  const auto quantity = analysis::ParseQuantity(base);
  if (!quantity) return std::nullopt;
  const FrameType single = SingleType(*quantity);
  const bool haveSingle = counts[Index(single)] > 0;
  const bool haveCombined = *quantity != Quantity::Mag && counts[Index(FrameType::Combined)] > 0;
  if (combined) {
    if (haveSingle && haveCombined) return FrameType::Combined;
    return std::nullopt;
  }
  if (haveSingle) return single;
  if (haveCombined) return FrameType::Combined;
  return std::nullopt;
}

/// The type with the most frames: of those carrying a group's quantity, in the analysis' order
/// of its series (the first on a tie), else of all types; none without frames.
std::optional<FrameType> FastestType(const TypeCounts& counts) {
  std::optional<FrameType> best;
  for (const FrameType t :
       {FrameType::Gyro, FrameType::Combined, FrameType::Acc, FrameType::Angle, FrameType::Mag})
    if (counts[Index(t)] > 0 && (!best || counts[Index(t)] > counts[Index(*best)])) best = t;
  if (best) return best;
  for (const FrameType t : {FrameType::PressTemp, FrameType::Alt})
    if (counts[Index(t)] > 0 && (!best || counts[Index(t)] > counts[Index(*best)])) best = t;
  return best;
}

}  // namespace

bool FrameTypeRates(const TypeCounts& counts, const std::vector<analysis::GivenRate>& given,
                    TypeRates& out, std::string& error) {
  out = {};
  std::optional<FrameType> reference;
  std::array<std::string, decode::kFrameTypeCount> givenBy;
  for (const analysis::GivenRate& g : given) {
    const auto type = g.group.empty() ? FastestType(counts) : TypeOfGroup(counts, g.group);
    if (!type) {
      error = g.group.empty() ? "no frames to give the rate to"
                              : "no " + g.group + " frames for the rate given to them";
      return false;
    }
    auto& rate = out[Index(*type)];
    if (rate && rate->hz != g.hz) {
      error = "the rates of " + givenBy[Index(*type)] + " and " + g.group +
              " differ, but both are the " + decode::FrameTypeLabel(*type) + " frames'";
      return false;
    }
    rate = mcap::FrameRate{g.hz, "given"};
    givenBy[Index(*type)] = g.group;
    if (!reference || counts[Index(*type)] > counts[Index(*reference)]) reference = type;
  }
  if (!reference) {
    error = "no rate given";
    return false;
  }
  const double seconds =
      static_cast<double>(counts[Index(*reference)]) / out[Index(*reference)]->hz;
  for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i)
    if (!out[i] && counts[i] > 0)
      out[i] = mcap::FrameRate{static_cast<double>(counts[i]) / seconds, "counts"};
  return true;
}

std::string RatesText(const TypeRates& rates) {
  std::string text;
  for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i) {
    if (!rates[i]) continue;
    if (!text.empty()) text += ", ";
    text += std::string(decode::FrameTypeLabel(static_cast<FrameType>(i))) + " " +
            analysis::FormatNumber(rates[i]->hz, 6) + " Hz (" +
            (rates[i]->source == "given" ? "given" : "from its frame count") + ")";
  }
  return text;
}

}  // namespace tolvane::decodetool
