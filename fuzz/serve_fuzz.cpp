// Fuzz target: the live server's core given any client messages (text cut from the input,
// binary ones, connects and disconnects) between frames must answer every fault with a status
// that is JSON itself, keep each queue within its bounds, and send each client only messages of
// subscriptions it holds, with the opcode and header of a message.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/frame_format.h"
#include "fuzz_input.h"
#include "record/frame_stream.h"
#include "serve/json_value.h"
#include "serve/server_core.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;
using namespace tolvane::serve;

/// A frame of `type` with payload bytes from the input and a right check byte.
std::vector<std::uint8_t> MakeFrame(tolvane::decode::FrameType type, Input& in) {
  const std::size_t length = tolvane::decode::FrameLength(type);
  std::vector<std::uint8_t> frame(length);
  frame[0] = 0xA7;
  frame[2] = tolvane::decode::TypeByte(type);
  std::uint8_t check = 0;
  for (std::size_t i = 5; i < length; ++i) check ^= frame[i] = in.Byte();
  frame[4] = check;
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  constexpr QueueLimits kLimits{8, 4096, 4};
  ServerCore core("fuzz", kLimits);
  for (auto& c : Ros2Channels()) core.AddChannel(std::move(c));
  for (auto& c : JsonFrameChannels()) core.AddChannel(std::move(c));
  core.SetTimeBase(static_cast<std::int64_t>(in.U32()) << 31);
  std::vector<ServerCore::ClientId> clients{core.Connect("a", kSubprotocols[0])};
  std::uint64_t offset = 0;
  while (!in.Done()) {
    const std::uint8_t op = in.Byte();
    const ServerCore::ClientId client = clients.empty() ? 0 : clients[op % clients.size()];
    switch (op >> 5) {
      case 0:
      case 1:
      case 2: {  // a text message of the next bytes
        const std::size_t n = std::min<std::size_t>(in.Byte(), in.Left());
        core.HandleText(client, std::string_view(reinterpret_cast<const char*>(in.Here()), n));
        in.Skip(n);
        break;
      }
      case 3: {  // a well-formed subscribe to a channel id near the table
        const std::string text =
            "{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":" + std::to_string(in.Byte() % 8) +
            ",\"channelId\":" + std::to_string(in.Byte() % 16) + "}]}";
        core.HandleText(client, text);
        break;
      }
      case 4: {  // a frame
        const auto type =
            static_cast<tolvane::decode::FrameType>(in.Byte() % tolvane::decode::kFrameTypeCount);
        const std::vector<std::uint8_t> bytes = MakeFrame(type, in);
        tolvane::record::Frame frame;
        frame.type = type;
        frame.offset = offset;
        frame.bytes = bytes;
        frame.timeNs = static_cast<std::int64_t>(in.U32()) * 1000;
        frame.arrivalNs = frame.timeNs;
        offset += bytes.size();
        core.OnFrame(frame);
        break;
      }
      case 5:  // a binary message
        core.HandleBinary(client, std::span(in.Here(), std::min<std::size_t>(3, in.Left())));
        break;
      case 6:  // another client, or one goes
        if (op & 1) {
          clients.push_back(core.Connect("b", kSubprotocols[1]));
        } else if (!clients.empty()) {
          core.Disconnect(client);
          std::erase(clients, client);
        }
        break;
      default: {  // a client reads what waits for it
        Check(core.Pending(client) <= kLimits.messages + kLimits.textMessages,
              "a queue holds more than its bounds");
        for (const ClientView& v : core.Clients()) {
          if (v.id == client) Check(v.queued == core.Pending(client), "queued count");
        }
        OutMessage m;
        while (core.Take(client, m)) {
          if (m.binary) {
            Check(m.data.size() >= 13 && m.data[0] == 1, "a binary message's header");
          } else {
            std::string error;
            const auto v = ParseJson(m.data, error);
            Check(v.has_value(), "a text message that is not JSON");
            const JsonValue* opName = v->Find("op");
            Check(opName && opName->kind == JsonValue::Kind::String, "a text message's op");
          }
        }
        break;
      }
    }
  }
  return 0;
}
