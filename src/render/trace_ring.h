// The strip chart's traces as an image that keeps what was drawn: only the pixel columns new since
// the last frame are rasterised.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "render/scene.h"

namespace tolvane::render {

/// The traces of a scene input rasterised on the CPU into a ring of pixel columns, with GL's own
/// rule for aliased lines one pixel wide (a pixel is lit when the segment leaves its diamond;
/// vertices at 1/256 pixel; each segment half-open; the traces in order, a later one over an
/// earlier one), so that the image shows what line strips of the same polyline would.
///
/// A column of the ring belongs to an absolute pixel column, anchored to the history's rows: row
/// j lies at absolute x = rowPixels * j + phase, whatever `sampleIndex` is now. As rows arrive,
/// the picture moves left by whole pixels (at most half a pixel from where the strips of the
/// frame would put it), so that the columns already drawn stay right and only the columns from
/// the last complete one on are drawn again. Where more than a few rows fall into a column, each
/// trace keeps their first, lowest, highest and last row per absolute column.
///
/// Everything but new rows (the view, the scroll offset, the decay factors, the switches, the
/// colours, the surface, another history, a history that went back or far ahead) draws the
/// whole image again. Needs no GL: the backend uploads the columns `Update` changed.
class TraceRing {
 public:
  /// Brings the image up to date with `in`. `tint` is the texel (0 to 255 each) that modulates
  /// every shape after the dial, by which the trace colours are modulated as GL would.
  void Update(const SceneInput& in, std::array<std::uint8_t, 3> tint);

  /// Width and height of the image in pixels (the ring is wider than the surface).
  int width() const { return width_; }
  int height() const { return height_; }
  /// RGBA bytes, rows bottom-up (row 0 is the surface's bottom row), `width()` pixels a row;
  /// alpha 255 where a trace lies and 0 elsewhere.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  /// A run of ring columns [first, first + count) that changed since the last TakeChanges.
  struct Columns {
    int first = 0, count = 0;
  };
  /// The runs changed since the last call (all columns after a rebuild or a resize), then none.
  std::vector<Columns> TakeChanges();
  /// Whether the image's size changed since the last TakeChanges (a texture must be remade).
  bool resized() const { return resized_; }

  /// One piece of the shown picture: ring columns [ringX, ringX + count), rows [bottom, top), at
  /// surface columns [screenX, screenX + count), the same rows. A piece lies within a block of 32
  /// columns; a block's pieces cover every pixel a trace lights in it, each only the columns and
  /// rows its part of the traces spans (a steep stretch a few columns, a flat one a few rows),
  /// so that what is drawn of the image is not much more than the traces; columns without a lit
  /// pixel have none.
  struct Piece {
    int screenX = 0, ringX = 0, count = 0;
    int bottom = 0, top = 0;
  };
  const std::vector<Piece>& pieces() const { return pieces_; }

  /// A vertex in window pixels: x from the surface's left edge, y from its bottom edge.
  struct Point {
    double x, y;
  };
  /// Each shown trace's polyline as the image holds it (vertices snapped, placed where the
  /// pieces show them), in the traces' order: what GL line strips of the same picture would
  /// draw. For comparing the image with them; `in` is the input of the last Update.
  std::vector<std::vector<Point>> ShownPolylines(const SceneInput& in) const;

  /// How many times the whole image was drawn again, and how many columns were drawn in all.
  std::uint64_t rebuilds() const { return rebuilds_; }
  std::uint64_t columnsDrawn() const { return columnsDrawn_; }

 private:
  struct Trace {
    int group = 0, axis = 0;
    std::array<std::uint8_t, 4> rgba{};
  };
  /// The part of the input that, changed, draws the image again.
  struct Key {
    SceneInput input;  ///< history rows and sampleIndex left out
    std::array<std::uint8_t, 3> tint{};
    bool operator==(const Key&) const = default;
  };

  void Rebuild(const SceneInput& in);
  /// One trace's polyline through rows [jFrom, jTo): x absolute, y from the bottom.
  void BuildPolyline(const SceneInput& in, const Trace& trace, std::int64_t jFrom, std::int64_t jTo,
                     std::vector<Point>& pts) const;
  /// Clears absolute columns [from, to) and draws there every trace's rows [jFrom, jTo).
  void DrawColumns(const SceneInput& in, long from, long to, std::int64_t jFrom, std::int64_t jTo);
  /// Draws the column of the view's first row again, from that row on.
  void DrawLeftColumn(const SceneInput& in);
  void Place(const SceneInput& in);
  double AbsoluteX(std::int64_t j) const { return rowPixels_ * static_cast<double>(j) + phase_; }
  long ColumnOf(std::int64_t j) const;
  void MarkChanged(long from, long to);

  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::vector<Columns> changes_;
  std::vector<Piece> pieces_;
  /// A rectangle of a block: its columns [lo, hi) (0 to kBlockColumns) and rows [bottom, top).
  struct BlockRect {
    int lo = 0, hi = 0, bottom = 0, top = 0;
  };
  /// Per block of kBlockColumns ring columns: rectangles that together cover every lit pixel of
  /// it, as few and as small as pays, and whether they must be found again because a column of
  /// the block was drawn.
  std::vector<std::vector<BlockRect>> blockRects_;
  std::vector<bool> blockDirty_;
  void FindBlockRects(std::size_t block);
  /// Working storage of FindBlockRects: per band of a few rows of a block, the columns [lo, hi)
  /// its lit pixels span (none when lo >= hi) and its lit rows [bottom, top).
  struct Band {
    int lo = 0, hi = 0, bottom = 0, top = 0;
  };
  std::vector<Band> bands_;
  std::vector<long> bestCost_;
  std::vector<int> bestFrom_;
  bool resized_ = false;
  bool valid_ = false;
  Key key_;
  std::vector<Trace> traces_;
  bool reduce_ = false;
  double rowPixels_ = 0, phase_ = 0;
  /// Surface x = absolute x + shift_.
  long shift_ = 0;
  /// Rows [jBegin_, jEnd_) are drawn.
  std::int64_t jBegin_ = 0, jEnd_ = 0;
  std::int32_t sampleIndex_ = 0;
  std::uint64_t rebuilds_ = 0, columnsDrawn_ = 0;
  const decode::SampleHistory* lastHistory_ = nullptr;
  std::vector<Point> polyline_;  ///< working storage: one trace's polyline in window pixels
};

/// One channel `c` (0.0 to 1.0) of a colour as the texel channel `texel` modulates it, in the
/// framebuffer's 8 bits: the product rounded once.
std::uint8_t ModulatedChannel(float c, std::uint8_t texel);

}  // namespace tolvane::render
