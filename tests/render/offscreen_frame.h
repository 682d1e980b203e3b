// A GL context on an offscreen surface with a framebuffer object, for the pixel comparisons of
// the real GL path under Xvfb.
#pragma once

#include <QColor>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render/dial_picture.h"
#include "render/gl_backend.h"
#include "render/gl_resources.h"
#include "render/trace_ring.h"
#include "scene_probe.h"

namespace tolvane::test {

/// A context on an offscreen surface with a framebuffer object of the drawing box's size, and
/// the start-up GL steps run on it once.
class OffscreenFrame {
 public:
  OffscreenFrame(int width, int height) : width_(width), height_(height) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    context_.setFormat(format);
    if (!context_.create()) return;
    surface_.setFormat(context_.format());
    surface_.create();
    if (!context_.makeCurrent(&surface_)) return;
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(
        width, height, QOpenGLFramebufferObject::CombinedDepthStencil);
    fbo_->bind();
    render::ResizeGLScene(width, height);
    render::InitGL();
    render::SetupGLResources(resources_, render::DrawDialPicture());
    render::BuildFontLists(resources_);
  }
  ~OffscreenFrame() {
    if (fbo_) {
      render::ReleaseGLResources(resources_);
      fbo_.reset();
      context_.doneCurrent();
    }
  }

  bool ok() const { return fbo_ && fbo_->isValid(); }
  /// Frames read as the framebuffer's own RGBA bytes (rows bottom-up), not as an opaque picture:
  /// where a colour lets what is behind it show, the picture would hide how it was mixed.
  void ReadRawBytes() { raw_ = true; }
  /// Letters on a solid's face drawn from their indexed vertex arrays (true, as the viewer does)
  /// or, without them, from their display lists letter by letter.
  void UseFacedGlyphArrays(bool use) {
    if (use == !resources_.facedGlyphs.empty()) return;
    std::swap(resources_.facedGlyphs, setAside_);
  }
  /// Character code `c` drawn on a solid's face as `glyph`.
  void SetFacedGlyph(char c, render::GLResources::FacedGlyph glyph) {
    resources_.facedGlyphs.at(static_cast<std::size_t>(c - render::kFirstGlyphCode)) =
        std::move(glyph);
  }
  /// Outline texts the last Run left out as hidden.
  int lastLeftOut() const { return lastLeftOut_; }
  std::array<std::uint8_t, 3> Tint() const {
    return render::DialTexelAt(resources_, render::kDialLastTexCoord.s,
                               render::kDialLastTexCoord.t);
  }

  /// The frame with the traces as the ring's image.
  QImage DrawWithRing(SceneInput in, render::TraceRing& ring,
                      const render::ExecuteOptions& options = {}) {
    render::UploadTraceRing(ring, resources_);
    in.traceRing = &ring;
    render::DrawGLScene(in, list_);
    render::ExecuteCommands(list_, resources_, options);
    glFinish();
    return Grab();
  }

  /// The frame of `in` as DrawGLScene builds it.
  QImage Draw(const SceneInput& in) {
    render::DrawGLScene(in, list_);
    return Run(list_);
  }

  /// A built frame run as it is.
  QImage Run(const DrawList& list, const render::ExecuteOptions& options = {}) {
    lastLeftOut_ = render::ExecuteCommands(list, resources_, options);
    glFinish();
    return Grab();
  }

  /// The frame without traces and then, over it, GL line strips through `polylines` (window
  /// pixels) in `colours`, one after another.
  QImage DrawWithStrips(SceneInput in,
                        const std::vector<std::vector<render::TraceRing::Point>>& polylines,
                        const std::vector<QColor>& colours) {
    in.groupShown = {};
    render::DrawGLScene(in, list_);
    render::ExecuteCommands(list_, resources_);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width_, 0, height_, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, width_, height_);
    glDisable(GL_DEPTH_TEST);
    for (std::size_t k = 0; k < polylines.size(); ++k) {
      glColor4ub(static_cast<GLubyte>(colours[k].red()), static_cast<GLubyte>(colours[k].green()),
                 static_cast<GLubyte>(colours[k].blue()), 255);
      glBegin(GL_LINE_STRIP);
      for (const auto& p : polylines[k]) glVertex2d(p.x, p.y);
      glEnd();
    }
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glFinish();
    return Grab();
  }

 private:
  QImage Grab() {
    if (!raw_) return fbo_->toImage().convertToFormat(QImage::Format_RGB32);
    QImage image(width_, height_, QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image;
  }

  int width_, height_;
  bool raw_ = false;
  int lastLeftOut_ = 0;
  QOpenGLContext context_;
  QOffscreenSurface surface_;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  render::GLResources resources_;
  std::vector<render::GLResources::FacedGlyph> setAside_;
  DrawList list_;
};

}  // namespace tolvane::test
