#include "sim/stream_builder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tolvane::sim {
namespace {

using decode::FrameType;
using decode::kFrameTypeCount;

constexpr std::array<std::string_view, kFrameTypeCount> kNames{
    "combined", "angle", "gyro", "acc", "mag", "presstemp", "alt"};

std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<FrameMix> Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return std::nullopt;
}

std::string FormatRate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", rate);
  return text;
}

}  // namespace

FrameMix FrameMix::None() {
  FrameMix mix;
  mix.perSecond.fill(0.0);
  return mix;
}

double FrameMix::BytesPerSecond() const {
  double total = 0.0;
  for (std::size_t i = 0; i < kFrameTypeCount; ++i)
    total += perSecond[i] * static_cast<double>(decode::FrameLength(static_cast<FrameType>(i)));
  return total;
}

std::string_view FrameTypeName(FrameType type) { return kNames[static_cast<std::size_t>(type)]; }

std::optional<FrameMix> ParseFrameMix(std::string_view text, std::string* error) {
  FrameMix mix = FrameMix::None();
  std::array<bool, kFrameTypeCount> named{};
  if (Trim(text).empty()) return Fail(error, "empty frame mix");

  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      return Fail(error, "frame mix entry \"" + std::string(item) + "\" is not name=rate");
    const std::string_view name = Trim(item.substr(0, equals));
    const std::string_view value = Trim(item.substr(equals + 1));

    std::size_t index = kFrameTypeCount;
    for (std::size_t i = 0; i < kFrameTypeCount; ++i)
      if (EqualsIgnoringCase(name, kNames[i])) index = i;
    if (index == kFrameTypeCount)
      return Fail(error, "unknown frame type \"" + std::string(name) +
                             "\" in frame mix (known: combined, angle, gyro, acc, mag, "
                             "presstemp, alt)");
    if (named[index]) return Fail(error, "frame type \"" + std::string(name) + "\" named twice");
    named[index] = true;

    double rate = 0.0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
        !std::isfinite(rate) || rate < 0.0 || rate > kMaxFramesPerSecond)
      return Fail(error, "rate \"" + std::string(value) + "\" for " + std::string(name) +
                             " is not a number from 0 to " + FormatRate(kMaxFramesPerSecond));
    mix.perSecond[index] = rate;

    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mix;
}

std::string FormatFrameMix(const FrameMix& mix) {
  std::string text;
  for (std::size_t i = 0; i < kFrameTypeCount; ++i) {
    if (i != 0) text += ',';
    text += kNames[i];
    text += '=';
    text += FormatRate(mix.perSecond[i]);
  }
  return text;
}

StreamBuilder::StreamBuilder(MotionModel model, FrameMix mix, StreamOptions options)
    : model_(model), mix_(mix), options_(options) {}

std::size_t StreamBuilder::AppendUntil(double untilSeconds, std::vector<std::uint8_t>& out) {
  std::size_t appended = 0;
  while (true) {
    // The earliest pending frame before the end; ties go to the lower FrameType.
    std::size_t next = kFrameTypeCount;
    double nextTime = untilSeconds;
    for (std::size_t i = 0; i < kFrameTypeCount; ++i) {
      const double rate = mix_.perSecond[i];
      if (!(rate > 0.0)) continue;
      const double time = static_cast<double>(built_[i]) / rate;
      if (time < nextTime) {
        next = i;
        nextTime = time;
      }
    }
    if (next == kFrameTypeCount) break;

    if (nextTime != cachedTime_) {
      cached_ = source_ ? source_(nextTime) : model_.Reading(nextTime);
      cachedTime_ = nextTime;
    }
    std::uint8_t filler = options_.filler;
    if (options_.varyFiller) {
      filler = static_cast<std::uint8_t>(
          Mix64(model_.seed() ^ Mix64(built_[next] * kFrameTypeCount + next)) & 0xFF);
    }
    EncodeFrame(static_cast<FrameType>(next), cached_, out, filler);
    ++built_[next];
    ++appended;
  }
  position_ = std::max(position_, untilSeconds);
  return appended;
}

std::vector<std::uint8_t> BuildStream(const MotionModel& model, const FrameMix& mix, double seconds,
                                      StreamOptions options) {
  StreamBuilder builder(model, mix, options);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::max(0.0, mix.BytesPerSecond() * seconds)) + 64);
  builder.AppendUntil(seconds, out);
  return out;
}

void AppendNoise(std::vector<std::uint8_t>& out, std::size_t count, std::uint64_t seed,
                 bool avoidHeader) {
  std::uint64_t state = Mix64(seed);
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    state = Mix64(state);
    auto byte = static_cast<std::uint8_t>(state >> 56);
    if (avoidHeader && byte == decode::kFrameHeader) byte ^= 0x01;
    out.push_back(byte);
  }
}

void FlipPayloadBit(std::span<std::uint8_t> frame, std::size_t bit) {
  if (frame.size() <= decode::kTypeOffset) return;
  for (std::size_t i = 0; i < kFrameTypeCount; ++i) {
    const auto type = static_cast<FrameType>(i);
    if (decode::TypeByte(type) != frame[decode::kTypeOffset]) continue;
    const std::size_t length = decode::FrameLength(type);
    if (frame.size() < length) return;
    const std::size_t payloadBits = (length - decode::kPayloadOffset) * 8;
    bit %= payloadBits;
    frame[decode::kPayloadOffset + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return;
  }
}

}  // namespace tolvane::sim
