// Reads an MCAP file with @mcap/core, the independent reader, and prints what it found as JSON
// lines: one "file" line (channels, schemas, statistics, chunk count and compressions, metadata
// records), then one line per message in log-time order through the summary's indexes. Chunks
// compressed with zstd are decompressed with fzstd; "cdr" messages are decoded by their
// "ros2msg" schema with @foxglove/rosmsg2-serialization (arrays as arrays, 64-bit integers as
// strings), "json" ones parsed. A linear pass over every record with CRC checks comes first: any
// fault in the file is an exception and exit code 1.
// Usage: node read_mcap.mjs MODULES_DIR FILE.mcap
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const [modules, file] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "node_modules", "x.js"));
const { McapIndexedReader, McapStreamReader } = require("@mcap/core");
const fzstd = require("fzstd");
const { parse } = require("@foxglove/rosmsg");
const { MessageReader } = require("@foxglove/rosmsg2-serialization");

const bytes = readFileSync(file);
const decompressHandlers = {
  zstd: (data, size) => fzstd.decompress(data, new Uint8Array(Number(size))),
};

// Linear: every record parses, the chunks' and the data section's CRCs hold.
const stream = new McapStreamReader({ validateCrcs: true, decompressHandlers });
stream.append(bytes);
const kinds = {};
for (let r; (r = stream.nextRecord()); ) kinds[r.type] = (kinds[r.type] ?? 0) + 1;
if (!stream.done()) throw new Error("the file ends inside a record");
// The chunks' compressions, as the records say them ("" for none).
const compressions = {};
const chunks = new McapStreamReader({ validateCrcs: true, decompressHandlers, includeChunks: true });
chunks.append(bytes);
for (let r; (r = chunks.nextRecord()); ) {
  if (r.type === "Chunk") compressions[r.compression] = (compressions[r.compression] ?? 0) + 1;
}

const readable = {
  size: async () => BigInt(bytes.length),
  read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
};
const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
const text = (data) => new TextDecoder().decode(data);
const channels = [...reader.channelsById.values()].map((c) => {
  const schema = reader.schemasById.get(c.schemaId);
  return {
    id: c.id,
    topic: c.topic,
    messageEncoding: c.messageEncoding,
    schema: schema?.name,
    schemaEncoding: schema?.encoding,
    schemaData: schema.encoding === "ros2msg" ? text(schema.data) : JSON.parse(text(schema.data)),
    metadata: Object.fromEntries(c.metadata),
  };
});
// A CDR decoder per channel of ROS 2 messages.
const cdr = new Map();
for (const c of reader.channelsById.values()) {
  const schema = reader.schemasById.get(c.schemaId);
  if (c.messageEncoding !== "cdr") continue;
  if (schema.encoding !== "ros2msg") throw new Error(`cdr on ${c.topic} without a ros2msg schema`);
  cdr.set(c.id, new MessageReader(parse(text(schema.data), { ros2: true })));
}
const plain = (value) =>
  JSON.stringify(value, (key, v) => {
    if (typeof v === "bigint") return v.toString();
    if (ArrayBuffer.isView(v)) return Array.from(v, (x) => (typeof x === "bigint" ? x.toString() : x));
    return v;
  });
const metadata = [];
for await (const m of reader.readMetadata()) {
  metadata.push({ name: m.name, metadata: Object.fromEntries(m.metadata) });
}
const s = reader.statistics;
console.log(JSON.stringify({
  kind: "file",
  records: kinds,
  channels,
  chunks: reader.chunkIndexes.length,
  metadata,
  metadataCount: s ? s.metadataCount : null,
  messageCount: s ? Number(s.messageCount) : null,
  channelMessageCounts: s ? Object.fromEntries([...s.channelMessageCounts].map(([k, v]) => [k, Number(v)])) : null,
  messageStartTime: s ? s.messageStartTime.toString() : null,
  messageEndTime: s ? s.messageEndTime.toString() : null,
  profile: reader.header.profile,
  compressions,
}));
for await (const m of reader.readMessages({ validateCrcs: true })) {
  const decoder = cdr.get(m.channelId);
  console.log(plain({
    kind: "message",
    topic: reader.channelsById.get(m.channelId).topic,
    sequence: m.sequence,
    logTime: m.logTime.toString(),
    publishTime: m.publishTime.toString(),
    data: decoder ? decoder.readMessage(m.data) : JSON.parse(text(m.data)),
  }));
}
