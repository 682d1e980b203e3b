// Test helpers that read a DrawList back as lines, labels, strips and viewports.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "render/scene.h"

namespace tolvane::test {

using render::CommandKind;
using render::DrawCommand;
using render::DrawList;
using render::PrimitiveKind;
using render::SceneInput;
using render::Vertex;

/// The colour current at a command.
using Rgba = std::array<float, 4>;

/// A primitive with the colour it is drawn in and its vertices; `index` is its command's place.
struct DrawnShape {
  PrimitiveKind kind;
  Rgba colour;
  std::vector<Vertex> vertices;
  std::size_t index;
};

/// A bitmap label: its text and raster position.
struct DrawnLabel {
  std::string text;
  float x, y;
  Rgba colour;
};

inline std::vector<DrawnShape> Shapes(const DrawList& list, PrimitiveKind kind) {
  std::vector<DrawnShape> shapes;
  Rgba colour{1, 1, 1, 1};
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    const DrawCommand& c = list.commands[i];
    if (c.kind == CommandKind::Colour) colour = c.values;
    if (c.kind == CommandKind::Primitive && c.primitive == kind) {
      const auto v = list.VerticesOf(c);
      shapes.push_back({kind, colour, {v.begin(), v.end()}, i});
    }
  }
  return shapes;
}

inline std::vector<DrawnLabel> Labels(const DrawList& list) {
  std::vector<DrawnLabel> labels;
  Rgba colour{1, 1, 1, 1};
  float x = 0, y = 0;
  for (const DrawCommand& c : list.commands) {
    if (c.kind == CommandKind::Colour) colour = c.values;
    if (c.kind == CommandKind::RasterPos) x = c.values[0], y = c.values[1];
    if (c.kind == CommandKind::BitmapText) {
      labels.push_back({std::string(list.TextOf(c)), x, y, colour});
    }
  }
  return labels;
}

inline std::vector<std::array<int, 4>> Viewports(const DrawList& list) {
  std::vector<std::array<int, 4>> viewports;
  for (const DrawCommand& c : list.commands) {
    if (c.kind == CommandKind::Viewport) viewports.push_back(c.viewport);
  }
  return viewports;
}

/// Index of the first command of `kind` at or after `from`, or the list's size.
inline std::size_t Find(const DrawList& list, CommandKind kind, std::size_t from = 0) {
  for (std::size_t i = from; i < list.commands.size(); ++i) {
    if (list.commands[i].kind == kind) return i;
  }
  return list.commands.size();
}

/// A history whose rows are all 0; big (three 1.5 MB tables), so tests share one per case.
inline std::unique_ptr<decode::SampleHistory> EmptyHistory() {
  return std::make_unique<decode::SampleHistory>();
}

/// The start-up scene at the design size of the drawing box: all twelve traces on, each in its
/// own colour, `history` drawn from.
inline SceneInput StartScene(const decode::SampleHistory* history, bool allTraces = true) {
  SceneInput in;
  in.history = history;
  in.width = 1028;
  in.height = 441;
  for (int g = 0; g < 4; ++g) {
    in.groupShown[g] = allTraces;
    for (int a = 0; a < 3; ++a) {
      in.axisShown[g][a] = allTraces;
      // Distinct colours: red rising with the group, green with the axis.
      in.axisColour[g][a] = (60 + 60 * g) | ((80 + 80 * a) << 8) | (0x40 << 16);
    }
  }
  return in;
}

/// Only one trace shown (X of group 0 by default), in white, no column reduction.
inline SceneInput OneTrace(const decode::SampleHistory* history, int group = 0, int axis = 0) {
  SceneInput in = StartScene(history, false);
  in.groupShown[group] = true;
  in.axisShown[group][axis] = true;
  in.axisColour[group][axis] = 0xFFFFFF;
  in.reduceColumns = false;
  return in;
}

}  // namespace tolvane::test
