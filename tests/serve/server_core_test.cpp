// The live server's protocol without sockets: the address form, the JSON reader, what a client
// is told on connecting, subscriptions and their faults, the binary message and the bounded
// queue of each client.
#include "serve/server_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "export/frame_json.h"
#include "record/frame_stream.h"
#include "ros2/frame_messages.h"
#include "ros2/messages.h"
#include "serve/json_value.h"
#include "serve/listen_address.h"
#include "serve/live_events.h"
#include "sim/frame_encoder.h"

namespace {

using tolvane::decode::FrameType;
using tolvane::serve::JsonValue;
using tolvane::serve::OutMessage;
using tolvane::serve::ParseJson;
using tolvane::serve::ServerCore;

JsonValue Json(const std::string& text) {
  std::string error;
  const auto value = ParseJson(text, error);
  EXPECT_TRUE(value) << text << ": " << error;
  return value.value_or(JsonValue{});
}

/// Every message waiting for `client`, in the order it would be sent.
std::vector<OutMessage> Drain(ServerCore& core, ServerCore::ClientId client) {
  std::vector<OutMessage> out;
  OutMessage m;
  while (core.Take(client, m)) out.push_back(m);
  return out;
}

/// The channel id of `topic` in an advertise message.
std::uint32_t ChannelOf(const JsonValue& advertise, const std::string& topic) {
  for (const JsonValue& c : advertise.Find("channels")->items) {
    if (c.Find("topic")->text == topic) return *c.Find("id")->AsId();
  }
  ADD_FAILURE() << "no channel " << topic;
  return 0;
}

struct Data {
  std::uint32_t subscription = 0;
  std::uint64_t logTime = 0;
  std::string payload;
};

Data ReadData(const OutMessage& m) {
  EXPECT_TRUE(m.binary);
  Data d;
  EXPECT_GE(m.data.size(), 13u);
  EXPECT_EQ(m.data[0], '\x01');
  for (int i = 0; i < 4; ++i)
    d.subscription |= std::uint32_t{static_cast<unsigned char>(m.data[1 + i])} << (8 * i);
  for (int i = 0; i < 8; ++i)
    d.logTime |= std::uint64_t{static_cast<unsigned char>(m.data[5 + i])} << (8 * i);
  d.payload = m.data.substr(13);
  return d;
}

/// A frame of the stream, as a sink gets it.
struct FrameFixture {
  std::vector<std::uint8_t> bytes;
  tolvane::record::Frame frame;
  FrameFixture(FrameType type, std::int16_t x, std::uint64_t offset, std::int64_t timeNs) {
    bytes = tolvane::sim::EncodeTriple(type, x, static_cast<std::int16_t>(-x), 7);
    frame.type = type;
    frame.offset = offset;
    frame.bytes = bytes;
    frame.arrivalNs = timeNs;
    frame.timeNs = timeNs;
  }
};

/// A core with the JSON channels and one connected client whose greeting is read.
struct Served {
  ServerCore core{"tolvane test", {}};
  ServerCore::ClientId client = 0;
  JsonValue advertise;
  explicit Served(tolvane::serve::QueueLimits limits = {}) : core("tolvane test", limits) {
    for (auto& c : tolvane::serve::JsonFrameChannels()) core.AddChannel(std::move(c));
    client = core.Connect("127.0.0.1:1", "foxglove.websocket.v1");
    const auto greeting = Drain(core, client);
    EXPECT_EQ(greeting.size(), 2u);
    advertise = Json(greeting.at(1).data);
  }
  void Subscribe(ServerCore::ClientId who, std::uint32_t sub, const std::string& topic) {
    core.HandleText(who, "{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":" + std::to_string(sub) +
                             ",\"channelId\":" + std::to_string(ChannelOf(advertise, topic)) +
                             "}]}");
  }
};

TEST(ListenAddressTest, ReadsPortAddressAndBracketedIpv6) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  };
  const Case cases[] = {
      {"8765", "127.0.0.1", 8765},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:9000", "0.0.0.0", 9000},
      {"[::1]:9001", "::1", 9001},
      {"localhost:80", "127.0.0.1", 80},
      {"65535", "127.0.0.1", 65535},
      {"", nullptr, 0},
      {"65536", nullptr, 0},
      {":80", nullptr, 0},
      {"::1:80", nullptr, 0},
      {"[::1:80", nullptr, 0},
      {"host:", nullptr, 0},
      {"80x", nullptr, 0},
      {"-1", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = tolvane::serve::ParseListenAddress(c.text, error);
    if (!c.host) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_NE(error.find(c.text), std::string::npos) << c.text << ": " << error;
      continue;
    }
    ASSERT_TRUE(address) << c.text << ": " << error;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
  EXPECT_EQ(tolvane::serve::WebSocketUrl({"::1", 9001}), "ws://[::1]:9001");
  EXPECT_EQ(tolvane::serve::WebSocketUrl({}), "ws://127.0.0.1:8765");
}

TEST(JsonValueTest, ParsesValuesAndRefusesBrokenText) {
  const JsonValue v = Json(
      R"( {"op":"subscribe","a":[1,-2.5e2,true,false,null],"s":"q\"\\\/\n\u00e9\ud83d\ude00"} )");
  EXPECT_EQ(v.Find("op")->text, "subscribe");
  ASSERT_EQ(v.Find("a")->items.size(), 5u);
  EXPECT_EQ(v.Find("a")->items[1].number, -250);
  EXPECT_EQ(v.Find("a")->items[2].kind, JsonValue::Kind::Bool);
  EXPECT_EQ(v.Find("s")->text, "q\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v.Find("missing"), nullptr);

  const char* bad[] = {"",           "{",    "{\"a\"}", "{\"a\":}", "[1,]",  "\"abc",
                       "tru",        "{} x", "01x",     "\"\\x\"",  "[1 2]", "\"a\nb\"",
                       "{\"a\":1,}", "-",    "1.",      "\"\\u12\""};
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ParseJson(text, error)) << text;
    EXPECT_NE(error.find("at byte"), std::string::npos) << text << ": " << error;
  }
  // Deep nesting is refused, not followed down the stack.
  std::string deep(100000, '[');
  std::string error;
  EXPECT_FALSE(ParseJson(deep, error));

  struct IdCase {
    const char* text;
    bool id;
  };
  for (const IdCase& c :
       {IdCase{"0", true}, IdCase{"4294967295", true}, IdCase{"4294967296", false},
        IdCase{"-1", false}, IdCase{"1.5", false}, IdCase{"\"1\"", false}}) {
    EXPECT_EQ(Json(c.text).AsId().has_value(), c.id) << c.text;
  }
}

TEST(ServerCoreTest, GreetsEachClientWithServerInfoAndEveryChannel) {
  ServerCore core("tolvane 9.9");
  for (auto& c : tolvane::serve::JsonFrameChannels()) core.AddChannel(std::move(c));
  const auto client = core.Connect("127.0.0.1:5", "foxglove.sdk.v1");
  const auto greeting = Drain(core, client);
  ASSERT_EQ(greeting.size(), 2u);
  EXPECT_FALSE(greeting[0].binary);
  const JsonValue info = Json(greeting[0].data);
  EXPECT_EQ(info.Find("op")->text, "serverInfo");
  EXPECT_EQ(info.Find("name")->text, "tolvane 9.9");
  EXPECT_EQ(info.Find("capabilities")->kind, JsonValue::Kind::Array);
  const JsonValue advertise = Json(greeting[1].data);
  EXPECT_EQ(advertise.Find("op")->text, "advertise");
  const auto& channels = advertise.Find("channels")->items;
  ASSERT_EQ(channels.size(), tolvane::decode::kFrameTypeCount);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const JsonValue& c = channels[i];
    const std::string label = tolvane::decode::FrameTypeLabel(static_cast<FrameType>(i));
    EXPECT_EQ(*c.Find("id")->AsId(), i + 1);
    EXPECT_EQ(c.Find("topic")->text, "/frames/" + label);
    EXPECT_EQ(c.Find("encoding")->text, "json");
    EXPECT_EQ(c.Find("schemaName")->text, "tolvane." + label);
    EXPECT_EQ(c.Find("schemaEncoding")->text, "jsonschema");
    // The schema is itself JSON, escaped inside the advertise message.
    EXPECT_EQ(Json(c.Find("schema")->text).Find("title")->text, "tolvane." + label);
  }
  const auto views = core.Clients();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].peer, "127.0.0.1:5");
  EXPECT_EQ(views[0].subprotocol, "foxglove.sdk.v1");
}

TEST(ServerCoreTest, SendsSubscribedChannelsOnlyWithIdTimeAndMessage) {
  Served s;
  s.core.SetTimeBase(1'700'000'000'000'000'000);
  s.Subscribe(s.client, 42, "/frames/Gyro");
  EXPECT_TRUE(Drain(s.core, s.client).empty());  // no status for a good subscribe
  const FrameFixture gyro(FrameType::Gyro, 164, 100, 2'500'000'000);
  const FrameFixture mag(FrameType::Mag, 660, 111, 2'600'000'000);
  s.core.OnFrame(mag.frame);
  s.core.OnFrame(gyro.frame);
  const auto out = Drain(s.core, s.client);
  ASSERT_EQ(out.size(), 1u);
  const Data d = ReadData(out[0]);
  EXPECT_EQ(d.subscription, 42u);
  EXPECT_EQ(d.logTime, 1'700'000'002'500'000'000u);
  std::string expected;
  tolvane::mcap::AppendFrameJson(expected, 100, FrameType::Gyro, gyro.bytes.data(), 2'500'000'000);
  EXPECT_EQ(d.payload, expected);
  EXPECT_NE(d.payload.find("\"time_s\":2.5"), std::string::npos) << d.payload;

  // Log times stay inside 0 .. 2^63 - 1 for any base.
  s.core.SetTimeBase(std::numeric_limits<std::int64_t>::max() - 5);
  s.core.OnFrame(gyro.frame);
  s.core.SetTimeBase(-10'000'000'000);
  s.core.OnFrame(gyro.frame);
  const auto clamped = Drain(s.core, s.client);
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_EQ(ReadData(clamped[0]).logTime, std::uint64_t{INT64_MAX});
  EXPECT_EQ(ReadData(clamped[1]).logTime, 0u);
}

TEST(ServerCoreTest, FaultyClientMessagesGetAStatusAndChangeNothing) {
  struct Case {
    const char* text;  // nullptr: a binary message
    int level;
    const char* says;
  };
  const Case cases[] = {
      {"hello", 2, "not JSON"},
      {"{\"op\":", 2, "not JSON"},
      {"[1,2]", 2, "\"op\""},
      {"{\"op\":5}", 2, "\"op\""},
      {"{\"op\":\"advertise\",\"channels\":[]}", 2, "'advertise'"},
      {"{\"op\":\"subscribe\"}", 2, "\"subscriptions\""},
      {"{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":7,\"channelId\":99}]}", 2, "id 99"},
      {"{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":7,\"channelId\":0}]}", 2, "id 0"},
      {"{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":-1,\"channelId\":1}]}", 2, "whole"},
      {"{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":1,\"channelId\":3}]}", 2, "in use"},
      {"{\"op\":\"unsubscribe\",\"subscriptionIds\":[77]}", 1, "77"},
      {"{\"op\":\"unsubscribe\"}", 2, "\"subscriptionIds\""},
      {nullptr, 2, "binary"},
  };
  for (const Case& c : cases) {
    Served s;
    s.Subscribe(s.client, 1, "/frames/Acc");
    if (c.text) {
      s.core.HandleText(s.client, c.text);
    } else {
      const std::uint8_t junk[] = {1, 2, 3};
      s.core.HandleBinary(s.client, junk);
    }
    const auto replies = Drain(s.core, s.client);
    ASSERT_EQ(replies.size(), 1u) << (c.text ? c.text : "binary");
    const JsonValue status = Json(replies[0].data);
    EXPECT_EQ(status.Find("op")->text, "status");
    EXPECT_EQ(status.Find("level")->number, c.level) << (c.text ? c.text : "binary");
    EXPECT_NE(status.Find("message")->text.find(c.says), std::string::npos)
        << status.Find("message")->text;
    // The subscription made before is untouched: the client still gets its frames, once.
    const FrameFixture acc(FrameType::Acc, 4096, 0, 1);
    s.core.OnFrame(acc.frame);
    const auto after = Drain(s.core, s.client);
    ASSERT_EQ(after.size(), 1u) << (c.text ? c.text : "binary");
    EXPECT_EQ(ReadData(after[0]).subscription, 1u);
  }
}

TEST(ServerCoreTest, UnsubscribeStopsTheChannelAndDropsWhatWaitsForIt) {
  Served s;
  s.Subscribe(s.client, 1, "/frames/Angle");
  s.Subscribe(s.client, 2, "/frames/Angle");
  const FrameFixture angle(FrameType::Angle, 1234, 0, 1);
  s.core.OnFrame(angle.frame);
  EXPECT_EQ(s.core.Pending(s.client), 2u);  // each subscription its own message
  s.core.HandleText(s.client, R"({"op":"unsubscribe","subscriptionIds":[1]})");
  s.core.OnFrame(angle.frame);
  const auto out = Drain(s.core, s.client);
  ASSERT_EQ(out.size(), 2u);
  for (const OutMessage& m : out) EXPECT_EQ(ReadData(m).subscription, 2u);
}

TEST(ServerCoreTest, EachClientsQueueDropsItsOldestAndCountsThem) {
  struct Case {
    std::size_t messages;
    std::size_t bytes;
    std::size_t kept;
  };
  const std::size_t size = 13 + [] {
    const FrameFixture f(FrameType::Gyro, 1, 1000, 1);
    std::string text;
    tolvane::mcap::AppendFrameJson(text, f.frame.offset, f.frame.type, f.bytes.data(),
                                   f.frame.timeNs);
    return text.size();
  }();
  const Case cases[] = {{3, 1 << 20, 3}, {1000, 5 * size, 5}, {1000, size - 1, 1}, {1, 1 << 20, 1}};
  for (const Case& c : cases) {
    Served s({c.messages, c.bytes, 256});
    const auto stalled = s.client;
    const auto reader = s.core.Connect("127.0.0.1:2", "foxglove.websocket.v1");
    Drain(s.core, reader);
    s.Subscribe(stalled, 1, "/frames/Gyro");
    s.Subscribe(reader, 9, "/frames/Gyro");
    constexpr int kFrames = 20;
    std::size_t readerGot = 0;
    for (int i = 0; i < kFrames; ++i) {
      // Offsets of four digits, so every message has the same size.
      const FrameFixture f(FrameType::Gyro, 1, 1000 + i, 1);
      s.core.OnFrame(f.frame);
      readerGot += Drain(s.core, reader).size();  // the other client keeps up
    }
    EXPECT_EQ(readerGot, static_cast<std::size_t>(kFrames));
    const auto kept = Drain(s.core, stalled);
    ASSERT_EQ(kept.size(), c.kept) << c.messages << " " << c.bytes;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      // The newest are kept, in order.
      const std::string offset = std::to_string(1000 + kFrames - c.kept + k);
      EXPECT_NE(ReadData(kept[k]).payload.find("\"offset\":" + offset), std::string::npos);
    }
    const auto views = s.core.Clients();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].dropped, kFrames - c.kept);
    EXPECT_EQ(views[0].sent, c.kept);
    EXPECT_EQ(views[1].dropped, 0u);
    // A client that goes keeps its drops in the total.
    s.core.Disconnect(stalled);
    EXPECT_EQ(s.core.TotalDropped(), kFrames - c.kept);
    EXPECT_EQ(s.core.ClientCount(), 1u);
  }
}

TEST(ServerCoreTest, StatusFloodOfAClientThatNeverReadsIsBounded) {
  Served s({16, 1 << 20, 4});
  for (int i = 0; i < 100; ++i) s.core.HandleText(s.client, "garbage");
  EXPECT_EQ(s.core.Pending(s.client), 4u);
  EXPECT_EQ(s.core.Clients()[0].dropped, 96u);
}

}  // namespace

namespace {

TEST(Ros2ChannelsTest, AdvertisedAsCdrAndStampedWithTheLogTime) {
  ServerCore core("t");
  for (auto& c : tolvane::serve::Ros2Channels()) core.AddChannel(std::move(c));
  const auto client = core.Connect("p", "foxglove.websocket.v1");
  const auto greeting = Drain(core, client);
  ASSERT_EQ(greeting.size(), 2u);
  const JsonValue advertise = Json(greeting[1].data);
  struct Case {
    const char* topic;
    const char* schema;
    FrameType type;
  };
  const Case cases[] = {{"/imu", "sensor_msgs/msg/Imu", FrameType::Gyro},
                        {"/imu/mag", "sensor_msgs/msg/MagneticField", FrameType::Mag},
                        {"/tf", "tf2_msgs/msg/TFMessage", FrameType::Angle}};
  std::uint32_t sub = 1;
  for (const Case& c : cases) {
    const std::uint32_t channel = ChannelOf(advertise, c.topic);
    for (const JsonValue& info : advertise.Find("channels")->items) {
      if (*info.Find("id")->AsId() != channel) continue;
      EXPECT_EQ(info.Find("encoding")->text, "cdr");
      EXPECT_EQ(info.Find("schemaEncoding")->text, "ros2msg");
      EXPECT_EQ(info.Find("schemaName")->text, c.schema);
    }
    core.HandleText(client,
                    "{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":" + std::to_string(sub) +
                        ",\"channelId\":" + std::to_string(channel) + "}]}");
    core.SetTimeBase(1'000'000'000'000'000'000);
    const FrameFixture frame(c.type, 100, 0, 2'000'000'123);
    core.OnFrame(frame.frame);
    // An Angle frame gives "/imu" (subscribed before) its message too: the one of this topic's
    // subscription is the last.
    const auto out = Drain(core, client);
    ASSERT_EQ(out.size(), c.type == FrameType::Angle ? 2u : 1u) << c.topic;
    const Data d = ReadData(out.back());
    EXPECT_EQ(d.subscription, sub);
    EXPECT_EQ(d.logTime, 1'000'000'002'000'000'123u);
    // The encapsulation header, then the header's stamp: seconds and nanoseconds of the log
    // time (a TFMessage's first transform's, after the sequence's length).
    ASSERT_GE(d.payload.size(), 16u);
    EXPECT_EQ(d.payload.substr(0, 4), std::string("\x00\x01\x00\x00", 4));
    const std::size_t at = c.type == FrameType::Angle ? 8 : 4;
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
    std::memcpy(&sec, d.payload.data() + at, 4);
    std::memcpy(&nanosec, d.payload.data() + at + 4, 4);
    EXPECT_EQ(sec, 1'000'000'002) << c.topic;
    EXPECT_EQ(nanosec, 123u) << c.topic;
    ++sub;
  }
}

// The channels of what comes from no frame: a marker goes to the subscribers of its two
// channels (the cdr one stamped with its log time, the JSON one with the stream's time), the
// link's counters to those of "/link"; a client subscribed elsewhere gets neither, and no
// frame ever feeds them.
TEST(LiveEventsTest, MarkersAndTheLinkGoToTheirSubscribersOnly) {
  ServerCore core("t");
  for (auto& c : tolvane::serve::JsonFrameChannels()) core.AddChannel(std::move(c));
  tolvane::serve::LiveEvents events(core, "imu_link");
  core.SetTimeBase(1'700'000'000'000'000'000);
  const auto markers = core.Connect("m", "foxglove.websocket.v1");
  const auto link = core.Connect("l", "foxglove.sdk.v1");
  const auto other = core.Connect("o", "foxglove.websocket.v1");
  const JsonValue advertise = Json(Drain(core, markers).at(1).data);
  Drain(core, link);
  Drain(core, other);
  EXPECT_EQ(ChannelOf(advertise, "/markers"), events.MarkersChannel());
  EXPECT_EQ(ChannelOf(advertise, "/markers/json"), events.MarkersJsonChannel());
  EXPECT_EQ(ChannelOf(advertise, "/link"), events.LinkChannel());
  for (const JsonValue& info : advertise.Find("channels")->items) {
    const std::string topic = info.Find("topic")->text;
    if (topic == "/markers" || topic == "/link") {
      EXPECT_EQ(info.Find("encoding")->text, "cdr") << topic;
      EXPECT_EQ(info.Find("schemaEncoding")->text, "ros2msg") << topic;
    }
    if (topic == "/markers") {
      EXPECT_EQ(info.Find("schemaName")->text, "tolvane_msgs/msg/Marker");
    }
    if (topic == "/link") {
      EXPECT_EQ(info.Find("schemaName")->text, "tolvane_msgs/msg/LinkStatus");
    }
    if (topic == "/markers/json") {
      EXPECT_EQ(info.Find("encoding")->text, "json");
      EXPECT_EQ(info.Find("schemaName")->text, "tolvane.Marker");
      EXPECT_TRUE(Json(info.Find("schema")->text).Find("properties")->Find("time_s"));
    }
  }
  const auto subscribe = [&](ServerCore::ClientId who, std::uint32_t sub, std::uint32_t channel) {
    core.HandleText(who, "{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":" + std::to_string(sub) +
                             ",\"channelId\":" + std::to_string(channel) + "}]}");
  };
  subscribe(markers, 5, events.MarkersChannel());
  subscribe(markers, 6, events.MarkersJsonChannel());
  subscribe(link, 9, events.LinkChannel());
  subscribe(other, 1, ChannelOf(advertise, "/frames/Gyro"));

  // No frame gives a message on these channels.
  const FrameFixture gyro(FrameType::Gyro, 100, 0, 1'000'000'000);
  core.OnFrame(gyro.frame);
  EXPECT_EQ(Drain(core, markers).size(), 0u);
  EXPECT_EQ(Drain(core, link).size(), 0u);
  EXPECT_EQ(Drain(core, other).size(), 1u);

  events.Marker(1'250'000'000, "tapped \"here\"");
  const auto marked = Drain(core, markers);
  ASSERT_EQ(marked.size(), 2u);
  const Data cdr = ReadData(marked[0]), json = ReadData(marked[1]);
  EXPECT_EQ(cdr.subscription, 5u);
  EXPECT_EQ(json.subscription, 6u);
  EXPECT_EQ(cdr.logTime, 1'700'000'001'250'000'000u);
  EXPECT_EQ(json.logTime, cdr.logTime);
  std::vector<std::uint8_t> want;
  tolvane::ros2::EncodeMarker({{{1'700'000'001, 250'000'000}, "imu_link"}, "tapped \"here\""},
                              want);
  EXPECT_EQ(cdr.payload, std::string(want.begin(), want.end()));
  EXPECT_EQ(json.payload, "{\"time_s\":1.250000000,\"text\":\"tapped \\\"here\\\"\"}");
  EXPECT_EQ(Drain(core, link).size(), 0u);
  EXPECT_EQ(Drain(core, other).size(), 0u);

  tolvane::decode::LinkCounters counters;
  counters.bytesReceived = 1234;
  counters.frameBytes = 1100;
  counters.noFrameBytes = 130;
  counters.framesIntact[static_cast<std::size_t>(FrameType::Gyro)] = 100;
  counters.framesFailed[static_cast<std::size_t>(FrameType::Mag)] = 2;
  events.Link(counters, 1'700'000'005'000'000'007);
  const auto linked = Drain(core, link);
  ASSERT_EQ(linked.size(), 1u);
  const Data status = ReadData(linked[0]);
  EXPECT_EQ(status.subscription, 9u);
  EXPECT_EQ(status.logTime, 1'700'000'005'000'000'007u);
  want.clear();
  tolvane::ros2::EncodeLinkCounters(counters, 1'700'000'005'000'000'007, "imu_link", want);
  EXPECT_EQ(status.payload, std::string(want.begin(), want.end()));
  EXPECT_EQ(Drain(core, markers).size(), 0u);
  EXPECT_EQ(Drain(core, other).size(), 0u);

  // Unsubscribed, nothing more comes.
  core.HandleText(markers, R"({"op":"unsubscribe","subscriptionIds":[5,6]})");
  events.Marker(2'000'000'000, "");
  EXPECT_EQ(Drain(core, markers).size(), 0u);
}

// Once a period on the tick's wrapping millisecond clock: due at the first look, then on the
// period's beat; after a long pause due once at once, not once per period missed.
TEST(LinkScheduleTest, DueOnceASecondOnTheWrappingClock) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, bool>> looks;  // (now ms, due)
  };
  const Case cases[] = {
      {"the beat",
       {{0, true},
        {50, false},
        {999, false},
        {1000, true},
        {1999, false},
        {2050, true},
        {2999, false},
        {3000, true}}},
      {"a pause",
       {{100, true}, {1100, true}, {9000, true}, {9050, false}, {9999, false}, {10000, true}}},
      {"the wrap",
       {{4294966800u, true},
        {4294967295u, false},
        {503, false},
        {504, true},
        {1503, false},
        {1504, true}}},
  };
  for (const Case& c : cases) {
    tolvane::serve::LinkSchedule schedule;
    for (const auto& [now, due] : c.looks) {
      EXPECT_EQ(schedule.Due(now), due) << c.name << " at " << now;
    }
  }
}

}  // namespace
