// Pixels of real frames of Picture6 in the main window: the dial, the aircraft, the cube and the
// chart's traces, drawn by the tick from the window's own state.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>

#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "frame_probe.h"
#include "qt_environment.h"
#include "render/dial_picture.h"
#include "render/glyphs.h"
#include "render/scene.h"
#include "serial/fake_serial_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using test::CountNear;
using test::Modulated;
using test::ToImage;

/// A box of `half` pixels each side around `p`.
QRect Around(QPointF p, int half) {
  const QPoint c = p.toPoint();
  return QRect(c - QPoint(half, half), c + QPoint(half, half));
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts.emplace();  // the system lists no ports
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // only the test's own calls tick
    ASSERT_TRUE(test::WaitFor([&] { return window->Picture6->hasGLContext(); }));
    QCoreApplication::processEvents();
    view = window->Picture6;
  }

  /// One tick of the window, and the frame it drew.
  QImage TickAndGrab() {
    window->Tick();
    return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }

  int W() const { return view->surfaceSize().width(); }
  int H() const { return view->surfaceSize().height(); }
  double Aspect() const {
    return static_cast<double>(view->startUpSize().width()) / view->startUpSize().height();
  }
  QRectF DialViewport() const { return {W() * 0.585, H() * 0.548, W() * 0.6, H() * 0.6}; }
  QRectF CubeViewport() const { return {W() * 0.485, -H() * 0.1, W() * 0.8, H() * 0.8}; }
  QRectF ChartViewport() const {
    return {0, 0, static_cast<double>(W()), static_cast<double>(H())};
  }

  /// A point of the dial's picture plane (z 1 in the dial's transform: the aircraft's plane).
  QPointF OnDial(double x, double y) const {
    return ToImage(DialViewport(), Aspect(), H(), x, y, 1.0);
  }
  /// A point of the chart.
  QPointF OnChart(double x, double y) const {
    return ToImage(ChartViewport(), Aspect(), H(), x, y, 0);
  }

  std::uint32_t now = 100000;
  serial::FakeSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
  GlView* view = nullptr;
};

/// Pixels of `frame` in `area` within `tolerance` of `colour`.
int Count(const QImage& frame, const QRect& area, const QColor& colour, int tolerance = 24) {
  return CountNear(frame, area, colour, tolerance);
}

/// Whether most pixels of the 5 x 5 box around `at` are near `colour`.
bool Shows(const QImage& frame, QPointF at, const QColor& colour, int tolerance = 24) {
  return Count(frame, Around(at, 2), colour, tolerance) >= 13;
}

const QColor kRingBlue(11, 43, 241);

/// The six face colours, as drawn.
struct Face {
  const char* name;
  QColor colour;
};
std::array<Face, 6> Faces() {
  return {Face{"green", Modulated(0, 1, 0)}, Face{"orange", Modulated(1, 0.5, 0)},
          Face{"red", Modulated(1, 0, 0)},   Face{"yellow", Modulated(1, 1, 0)},
          Face{"blue", Modulated(0, 0, 1)},  Face{"magenta", Modulated(1, 0, 1)}};
}

// Before any data: the dial stands upright with its blue ring, the aircraft points to N, and the
// cube shows its red face square on, nothing of the other five.
TEST_F(FrameTest, StartUpFrameShowsTheDialTheAircraftToNorthAndTheRedFaceSquareOn) {
  const QImage frame = TickAndGrab();
  ASSERT_EQ(frame.size(), view->surfaceSize());

  // The ring, probed half-way through the band between the marks (the picture's radii 86 and
  // 113 of its half side 128, on the dial quad at z 0.99).
  const double ringRadius = (86.0 + 113.0) / 2 / 128;
  for (int k = 0; k < 8; ++k) {
    const double a = (22.5 + 45 * k) * std::numbers::pi / 180;
    const QPointF at = ToImage(DialViewport(), Aspect(), H(), ringRadius * std::sin(a),
                               ringRadius * std::cos(a), 0.99);
    EXPECT_TRUE(Shows(frame, at, kRingBlue, 40)) << "ring at " << 22.5 + 45 * k << " degrees";
  }
  // The picture is upright: its mid-grey square shows in the dial's corners.
  EXPECT_TRUE(Shows(frame, ToImage(DialViewport(), Aspect(), H(), -0.93, 0.93, 0.99),
                    QColor(191, 191, 191), 20));

  // The aircraft: its nose towards N, nothing of it towards E, S or W.
  const QColor aircraft = Modulated(0.3, 0.5, 1.0);
  EXPECT_TRUE(Shows(frame, OnDial(0, 0), aircraft));
  EXPECT_TRUE(Shows(frame, OnDial(0, 0.55), aircraft)) << "nose";
  for (QPointF away : {QPointF(0.55, 0), QPointF(0, -0.55), QPointF(-0.55, 0)}) {
    EXPECT_FALSE(Shows(frame, OnDial(away.x(), away.y()), aircraft)) << away.x() << "," << away.y();
  }

  // The cube at rest: its face z = +1 (at depth 5) as an upright square, red where the label
  // leaves it, black just outside.
  const QPointF topLeft = ToImage(CubeViewport(), Aspect(), H(), -1, 1, 1);
  const QPointF bottomRight = ToImage(CubeViewport(), Aspect(), H(), 1, -1, 1);
  const QRectF square(topLeft, bottomRight);
  const QColor red = Modulated(1, 0, 0);
  for (QPointF corner :
       {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()}) {
    const QPointF inward = (square.center() - corner) / (square.width() / 2) * 5;
    EXPECT_TRUE(Shows(frame, corner + inward, red)) << "inside " << corner.x() << "," << corner.y();
    EXPECT_EQ(Count(frame, Around(corner - inward, 1), red, 60), 0) << "outside";
  }
  const QRect cubeArea = square.adjusted(-40, -40, 40, 40).toRect();
  const int redPixels = Count(frame, cubeArea, red);
  EXPECT_GT(redPixels, square.width() * square.height() * 0.6);
  EXPECT_LT(redPixels, square.width() * square.height() * 1.02);
  for (const Face& face : Faces()) {
    if (std::string(face.name) == "red") continue;
    EXPECT_EQ(Count(frame, cubeArea, face.colour, 30), 0) << face.name;
  }
  // The label "Rea" in its own colour lies on the face.
  EXPECT_GT(Count(frame, square.toRect(), Modulated(0, 1, 0.5)), 200);
}

/// An Angle frame with these raw values (0.01 degree), through the port and one tick.
class AngleFrameTest : public FrameTest {
 protected:
  QImage FeedAngles(std::int16_t x, std::int16_t y, std::int16_t z) {
    if (!port->PortOpen()) {
      port->SetPortName("fake");
      EXPECT_TRUE(port->Open());
    }
    port->Feed(sim::EncodeTriple(decode::FrameType::Angle, x, y, z));
    now += 50;
    return TickAndGrab();
  }
};

// The heading readout turns the aircraft clockwise to the dial mark of the heading.
TEST_F(AngleFrameTest, AircraftPointsToTheHeading) {
  struct Case {
    std::int16_t zRaw;
    const char* cell;  // what the tick writes into the heading cell
    QPointF nose;      // direction on the dial
  };
  const QColor aircraft = Modulated(0.3, 0.5, 1.0);
  const std::array<QPointF, 4> directions = {QPointF(0, 0.55), QPointF(0.55, 0), QPointF(0, -0.55),
                                             QPointF(-0.55, 0)};
  for (const Case& c :
       {Case{0, "0.00", directions[0]}, Case{9000, "90.00", directions[1]},
        Case{18000, "180.00", directions[2]}, Case{-9000, "270.00", directions[3]}}) {
    SCOPED_TRACE(c.cell);
    const QImage frame = FeedAngles(0, 0, c.zRaw);
    ASSERT_EQ(window->readouts().Grid2(1, 3), c.cell);
    for (QPointF d : directions) {
      EXPECT_EQ(Shows(frame, OnDial(d.x(), d.y()), aircraft), d == c.nose)
          << "towards " << d.x() << "," << d.y();
    }
  }
}

// The cube turns by the angles the readouts show (caption / 100, negated): tipped about the
// horizontal axis it brings the orange bottom or the green top into view; turned about the view
// axis by a quarter it shows its red face square on again.
TEST_F(AngleFrameTest, CubeTurnsByTheCaptionAnglesInDegrees) {
  struct Case {
    std::int16_t x, y;
    const char* visible;  // the faces that show besides red
    bool redSquareOn;
  };
  const QPointF topLeft = ToImage(CubeViewport(), Aspect(), H(), -1, 1, 1);
  const QPointF bottomRight = ToImage(CubeViewport(), Aspect(), H(), 1, -1, 1);
  const QRectF square(topLeft, bottomRight);
  const QRect cubeArea = square.adjusted(-60, -60, 60, 60).toRect();
  const QColor red = Modulated(1, 0, 0);
  for (const Case& c : {Case{0, 4550, "orange", false}, Case{0, -4550, "green", false},
                        Case{9000, 0, "", true}, Case{-9000, 0, "", true}, Case{0, 0, "", true}}) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const QImage frame = FeedAngles(c.x, c.y, 0);
    for (const Face& face : Faces()) {
      if (std::string(face.name) == "red") continue;
      const int seen = Count(frame, cubeArea, face.colour, 30);
      if (std::string(c.visible) == face.name) {
        EXPECT_GT(seen, 2000) << face.name;
      } else {
        EXPECT_EQ(seen, 0) << face.name;
      }
    }
    if (c.redSquareOn) {
      // A quarter turn about the view axis maps the square onto itself only at exactly 90
      // degrees: the corners stay red.
      for (QPointF corner :
           {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()}) {
        const QPointF inward = (square.center() - corner) / (square.width() / 2) * 4;
        EXPECT_TRUE(Shows(frame, corner + inward, red)) << corner.x() << "," << corner.y();
      }
    }
  }
}

// A stored value lies on the chart at 3 x value / (decay x 1000 x valueScale) units above the
// red zero line, in the trace colour of its check box.
TEST_F(FrameTest, TraceLiesAboveTheZeroLineByValueOverScaleInItsColour) {
  struct Case {
    int group, axis;
    int decay, valueScale;
    bool groupShown;
    double units;  // above the zero line
  };
  decode::SampleHistory& history = window->history();
  constexpr int kRows = 600;
  for (const Case& c :
       {Case{0, 0, 1, 5, true, 0.6}, Case{3, 0, 1, 5, true, 0.6}, Case{1, 2, 2, 5, true, 0.3},
        Case{2, 1, 1, 10, true, 0.3}, Case{3, 0, 1, 5, false, 0.6}}) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " axis " + std::to_string(c.axis) +
                 " decay " + std::to_string(c.decay) + " valueScale " +
                 std::to_string(c.valueScale));
    const auto g = static_cast<std::size_t>(c.group);
    history = decode::SampleHistory{};
    decode::HistoryTable& table =
        c.axis == 0 ? history.histX : (c.axis == 1 ? history.histY : history.histZ);
    for (int row = 0; row < kRows; ++row) table(c.group, row) = 1000;
    history.sampleIndex = kRows;
    window->chartView().valueScale = c.valueScale;
    window->Picture1->Labd[g]->setProperty("tag", QString::number(c.decay));
    for (std::size_t k = 0; k < 4; ++k)
      window->Picture1->ChkT[k]->setChecked(k == g && c.groupShown);
    const std::array<QCheckBox*, 3> boxes = {window->Picture1->ChkX[g], window->Picture1->ChkY[g],
                                             window->Picture1->ChkZ[g]};
    for (int a = 0; a < 3; ++a) boxes[static_cast<std::size_t>(a)]->setChecked(a == c.axis);
    const QColor bgr = ReadoutPanel::AxisColor(c.group, c.axis);
    const QColor colour = Modulated(bgr.redF(), bgr.greenF(), bgr.blueF());

    const QImage frame = TickAndGrab();
    // Along a column a little left of the newest row: the zero line, then the trace.
    const int column = OnChart(2.5, 0).toPoint().x();
    const auto rowOf = [&](const QColor& want) {
      for (int y = 0; y < frame.height(); ++y) {
        if (Count(frame, QRect(column, y, 1, 1), want, 20) == 1) return y;
      }
      return -1;
    };
    const int zeroRow = rowOf(Modulated(1, 0, 0));
    ASSERT_GE(zeroRow, 0);
    EXPECT_NEAR(zeroRow, OnChart(2.5, 0).y(), 1.0);
    const int traceRow = rowOf(colour);
    if (!c.groupShown) {
      EXPECT_EQ(traceRow, -1);
      continue;
    }
    ASSERT_GE(traceRow, 0) << "no pixel in the trace colour";
    const double unitPixels = OnChart(2.5, 0).y() - OnChart(2.5, 1).y();
    EXPECT_NEAR(zeroRow - traceRow, c.units * unitPixels, 1.0);
    // One pixel wide, along the whole strip from the oldest row to the newest: counted inside
    // the frame, away from the white axes, ticks and labels.
    const int top = OnChart(0, 2.29).toPoint().y(), bottom = OnChart(0, -2.25).toPoint().y();
    EXPECT_EQ(Count(frame, QRect(column, top, 1, bottom - top), colour, 20), 1);
    const int left = OnChart(-5.3, 0).toPoint().x();
    const int strip = Count(frame, QRect(left, traceRow, frame.width() - left, 1), colour, 20);
    EXPECT_NEAR(strip, OnChart(2.96, 0).x() - OnChart(2.96 - kRows / 500.0, 0).x(), 3);
  }
}

// What the window hands the drawing box: its own state, read at the moment of the frame.
TEST_F(FrameTest, SceneInputCarriesTheWindowsState) {
  ReadoutPanel& panel = *window->Picture1;
  window->chartView().timeScale = 7;
  window->chartView().scrollOffset = 123;
  window->readouts().SetGrid2Text(1, 3, "12.50");
  window->readouts().SetCaption(0, 0, 9100);
  window->readouts().SetCaption(0, 2, -4550);
  panel.ChkT[2]->setChecked(true);
  panel.ChkY[2]->setChecked(true);
  panel.ChkZ[3]->setChecked(true);
  const render::SceneInput in = window->CurrentSceneInput();

  EXPECT_EQ(in.history, &window->history());
  EXPECT_EQ(in.view.timeScale, 7);
  EXPECT_EQ(in.view.scrollOffset, 123);
  EXPECT_EQ(in.headingText, "12.50");
  EXPECT_EQ(in.decimalSeparator, window->readouts().decimalSeparator());
  EXPECT_EQ(in.imuCaptions[0], "X: 9100");
  EXPECT_EQ(in.imuCaptions[1], window->readouts().Caption(0, 1));
  EXPECT_EQ(in.imuCaptions[2], "Z: -4550");
  for (std::size_t g = 0; g < 4; ++g) {
    EXPECT_EQ(in.groupShown[g], g == 2) << g;
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_EQ(in.axisShown[g][a], (g == 2 && a == 1) || (g == 3 && a == 2)) << g << "," << a;
      // The colour as the design stores it: SplitColor gives back the box's text colour.
      const QColor box = ReadoutPanel::AxisColor(static_cast<int>(g), static_cast<int>(a));
      const render::Rgb rgb = render::SplitColor(in.axisColour[g][a]);
      EXPECT_EQ(QColor::fromRgbF(rgb.r, rgb.g, rgb.b), box) << g << "," << a;
    }
  }

  // The decay factor is the number in the tag of Labd(g); anything that is not a number of at
  // least 1 counts as 1, so the chart never divides by less.
  struct Tag {
    const char* text;
    int factor;
  };
  for (const Tag& t : {Tag{"1", 1}, Tag{"2", 2}, Tag{"50", 50}, Tag{"100", 100}, Tag{" 20 ", 20},
                       Tag{"0", 1}, Tag{"-5", 1}, Tag{"", 1}, Tag{"abc", 1}, Tag{"nan", 1}}) {
    SCOPED_TRACE(t.text);
    panel.Labd[1]->setProperty("tag", QString::fromLatin1(t.text));
    const render::SceneInput tagged = window->CurrentSceneInput();
    EXPECT_EQ(tagged.decayFactor[1], t.factor);
    EXPECT_EQ(tagged.decayFactor[0], 1);
  }
}

// A heading cell that is no number ends the frame after its clear: the whole frame is black.
// The next tick with a number draws again.
TEST_F(FrameTest, HeadingCellWithoutANumberGivesABlackFrame) {
  const int all = W() * H();
  for (const char* cell : {"abc", "", "1.2.3"}) {
    SCOPED_TRACE(cell);
    window->readouts().SetGrid2Text(1, 3, cell);
    const QImage frame = TickAndGrab();
    EXPECT_EQ(test::CountColor(frame, frame.rect(), Qt::black), all);
    window->readouts().SetGrid2Text(1, 3, "0");
    const QImage next = TickAndGrab();
    EXPECT_LT(test::CountColor(next, next.rect(), Qt::black), all * 0.95);
  }
}

/// Whether `pixel` reads as a lit label pixel (white modulated by the dial texture's corner) or
/// as the black background; anything else is neither.
enum class Tone { Lit, Dark, Other };
Tone ToneOf(QColor pixel) {
  static const QColor lit = Modulated(1, 1, 1);
  const auto near = [&](const QColor& want, int tolerance) {
    return std::abs(pixel.red() - want.red()) <= tolerance &&
           std::abs(pixel.green() - want.green()) <= tolerance &&
           std::abs(pixel.blue() - want.blue()) <= tolerance;
  };
  if (near(lit, 40)) return Tone::Lit;
  if (near(Qt::black, 40)) return Tone::Dark;
  return Tone::Other;
}

/// How a bitmap label compares with the glyphs it should show.
struct LabelMatch {
  int litPixels = 0;   ///< pixels the glyphs light
  int mismatches = 0;  ///< pixels of the glyphs' boxes that are not what the glyph says
  std::string where;   ///< the first mismatch, for the failure message
};

/// Compares the pixels of `frame` with the bitmap glyphs of `text` drawn from the chart point
/// (x, y): the raster position in window pixels (rows bottom-up), each glyph's lower-left corner
/// at the floor of the pen position less its origin, the pen moving on by each advance.
LabelMatch CompareLabel(const QImage& frame, double aspect, double x, double y,
                        std::string_view text) {
  const int h = frame.height();
  const QPointF image = ToImage(QRectF(0, 0, frame.width(), h), aspect, h, x, y, 0);
  const double rasterX = image.x(), rasterY = h - image.y();
  const QFont font = render::LabelFont();
  LabelMatch match;
  double pen = rasterX;
  for (char c : text) {
    const render::GlyphBitmap glyph = render::RenderGlyphBitmap(font, c);
    const int left = static_cast<int>(std::floor(pen - glyph.xOrigin));
    const int bottom = static_cast<int>(std::floor(rasterY - glyph.yOrigin));
    for (int j = 0; j < glyph.height; ++j) {
      for (int i = 0; i < glyph.width; ++i) {
        const QPoint at(left + i, h - 1 - (bottom + j));
        const bool lit = glyph.Lit(i, j);
        match.litPixels += lit ? 1 : 0;
        const Tone tone = frame.rect().contains(at) ? ToneOf(frame.pixelColor(at)) : Tone::Other;
        if (tone != (lit ? Tone::Lit : Tone::Dark)) {
          if (match.mismatches++ == 0) {
            match.where = std::string("'") + c + "' pixel " + std::to_string(i) + "," +
                          std::to_string(j) + " at " + std::to_string(at.x()) + "," +
                          std::to_string(at.y());
          }
        }
      }
    }
    pen += glyph.advance;
  }
  return match;
}

// The chart's numbers are drawn with the label font's own glyphs, each at its place after the
// raster position: the value labels at the left, their negative twins, and the row numbers
// under the time axis.
TEST_F(FrameTest, ChartLabelsShowTheLabelFontsGlyphsAtTheirRasterPositions) {
  decode::SampleHistory& history = window->history();
  history = decode::SampleHistory{};
  history.sampleIndex = 1000;  // row numbers 0, 300 and 600 under the axis
  for (QCheckBox* box : window->Picture1->ChkT) box->setChecked(false);
  window->chartView().timeScale = 50;

  struct Label {
    int valueScale;
    const char* text;
    double x, y;  // raster position on the chart
  };
  // A value label of n digits starts at -5.73 + 0.06 (4 - n), 0.02 above its grid line; a row
  // number 0.02 right of its row's tick, on the tick's lower end.
  const double row300 = 3 + (300.0 - 1000.0) / 500.0;
  for (const Label& l :
       {Label{5, "1000", -5.73, 0.62}, Label{5, "-1000", -5.73, -0.58},
        Label{5, "2000", -5.73, 1.22}, Label{5, "-3000", -5.73, -1.78},
        Label{5, "300", row300 + 0.02, -2.45}, Label{5, "600", row300 + 0.6 + 0.02, -2.45},
        Label{7, "1400", -5.73, 0.62}, Label{7, "-4200", -5.73, -1.78},
        Label{1, "200", -5.67, 0.62}, Label{1, "-600", -5.67, -1.78}}) {
    SCOPED_TRACE(std::string(l.text) + " at valueScale " + std::to_string(l.valueScale));
    window->chartView().valueScale = l.valueScale;
    const QImage frame = TickAndGrab();
    const LabelMatch match = CompareLabel(frame, Aspect(), l.x, l.y, l.text);
    EXPECT_GT(match.litPixels, 8 * static_cast<int>(std::string_view(l.text).size()));
    EXPECT_EQ(match.mismatches, 0) << match.where;
  }
}

/// The dial picture as the texture holds it, sampled at (s, t) the way a linear filter with
/// repeat wrapping reads it: t = 0 is the picture's bottom row.
QColor SampleTexture(const QImage& pict, double s, double t) {
  const int n = pict.width();
  const double u = s * n - 0.5, v = t * n - 0.5;
  const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
  const double fu = u - u0, fv = v - v0;
  const auto texel = [&](int col, int row) {
    const int c = ((col % n) + n) % n, r = ((row % n) + n) % n;
    return pict.pixelColor(c, n - 1 - r);
  };
  double rgb[3] = {};
  for (int dv = 0; dv < 2; ++dv) {
    for (int du = 0; du < 2; ++du) {
      const double weight = (du ? fu : 1 - fu) * (dv ? fv : 1 - fv);
      const QColor c = texel(u0 + du, v0 + dv);
      rgb[0] += weight * c.red();
      rgb[1] += weight * c.green();
      rgb[2] += weight * c.blue();
    }
  }
  return QColor(static_cast<int>(std::lround(rgb[0])), static_cast<int>(std::lround(rgb[1])),
                static_cast<int>(std::lround(rgb[2])));
}

int Difference(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// The dial quad shows the dial picture upright, its texture coordinates running with the
// quad's corners: every pixel of the quad away from its edges and from the aircraft has the
// picture's colour at that pixel's (s, t), and the picture transposed, turned or mirrored
// disagrees with the frame wherever it differs from the upright picture.
TEST_F(FrameTest, DialQuadShowsTheDialPictureUpright) {
  const QImage frame = TickAndGrab();
  const QImage pict = render::DrawDialPicture();
  // The viewport as the frame sets it, whole pixels.
  const QRectF viewport(std::nearbyint(W() * 0.585), std::nearbyint(H() * 0.548),
                        std::nearbyint(W() * 0.6), std::nearbyint(H() * 0.6));
  const double f = 1 / std::tan(22.5 * std::numbers::pi / 180);
  const double depth = 6.0 - 0.99;
  const double aspect = Aspect();

  struct Reading {
    const char* name;
    std::function<QPointF(double, double)> st;  // (s, t) of the upright picture -> this one's
  };
  const std::array<Reading, 4> readings = {
      Reading{"transposed", [](double s, double t) { return QPointF(t, s); }},
      Reading{"upside down", [](double s, double t) { return QPointF(s, 1 - t); }},
      Reading{"mirrored", [](double s, double t) { return QPointF(1 - s, t); }},
      Reading{"turned half", [](double s, double t) { return QPointF(1 - s, 1 - t); }}};

  int inside = 0, agreeUpright = 0;
  std::array<int, 4> telling{}, agreeTelling{};  // where a reading differs from upright
  const int h = frame.height();
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < frame.width(); ++col) {
      // The pixel's centre in window coordinates, then on the quad's plane.
      const double wx = col + 0.5, wy = h - row - 0.5;
      const double ndcX = (wx - viewport.x()) / viewport.width() * 2 - 1;
      const double ndcY = (wy - viewport.y()) / viewport.height() * 2 - 1;
      const double x = ndcX * aspect * depth / f, y = ndcY * depth / f;
      // Clear of the quad's edges (two pixels at least) and of the aircraft.
      if (std::abs(x) > 0.97 || std::abs(y) > 0.97 || std::hypot(x, y) < 0.7) continue;
      const double s = (x + 1) / 2, t = (y + 1) / 2;
      const QColor seen = frame.pixelColor(col, row);
      const QColor upright = SampleTexture(pict, s, t);
      ++inside;
      agreeUpright += Difference(seen, upright) <= 24 ? 1 : 0;
      for (std::size_t k = 0; k < readings.size(); ++k) {
        const QPointF other = readings[k].st(s, t);
        const QColor wrong = SampleTexture(pict, other.x(), other.y());
        if (Difference(wrong, upright) < 80) continue;
        ++telling[k];
        agreeTelling[k] += Difference(seen, wrong) <= 24 ? 1 : 0;
      }
    }
  }
  // The quad's side is about 0.29 of the height; the ring band and the corners are probed.
  ASSERT_GT(inside, H() * H() / 30);
  EXPECT_GT(agreeUpright, inside * 0.99) << agreeUpright << " of " << inside;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    SCOPED_TRACE(readings[k].name);
    // The marks on the ring make a few hundred pixels tell each reading from upright.
    ASSERT_GT(telling[k], 200);
    EXPECT_LT(agreeTelling[k], telling[k] * 0.1) << agreeTelling[k] << " of " << telling[k];
  }
}

}  // namespace
}  // namespace tolvane::app
