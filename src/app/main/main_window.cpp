// frmmain: controls, menus, start-up sequence, resize rules and the receive tick.
#include "app/main/main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <chrono>
#include <initializer_list>

#include "app/about/about_window.h"
#include "app/analysis/analysis_window.h"
#include "app/console/console_window.h"
#include "app/magcal/magcal_window.h"
#include "app/main/chart_controls.h"
#include "app/main/gl_view.h"
#include "app/main/layout.h"
#include "app/main/readout_panel.h"
#include "app/main/shortcuts.h"
#include "app/record/record_replay_controller.h"
#include "app/shell/lab_user.h"
#include "app/shell/settings.h"
#include "app/shell/window_colormap.h"
#include "app/shell/window_place.h"
#include "serial/port_lister.h"
#include "serial/port_watch.h"

// Registers the compiled-in resources (the window icon); must be outside any namespace.
static void InitTolvaneResources() { Q_INIT_RESOURCE(tolvane); }

namespace tolvane::app {

namespace {

constexpr int kTickIntervalMs = 50;

/// Decay lists: window places in twips; each holds the seven choices.
constexpr std::array<TwipsPlace, 4> kListtPlaces = {{
    {1080, 7080, 735, 1425},
    {3120, 7065, 735, 1425},
    {5161, 7065, 735, 1425},
    {7137, 7065, 735, 1425},
}};
constexpr std::array<const char*, 7> kDecayChoices = {"1",    "1/2",  "1/5",  "1/10",
                                                      "1/20", "1/50", "1/100"};

QString ArrayName(const char* name, std::size_t index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

/// The first character of the user's decimal separator, or '.' when it is not one byte.
char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  if (point.isEmpty() || point.at(0).unicode() > 0x7F) return '.';
  return static_cast<char>(point.at(0).unicode());
}

std::uint32_t MonotonicMilliseconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

double ScreenDotsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchX() : 96.0;
}

}  // namespace

FrmMainOptions::FrmMainOptions() = default;
FrmMainOptions::~FrmMainOptions() = default;
FrmMainOptions::FrmMainOptions(FrmMainOptions&&) noexcept = default;
FrmMainOptions& FrmMainOptions::operator=(FrmMainOptions&&) noexcept = default;

FrmMain::FrmMain(FrmMainOptions options, QWidget* parent)
    : QMainWindow(parent),
      port_(std::make_unique<serial::PortSwitch>(std::move(options.port))),
      clock_(options.clock ? std::move(options.clock) : MonotonicMilliseconds),
      dotsPerInch_(options.dotsPerInch > 0 ? options.dotsPerInch : ScreenDotsPerInch()),
      readouts_(LocaleDecimalSeparator()),
      receiver_(history_, readouts_) {
  InitTolvaneResources();
  // Before any of the viewer's windows is made: a screenshot shows each one as it draws itself,
  // wherever it lies.
  UseDefaultColormapForWindows();
  setObjectName(QStringLiteral("frmmain"));
  setWindowIcon(QIcon(QStringLiteral(":/tolvane/tolvane.svg")));
  BuildControls();
  BuildMenus();
  Picture6->SetSceneProvider([this] { return CurrentSceneInput(); });
  Picture6->HoldSurface();  // until the first show, or the first tick after it (showEvent)

  // Start-up sequence. Steps 1 to 3, the pixel format, the context and the GL resources, run in
  // Picture6's initializeGL: under Qt the context exists only once the drawing box is shown.
  // 4. Twips per pixel, before the first resize lays the window out.
  twipsPerPixel_ = WholeTwipsPerPixel(dotsPerInch_);
  // 5. Two spaces and the maker's web address; the label puts two more in front.
  label2->SetText(QStringLiteral("  ") + QString::fromLatin1(kMakerWebAddress));
  // 6. The caption.
  setWindowTitle(QStringLiteral("Tolvane"));
  // 7. The Port menu from the system's ports, then the paths given on the command line.
  BuildSerialLink(options);
  BuildRecordReplay();
  BuildMarkers();
  // 8. The chart's view at its start values.
  chartView_ = chart::ChartView{};
  // 10. The readout grids, filled from the readouts' start-up texts.
  Picture1->SetUpGrids(readouts_);
  readouts_.TakeChanges();
  // 11. The receive state, before the first tick.
  history_.sampleIndex = 0;
  receiver_.rowSpacing = decode::Receiver::kRowSpacing;
  // The link counters and the Console's pieces, before the first tick.
  BuildConsole();
  BuildServe();
  BuildMagCal();
  BuildAnalysis();

  // The design size, raised to the minimum, centred on the screen.
  const QSize minimumClient = MinimumClientSize(dotsPerInch_);
  centralWidget()->setMinimumSize(minimumClient);
  const QSize client = ClientFromOuterTwips(kDesignOuterTwips, kMainWindowFramePx, dotsPerInch_)
                           .expandedTo(minimumClient);
  resize(client.width(), client.height() + menuBar()->sizeHint().height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(PlaceOnScreen(size(), screen->availableGeometry()));
  }
  // What was remembered, and the port to open at start.
  StartLink(options);
  // The window's place as it was last closed, when it still fits the screens.
  if (settings_) {
    RestoreMainWindowPlace(*this, *settings_);
    KeepMainWindowPlace(*this, *settings_);
  }
  InstallShortcuts(*this);
  BuildGlance();
}

FrmMain::~FrmMain() {
  FinishRecordingAtEnd();
  // The chart's controls watch the panel, the lists and the drawing box; they go first, so that
  // the events of those widgets' own destruction reach no filter that would read them.
  delete chartControls_;
  chartControls_ = nullptr;
  // The Console reads the counters and the rate search, members that go before the children.
  // It holds the recording and replay controls once it was made.
  if (console) recordPanel = nullptr;
  delete console;
  console = nullptr;
  // The other windows keep their places in the settings when they hide: they hide now, while
  // the settings are still there, not when the children go.
  for (QWidget* window : std::initializer_list<QWidget*>{analysisWindow, magcal, frmabout}) {
    if (window) window->hide();
  }
}

void FrmMain::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->installEventFilter(this);
  setCentralWidget(client);
  const auto place = [this](const TwipsPlace& p) { return ToPixels(p, dotsPerInch_); };

  // Created in design order, so that the later ones lie above the earlier: the divider and
  // the web address over the drawing box, the decay lists over the panel.
  Toolbar1 = new QToolBar(client);
  Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
  Toolbar1->setMovable(false);
  Toolbar1->setFloatable(false);
  Toolbar1->setGeometry(0, 0, place(kPicture6Place).width(),
                        TwipsToPixels(kToolbarHeightTwips, dotsPerInch_));

  Picture6 = new GlView(client);
  Picture6->setGeometry(place(kPicture6Place));
  // The projection keeps the aspect of the box's design size, whatever the first layout of the
  // shown window makes of it.
  Picture6->SetStartUpSize(Picture6->size());

  Command2 = new QPushButton(client);
  Command2->setObjectName(QStringLiteral("Command2"));
  Command2->setFocusPolicy(Qt::NoFocus);
  Command2->setGeometry(place(kCommand2Place));

  label2 = new LabUser(client);
  label2->setObjectName(QStringLiteral("label2"));
  label2->SetFont(SongTiFont(false));
  label2->setGeometry(place(kLabel2Place));
  // The drawing box shows a native window of its own; what lies over it must be one too.
  Command2->setAttribute(Qt::WA_NativeWindow);
  label2->setAttribute(Qt::WA_NativeWindow);

  Picture1 = new ReadoutPanel(dotsPerInch_, client);
  Picture1->setGeometry(place(kPicture1Place));

  for (std::size_t g = 0; g < Listt.size(); ++g) {
    auto* list = new QListWidget(client);
    list->setObjectName(ArrayName("Listt", g));
    for (const char* choice : kDecayChoices) list->addItem(QString::fromLatin1(choice));
    QPalette p = list->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));  // the system button-face colour
    p.setColor(QPalette::Text, Qt::black);
    list->setPalette(p);
    list->setGeometry(place(kListtPlaces[g]));
    // The window's font, and entries packed as a list box packs them, so that all seven show
    // whole in the design's box without scrolling.
    list->setFont(SongTiFont(false));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    const int rowHeight =
        (list->height() - 2 * list->frameWidth()) / static_cast<int>(kDecayChoices.size());
    for (int row = 0; row < list->count(); ++row) {
      list->item(row)->setSizeHint(QSize(0, rowHeight));
    }
    list->hide();
    Listt[g] = list;
  }

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTickIntervalMs);
  Timer1->setTimerType(Qt::PreciseTimer);
  connect(Timer1, &QTimer::timeout, this, &FrmMain::Tick);

  BuildChartControls();
}

void FrmMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setNativeMenuBar(false);

  mnucom = bar->addMenu(QStringLiteral("Port"));
  mnucom->setObjectName(QStringLiteral("mnucom"));
  QAction* noPort = mnucom->addAction(QStringLiteral("NoPort"));
  noPort->setObjectName(ArrayName("chiCOM", 0));
  chiCOM.push_back(noPort);

  bau = bar->addMenu(QStringLiteral("BaudRate"));
  bau->setObjectName(QStringLiteral("bau"));
  for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
    QAction* item = bau->addAction(QString::fromLatin1(kBaudRates[i]));
    item->setObjectName(ArrayName("bx", i));
    item->setCheckable(true);
    // Choosing a rate changes the line settings only through the serial link, which owns the
    // check mark; the menu itself never moves it.
    connect(item, &QAction::triggered, this, &FrmMain::ShowBaudCheck);
    bx[i] = item;
  }
  ShowBaudCheck();

  const auto command = [bar](const char* name, const char* caption) {
    QAction* action = bar->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  modz = command("modz", "CalibrateIMU");
  modc = command("modc", "CalibrateMag");
  mcal = command("mcal", "MagCalibration");
  ctl = command("ctl", "Console");
  ana = command("ana", "Analysis");
  about = command("about", "About");
  cont = command("cont", "ContactUs");  // no handler: does nothing
  connect(about, &QAction::triggered, this, &FrmMain::ShowAbout);
}

void FrmMain::ShowBaudCheck() {
  for (std::size_t i = 0; i < bx.size(); ++i) {
    bx[i]->setChecked(static_cast<int>(i) == baudIndex_);
  }
}

void FrmMain::ShowAbout() {
  if (!frmabout) {
    frmabout = new AboutWindow(dotsPerInch_, this);
    frmabout->setWindowModality(Qt::ApplicationModal);
    PlaceAndKeep(*frmabout, *this, Toolbar1, frmabout->size(),
                 SettingsPlaceStore(settings_.get(), QStringLiteral("about")));
  }
  // Modal without a nested event loop: the main window takes no input while it is open, and
  // the tick goes on reading and drawing behind it. A nested loop opened from inside the tick's
  // own event pump would hold every tick until the window closed.
  frmabout->show();
  frmabout->raise();
  frmabout->activateWindow();
}

void FrmMain::ApplyLayout() {
  const auto layout = LayoutMainWindow(
      OuterTwipsFromClient(centralWidget()->size(), kMainWindowFramePx, dotsPerInch_), dotsPerInch_,
      isMinimized());
  if (!layout) return;
  Toolbar1->setGeometry(layout->Toolbar1);
  Picture6->setGeometry(layout->Picture6);
  Command2->setGeometry(layout->Command2);
  label2->setGeometry(layout->label2);
  Picture1->setGeometry(layout->Picture1);
  Picture1->PlaceGrids(layout->MSFlexGrid1.left(), layout->MSFlexGrid2.left());
}

bool FrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == centralWidget() && event->type() == QEvent::Resize) ApplyLayout();
  return QMainWindow::eventFilter(watched, event);
}

void FrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    Timer1->start();
    if (port_->PortOpen()) {
      // With a port open the first tick does not wait a whole interval: it comes with the port's
      // first bytes (at the event loop's next pass when they are there already; at the latest
      // on the interval), and the ticks keep that phase. The drawing box's surface is shown at
      // the end of that tick: starting the GL driver and compiling its first shaders take
      // longer than the first readings take to come, and those are on the screen first.
      awaitingFirstBytes_ = true;
      if (!port_->CallWhenInputArrives([this] {
            Timer1->start();  // the ticks from the first bytes on
            Tick();
          })) {
        awaitingFirstBytes_ = false;
        QTimer::singleShot(0, this, &FrmMain::Tick);
      }
    } else {
      Picture6->ShowSurface();
    }
  }
}

void FrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Restoring from minimized lays the window out again at its size.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) ApplyLayout();
}

void FrmMain::DropKeptBytes() {
  receiver_.DropKeptBytes();
  RestartStream();
}

void FrmMain::RestartStream() {
  // The counters' bytes waiting for a frame's end belong to no frame once the line ends.
  linkCount_.EndLine();
  // Nothing pushed since the last restart (a closed port drops its bytes every tick).
  if (stream_.NextOffset() == streamRestartedAt_) return;
  // The frames after a cut frame's start are the line's own; none is joined across.
  stream_.Finish();
  stream_.Restart();
  streamRestartedAt_ = stream_.NextOffset();
  if (records_) records_->LineRestarted();
}

void FrmMain::Tick() {
  if (inTick_) return;  // re-entered from the event pump below
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(inTick_);
  if (awaitingFirstBytes_) {
    awaitingFirstBytes_ = false;
    port_->CallWhenInputArrives({});  // this is the first tick
  }

  QCoreApplication::processEvents();
  if (port_->PortOpen()) {
    const std::vector<std::uint8_t> bytes = port_->ReadInput();
    RecordBytes(bytes);
    receiver_.Receive(bytes, clock_());
    rawBytes_.Append(bytes);
    TimeRead(bytes);
  } else {
    // What the device sent just before it went away is still the module's: the component took
    // it in as it closed and hands it over once.
    const std::vector<std::uint8_t> last = port_->ReadInput();
    RecordBytes(last);
    if (!last.empty()) {
      receiver_.Receive(last, clock_());
      TimeRead(last);
    }
    rawBytes_.Append(last);
    // The start of a frame cut by the last read cannot be completed from another device or
    // after the device went away. A paused replay is neither: it goes on with the next byte.
    if (!ReplayPaused()) DropKeptBytes();
  }
  if (const std::uint64_t changes = readouts_.TakeChanges()) {
    Picture1->ShowReadouts(readouts_, changes);
  }
  FollowPortState();  // a port that closed by itself loses its check mark
  FollowRecordReplay();
  ShowGlance();
  Picture6->DrawFrame();    // drawn when this returns
  Picture6->ShowSurface();  // after the first tick's readings (does nothing later)
  receiver_.MarkDrawn(clock_());
}

}  // namespace tolvane::app
