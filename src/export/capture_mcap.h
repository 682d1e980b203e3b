// A capture as an MCAP file: one channel per frame type with the decoded values as JSON, and
// the raw blocks on a channel of their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "export/mcap_writer.h"
#include "record/output_file.h"
#include "ros2/frame_messages.h"

namespace tolvane::mcap {

/// The name of the metadata record that says where the log times come from: "source" is
/// "times" (the times file: wall-clock start plus each frame's fitted time), "given-rates" (no
/// times, the frame types' rates given: "rates_hz" and "rate_sources" are JSON objects by frame
/// type, {"Gyro":100,"Mag":10} and {"Gyro":"given","Mag":"counts"}) or "line-rate" (no times:
/// positions on a line of "line_rate_baud" from 0 s); "log_time" says it in words, and after a
/// break in the times "times_end_byte" and "after_times_end" say where the line rate takes over.
inline constexpr const char* kTimeSourceMetadata = "tolvane.time_source";

/// What `ros2 bag` reads of a ros2 profile file beside the MCAP ros2 profile's own fields: a
/// metadata record "rosbag2" with "ROS_DISTRO" (the messages written are those of every
/// distribution since "humble"), and on every channel the metadata key "offered_qos_profiles",
/// which the profile requires; left empty, so that `ros2 bag play` publishes with its default
/// QoS (a YAML text of profiles would be read differently by different distributions).
inline constexpr const char* kRosbag2Metadata = "rosbag2";
inline constexpr const char* kRosDistro = "humble";
inline constexpr const char* kOfferedQosProfilesKey = "offered_qos_profiles";

/// A frame type's rate for the log times of a capture without times.
struct FrameRate {
  double hz = 0;
  /// Where it came from, as the metadata says it: "given", or "counts" (its frame count against
  /// that of a type whose rate was given).
  std::string source;
};

/// What messages an export writes.
enum class Profile {
  Json,  ///< the frames' values and the raw bytes as JSON, our own schemas
  Ros2,  ///< ROS 2 messages (CDR, ros2msg schemas): see `ros2::FrameMessages`
};

/// How a capture is exported.
struct CaptureExportOptions {
  Profile profile = Profile::Json;
  Compression compression = Compression::None;
  /// For the ros2 profile: the frame ids and the noise model's variances.
  ros2::FrameMessageOptions ros2;
  /// The line's rate in baud for a capture without times: messages are then timed by their
  /// position on a line of this rate sent without a pause.
  std::uint32_t lineRate = 115200;
  /// For a capture without times, the frame types' rates where known (above 0, else unused):
  /// the k-th frame of a type with a rate (k from 0) is logged at k / hz from 0 s, a type
  /// without one at its line-rate position. None set: every message at its line-rate position.
  /// Unused where the capture has times.
  std::array<std::optional<FrameRate>, decode::kFrameTypeCount> rates{};
  /// Bytes of raw data per message on the raw channel where the capture has no blocks.
  std::size_t rawBytes = 4096;
  /// Bytes of records per chunk before compression: 4 MiB chunks compress better than 1 MiB
  /// ones (bench/mcap_bench) and are still read whole in a moment.
  std::size_t chunkBytes = 4 << 20;
  /// zstd's level where chunks are compressed with it.
  int zstdLevel = McapWriter::kZstdLevel;
  /// Threads that compress the chunks (see `McapWriter::SetCompressionThreads`; 0: one per
  /// processor the process may run on, up to four). The file is the same for any number.
  unsigned compressionThreads = 0;
  /// Files read elsewhere in the program that the output may not replace; the capture's own
  /// files are always added.
  std::vector<record::InputFile> inputsInUse;
};

/// Told how far the export has come: capture bytes done of the total. False cancels.
using ExportProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// What an export did.
struct CaptureExportResult {
  enum class End { Done, Cancelled, Failed } end = End::Failed;
  Profile profile = Profile::Json;  ///< the messages written
  std::string error;                ///< for Failed: one line naming the file and the reason
  /// "no times" (or why not) where the capture has none, the break ("times end at byte N of M
  /// (reason)") where its times break; empty otherwise.
  std::string note;
  std::array<std::uint64_t, decode::kFrameTypeCount> frames{};  ///< messages per frame type
  std::uint64_t rawMessages = 0;
  std::uint64_t markers = 0;  ///< messages on "/markers"
  /// Why the capture's markers file was left out ("markers left out: <reason>"); empty when
  /// there is none or it was read.
  std::string markersNote;
  std::uint64_t messages = 0;
};

/// Reads the capture `capturePath` (either name; see `record::CaptureReader`) as a stream and
/// writes `mcapPath`, in constant memory but for the file's chunk indexes:
/// - a channel per frame type that occurs, topic "/frames/<Type>" ("/frames/Angle"), message
///   encoding "json", schema encoding "jsonschema": each intact frame (the frames the frame CSV
///   lists) as {"offset":N,"time_s":S,<the CSV's value columns of its type>} in the same units
///   and number text; "time_s" only where the capture has times and the frame one (none after
///   the times break, `record::CaptureReader::TimesBreakNote`);
/// - the channel "/raw": the capture's bytes as {"offset":N,"size":N,"data":"<base64>"}, one
///   message per block of the times file (split at 64 KiB), or per `rawBytes` without times;
/// - each message's log and publish time: the recording's wall-clock start plus the frame's
///   fitted time (its type's clock, see `record::FrameScanner`) or the block's time where the
///   capture has times; else, with `rates`, a frame its index within its type over the type's
///   rate and a raw message the latest log time of the frames it completes (or of the message
///   before: the raw channel's log times never fall); else, from 0 s at the first byte, its
///   end's position at `lineRate`;
///   after a break in the times, the last time plus the bytes since the break at the header's
///   line rate (or `lineRate` where it gives none). Sums that would pass 2^63 − 1 ns stop there;
/// - a metadata record `kTimeSourceMetadata` saying which of these the log times are;
/// - the capture's markers (`record::MarkersPathOf`), where it has any, on "/markers" (see
///   `WriteMarkersChannel`), logged at the recording's wall-clock start plus their time (from
///   0 s without times); a markers file that breaks its format is left out (`markersNote`).
/// With `Profile::Ros2` the frames are ROS 2 messages instead (message encoding "cdr", schema
/// encoding "ros2msg", the topics of `ros2::FrameMessages`, header stamps their log times), the
/// MCAP profile "ros2" with `kRosbag2Metadata` and `kOfferedQosProfilesKey`, no raw channel, the
/// markers as tolvane_msgs/msg/Marker on "/markers", and at the end one "/link" message with the
/// capture's frame counts (`decode::LinkCounters` over its bytes) at the last log time. The output
/// is written beside `mcapPath` and put in its place only when whole (see `record::OutputFile`): it
/// refuses a name that is the capture itself (its bytes file, standard input's file for "-", or its
/// times file), one of `options.inputsInUse`, or no regular file; on failure or cancel the file
/// that was there stays as it was. `progress` is called after every block read.
CaptureExportResult ExportCaptureToMcap(const std::string& capturePath, const std::string& mcapPath,
                                        const CaptureExportOptions& options = {},
                                        const ExportProgress& progress = {});

}  // namespace tolvane::mcap
