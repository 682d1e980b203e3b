// The MCAP writer: records as little-endian fields, chunks, indexes, summary and footer.
#include "export/mcap_writer.h"

#include <sched.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tolvane::mcap {

namespace {

constexpr char kMagic[] = {'\x89', 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum Op : std::uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kMetadata = 0x0C,
  kMetadataIndex = 0x0D,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

template <typename T>
void Le(std::string& out, T v) {
  static_assert(std::endian::native == std::endian::little, "fields are copied as they are");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}
void U8(std::string& out, std::uint8_t v) { out += static_cast<char>(v); }
void U16(std::string& out, std::uint16_t v) { Le(out, v); }
void U32(std::string& out, std::uint32_t v) { Le(out, v); }
void U64(std::string& out, std::uint64_t v) { Le(out, v); }
void Str(std::string& out, const std::string& s) {
  U32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}
/// A record: opcode, content length, content.
std::string Record(Op op, const std::string& content) {
  std::string out;
  out.reserve(9 + content.size());
  U8(out, op);
  U64(out, content.size());
  out += content;
  return out;
}

template <typename T>
void PutLe(std::uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof(T));
}

/// The message record's fields before its data: opcode, length, channel, sequence, log time,
/// publish time.
constexpr std::size_t kMessageHead = 1 + 8 + 2 + 4 + 8 + 8;
/// The chunk record's fields before the chunk: opcode, length, start and end time, size, CRC,
/// compression (a string), compressed size.
constexpr std::size_t kChunkHeadFixed = 1 + 8 + 8 + 8 + 8 + 4 + 4;

/// Bytes put into the file buffer before they are written.
constexpr std::size_t kOutBuffer = 1 << 16;

std::uint32_t CrcOf(const std::string& bytes, std::uint32_t crc) {
  return Crc32(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), crc);
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  return static_cast<std::uint32_t>(crc32_z(crc, data.data(), data.size()));
}

void McapWriter::ZstdFree::operator()(void* context) const {
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context));
}

// An unfinished file is abandoned with `file_`.
McapWriter::~McapWriter() { StopThread(false); }

void McapWriter::Fail(int error) {
  file_.Fail(error);
  if (error_.empty()) error_ = file_.Error();
  file_.Abandon();
  fd_ = -1;
  stopped_.store(true, std::memory_order_release);
}

void McapWriter::WriterLoop(Compressor& compressor) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !jobs_.empty() || quit_; });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    const bool skip = abandon_;
    lock.unlock();
    // Compressed while other threads compress or write the chunks before and after it.
    if (!skip && !stopped_.load(std::memory_order_acquire)) Prepare(job, compressor);
    lock.lock();
    ready_.emplace(job.sequence, std::move(job));
    // The chunks whose turn has come are written by one thread at a time, in their order; a
    // thread that finds another writing goes on compressing. The file is the writing thread's.
    while (!writing_ && !ready_.empty() && ready_.begin()->first == nextWrite_) {
      Job next = std::move(ready_.begin()->second);
      ready_.erase(ready_.begin());
      writing_ = true;
      const bool write = !abandon_ && !stopped_.load(std::memory_order_acquire);
      lock.unlock();
      if (write && !next.error.empty()) {
        error_ = "cannot write '" + path_ + "': " + next.error;
        Fail(EIO);
      } else if (write) {
        WriteChunk(next);
      }
      lock.lock();
      writing_ = false;
      ++nextWrite_;
      --busy_;
      next.records.clear();
      for (auto& entries : next.index) entries.clear();
      next.error.clear();
      spares_.push_back(std::move(next));
      changed_.notify_all();
    }
  }
}

void McapWriter::Drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

void McapWriter::StopThread(bool writeWaiting) {
  if (threadPool_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (!writeWaiting) {
      jobs_.clear();
      abandon_ = true;
    }
    quit_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threadPool_) thread.join();
  threadPool_.clear();
  ready_.clear();
  busy_ = 0;
}

namespace {

/// The processors this process may run on (as `taskset` or a container limits them).
unsigned UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

bool McapWriter::Open(const std::string& path, const std::string& profile,
                      const std::string& library, std::size_t chunkBytes,
                      const std::vector<record::InputFile>& inputs, Compression compression) {
  path_ = path;
  chunkBytes_ = chunkBytes ? chunkBytes : kDefaultChunkBytes;
  compression_ = compression;
  const unsigned threads =
      threads_ ? threads_ : std::clamp(UsableProcessors(), 1u, kMaxCompressionThreads);
  compressors_.resize(threads);
  if (compression_ == Compression::Zstd) {
    const int level = zstdLevel_ >= 1 && zstdLevel_ <= ZSTD_maxCLevel() ? zstdLevel_ : kZstdLevel;
    for (Compressor& c : compressors_) {
      if (!c.zstd) c.zstd.reset(ZSTD_createCCtx());
      if (!c.zstd || ZSTD_isError(ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(c.zstd.get()),
                                                         ZSTD_c_compressionLevel, level))) {
        error_ = "cannot write '" + path + "': zstd has no compression context";
        return false;
      }
    }
  }
  if (!file_.Open(path, inputs)) {
    error_ = file_.Error();
    return false;
  }
  fd_ = file_.Fd();
  open_ = true;
  quit_ = false;
  abandon_ = false;
  sequence_ = nextWrite_ = 0;
  for (Compressor& c : compressors_) threadPool_.emplace_back([this, &c] { WriterLoop(c); });
  std::string header;
  Str(header, profile);
  Str(header, library);
  return Put(std::string(kMagic, sizeof kMagic)) && Put(Record(kHeader, header));
}

bool McapWriter::Put(const std::string& bytes) {
  return Put(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool McapWriter::Put(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return false;
  crc_ = Crc32(bytes, crc_);
  offset_ += bytes.size();
  if (out_.size() + bytes.size() > kOutBuffer && !Flush()) return false;
  // A large piece (a chunk) goes to the file at once, not through the buffer.
  if (bytes.size() >= kOutBuffer) return WriteOut(bytes.data(), bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return true;
}

bool McapWriter::WriteOut(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < size) {
    const ssize_t n = write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

bool McapWriter::Flush() {
  const bool ok = WriteOut(out_.data(), out_.size());
  out_.clear();
  return ok;
}

std::string McapWriter::SchemaRecord(const Schema& s) const {
  std::string c;
  U16(c, s.id);
  Str(c, s.name);
  Str(c, s.encoding);
  Str(c, s.data);  // the data, with a 32-bit length like a string
  return Record(kSchema, c);
}

std::string McapWriter::ChannelRecord(const Channel& ch) const {
  std::string c;
  U16(c, ch.id);
  U16(c, ch.schemaId);
  Str(c, ch.topic);
  Str(c, ch.encoding);
  std::string map;
  for (const auto& [key, value] : ch.metadata) {
    Str(map, key);
    Str(map, value);
  }
  Str(c, map);
  return Record(kChannel, c);
}

std::uint16_t McapWriter::AddSchema(const std::string& name, const std::string& encoding,
                                    const std::string& data) {
  const auto id = static_cast<std::uint16_t>(schemas_.size() + 1);
  schemas_.push_back({id, name, encoding, data});
  const std::string record = SchemaRecord(schemas_.back());
  chunk_.insert(chunk_.end(), record.begin(), record.end());
  return id;
}

std::uint16_t McapWriter::AddChannel(std::uint16_t schemaId, const std::string& topic,
                                     const std::string& messageEncoding,
                                     const std::map<std::string, std::string>& metadata) {
  const auto id = static_cast<std::uint16_t>(channels_.size());
  channels_.push_back({id, schemaId, topic, messageEncoding, metadata});
  chunkIndex_.resize(channels_.size());
  const std::string record = ChannelRecord(channels_.back());
  chunk_.insert(chunk_.end(), record.begin(), record.end());
  return id;
}

bool McapWriter::AddMetadata(const std::string& name,
                             const std::map<std::string, std::string>& values) {
  Drain();
  if (!IsOpen()) return false;
  std::string c;
  Str(c, name);
  std::string map;
  for (const auto& [key, value] : values) {
    Str(map, key);
    Str(map, value);
  }
  Str(c, map);
  const std::string record = Record(kMetadata, c);
  const std::uint64_t at = offset_;
  if (!Put(record)) return false;
  metadataIndexes_.push_back({at, record.size(), name});
  return true;
}

bool McapWriter::WriteMessage(std::uint16_t channelId, std::uint64_t logTimeNs,
                              std::uint64_t publishTimeNs, std::span<const std::uint8_t> data) {
  return WriteMessageWith(channelId, logTimeNs, publishTimeNs, [&](std::vector<std::uint8_t>& c) {
    c.insert(c.end(), data.begin(), data.end());
  });
}

std::size_t McapWriter::BeginMessage(std::uint16_t channelId, std::uint64_t logTimeNs,
                                     std::uint64_t publishTimeNs) {
  if (!IsOpen() || channelId >= channels_.size()) return kNoMessage;
  const std::size_t at = chunk_.size();
  chunk_.resize(at + kMessageHead);
  std::uint8_t* p = chunk_.data() + at;
  p[0] = kMessage;
  // The length (at p + 1) is set once the data is there.
  PutLe<std::uint16_t>(p + 9, channelId);
  PutLe<std::uint32_t>(p + 11, channels_[channelId].sequence++);
  PutLe<std::uint64_t>(p + 15, logTimeNs);
  PutLe<std::uint64_t>(p + 23, publishTimeNs);
  return at;
}

bool McapWriter::EndMessage(std::uint16_t channelId, std::uint64_t logTimeNs, std::size_t at) {
  PutLe<std::uint64_t>(chunk_.data() + at + 1, chunk_.size() - at - 9);
  chunkIndex_[channelId].emplace_back(logTimeNs, at);
  if (!chunkHasMessage_ || logTimeNs < chunkStart_) chunkStart_ = logTimeNs;
  if (!chunkHasMessage_ || logTimeNs > chunkEnd_) chunkEnd_ = logTimeNs;
  if (messageCount_ == 0 || logTimeNs < firstTime_) firstTime_ = logTimeNs;
  if (messageCount_ == 0 || logTimeNs > lastTime_) lastTime_ = logTimeNs;
  chunkHasMessage_ = true;
  ++channels_[channelId].count;
  ++messageCount_;
  return chunk_.size() < chunkBytes_ || FlushChunk();
}

bool McapWriter::FlushChunk() {
  if (!IsOpen()) return false;
  if (chunk_.empty()) return true;
  Job job;
  job.records = std::move(chunk_);
  job.index = std::move(chunkIndex_);
  job.start = chunkHasMessage_ ? chunkStart_ : 0;
  job.end = chunkHasMessage_ ? chunkEnd_ : 0;
  {
    std::unique_lock lock(mutex_);
    // Each thread has two chunks at most (one compressed, waiting for its turn), and one
    // more waits.
    changed_.wait(lock, [&] { return jobs_.size() + busy_ <= 2 * threadPool_.size(); });
    if (!spares_.empty()) {
      Job& spare = spares_.back();
      chunk_ = std::move(spare.records);
      chunkIndex_ = std::move(spare.index);
      job.compressed = std::move(spare.compressed);
      job.compressedRoom = spare.compressedRoom;
      spares_.pop_back();
    }
    job.sequence = sequence_++;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
  chunk_.clear();
  chunkIndex_.resize(channels_.size());
  chunkHasMessage_ = false;
  return IsOpen();
}

void McapWriter::Prepare(Job& job, Compressor& compressor) const {
  job.crc = Crc32(job.records, 0);
  if (compression_ != Compression::Zstd) return;
  const std::size_t room = ZSTD_compressBound(job.records.size());
  if (job.compressedRoom < room) {
    // Not zeroed: only the bytes zstd writes are touched.
    job.compressed.reset(new std::uint8_t[room]);
    job.compressedRoom = room;
  }
  const std::size_t n =
      ZSTD_compress2(static_cast<ZSTD_CCtx*>(compressor.zstd.get()), job.compressed.get(),
                     job.compressedRoom, job.records.data(), job.records.size());
  if (ZSTD_isError(n)) {
    job.error = std::string("zstd failed (") + ZSTD_getErrorName(n) + ")";
    return;
  }
  job.compressedSize = n;
}

bool McapWriter::WriteChunk(const Job& job) {
  ChunkIndex index{};
  index.start = job.start;
  index.end = job.end;
  index.offset = offset_;
  index.size = job.records.size();
  index.compressed = compression_ == Compression::Zstd;
  const std::span<const std::uint8_t> stored =
      index.compressed ? std::span<const std::uint8_t>(job.compressed.get(), job.compressedSize)
                       : std::span<const std::uint8_t>(job.records);
  index.storedSize = stored.size();
  const std::string compression = index.compressed ? "zstd" : "";
  std::string head;
  U8(head, kChunk);
  U64(head, kChunkHeadFixed - 9 + compression.size() + 8 + stored.size());
  U64(head, index.start);
  U64(head, index.end);
  U64(head, job.records.size());  // uncompressed size
  U32(head, job.crc);
  Str(head, compression);
  U64(head, stored.size());
  index.length = head.size() + stored.size();
  if (!Put(head) || !Put(stored)) return false;
  // One message index per channel in the chunk, in channel order: each entry its log time and
  // offset, as they are held.
  static_assert(sizeof(std::pair<std::uint64_t, std::uint64_t>) == 16);
  const std::uint64_t indexesStart = offset_;
  std::string m;
  for (std::size_t channel = 0; channel < job.index.size(); ++channel) {
    const auto& entries = job.index[channel];
    if (entries.empty()) continue;
    const std::size_t bytes = entries.size() * 16;
    m.clear();
    U8(m, kMessageIndex);
    U64(m, 2 + 4 + bytes);
    U16(m, static_cast<std::uint16_t>(channel));
    U32(m, static_cast<std::uint32_t>(bytes));
    m.append(reinterpret_cast<const char*>(entries.data()), bytes);
    index.indexOffsets.emplace_back(static_cast<std::uint16_t>(channel), offset_);
    if (!Put(m)) return false;
  }
  index.indexLength = offset_ - indexesStart;
  chunkIndexes_.push_back(std::move(index));
  return true;
}

bool McapWriter::Close() {
  if (!FlushChunk()) return false;
  Drain();
  StopThread(true);
  if (!IsOpen()) return false;
  std::string dataEnd;
  U32(dataEnd, crc_);  // every byte from the magic up to this record
  if (!Put(Record(kDataEnd, dataEnd))) return false;

  // The summary: one group of records per kind, each group found by a summary offset record.
  const std::uint64_t summaryStart = offset_;
  crc_ = 0;
  std::vector<std::tuple<Op, std::uint64_t, std::uint64_t>> groups;
  const auto group = [&](Op op, const std::vector<std::string>& records) {
    if (records.empty()) return true;
    const std::uint64_t start = offset_;
    for (const auto& r : records) {
      if (!Put(r)) return false;
    }
    groups.emplace_back(op, start, offset_ - start);
    return true;
  };
  std::vector<std::string> records;
  for (const auto& s : schemas_) records.push_back(SchemaRecord(s));
  if (!group(kSchema, records)) return false;
  records.clear();
  for (const auto& ch : channels_) records.push_back(ChannelRecord(ch));
  if (!group(kChannel, records)) return false;

  std::string stats;
  U64(stats, messageCount_);
  U16(stats, static_cast<std::uint16_t>(schemas_.size()));
  U32(stats, static_cast<std::uint32_t>(channels_.size()));
  U32(stats, 0);  // attachments
  U32(stats, static_cast<std::uint32_t>(metadataIndexes_.size()));
  U32(stats, static_cast<std::uint32_t>(chunkIndexes_.size()));
  U64(stats, messageCount_ ? firstTime_ : 0);
  U64(stats, messageCount_ ? lastTime_ : 0);
  std::string counts;
  for (const auto& ch : channels_) {
    U16(counts, ch.id);
    U64(counts, ch.count);
  }
  Str(stats, counts);
  if (!group(kStatistics, {Record(kStatistics, stats)})) return false;

  records.clear();
  for (const auto& ci : chunkIndexes_) {
    std::string c;
    U64(c, ci.start);
    U64(c, ci.end);
    U64(c, ci.offset);
    U64(c, ci.length);
    std::string map;
    for (const auto& [channel, at] : ci.indexOffsets) {
      U16(map, channel);
      U64(map, at);
    }
    Str(c, map);
    U64(c, ci.indexLength);
    Str(c, ci.compressed ? "zstd" : "");
    U64(c, ci.storedSize);
    U64(c, ci.size);
    records.push_back(Record(kChunkIndex, c));
  }
  if (!group(kChunkIndex, records)) return false;
  records.clear();
  for (const auto& mi : metadataIndexes_) {
    std::string c;
    U64(c, mi.offset);
    U64(c, mi.length);
    Str(c, mi.name);
    records.push_back(Record(kMetadataIndex, c));
  }
  if (!group(kMetadataIndex, records)) return false;

  const std::uint64_t summaryOffsetStart = offset_;
  for (const auto& [op, start, length] : groups) {
    std::string c;
    U8(c, op);
    U64(c, start);
    U64(c, length);
    if (!Put(Record(kSummaryOffset, c))) return false;
  }
  // The footer; its CRC covers the summary up to and including its own summary offset field.
  std::string footer;
  U8(footer, kFooter);
  U64(footer, 8 + 8 + 4);
  U64(footer, summaryStart);
  U64(footer, summaryOffsetStart);
  const std::uint32_t summaryCrc = CrcOf(footer, crc_);
  U32(footer, summaryCrc);
  if (!Put(footer) || !Put(std::string(kMagic, sizeof kMagic)) || !Flush()) return false;
  fd_ = -1;
  open_ = false;
  if (!file_.Commit()) {
    if (error_.empty()) error_ = file_.Error();
    return false;
  }
  return true;
}

void McapWriter::Discard() {
  StopThread(false);
  open_ = false;
  fd_ = -1;
  file_.Abandon();
}

}  // namespace tolvane::mcap
