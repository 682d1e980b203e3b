// What tells two frames apart: the scene input with the history reduced to its generations.
#pragma once

#include <array>
#include <cstdint>

#include "render/scene.h"

namespace tolvane::render {

/// Everything a frame reads, in a form that is cheap to keep and to compare: the scene input by
/// value (view, decay factors, switches, colours, heading text, captions, surface size), and of
/// the history only its identity, the generation of each axis table and `sampleIndex`, never its
/// rows. Two inputs with equal stamps give the same frame.
struct FrameStamp {
  SceneInput input;
  std::array<std::uint64_t, 3> historyGenerations{};
  std::int32_t sampleIndex = 0;

  bool operator==(const FrameStamp&) const = default;
};

/// The stamp of the frame `in` describes.
inline FrameStamp StampOf(const SceneInput& in) {
  FrameStamp stamp{.input = in};
  if (in.history) {
    stamp.historyGenerations = {in.history->histX.generation(), in.history->histY.generation(),
                                in.history->histZ.generation()};
    stamp.sampleIndex = in.history->sampleIndex;
  }
  return stamp;
}

}  // namespace tolvane::render
