// The start-up GL steps, the dial texture and both kinds of glyph lists, in an offscreen context.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>

#include "app/main/gl_view.h"
#include "qt_environment.h"
#include "render/dial_picture.h"
#include "render/gl_resources.h"
#include "render/glyphs.h"

namespace tolvane::render {
namespace {

/// A current context of the drawing box's format with a framebuffer of its own.
class OffscreenGL : public ::testing::Test {
 protected:
  static constexpr int kWidth = 400, kHeight = 200;

  void SetUp() override {
    context_.setFormat(app::GlView::RequestedFormat());
    ASSERT_TRUE(context_.create());
    surface_.setFormat(context_.format());
    surface_.create();
    ASSERT_TRUE(context_.makeCurrent(&surface_));
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(
        QSize(kWidth, kHeight), QOpenGLFramebufferObject::CombinedDepthStencil);
    ASSERT_TRUE(fbo_->bind());
    glViewport(0, 0, kWidth, kHeight);
  }

  void TearDown() override {
    ReleaseGLResources(resources_);
    fbo_.reset();
    context_.doneCurrent();
  }

  /// Projection of one unit to one pixel, origin at the framebuffer's bottom-left; texturing,
  /// blending and the depth test off, cleared to black.
  void PixelProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, 0, kHeight, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  /// The framebuffer as an image, row 0 at the top.
  QImage Frame() { return fbo_->toImage(); }

  QOpenGLContext context_;
  QOffscreenSurface surface_;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  GLResources resources_;
};

std::array<double, 16> Matrix(GLenum which) {
  std::array<double, 16> m{};
  glGetDoublev(which, m.data());
  return m;
}

/// Pixels lit (green above half) in `a` but not `b` or the other way round, and lit in either.
struct MaskDiff {
  int differing = 0, lit = 0;
};
MaskDiff CompareMasks(const QImage& a, const QImage& b) {
  MaskDiff d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const bool la = qGreen(a.pixel(x, y)) >= 128, lb = qGreen(b.pixel(x, y)) >= 128;
      d.differing += la != lb;
      d.lit += la || lb;
    }
  }
  return d;
}

TEST_F(OffscreenGL, ResizeGLSceneSetsViewportAndProjectionOnce) {
  struct Case {
    int width, height;
    int viewportHeight;
    double aspect;
  };
  const double f = 1 / std::tan(22.5 * std::numbers::pi / 180);
  for (const Case& c : {Case{1034, 443, 443, 1034.0 / 443}, Case{640, 480, 480, 640.0 / 480},
                        Case{300, 0, 1, 300.0}, Case{1, 1000, 1000, 0.001}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1, 2, 3);  // left over from before: must be reset
    ResizeGLScene(c.width, c.height);
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, c.width, c.viewportHeight}));
    const auto p = Matrix(GL_PROJECTION_MATRIX);
    EXPECT_NEAR(p[0], f / c.aspect, 1e-6 * f / c.aspect);
    EXPECT_NEAR(p[5], f, 1e-6);
    EXPECT_NEAR(p[10], (100 + 0.1) / (0.1 - 100), 1e-6);
    EXPECT_NEAR(p[11], -1, 1e-9);
    EXPECT_NEAR(p[14], 2 * 100 * 0.1 / (0.1 - 100), 1e-6);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(Matrix(GL_MODELVIEW_MATRIX),
              (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  }
}

TEST_F(OffscreenGL, StartUpStepsLeaveTheFixedDrawingState) {
  ResizeGLScene(kWidth, kHeight);
  InitGL();
  SetupGLResources(resources_, DrawDialPicture());
  BuildFontLists(resources_);

  const auto integer = [](GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
  };
  EXPECT_EQ(integer(GL_SHADE_MODEL), GL_SMOOTH);
  std::array<GLfloat, 4> clear{-1, -1, -1, -1};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear.data());
  EXPECT_EQ(clear, (std::array<GLfloat, 4>{0, 0, 0, 0}));
  GLfloat depth = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
  EXPECT_EQ(depth, 1.0f);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_EQ(integer(GL_PERSPECTIVE_CORRECTION_HINT), GL_NICEST);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_EQ(integer(GL_BLEND_SRC), GL_SRC_ALPHA);
  EXPECT_EQ(integer(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);

  ASSERT_NE(resources_.dialTexture, 0u);
  EXPECT_EQ(static_cast<GLuint>(integer(GL_TEXTURE_BINDING_2D)), resources_.dialTexture);
  GLint mag = 0, min = 0, width = 0, height = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  EXPECT_EQ(mag, GL_LINEAR);
  EXPECT_EQ(min, GL_LINEAR);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);

  ASSERT_NE(resources_.fontListBase, 0u);
  ASSERT_NE(resources_.outlineListBase, 0u);
  for (GLuint i = 0; i < kGlyphCount; ++i) {
    EXPECT_TRUE(glIsList(resources_.fontListBase + i)) << "bitmap list of code " << 32 + i;
    EXPECT_TRUE(glIsList(resources_.outlineListBase + i)) << "outline list of code " << 32 + i;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OffscreenGL, DialTextureRowsRunBottomUpInRgb) {
  struct Case {
    const char* what;
    QImage picture;
  };
  // A width of 3 gives rows of 9 bytes, which a picture row would pad to 12.
  QImage small(3, 2, QImage::Format_RGB32);
  const std::array<QRgb, 6> colours = {qRgb(255, 0, 0),     qRgb(0, 255, 0), qRgb(0, 0, 255),
                                       qRgb(255, 255, 255), qRgb(0, 0, 0),   qRgb(10, 20, 30)};
  for (int i = 0; i < 6; ++i) small.setPixel(i % 3, i / 3, colours[static_cast<std::size_t>(i)]);
  for (const Case& c : {Case{"small, odd width", small}, Case{"dial", DrawDialPicture()}}) {
    SCOPED_TRACE(c.what);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // whatever was set before
    LoadDialTexture(c.picture);
    const int w = c.picture.width(), h = c.picture.height();
    std::vector<unsigned char> texels(static_cast<std::size_t>(w * h * 3));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    int wrong = 0;
    for (int t = 0; t < h; ++t) {
      for (int s = 0; s < w; ++s) {
        const QRgb p = c.picture.pixel(s, h - 1 - t);  // texel row t is picture row h-1-t
        const unsigned char* texel = &texels[static_cast<std::size_t>((t * w + s) * 3)];
        wrong += texel[0] != qRed(p) || texel[1] != qGreen(p) || texel[2] != qBlue(p);
      }
    }
    EXPECT_EQ(wrong, 0);
    glDeleteTextures(1, &texture);
  }
}

TEST(LabelFont, IsComicSansOrItsChosenStandIn) {
  const QFont font = LabelFont();
  const QFontInfo info(font);
  EXPECT_TRUE(info.family() == "Comic Sans MS" || info.family() == "Comic Neue")
      << info.family().toStdString();
  EXPECT_EQ(info.pixelSize(), 10);
  EXPECT_FALSE(info.italic());
  EXPECT_EQ(info.weight(), QFont::Normal);
}

// The chart's labels: a run of glyph lists at one raster position writes each glyph as Qt
// itself writes it with the same font, pixel for pixel, one whole-pixel advance after the other,
// and leaves the raster position after the last advance.
TEST_F(OffscreenGL, BitmapGlyphListsWriteTheLabelFontAtTheRasterPosition) {
  BuildFontLists(resources_);
  PixelProjection();
  const QPoint baseline(20, 60);  // in image coordinates, row 0 at the top
  QFont aliased = LabelFont();
  aliased.setStyleStrategy(QFont::NoAntialias);
  const QFontMetrics metrics(aliased);
  for (const std::string text : {"-1234567890", "0", "-", " 7"}) {
    SCOPED_TRACE(text);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 1, 1);
    // Half a pixel in, so that the bitmap's corner falls on whole pixels without rounding.
    glRasterPos2d(baseline.x() + 0.5, kHeight - baseline.y() + 0.5);
    for (char c : text) glCallList(resources_.fontListBase + static_cast<GLuint>(c - 32));

    QImage expected(kWidth, kHeight, QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    painter.setFont(aliased);
    painter.setPen(Qt::white);
    int x = baseline.x();
    for (char c : text) {
      painter.drawText(QPoint(x, baseline.y()), QString(QChar::fromLatin1(c)));
      x += metrics.horizontalAdvance(QChar::fromLatin1(c));
    }
    painter.end();
    std::array<GLfloat, 4> raster{};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, raster.data());
    EXPECT_FLOAT_EQ(raster[0], static_cast<float>(x + 0.5));
    const MaskDiff d = CompareMasks(Frame(), expected);
    EXPECT_GE(d.lit, 3);
    EXPECT_EQ(d.differing, 0);
  }
}

double SignedArea(const std::vector<QPointF>& contour) {
  double a = 0;
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const QPointF& p = contour[i];
    const QPointF& q = contour[(i + 1) % contour.size()];
    a += p.x() * q.y() - q.x() * p.y();
  }
  return a / 2;
}

TEST(GlyphOutlines, TessellationCoversTheOutlineAndLeavesItsHolesOpen) {
  const QFont font = LabelFont();
  // Letters with holes ("e", "o", "R", "B", "8"), several contours ("i") and none (" ").
  for (char c : std::string("ReaFroigLefBotTp8 ")) {
    SCOPED_TRACE(std::string(1, c));
    const GlyphOutline outline = OutlineOf(font, c);
    EXPECT_GT(outline.advance, 0.1);
    EXPECT_LT(outline.advance, 1.0);
    double outlineArea = 0;
    for (const auto& contour : outline.contours) outlineArea += SignedArea(contour);
    double triangleArea = 0;
    for (const Triangle& t : TessellateOutline(outline)) {
      triangleArea += std::abs(SignedArea({t[0], t[1], t[2]}));
    }
    EXPECT_NEAR(triangleArea, std::abs(outlineArea), 1e-9);
    if (c == ' ') {
      EXPECT_TRUE(outline.contours.empty());
    } else {
      EXPECT_GT(triangleArea, 0.01);  // a letter covers a good part of its em square
    }
  }
}

// The cube's labels: the face of an outline glyph run is the font's own outline at em height
// 1.0 unit, each glyph starting where the one before advanced to.
TEST_F(OffscreenGL, OutlineGlyphFacesMatchTheFontsOutlines) {
  BuildFontLists(resources_);
  PixelProjection();
  constexpr double kEm = 120;     // pixels per model unit
  const QPointF origin(15, 140);  // image coordinates of the first glyph's origin
  QFont font = LabelFont();
  font.setKerning(false);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setPixelSize(static_cast<int>(kEm));
  for (const std::string word : {"Rea", "Bot", "Lef"}) {
    SCOPED_TRACE(word);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    glTranslated(origin.x(), kHeight - origin.y(), 0);
    glScaled(kEm, kEm, kEm);
    glColor3f(0, 1, 0);
    for (char c : word) DrawOutlineGlyph(resources_, c);

    QPainterPath path;
    path.addText(origin, font, QString::fromStdString(word));
    QImage expected(kWidth, kHeight, QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    painter.fillPath(path, Qt::green);
    painter.end();
    const MaskDiff d = CompareMasks(Frame(), expected);
    EXPECT_GT(d.lit, 2000);
    // Only pixels along the edges may fall either way.
    EXPECT_LT(d.differing, d.lit / 50) << d.differing << " of " << d.lit;
  }
}

// The viewer prepares the glyphs on a thread while its window is built: the lists, the atlas
// and the vertex arrays made from them are those made here, and so are their pixels; a set
// that is not whole is made anew.
TEST_F(OffscreenGL, GlyphsPreparedElsewhereBuildTheSameLists) {
  const auto drawn = [this](const GLResources& r) {
    PixelProjection();
    glColor3f(0, 1, 0);
    glRasterPos2i(10, 150);
    const std::string text = "Rear 0.125 -9";
    for (char c : text) glCallList(r.fontListBase + static_cast<GLuint>(c - kFirstGlyphCode));
    glLoadIdentity();
    glTranslated(10, 30, 0);
    glScaled(60, 60, 60);
    DrawFacedOutlineText(r, "Bot");
    glLoadIdentity();
    glTranslated(200, 30, 0);
    glScaled(60, 60, 60);
    for (char c : std::string("Lef")) DrawOutlineGlyph(r, c);
    return Frame();
  };
  BuildFontLists(resources_);
  const QImage expected = drawn(resources_);

  struct Case {
    const char* name;
    bool onAThread;
  };
  for (const Case& c : {Case{"prepared on another thread", true}, Case{"an empty set", false}}) {
    SCOPED_TRACE(c.name);
    PreparedGlyphs glyphs;
    if (c.onAThread) {
      std::future<PreparedGlyphs> prepared = std::async(std::launch::async, PrepareGlyphs);
      glyphs = prepared.get();
    }
    GLResources other;
    BuildFontLists(other, std::move(glyphs));
    EXPECT_EQ(other.outlineAdvance, resources_.outlineAdvance);
    EXPECT_EQ(other.atlasWidth, resources_.atlasWidth);
    EXPECT_EQ(other.atlasHeight, resources_.atlasHeight);
    ASSERT_EQ(other.facedGlyphs.size(), resources_.facedGlyphs.size());
    for (std::size_t i = 0; i < other.facedGlyphs.size(); ++i) {
      EXPECT_EQ(other.facedGlyphs[i].vertices, resources_.facedGlyphs[i].vertices) << i;
      EXPECT_EQ(other.facedGlyphs[i].indices, resources_.facedGlyphs[i].indices) << i;
      EXPECT_EQ(other.facedGlyphs[i].advance, resources_.facedGlyphs[i].advance) << i;
    }
    for (std::size_t i = 0; i < other.atlasGlyphs.size(); ++i) {
      const AtlasGlyph &a = other.atlasGlyphs[i], &b = resources_.atlasGlyphs[i];
      EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height, a.xOrigin, a.yOrigin, a.advance),
                std::tie(b.x, b.y, b.width, b.height, b.xOrigin, b.yOrigin, b.advance))
          << i;
    }
    const QImage frame = drawn(other);
    EXPECT_EQ(frame, expected);
    QImage black(frame.size(), frame.format());
    black.fill(Qt::black);
    EXPECT_GT(CompareMasks(frame, black).lit, 500);  // the text drew
    ReleaseGLResources(other);
  }
}

TEST_F(OffscreenGL, OutlineGlyphsAreExtrudedTowardsMinusZ) {
  BuildFontLists(resources_);
  PixelProjection();
  constexpr double kEm = 400;
  const double originX = 200;
  // Seen from the +x side: turned 90 degrees about y, a point's z becomes its x.
  glTranslated(originX, 20, 0);
  glRotated(90, 0, 1, 0);
  glScaled(kEm, kEm, kEm);
  glColor3f(0, 1, 0);
  DrawOutlineGlyph(resources_, 'l');
  const QImage frame = Frame();
  int left = kWidth, right = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (qGreen(frame.pixel(x, y)) >= 128) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(right, 0) << "the sides draw nothing";
  EXPECT_NEAR(left, originX - 0.1 * kEm, 1.5);
  EXPECT_NEAR(right + 1, originX, 1.5);
}

TEST_F(OffscreenGL, OutlineGlyphMovesTheOriginByItsAdvanceAndOnlyForItsCodes) {
  BuildFontLists(resources_);
  PixelProjection();
  QFont big = LabelFont();
  big.setPixelSize(1000);
  big.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetricsF metrics(big);
  struct Case {
    char c;
    double advance;  // em units
  };
  for (const Case& k : {Case{'R', metrics.horizontalAdvance('R') / 1000},
                        Case{' ', metrics.horizontalAdvance(' ') / 1000},
                        Case{'~', metrics.horizontalAdvance('~') / 1000}, Case{'\x1f', 0},
                        Case{'\x80', 0}, Case{'\0', 0}}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.c)));
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    glColor3f(0, 1, 0);
    DrawOutlineGlyph(resources_, k.c);
    const auto m = Matrix(GL_MODELVIEW_MATRIX);
    EXPECT_NEAR(m[12], k.advance, 2e-3);
    EXPECT_EQ(m[13], 0);
    EXPECT_EQ(m[0], 1);
    if (k.advance == 0) {
      EXPECT_EQ(test::CountNear(Frame(), QRect(0, 0, kWidth, kHeight), Qt::green, 100), 0);
    }
  }
}

}  // namespace
}  // namespace tolvane::render
