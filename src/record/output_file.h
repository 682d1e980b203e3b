// Every output file of every program and window: written beside its target, renamed over it
// when whole, and never into a file that is being read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::record {

/// A file's identity: the device and inode that `stat` gives. Two names (a link, "..", a bind
/// mount's second path) of one file have the same identity; a file replaced by rename has a new
/// one.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

/// The identity of the file `path` names (links followed); nothing when it cannot be looked at
/// (missing, no permission).
std::optional<FileId> FileIdOf(const std::string& path);
/// The identity of the open descriptor `fd` (standard input's too); nothing for a bad one.
std::optional<FileId> FileIdOf(int fd);

/// A file that some part of the program reads now, which no output may replace.
struct InputFile {
  /// The file's identity; nothing for a name that does not exist yet (a capture's times file
  /// that is not there): then the name itself is kept from being written.
  std::optional<FileId> id;
  std::string path;  ///< as the user gave it, for the message
  std::string what;  ///< what it is to the user: "the capture being replayed"
};

/// `path` as an input in use, with its identity as it is now (none when it does not exist).
InputFile InputNamed(const std::string& path, const std::string& what);

/// The input in use that `name` names, or null: the same file by device and inode, or, where
/// `name` or the input does not exist yet, the same place by name (a capture's times file that
/// is not there yet is still the capture's own). Links are followed. Opens nothing.
const InputFile* InputNamedBy(const std::string& name, const std::vector<InputFile>& inputs);

/// Why `target` may not be written, in one line, or "" when it may: a folder, a FIFO, a device
/// or a socket ("'x' is a FIFO, not a regular file"); the same file as one of `inputs`, by
/// device and inode ("'x' is the capture being replayed: choose another name"); a name whose
/// folder cannot be looked at. A symbolic link is judged by the file it leads to. Opens
/// nothing, so it never blocks.
std::string RefuseOutput(const std::string& target, const std::vector<InputFile>& inputs);

/// For a writer that writes a file under a name of its own (the capture writer): creates an
/// empty hidden temporary beside `target`, as `OutputFile` does, and gives its name; the caller
/// renames it over `target` when it is whole, or removes it. "" with one line in `error` when
/// it cannot be made. Checks nothing against inputs (see `RefuseOutput`).
std::string MakeTemporaryBeside(const std::string& target, std::string& error);

/// One output file, made whole or not at all. `Open` checks the target (`RefuseOutput`) and
/// creates a new hidden temporary beside it (".NAME.XXXXXX.part", O_EXCL, with the target's
/// permission bits where it exists); `Write` appends to the temporary; `Commit` syncs it, closes
/// it, renames it over the target and syncs the folder. The target itself is never opened: a
/// failure, an `Abandon` or a kill at any point leaves the file that was there as it was, and a
/// half-written file never carries the target's name. A symbolic link as the target is kept: the
/// file it leads to is replaced beside itself.
///
/// The first failure stops the file: later writes do nothing and return false, `Commit`
/// removes the temporary and returns false, and `Error()` says why. The destructor abandons an
/// uncommitted file. For one thread; neither copied nor moved.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Checks `target` against `inputs` and makes the temporary; false with `Error()` set.
  /// Abandons what was open before.
  bool Open(const std::string& target, const std::vector<InputFile>& inputs = {});
  /// Appends all of `bytes` (short writes and EINTR retried); false on a write error.
  bool Write(std::span<const std::uint8_t> bytes);
  bool Write(std::string_view text);
  /// Records a failure of a writer that writes to `Fd()` itself (the system's errno).
  void Fail(int error);
  /// Makes the file the target (see the class comment); false with `Error()` set, and then the
  /// target is as it was before `Open`.
  bool Commit();
  /// Closes and removes the temporary; the target stays as it was. Safe to call at any time.
  void Abandon();

  /// True from a successful `Open` until a failure, `Commit` or `Abandon`.
  bool IsOpen() const { return fd_ >= 0 && error_.empty(); }
  /// The temporary's descriptor, for a writer that writes itself; -1 when not open.
  int Fd() const { return fd_; }
  /// One line naming the file and the reason: "cannot write 'x': No space left on device".
  const std::string& Error() const { return error_; }
  /// The target as given, the file that will be replaced (links resolved), the temporary.
  const std::string& Target() const { return target_; }
  const std::string& Destination() const { return destination_; }
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  void SetError(const std::string& message);

  int fd_ = -1;
  std::string target_;
  std::string destination_;
  std::string temporary_;
  std::string error_;
  std::vector<InputFile> inputs_;
};

/// Writes `bytes` as the whole of `target` through an `OutputFile`; false with the reason in
/// `error`.
bool WriteWholeFile(const std::string& target, std::string_view bytes,
                    const std::vector<InputFile>& inputs, std::string& error);

}  // namespace tolvane::record
