// Foxglove WebSocket clients for the live server's tests: @foxglove/ws-protocol's client over
// the npm `ws` socket, ROS 2 messages decoded with @foxglove/rosmsg2-serialization.
//
//   node foxglove_clients.mjs CONFIG.json
//
// CONFIG: {"url": "ws://127.0.0.1:N", "doneAfter": {"topic": "/frames/Gyro", "count": N},
//          "clients": [{"name", "protocol", "topics": [...], "garbage": bool, "stall": bool,
//                       "leaveAfter": N, "leaveHow": "close"|"terminate"}]}
// Writes one JSON line per event on standard output:
//   {"ready":true}                          every client has subscribed
//   {"done":NAME}                           NAME has the doneAfter count of its topic
//   {"c":NAME,"t":TOPIC,"lt":"NS","v":[...]} one message (values below)
//   {"status":NAME,"level":L,"message":M}    a status message to NAME
//   {"closed":NAME,"code":C}                 the server closed NAME
//   {"port":NAME,"local":P}                  NAME's local TCP port
// Values: /imu [qx,qy,qz,qw, wx,wy,wz, ax,ay,az, sec,nanosec, frame_id, cov0 of each],
// /imu/mag [mx,my,mz, sec,nanosec], /link [bytes, frame bytes, no-frame bytes, [intact by type],
// [failed by type], sec, nanosec, frame_id], /markers [sec, nanosec, frame_id, text], a JSON
// channel the parsed message.
// Standard input: "resume" resumes the stalled clients, "end" closes every client and exits.
import fs from "node:fs";
import readline from "node:readline";
import wsproto from "@foxglove/ws-protocol";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import WebSocket from "ws";

const { FoxgloveClient } = wsproto;
const config = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const print = (obj) => process.stdout.write(JSON.stringify(obj) + "\n");

let subscribedClients = 0;
let ending = false;
const sockets = [];

function values(topic, m) {
  if (topic === "/imu") {
    return [m.orientation.x, m.orientation.y, m.orientation.z, m.orientation.w,
      m.angular_velocity.x, m.angular_velocity.y, m.angular_velocity.z,
      m.linear_acceleration.x, m.linear_acceleration.y, m.linear_acceleration.z,
      m.header.stamp.sec, m.header.stamp.nanosec, m.header.frame_id,
      m.orientation_covariance[0], m.angular_velocity_covariance[0],
      m.linear_acceleration_covariance[0]];
  }
  if (topic === "/imu/mag") {
    return [m.magnetic_field.x, m.magnetic_field.y, m.magnetic_field.z,
      m.header.stamp.sec, m.header.stamp.nanosec];
  }
  if (topic === "/link") {
    return [Number(m.bytes_received), Number(m.frame_bytes), Number(m.no_frame_bytes),
      Array.from(m.frames_intact, Number), Array.from(m.frames_failed, Number),
      m.header.stamp.sec, m.header.stamp.nanosec, m.header.frame_id];
  }
  if (topic === "/markers") {
    return [m.header.stamp.sec, m.header.stamp.nanosec, m.header.frame_id, m.text];
  }
  return m;
}

for (const wanted of config.clients) {
  const ws = new WebSocket(config.url, [wanted.protocol]);
  sockets.push({ ws, wanted });
  const client = new FoxgloveClient({ ws });
  const channels = new Map();  // subscription id → {topic, decode}
  let counted = 0;
  let received = 0;
  let subscribed = false;
  let leaving = false;
  ws.on("open", () => print({ port: wanted.name, local: ws._socket.localPort }));
  client.on("status", (s) => print({ status: wanted.name, level: s.level, message: s.message }));
  // Only a close this side did not ask for.
  client.on("close", (e) => {
    if (!leaving && !ending) print({ closed: wanted.name, code: e.code });
  });
  client.on("error", (e) => print({ error: wanted.name, message: String(e && e.message) }));
  client.on("advertise", (list) => {
    if (subscribed) return;
    subscribed = true;
    if (wanted.garbage) {
      ws.send("this is not JSON {");
      ws.send(new Uint8Array([1, 2, 3, 4]));
      ws.send(JSON.stringify({ op: "subscribe", subscriptions: [{ id: 999, channelId: 4242 }] }));
      ws.send(JSON.stringify({ op: "frobnicate" }));
    }
    for (const topic of wanted.topics) {
      const channel = list.find((c) => c.topic === topic);
      if (!channel) {
        print({ error: wanted.name, message: "no channel " + topic });
        continue;
      }
      let decode;
      if (channel.encoding === "cdr") {
        const reader = new MessageReader(parse(channel.schema, { ros2: true }));
        decode = (data) => reader.readMessage(data);
      } else {
        const text = new TextDecoder();
        decode = (data) => JSON.parse(text.decode(data));
      }
      const id = client.subscribe(channel.id);
      channels.set(id, { topic, decode });
    }
    if (wanted.stall) ws.pause();
    if (++subscribedClients === config.clients.length) print({ ready: true });
  });
  client.on("message", ({ subscriptionId, timestamp, data }) => {
    if (leaving) return;  // what was on the way when it left
    const ch = channels.get(subscriptionId);
    if (!ch) {
      print({ error: wanted.name, message: "unknown subscription " + subscriptionId });
      return;
    }
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    print({ c: wanted.name, t: ch.topic, lt: String(timestamp), v: values(ch.topic, ch.decode(bytes)) });
    ++received;
    if (config.doneAfter && ch.topic === config.doneAfter.topic &&
        ++counted === config.doneAfter.count) {
      print({ done: wanted.name });
    }
    if (wanted.leaveAfter && received === wanted.leaveAfter) {
      leaving = true;
      print({ leaving: wanted.name });
      if (wanted.leaveHow === "terminate") ws.terminate(); else ws.close();
    }
  });
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (line === "resume") {
    for (const { ws, wanted } of sockets) if (wanted.stall) ws.resume();
  } else if (line === "end") {
    ending = true;
    for (const { ws } of sockets) ws.terminate();
    // Standard output is a file or a pipe: let it drain before the end.
    process.stdout.write("", () => process.exit(0));
  }
});
