// The traces as a ring of pixel columns: new columns rasterised on the CPU with GL's line rule.
#include "render/trace_ring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "chart/trace_selection.h"

namespace tolvane::render {

namespace {

constexpr double kMinRowsPerColumn = 4.0;  // as the scene's column reduction
constexpr std::int64_t kLastTableRow = decode::HistoryTable::kRows - 1;
/// Columns of the ring beyond the widest picture.
constexpr int kSpareColumns = 64;
/// Columns of a block of the shown pieces; the ring's width is a multiple of it. Software GL pays
/// more for each thin quad's edges than for the empty texels a wider one covers: at 32 columns
/// the start view's traces cost about three quarters of what they cost at 8.
constexpr int kBlockColumns = 32;
/// Rows of a band: a block's pieces begin and end at a band's lit rows.
constexpr int kBandRows = 4;
/// What a piece costs software GL beyond the pixels it covers, in pixels: its two triangles'
/// set-up and edges. Measured with the start view of the simulator's stream.
constexpr long kRectCost = 512;

/// Vertices snap to this fraction of a pixel, as the rasteriser holds them.
double Snap(double v) { return std::nearbyint(v * 256.0) / 256.0; }

long Floor(double v) { return static_cast<long>(std::floor(v)); }

/// Whether (x, y) lies inside the diamond of pixel (i, j): |x - centre| + |y - centre| < 1/2.
bool InDiamond(double x, double y, long i, long j) {
  return std::abs(x - (static_cast<double>(i) + 0.5)) +
             std::abs(y - (static_cast<double>(j) + 0.5)) <
         0.5;
}

/// Calls plot(i, j) for each pixel the half-open segment (x0, y0) -> (x1, y1) lights: along the
/// major axis, the pixel under the segment at each pixel centre it passes (from the first on,
/// the last one not), with the ends as the diamond-exit rule has them: a start inside a pixel's
/// diamond lights that pixel, an end inside one does not.
template <typename Plot>
void Segment(double x0, double y0, double x1, double y1, Plot&& plot) {
  const double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) return;
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const double u0 = xMajor ? x0 : y0, u1 = xMajor ? x1 : y1;
  const double v0 = xMajor ? y0 : x0, du = u1 - u0, dv = (xMajor ? dy : dx);
  auto put = [&](long u, long v) { xMajor ? plot(u, v) : plot(v, u); };
  const long i0 = Floor(x0), j0 = Floor(y0), i1 = Floor(x1), j1 = Floor(y1);
  const bool startInside = InDiamond(x0, y0, i0, j0);
  const bool endInside = InDiamond(x1, y1, i1, j1);
  const long uStart = Floor(u0), uEnd = Floor(u1);
  const double slope = dv / du;
  auto at = [&](long k) {
    const double uc = static_cast<double>(k) + 0.5;
    return Floor(v0 + (uc - u0) * slope);
  };
  if (du > 0) {
    const long first = static_cast<long>(std::ceil(u0 - 0.5));
    long last = static_cast<long>(std::ceil(u1 - 0.5)) - 1;
    if (endInside && u1 > static_cast<double>(uEnd) + 0.5) last = std::min(last, uEnd - 1);
    if (startInside && u0 > static_cast<double>(uStart) + 0.5) plot(i0, j0);
    for (long k = first; k <= last; ++k) put(k, at(k));
  } else {
    const long first = static_cast<long>(std::floor(u0 - 0.5));
    long last = static_cast<long>(std::floor(u1 - 0.5)) + 1;
    if (endInside && u1 < static_cast<double>(uEnd) + 0.5) last = std::max(last, uEnd + 1);
    if (startInside && u0 < static_cast<double>(uStart) + 0.5) plot(i0, j0);
    for (long k = first; k >= last; --k) put(k, at(k));
  }
}

long Wrap(long c, int n) { return ((c % n) + n) % n; }

}  // namespace

std::uint8_t ModulatedChannel(float c, std::uint8_t texel) {
  return static_cast<std::uint8_t>(
      std::lround(std::clamp(c, 0.0f, 1.0f) * static_cast<float>(texel)));
}

long TraceRing::ColumnOf(std::int64_t j) const { return Floor(Snap(AbsoluteX(j))); }

void TraceRing::Update(const SceneInput& in, std::array<std::uint8_t, 3> tint) {
  Key key{.input = in, .tint = tint};
  key.input.history = nullptr;
  key.input.headingText.clear();
  key.input.imuCaptions = {};
  key.input.traceRing = nullptr;
  const decode::SampleHistory* history = in.history;
  const std::int32_t s = history ? history->sampleIndex : 0;
  const bool sameSource = valid_ && key == key_ && history == lastHistory_;
  key_ = std::move(key);
  lastHistory_ = history;
  if (!history || in.width <= 0 || in.height <= 0) {
    valid_ = false;
    pieces_.clear();
    return;
  }
  const std::int64_t offset = in.view.scrollOffset;
  const std::int64_t span = 84 * static_cast<std::int64_t>(in.view.timeScale);
  const std::int64_t first = s > span ? s - span : 0;
  const std::int64_t jBegin = std::max(first, -offset);
  const std::int64_t jEnd = std::max(jBegin, std::min<std::int64_t>(s, kLastTableRow - offset + 1));

  if (sameSource && s == sampleIndex_) return;  // nothing new
  const bool grows = sameSource && s > sampleIndex_ && jEnd >= jEnd_;
  if (grows && jEnd > jBegin_ && jEnd_ > jBegin_) {
    // The rows from the last complete column on are drawn again: the strip's old end was
    // half-open, and in a reduced view the last column's first, lowest, highest and last row
    // may change with every row added to it.
    std::int64_t jA = std::max(jBegin_, jEnd_ - 1);
    const long cA = ColumnOf(jA);
    std::int64_t jFrom = jA;
    while (jFrom > jBegin && ColumnOf(jFrom) >= cA) --jFrom;
    if (reduce_) {
      while (jFrom > jBegin && ColumnOf(jFrom - 1) == ColumnOf(jFrom)) --jFrom;
    }
    const long to = ColumnOf(jEnd - 1) + 1;
    if (jFrom >= jBegin && to - cA < width_ - kSpareColumns / 2) {
      jBegin_ = jBegin;
      jEnd_ = jEnd;
      sampleIndex_ = s;
      DrawColumns(in, cA, to, jFrom, jEnd_);
      DrawLeftColumn(in);
      Place(in);
      return;
    }
  }
  sampleIndex_ = s;
  jBegin_ = jBegin;
  jEnd_ = jEnd;
  Rebuild(in);
}

void TraceRing::Rebuild(const SceneInput& in) {
  ++rebuilds_;
  valid_ = true;
  const double aspect = in.projectionAspect > 0
                            ? in.projectionAspect
                            : static_cast<double>(in.width) / std::max(in.height, 1);
  const double f = 1.0 / std::tan(22.5 * std::numbers::pi / 180);
  const auto p00 = static_cast<float>(f / aspect);
  const double rowsPerUnit = 10.0 * static_cast<double>(in.view.timeScale);
  const double w = in.width;
  // Window x of row j today: (p00 * (2.96 + (j - s) / rowsPerUnit) / 6 + 1) * w / 2.
  rowPixels_ = static_cast<double>(p00) * w / (12.0 * rowsPerUnit);
  const double today =
      (static_cast<double>(p00) * 2.96 / 6 + 1) * w / 2 - rowPixels_ * sampleIndex_;
  shift_ = std::lround(today);
  phase_ = today - static_cast<double>(shift_);
  reduce_ = in.reduceColumns && 1.0 / rowPixels_ >= kMinRowsPerColumn;

  traces_.clear();
  for (int g = 0; g < 4; ++g) {
    for (int axis = 0; axis < 3; ++axis) {
      if (!chart::TraceShown(in.groupShown[g], in.axisShown[g][axis])) continue;
      const Rgb c = SplitColor(in.axisColour[g][axis]);
      traces_.push_back({g,
                         axis,
                         {ModulatedChannel(c.r, key_.tint[0]), ModulatedChannel(c.g, key_.tint[1]),
                          ModulatedChannel(c.b, key_.tint[2]), 255}});
    }
  }

  const long needed =
      static_cast<long>(std::ceil(rowPixels_ * 84.0 * static_cast<double>(in.view.timeScale))) + 4;
  // A surface much wider than the start-up projection spreads the chart over more columns than
  // it shows; the ring keeps at most four surfaces' width of the newest ones.
  int wantWidth =
      static_cast<int>(std::clamp<long>(needed, in.width, 4L * in.width)) + kSpareColumns;
  wantWidth = (wantWidth + kBlockColumns - 1) / kBlockColumns * kBlockColumns;
  if (wantWidth != width_ || in.height != height_) {
    width_ = wantWidth;
    height_ = in.height;
    resized_ = true;
  }
  pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0);
  blockRects_.assign(static_cast<std::size_t>(width_ / kBlockColumns), {});
  blockDirty_.assign(static_cast<std::size_t>(width_ / kBlockColumns), true);
  changes_.clear();
  changes_.push_back({0, width_});
  if (jEnd_ > jBegin_ && !traces_.empty()) {
    DrawColumns(in, ColumnOf(jBegin_), ColumnOf(jEnd_ - 1) + 1, jBegin_, jEnd_);
    DrawLeftColumn(in);
  }
  Place(in);
}

void TraceRing::MarkChanged(long from, long to) {
  const long count = std::min<long>(to - from, width_);
  if (count <= 0) return;
  const long r = Wrap(from, width_);
  if (r + count <= width_) {
    changes_.push_back({static_cast<int>(r), static_cast<int>(count)});
  } else {
    changes_.push_back({static_cast<int>(r), static_cast<int>(width_ - r)});
    changes_.push_back({0, static_cast<int>(r + count - width_)});
  }
}

void TraceRing::BuildPolyline(const SceneInput& in, const Trace& trace, std::int64_t jFrom,
                              std::int64_t jTo, std::vector<Point>& pts) const {
  const decode::SampleHistory& history = *in.history;
  const decode::HistoryTable* tables[3] = {&history.histX, &history.histY, &history.histZ};
  const std::int64_t offset = in.view.scrollOffset;
  const float p11 = static_cast<float>(1.0 / std::tan(22.5 * std::numbers::pi / 180));
  const float halfHeight = static_cast<float>(height_) * 0.5f;
  const double valueDivisor = static_cast<double>(in.decayFactor[trace.group]) * 1000.0 *
                              static_cast<double>(in.view.valueScale);
  const decode::HistoryTable& table = *tables[trace.axis];
  auto yOf = [&](std::int64_t j) {
    return static_cast<float>(3.0 * table(trace.group, static_cast<int>(j + offset)) /
                              valueDivisor);
  };
  pts.clear();
  auto add = [&](std::int64_t j) {
    const float windowY = (p11 * yOf(j) / 6.0f + 1.0f) * halfHeight;
    pts.push_back({Snap(AbsoluteX(j)), Snap(static_cast<double>(windowY))});
  };
  if (!reduce_) {
    for (std::int64_t j = jFrom; j < jTo; ++j) add(j);
  } else {
    std::int64_t a = jFrom;
    while (a < jTo) {
      const long column = ColumnOf(a);
      std::int64_t e = a + 1;
      while (e < jTo && ColumnOf(e) == column) ++e;
      KeepColumnRows(a, e, yOf, add);
      a = e;
    }
  }
}

void TraceRing::DrawColumns(const SceneInput& in, long from, long to, std::int64_t jFrom,
                            std::int64_t jTo) {
  if (to <= from) return;
  from = std::max(from, to - width_);  // the newest columns when they do not all fit
  columnsDrawn_ += static_cast<std::uint64_t>(to - from);
  const auto stride = static_cast<std::size_t>(width_) * 4;
  for (long c = from; c < to; ++c) {
    std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(Wrap(c, width_)) * 4;
    for (int y = 0; y < height_; ++y, p += stride) p[0] = p[1] = p[2] = p[3] = 0;
    blockDirty_[static_cast<std::size_t>(Wrap(c, width_) / kBlockColumns)] = true;
  }
  MarkChanged(from, to);

  for (const Trace& trace : traces_) {
    std::vector<Point>& pts = polyline_;
    BuildPolyline(in, trace, jFrom, jTo, pts);
    const std::uint32_t rgba = static_cast<std::uint32_t>(trace.rgba[0]) |
                               (static_cast<std::uint32_t>(trace.rgba[1]) << 8) |
                               (static_cast<std::uint32_t>(trace.rgba[2]) << 16) |
                               (static_cast<std::uint32_t>(trace.rgba[3]) << 24);
    auto plot = [&](long c, long y) {
      if (c < from || c >= to || y < 0 || y >= height_) return;
      const auto r = static_cast<std::size_t>(Wrap(c, width_));
      std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + r) * 4;
      p[0] = static_cast<std::uint8_t>(rgba);
      p[1] = static_cast<std::uint8_t>(rgba >> 8);
      p[2] = static_cast<std::uint8_t>(rgba >> 16);
      p[3] = static_cast<std::uint8_t>(rgba >> 24);
    };
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      Segment(pts[k].x, pts[k].y, pts[k + 1].x, pts[k + 1].y, plot);
    }
  }
}

void TraceRing::DrawLeftColumn(const SceneInput& in) {
  if (jEnd_ <= jBegin_ || traces_.empty()) return;
  // The strips begin at the view's first row: its column holds only what the rows from there
  // draw, not the segments of the rows before it, and its first, lowest, highest and last row
  // are of the rows from there.
  const long column = ColumnOf(jBegin_);
  std::int64_t jTo = jBegin_;
  while (jTo < jEnd_ && ColumnOf(jTo) == column) ++jTo;
  DrawColumns(in, column, column + 1, jBegin_, std::min(jTo + 1, jEnd_));
}

void TraceRing::Place(const SceneInput& in) {
  pieces_.clear();
  if (!valid_ || traces_.empty() || jEnd_ <= jBegin_) return;
  // The picture now: absolute x + shift, the shift the whole pixels nearest today's place.
  const double aspect = in.projectionAspect > 0
                            ? in.projectionAspect
                            : static_cast<double>(in.width) / std::max(in.height, 1);
  const double f = 1.0 / std::tan(22.5 * std::numbers::pi / 180);
  const auto p00 = static_cast<float>(f / aspect);
  const double today = (static_cast<double>(p00) * 2.96 / 6 + 1) * in.width / 2 -
                       rowPixels_ * static_cast<double>(sampleIndex_);
  shift_ = std::lround(today - phase_);
  const long start = ColumnOf(jBegin_);
  const long end = ColumnOf(jEnd_ - 1) + 1;
  const long from = std::max(start, -shift_), to = std::min(end, in.width - shift_);
  // Blocks of a few columns, each with the rectangles that cover its lit pixels, cut to the
  // columns shown.
  long c = from;
  while (c < to) {
    const long r = Wrap(c, width_);
    const auto block = static_cast<std::size_t>(r / kBlockColumns);
    const int offset = static_cast<int>(r % kBlockColumns);
    const long count = std::min<long>(kBlockColumns - offset, to - c);
    if (blockDirty_[block]) FindBlockRects(block);
    for (const BlockRect& rect : blockRects_[block]) {
      const int lo = std::max(rect.lo, offset);
      const int hi = std::min(rect.hi, offset + static_cast<int>(count));
      if (lo >= hi) continue;
      pieces_.push_back({static_cast<int>(c + shift_ + (lo - offset)),
                         static_cast<int>(r + (lo - offset)), hi - lo, rect.bottom, rect.top});
    }
    c += count;
  }
}

void TraceRing::FindBlockRects(std::size_t block) {
  std::vector<BlockRect>& rects = blockRects_[block];
  rects.clear();
  blockDirty_[block] = false;
  const int bandCount = (height_ + kBandRows - 1) / kBandRows;
  bands_.assign(static_cast<std::size_t>(bandCount), Band{kBlockColumns, 0, 0, 0});
  const std::size_t first = block * kBlockColumns;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + first) * 4 + 3;
    int lo = 0;
    while (lo < kBlockColumns && p[4 * lo] == 0) ++lo;
    if (lo == kBlockColumns) continue;
    int hi = kBlockColumns;
    while (p[4 * (hi - 1)] == 0) --hi;
    Band& band = bands_[static_cast<std::size_t>(y / kBandRows)];
    if (band.lo >= band.hi) band.bottom = y;
    band.lo = std::min(band.lo, lo);
    band.hi = std::max(band.hi, hi);
    band.top = y + 1;
  }
  // The rectangles that cover every lit pixel for the least cost, a rectangle costing its area
  // in pixels and kRectCost more: best[j] is the least cost of bands [0, j), from[j] where the
  // last rectangle of it begins (j - 1 with none: band j - 1 is empty).
  std::vector<long>& best = bestCost_;
  std::vector<int>& from = bestFrom_;
  best.assign(static_cast<std::size_t>(bandCount) + 1, 0);
  from.assign(static_cast<std::size_t>(bandCount) + 1, 0);
  for (int j = 1; j <= bandCount; ++j) {
    const Band& last = bands_[static_cast<std::size_t>(j - 1)];
    if (last.lo >= last.hi) {
      best[j] = best[j - 1];
      from[j] = -1;
      continue;
    }
    best[j] = std::numeric_limits<long>::max();
    int lo = kBlockColumns, hi = 0, bottom = 0;
    for (int i = j - 1; i >= 0; --i) {
      const Band& band = bands_[static_cast<std::size_t>(i)];
      if (band.lo >= band.hi) continue;
      lo = std::min(lo, band.lo);
      hi = std::max(hi, band.hi);
      bottom = band.bottom;
      const long cost = best[i] + kRectCost + static_cast<long>(hi - lo) * (last.top - bottom);
      if (cost < best[j]) {
        best[j] = cost;
        from[j] = i;
      }
    }
  }
  for (int j = bandCount; j > 0;) {
    if (from[j] < 0) {
      --j;
      continue;
    }
    const int i = from[j];
    BlockRect rect{kBlockColumns, 0, 0, bands_[static_cast<std::size_t>(j - 1)].top};
    for (int k = i; k < j; ++k) {
      const Band& band = bands_[static_cast<std::size_t>(k)];
      if (band.lo >= band.hi) continue;
      if (rect.lo >= rect.hi) rect.bottom = band.bottom;
      rect.lo = std::min(rect.lo, band.lo);
      rect.hi = std::max(rect.hi, band.hi);
    }
    rects.push_back(rect);
    j = i;
  }
}

std::vector<std::vector<TraceRing::Point>> TraceRing::ShownPolylines(const SceneInput& in) const {
  std::vector<std::vector<Point>> out;
  if (!valid_ || !in.history) return out;
  for (const Trace& trace : traces_) {
    std::vector<Point>& pts = out.emplace_back();
    BuildPolyline(in, trace, jBegin_, jEnd_, pts);
    for (Point& p : pts) p.x += static_cast<double>(shift_);
  }
  return out;
}

std::vector<TraceRing::Columns> TraceRing::TakeChanges() {
  std::vector<Columns> out;
  out.swap(changes_);
  resized_ = false;
  return out;
}

}  // namespace tolvane::render
