// An MCAP file written as a stream: header, chunks of records with their message indexes, then
// a summary (schemas, channels, statistics, chunk indexes), summary offsets and the footer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "record/output_file.h"

namespace tolvane::mcap {

/// How chunks are stored.
enum class Compression {
  None,
  Zstd,  ///< zstd at `McapWriter::kZstdLevel`
};

/// Writes one MCAP file (major version 0). Messages go into chunks of about `chunkBytes`
/// (before compression), each with its CRC-32 and followed by its message indexes;
/// `Close` writes the data end record with the data section's CRC-32, the summary section with an
/// offset record per group, and the footer with the summary's CRC-32. Full chunks are compressed
/// on threads of the writer's own (`SetCompressionThreads`), each chunk on its own and so into
/// the same bytes whatever the number of threads, and written in their order while the next ones
/// fill. Memory: for n threads, 2 n + 2 chunks with their indexes and compressed forms, n zstd
/// contexts, and one chunk index per chunk written.
///
/// The file is written through `record::OutputFile`: into a hidden temporary beside `path`,
/// renamed over it by a successful `Close`, so the file that was there stays as it was until
/// the new one is whole, and a kill leaves only the temporary.
///
/// The first write error stops the writer: every later call does nothing and returns false, and
/// `Error()` says why ("cannot write '<path>': <the system's reason>"). To be called from one
/// thread.
class McapWriter {
 public:
  static constexpr std::size_t kDefaultChunkBytes = 1 << 20;
  /// zstd's level for chunks: a ros2 file is 2 to 4 % smaller than at zstd's default of 3,
  /// higher levels give no more; it compresses at about half the speed of level 3, and is what
  /// bounds a ros2 export's speed (bench/mcap_bench).
  static constexpr int kZstdLevel = 6;

  McapWriter() = default;
  ~McapWriter();
  McapWriter(const McapWriter&) = delete;
  McapWriter& operator=(const McapWriter&) = delete;

  /// zstd's level for the chunks of the next `Open` (from 1 to `ZSTD_maxCLevel()`; others are
  /// taken as `kZstdLevel`).
  void SetZstdLevel(int level) { zstdLevel_ = level; }
  /// Threads that compress (and check) chunks from the next `Open` on, 1 or more; 0 (the
  /// default) takes one per processor the process may run on, at most
  /// `kMaxCompressionThreads`.
  void SetCompressionThreads(unsigned threads) { threads_ = threads; }
  static constexpr unsigned kMaxCompressionThreads = 4;

  /// Starts a file that will replace `path` (refused where it is not a regular file or one of
  /// `inputs`, see `record::RefuseOutput`) and writes the magic and the header record.
  bool Open(const std::string& path, const std::string& profile, const std::string& library,
            std::size_t chunkBytes = kDefaultChunkBytes,
            const std::vector<record::InputFile>& inputs = {},
            Compression compression = Compression::None);
  /// A schema (ids from 1); written into the data section at once and again in the summary.
  std::uint16_t AddSchema(const std::string& name, const std::string& encoding,
                          const std::string& data);
  /// A channel (ids from 0) of messages in `messageEncoding` described by schema `schemaId`.
  std::uint16_t AddChannel(std::uint16_t schemaId, const std::string& topic,
                           const std::string& messageEncoding,
                           const std::map<std::string, std::string>& metadata = {});
  /// One message on `channelId`; its sequence number counts the channel's messages from 0.
  /// Times in nanoseconds since 1970-01-01 00:00 UTC.
  bool WriteMessage(std::uint16_t channelId, std::uint64_t logTimeNs, std::uint64_t publishTimeNs,
                    std::span<const std::uint8_t> data);
  /// The same, the message's data appended by `encode(std::vector<std::uint8_t>& chunk)` straight
  /// to the open chunk (it must only append).
  template <typename Encode>
  bool WriteMessageWith(std::uint16_t channelId, std::uint64_t logTimeNs,
                        std::uint64_t publishTimeNs, Encode&& encode) {
    const std::size_t at = BeginMessage(channelId, logTimeNs, publishTimeNs);
    if (at == kNoMessage) return false;
    encode(chunk_);
    return EndMessage(channelId, logTimeNs, at);
  }
  /// A metadata record `name` with `values`, written into the data section at once (outside the
  /// chunks) and indexed in the summary.
  bool AddMetadata(const std::string& name, const std::map<std::string, std::string>& values);
  /// Ends the file (see the class comment), closes it and puts it in place of `path`. False on
  /// a write error: then `path` is as it was.
  bool Close();
  /// Drops a file that is not to be kept (a cancelled or failed export): the temporary is
  /// removed and `path` is as it was.
  void Discard();

  bool IsOpen() const { return open_ && !stopped_.load(std::memory_order_acquire); }
  const std::string& Error() const { return error_; }
  std::uint64_t MessageCount() const { return messageCount_; }

 private:
  struct Channel {
    std::uint16_t id;
    std::uint16_t schemaId;
    std::string topic, encoding;
    std::map<std::string, std::string> metadata;
    std::uint32_t sequence = 0;
    std::uint64_t count = 0;
  };
  struct Schema {
    std::uint16_t id;
    std::string name, encoding, data;
  };
  struct MetadataIndex {
    std::uint64_t offset, length;
    std::string name;
  };
  struct ChunkIndex {
    std::uint64_t start, end, offset, length, indexLength, size, storedSize;
    bool compressed;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> indexOffsets;
  };
  using MessageIndexes = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
  /// A full chunk on its way to the file.
  struct Job {
    std::vector<std::uint8_t> records;
    MessageIndexes index;
    std::uint64_t start = 0, end = 0;
    std::uint64_t sequence = 0;  ///< chunks are written in this order, from 0
    // Made ready for the file off the file's turn (`Prepare`): the records' CRC and the
    // compressed records, or why not.
    std::uint32_t crc = 0;
    std::unique_ptr<std::uint8_t[]> compressed;  ///< room for `compressedRoom` bytes
    std::size_t compressedRoom = 0, compressedSize = 0;
    std::string error;
  };
  struct ZstdFree {
    void operator()(void* context) const;
  };
  /// A compression thread's own: its zstd context, kept across chunks.
  struct Compressor {
    std::unique_ptr<void, ZstdFree> zstd;
  };

  static constexpr std::size_t kNoMessage = ~std::size_t{0};
  /// Appends a message record's fields before its data to the chunk; where it starts, or
  /// `kNoMessage` when the writer has stopped or there is no such channel.
  std::size_t BeginMessage(std::uint16_t channelId, std::uint64_t logTimeNs,
                           std::uint64_t publishTimeNs);
  /// Sets the length of the record at `at` (its data appended since) and indexes it.
  bool EndMessage(std::uint16_t channelId, std::uint64_t logTimeNs, std::size_t at);
  /// Appends to the file through a buffer, keeping the offset and the running CRC-32.
  bool Put(std::span<const std::uint8_t> bytes);
  bool Put(const std::string& bytes);
  bool WriteOut(const std::uint8_t* data, std::size_t size);
  bool Flush();
  /// Hands the open chunk to the compression threads (waiting while twice as many chunks as
  /// there are threads and one more are on their way) and starts the next; false when the
  /// writer has stopped.
  bool FlushChunk();
  /// Compresses `job` and takes its CRC (on a compression thread, any time).
  void Prepare(Job& job, Compressor& compressor) const;
  /// Writes the chunk of `job` and its message indexes (on a compression thread, in its turn).
  bool WriteChunk(const Job& job);
  /// Waits until no chunk is on its way; then the file's state is the calling thread's.
  void Drain();
  /// Ends the compression threads once the chunks on their way are written, or, without
  /// `writeWaiting`, once the ones being compressed are dropped.
  void StopThread(bool writeWaiting);
  void WriterLoop(Compressor& compressor);
  std::string SchemaRecord(const Schema& s) const;
  std::string ChannelRecord(const Channel& c) const;
  void Fail(int error);

  record::OutputFile file_;
  // The file's state below (`fd_` to `chunkIndexes_`, `error_` on a failure) belongs to the
  // compression thread whose turn it is to write while a chunk is on its way, and to the
  // caller's thread otherwise.
  int fd_ = -1;                       ///< the temporary's, while writing
  bool open_ = false;                 ///< between a successful `Open` and `Close` or `Discard`
  std::atomic<bool> stopped_{false};  ///< a write failed
  std::string path_;
  std::string error_;
  std::size_t chunkBytes_ = kDefaultChunkBytes;
  Compression compression_ = Compression::None;
  int zstdLevel_ = kZstdLevel;
  unsigned threads_ = 0;
  std::vector<std::uint8_t> out_;  ///< bytes not yet written to the file
  std::uint64_t offset_ = 0;       ///< file offset of the next byte put
  std::uint32_t crc_ = 0;          ///< CRC-32 (running form) of the bytes put since `crcFrom`
  std::vector<Schema> schemas_;
  std::vector<Channel> channels_;
  // The open chunk: its records, times and per-channel (log time, offset in the records).
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkStart_ = 0, chunkEnd_ = 0;
  bool chunkHasMessage_ = false;
  /// By channel id: the chunk's messages (log time, offset in the records).
  MessageIndexes chunkIndex_;
  // The hand-over to the compression threads, under `mutex_`.
  std::vector<Compressor> compressors_;  ///< one per thread, made by `Open`
  std::vector<std::thread> threadPool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;                ///< waiting for a compression thread
  std::map<std::uint64_t, Job> ready_;  ///< by sequence: prepared, waiting for their turn
  std::size_t busy_ = 0;                ///< jobs taken by a thread and not yet written
  bool writing_ = false;                ///< a thread is writing a chunk
  std::uint64_t sequence_ = 0;          ///< of the next job handed over
  std::uint64_t nextWrite_ = 0;         ///< sequence of the next chunk to be written
  std::vector<Job> spares_;             ///< written jobs, their buffers kept for the next chunks
  bool quit_ = false;
  bool abandon_ = false;  ///< chunks not yet written are dropped
  std::vector<ChunkIndex> chunkIndexes_;
  std::vector<MetadataIndex> metadataIndexes_;
  std::uint64_t messageCount_ = 0;
  std::uint64_t firstTime_ = 0, lastTime_ = 0;
};

/// CRC-32 (zlib's) of `data`, continuing from `crc` (0 to start).
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

}  // namespace tolvane::mcap
