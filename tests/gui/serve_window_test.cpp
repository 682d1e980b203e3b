// The live server in the real window under Xvfb: the Console's Live server section switches it
// on and off and lists the clients, refuses an address it cannot listen on, a replay is served
// with its recorded times, and the markers made and the link's counters reach their channels.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/console/console_window.h"
#include "app/console/serve_panel.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "ros2/messages.h"
#include "serial/fake_serial_port.h"
#include "serial/replay_port.h"
#include "serve/websocket_server.h"
#include "sim/frame_encoder.h"
#include "support/times_file.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::WaitFor;

/// A Foxglove client on Qt's own WebSocket: what it was told, and its binary messages.
struct Client {
  QWebSocket socket;
  std::vector<QJsonObject> texts;
  std::vector<QByteArray> data;
  explicit Client(quint16 port, const QString& protocol = QStringLiteral("foxglove.websocket.v1")) {
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
      texts.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& bytes) { data.push_back(bytes); });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({protocol});
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), options);
  }
  /// The channel id of `topic` from the advertise message; 0 before it came.
  int Channel(const QString& topic) const {
    for (const QJsonObject& t : texts) {
      if (t[QStringLiteral("op")] != QStringLiteral("advertise")) continue;
      for (const auto c : t[QStringLiteral("channels")].toArray()) {
        if (c.toObject()[QStringLiteral("topic")] == topic)
          return c.toObject()[QStringLiteral("id")].toInt();
      }
    }
    return 0;
  }
  void Subscribe(int id, int channel) {
    socket.sendTextMessage(
        QStringLiteral(R"({"op":"subscribe","subscriptions":[{"id":%1,"channelId":%2}]})")
            .arg(id)
            .arg(channel));
  }
};

std::uint64_t LogTime(const QByteArray& m) {
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t |= std::uint64_t{static_cast<std::uint8_t>(m[5 + i])} << (8 * i);
  return t;
}

class ServeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-serve-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    qputenv("HOME", QByteArray::fromStdString(home_.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home_ / "config").string()));
    FrmMainOptions options;
    auto fake = std::make_unique<serial::FakeSerialPort>();
    fake_ = fake.get();
    options.port = std::move(fake);
    options.systemPorts = std::vector<serial::SystemPort>{{"COM1", "", ""}};
    options.clock = [this] { return now_; };
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // only the test's own calls tick
  }
  void TearDown() override {
    window.reset();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  void Tick(std::uint32_t stepMs = 50) {
    now_ += stepMs;
    window->Tick();
  }
  ServePanel* Panel() {
    window->ShowConsole();
    return window->servePanel;
  }
  quint16 ServedPort() const { return window->Server()->Address().port; }

  fs::path home_;
  serial::FakeSerialPort* fake_ = nullptr;
  std::uint32_t now_ = 0;
  std::unique_ptr<FrmMain> window;
};

TEST_F(ServeWindowTest, ConsoleSwitchServesListsClientsAndStops) {
  ServePanel* panel = Panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->window(), static_cast<QWidget*>(window->console));  // a Console section
  EXPECT_FALSE(panel->serveSwitch->isChecked());                       // off at start
  EXPECT_EQ(panel->serveAddress->text(), QStringLiteral("127.0.0.1:8765"));
  EXPECT_EQ(window->Server(), nullptr);

  panel->serveAddress->setText(QStringLiteral("127.0.0.1:0"));
  panel->serveSwitch->setChecked(true);
  ASSERT_NE(window->Server(), nullptr);
  EXPECT_TRUE(panel->serveState->text().contains(
      QStringLiteral("Serving on ws://127.0.0.1:%1").arg(ServedPort())))
      << panel->serveState->text().toStdString();
  EXPECT_TRUE(panel->serveState->text().contains(QStringLiteral("No authentication")));
  EXPECT_FALSE(panel->serveAddress->isEnabled());
  // The field shows what is listened on: the port the system gave for 0.
  EXPECT_EQ(panel->serveAddress->text(), QStringLiteral("127.0.0.1:%1").arg(ServedPort()));

  Client a(ServedPort()), b(ServedPort(), QStringLiteral("foxglove.sdk.v1"));
  ASSERT_TRUE(WaitFor([&] { return a.Channel("/frames/Gyro") && b.Channel("/imu"); }));
  EXPECT_EQ(a.socket.subprotocol(), QStringLiteral("foxglove.websocket.v1"));
  EXPECT_EQ(b.socket.subprotocol(), QStringLiteral("foxglove.sdk.v1"));
  a.Subscribe(1, a.Channel("/frames/Gyro"));
  ASSERT_TRUE(WaitFor([&] {
    emit panel->refreshWanted();
    return panel->serveClients->text().contains(QStringLiteral("2 client(s)")) &&
           panel->serveClients->text().contains(QStringLiteral("1 subscription(s)"));
  })) << panel->serveClients->text().toStdString();

  // The live line's frames reach the subscriber.
  window->chiCOM.at(0)->trigger();
  ASSERT_TRUE(fake_->PortOpen());
  fake_->Feed(sim::EncodeTriple(decode::FrameType::Gyro, 164, 0, -164));
  Tick();
  ASSERT_TRUE(WaitFor([&] { return !a.data.empty(); }));
  const QByteArray json = a.data[0].mid(13);
  EXPECT_TRUE(json.contains("\"gyro_x_dps\":10,")) << json.toStdString();
  EXPECT_TRUE(b.data.empty());  // b subscribed to nothing

  // Off: the clients are closed and the section says so.
  panel->serveSwitch->setChecked(false);
  EXPECT_EQ(window->Server(), nullptr);
  EXPECT_EQ(panel->serveState->text(), QStringLiteral("Not serving."));
  EXPECT_TRUE(panel->serveAddress->isEnabled());
  EXPECT_TRUE(WaitFor([&] { return a.socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(ServeWindowTest, AClientOfferingNeitherSubprotocolIsClosed) {
  ASSERT_TRUE(window->StartServing({"127.0.0.1", 0}));
  struct Case {
    QStringList offered;
    bool served;
  };
  const Case cases[] = {{{}, false},
                        {{QStringLiteral("other.v1")}, false},
                        {{QStringLiteral("other.v1"), QStringLiteral("foxglove.sdk.v1")}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.join(',').toStdString());
    QWebSocket socket;
    std::vector<QString> texts;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& t) { texts.push_back(t); });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(c.offered);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(ServedPort())), options);
    if (c.served) {
      ASSERT_TRUE(WaitFor([&] { return texts.size() == 2; }));  // serverInfo, advertise
      EXPECT_EQ(socket.subprotocol(), QStringLiteral("foxglove.sdk.v1"));
      EXPECT_EQ(window->Server()->Core().ClientCount(), 1u);
      socket.close();
      EXPECT_TRUE(WaitFor([&] { return window->Server()->Core().ClientCount() == 0; }));
    } else {
      ASSERT_TRUE(WaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
      EXPECT_EQ(socket.closeCode(), QWebSocketProtocol::CloseCodeProtocolError);
      EXPECT_TRUE(texts.empty());
      EXPECT_EQ(window->Server()->Core().ClientCount(), 0u);
    }
  }
}

TEST_F(ServeWindowTest, AnAddressItCannotListenOnIsRefusedWithTheReason) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  struct Case {
    QString address;
    QString says;
  };
  const Case cases[] = {
      {QStringLiteral("nope"), QStringLiteral("'nope' has no port")},
      {QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()), QStringLiteral("cannot listen on")},
      {QStringLiteral("300.1.1.1:9"), QStringLiteral("not an IP address")},
  };
  ServePanel* panel = Panel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    panel->serveAddress->setText(c.address);
    panel->serveSwitch->setChecked(true);
    EXPECT_EQ(window->Server(), nullptr);
    EXPECT_FALSE(panel->serveSwitch->isChecked());
    EXPECT_TRUE(panel->serveState->text().startsWith(QStringLiteral("Not serving: ")));
    EXPECT_TRUE(panel->serveState->text().contains(c.says))
        << panel->serveState->text().toStdString();
  }
}

TEST_F(ServeWindowTest, AReplayIsServedWithItsRecordedTimes) {
  // Two hundred blocks of an Angle frame each, 10 ms apart, recorded at 2020-01-01 00:00 UTC.
  constexpr std::int64_t kWallStart = 1'577'836'800'000'000'000;
  Bytes bytes;
  std::vector<testsupport::TimesRecord> records;
  for (int k = 1; k <= 200; ++k) {
    const Bytes frame =
        sim::EncodeTriple(decode::FrameType::Angle, static_cast<std::int16_t>(k), 0, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    records.push_back({bytes.size(), k * 10'000'000LL});
  }
  const fs::path capture = home_ / "timed.bin";
  testsupport::WriteCapture(capture.string(), bytes, 115200, kWallStart, records);

  ASSERT_TRUE(window->StartServing({"127.0.0.1", 0}));
  Client c(ServedPort());
  ASSERT_TRUE(WaitFor([&] { return c.Channel("/frames/Angle") != 0; }));
  c.Subscribe(7, c.Channel("/frames/Angle"));
  ASSERT_TRUE(WaitFor([&] { return window->Server()->Core().Clients().at(0).subscriptions == 1; }));
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  window->SetReplaySpeed(0);
  for (int i = 0; i < 1000 && window->Replay()->GetState() == serial::ReplayPort::State::Playing;
       ++i)
    Tick();
  ASSERT_TRUE(WaitFor([&] { return c.data.size() == 200; })) << c.data.size();
  for (std::size_t k = 0; k < c.data.size(); ++k) {
    const QJsonObject m = QJsonDocument::fromJson(c.data[k].mid(13)).object();
    // The frame's own time from the recording's start, on the recording's clock.
    const double timeS = m[QStringLiteral("time_s")].toDouble();
    EXPECT_EQ(m[QStringLiteral("angle_x_deg")].toDouble(), static_cast<double>(k + 1) / 100);
    EXPECT_NEAR(static_cast<double>(LogTime(c.data[k]) - kWallStart) / 1e9, timeS, 1e-6) << k;
    EXPECT_GE(timeS, 0);
    EXPECT_LE(timeS, 2.0) << k;
  }
  EXPECT_GT(LogTime(c.data.back()), LogTime(c.data.front()));
}

/// A message's subscription id.
std::uint32_t SubscriptionOf(const QByteArray& m) {
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= std::uint32_t{static_cast<std::uint8_t>(m[1 + i])} << (8 * i);
  return id;
}

/// A uint64 of a CDR message at `at` bytes after its encapsulation header.
std::uint64_t CdrU64(const QByteArray& m, int at) {
  std::uint64_t v = 0;
  std::memcpy(&v, m.constData() + 13 + 4 + at, 8);
  return v;
}

/// The header stamp of a CDR message as ns.
std::uint64_t CdrStampNs(const QByteArray& m) {
  std::int32_t sec = 0;
  std::uint32_t nanosec = 0;
  std::memcpy(&sec, m.constData() + 13 + 4, 4);
  std::memcpy(&nanosec, m.constData() + 13 + 8, 4);
  return static_cast<std::uint64_t>(sec) * 1'000'000'000u + nanosec;
}

// A marker made live and one made in a replay reach both markers channels at the moment
// marked: live the newest frame's log time, in a replay its place on the recording's clock. The
// link's counters come once a second by the tick's clock, with what the line delivered.
TEST_F(ServeWindowTest, MarkersAndTheLinkReachTheirChannelsLiveAndInAReplay) {
  ASSERT_TRUE(window->StartServing({"127.0.0.1", 0}));
  Client c(ServedPort());
  ASSERT_TRUE(WaitFor([&] { return c.Channel("/link") != 0; }));
  c.Subscribe(1, c.Channel("/markers"));
  c.Subscribe(2, c.Channel("/markers/json"));
  c.Subscribe(3, c.Channel("/link"));
  c.Subscribe(4, c.Channel("/frames/Gyro"));
  ASSERT_TRUE(WaitFor([&] { return window->Server()->Core().Clients().at(0).subscriptions == 4; }));
  const auto of = [&](std::uint32_t sub) {
    std::vector<QByteArray> out;
    for (const QByteArray& m : c.data) {
      if (SubscriptionOf(m) == sub) out.push_back(m);
    }
    return out;
  };
  // (The first were due as the server started, before the subscription.) A second on: nothing
  // has come on the line yet.
  Tick(1000);
  ASSERT_TRUE(WaitFor([&] { return !of(3).empty(); }));
  EXPECT_EQ(CdrU64(of(3)[0], 16), 0u);

  window->chiCOM.at(0)->trigger();
  ASSERT_TRUE(fake_->PortOpen());
  fake_->Feed(sim::EncodeTriple(decode::FrameType::Gyro, 164, 0, -164));
  Tick();
  window->MarkNow(QStringLiteral("tapped"));
  ASSERT_TRUE(WaitFor([&] { return of(1).size() == 1 && of(2).size() == 1 && of(4).size() == 1; }));
  const std::uint64_t frameTime = LogTime(of(4)[0]);
  EXPECT_EQ(LogTime(of(1)[0]), frameTime);
  EXPECT_EQ(LogTime(of(2)[0]), frameTime);
  EXPECT_EQ(CdrStampNs(of(1)[0]), frameTime);
  EXPECT_TRUE(of(1)[0].endsWith(QByteArray("tapped", 7)));  // the text, with its terminating 0
  const QJsonObject json = QJsonDocument::fromJson(of(2)[0].mid(13)).object();
  const QJsonObject gyro = QJsonDocument::fromJson(of(4)[0].mid(13)).object();
  EXPECT_EQ(json[QStringLiteral("text")].toString(), QStringLiteral("tapped"));
  EXPECT_EQ(json[QStringLiteral("time_s")].toDouble(), gyro[QStringLiteral("time_s")].toDouble());

  // A second on: the counters again, with the frame's 11 bytes.
  const std::size_t links = of(3).size();
  Tick(1000);
  ASSERT_TRUE(WaitFor([&] { return of(3).size() > links; }));
  EXPECT_EQ(CdrU64(of(3).back(), 16), 11u);  // bytes_received
  EXPECT_EQ(CdrU64(of(3).back(), 24), 11u);  // frame_bytes
  EXPECT_EQ(CdrU64(of(3).back(), 32), 0u);   // no_frame_bytes

  // In a replay: its place on the recording's clock.
  constexpr std::int64_t kWallStart = 1'577'836'800'000'000'000;
  Bytes bytes;
  std::vector<testsupport::TimesRecord> records;
  for (int k = 1; k <= 100; ++k) {
    const Bytes frame =
        sim::EncodeTriple(decode::FrameType::Angle, static_cast<std::int16_t>(k), 0, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    records.push_back({bytes.size(), k * 10'000'000LL});
  }
  const fs::path capture = home_ / "timed.bin";
  testsupport::WriteCapture(capture.string(), bytes, 115200, kWallStart, records);
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  for (int i = 0; i < 10; ++i) Tick();
  const std::int64_t played = window->Replay()->PlayedNs();
  ASSERT_GT(played, 0);
  window->MarkNow(QStringLiteral("in the replay"));
  ASSERT_TRUE(WaitFor([&] { return of(1).size() == 2 && of(2).size() == 2; }));
  EXPECT_EQ(LogTime(of(1)[1]), static_cast<std::uint64_t>(kWallStart + played));
  EXPECT_EQ(CdrStampNs(of(1)[1]), static_cast<std::uint64_t>(kWallStart + played));
  EXPECT_EQ(LogTime(of(2)[1]), static_cast<std::uint64_t>(kWallStart + played));
  const QJsonObject replayed = QJsonDocument::fromJson(of(2)[1].mid(13)).object();
  EXPECT_EQ(replayed[QStringLiteral("text")].toString(), QStringLiteral("in the replay"));
  EXPECT_NEAR(replayed[QStringLiteral("time_s")].toDouble(), static_cast<double>(played) / 1e9,
              1e-9);
}

}  // namespace
}  // namespace tolvane::app
