// Reads an MCAP file with @mcap/core, the independent reader, and prints what it found as JSON
// lines: one "file" line (channels, schemas, statistics, chunk count, metadata records), then
// one line per message in log-time order through the summary's indexes. A linear pass over
// every record with CRC checks comes first: any fault in the file is an exception and exit
// code 1.
// Usage: node read_mcap.mjs MODULES_DIR FILE.mcap
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const [modules, file] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "node_modules", "x.js"));
const { McapIndexedReader, McapStreamReader } = require("@mcap/core");

const bytes = readFileSync(file);

// Linear: every record parses, the chunks' and the data section's CRCs hold.
const stream = new McapStreamReader({ validateCrcs: true });
stream.append(bytes);
const kinds = {};
for (let r; (r = stream.nextRecord()); ) kinds[r.type] = (kinds[r.type] ?? 0) + 1;
if (!stream.done()) throw new Error("the file ends inside a record");

const readable = {
  size: async () => BigInt(bytes.length),
  read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
};
const reader = await McapIndexedReader.Initialize({ readable });
const channels = [...reader.channelsById.values()].map((c) => ({
  id: c.id,
  topic: c.topic,
  messageEncoding: c.messageEncoding,
  schema: reader.schemasById.get(c.schemaId)?.name,
  schemaEncoding: reader.schemasById.get(c.schemaId)?.encoding,
  schemaData: JSON.parse(new TextDecoder().decode(reader.schemasById.get(c.schemaId).data)),
  metadata: Object.fromEntries(c.metadata),
}));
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
}));
for await (const m of reader.readMessages({ validateCrcs: true })) {
  console.log(JSON.stringify({
    kind: "message",
    topic: reader.channelsById.get(m.channelId).topic,
    sequence: m.sequence,
    logTime: m.logTime.toString(),
    publishTime: m.publishTime.toString(),
    data: JSON.parse(new TextDecoder().decode(m.data)),
  }));
}
