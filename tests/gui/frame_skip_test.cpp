// Picture6 keeps a frame that cannot differ: a tick with nothing changed leaves the surface's
// pixels as a drawn frame of the same state would be, a change is drawn on that very tick, and an
// expose or a resize draws at once.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using decode::FrameType;

class FrameSkipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts.emplace();
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // only the test's own calls tick
    ASSERT_TRUE(test::WaitFor([&] { return window->Picture6->hasGLContext(); }));
    view = window->Picture6;

    // Something on every part of the frame: traces of a few hundred rows, a heading, captions.
    port->SetPortName("fake");
    ASSERT_TRUE(port->Open());
    ReadoutPanel& panel = *window->Picture1;
    for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
      for (QCheckBox* box : {panel.ChkT[g], panel.ChkX[g], panel.ChkY[g], panel.ChkZ[g]}) {
        box->setChecked(true);
      }
    }
    for (int row = 0; row < 300; ++row) {
      port->Feed(sim::EncodeTriple(FrameType::Angle, 20 * row, -10 * row, 9000 + row));
      port->Feed(sim::EncodeTriple(FrameType::Gyro, 500 - 3 * row, 2 * row, 100));
      now += 50;
      window->Tick();
    }
    QCoreApplication::processEvents();
  }

  /// Picture6 as the X server shows it now.
  QImage OnScreen() {
    QCoreApplication::processEvents();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    return shot.copy(QRect(view->mapTo(window.get(), QPoint(0, 0)), view->size()))
        .convertToFormat(QImage::Format_RGB32);
  }
  /// The frame held in the surface's framebuffer.
  QImage Held() { return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

  struct Counts {
    std::uint64_t shown, drawn, skipped, swaps;
  };
  Counts CountsNow() const {
    return {view->frameCount(), view->drawnCount(), view->skippedCount(), view->swapCount()};
  }

  QTemporaryDir config;
  serial::FakeSerialPort* port = nullptr;
  std::uint32_t now = 100000;
  std::unique_ptr<FrmMain> window;
  GlView* view = nullptr;
};

// Nothing changed: the tick shows the frame without drawing or presenting it, and the screen
// keeps exactly the pixels of the frame drawn before. Every change of what the frame reads is
// drawn on the tick that sees it; drawn again from the first state, the frame is that same
// picture.
TEST_F(FrameSkipTest, UnchangedTickKeepsTheDrawnPixelsAndEveryChangeIsDrawn) {
  now += 50;
  window->Tick();  // the frame of this state, drawn
  const QImage drawn = OnScreen();
  const QImage drawnHeld = Held();
  ASSERT_EQ(drawn.size(), view->size());
  ASSERT_EQ(drawnHeld.size(), view->surfaceSize());

  const Counts before = CountsNow();
  window->Tick();  // the port is open, but nothing came: the same frame
  window->Tick();
  const Counts after = CountsNow();
  EXPECT_EQ(after.shown, before.shown + 2);
  EXPECT_EQ(after.skipped, before.skipped + 2);
  EXPECT_EQ(after.drawn, before.drawn);
  EXPECT_EQ(after.swaps, before.swaps);
  EXPECT_EQ(OnScreen(), drawn);
  EXPECT_EQ(Held(), drawnHeld);

  ReadoutPanel& panel = *window->Picture1;
  struct Case {
    std::string what;
    std::function<void()> change, undo;
  };
  const std::vector<Case> cases = {
      {"a frame received",
       [&] { port->Feed(sim::EncodeTriple(FrameType::Angle, 1234, -567, -3050)); },
       [&] { port->Feed(sim::EncodeTriple(FrameType::Angle, 20 * 299, -10 * 299, 9299)); }},
      {"time scale", [&] { window->chartView().timeScale = 60; },
       [&] { window->chartView().timeScale = 50; }},
      {"value scale", [&] { window->chartView().valueScale = 2; },
       [&] { window->chartView().valueScale = 5; }},
      {"decay factor", [&] { panel.Labd[1]->setProperty("tag", QStringLiteral("10")); },
       [&] { panel.Labd[1]->setProperty("tag", QStringLiteral("1")); }},
      {"axis switch", [&] { panel.ChkY[0]->setChecked(false); },
       [&] { panel.ChkY[0]->setChecked(true); }},
      {"group switch", [&] { panel.ChkT[1]->setChecked(false); },
       [&] { panel.ChkT[1]->setChecked(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const Counts start = CountsNow();
    window->Tick();
    EXPECT_EQ(CountsNow().drawn, start.drawn + 1);
    EXPECT_EQ(CountsNow().skipped, start.skipped);
    EXPECT_GT(CountsNow().swaps, start.swaps);
    EXPECT_NE(OnScreen(), drawn);
    c.undo();
    window->Tick();
    EXPECT_EQ(CountsNow().drawn, start.drawn + 2);
  }
  // A frame received moved the history by a row, so the pictures after it differ from the first;
  // what remains is the state of the frame before the last tick: kept, it stays the same.
  const QImage last = OnScreen();
  window->Tick();
  EXPECT_EQ(OnScreen(), last);
  EXPECT_EQ(view->skippedCount(), after.skipped + 1);
}

// Kept frames and the frames an expose or a resize draws: a resize draws the new size before any
// tick; ticks while the window is hidden (as when minimized) draw nothing, and showing it again
// draws the state of that moment, which the next tick then keeps.
TEST_F(FrameSkipTest, ExposeAndResizeDrawAtOnce) {
  now += 50;
  window->Tick();
  const QImage first = Held();

  const QSize bigger = window->size() + QSize(120, 60);
  const std::uint64_t drawnBefore = view->drawnCount();
  window->resize(bigger);
  ASSERT_TRUE(test::WaitFor([&] { return view->surfaceSize() == view->size(); }));
  ASSERT_TRUE(test::WaitFor([&] { return view->drawnCount() > drawnBefore; }));
  EXPECT_EQ(Held().size(), view->surfaceSize());
  EXPECT_NE(Held().size(), first.size());
  EXPECT_EQ(OnScreen().size(), view->size());
  std::uint64_t skipped = view->skippedCount();
  window->Tick();
  EXPECT_EQ(view->skippedCount(), skipped + 1) << "the resize drew the frame of this state";

  window->hide();
  ASSERT_TRUE(test::WaitFor([&] { return !view->surface()->isExposed(); }));
  for (QCheckBox* box : window->Picture1->ChkT) box->setChecked(false);
  const QImage withTraces = Held();
  const std::uint64_t drawnHidden = view->drawnCount();
  window->Tick();
  EXPECT_EQ(view->drawnCount(), drawnHidden);

  window->show();
  ASSERT_TRUE(test::WaitFor([&] { return view->surface()->isExposed(); }));
  ASSERT_TRUE(test::WaitFor([&] { return view->drawnCount() > drawnHidden; }));
  EXPECT_NE(Held(), withTraces);
  skipped = view->skippedCount();
  window->Tick();
  EXPECT_EQ(view->skippedCount(), skipped + 1) << "the expose drew the frame of this state";
}

}  // namespace
}  // namespace tolvane::app
