// The output primitive over plain system calls: stat, a temporary made with O_EXCL, rename.
#include "record/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

namespace tolvane::record {
namespace {

/// Links followed at most when resolving a target, as the system does.
constexpr int kMaxLinks = 40;
/// Names tried for a temporary before giving up.
constexpr int kMaxTemporaryTries = 100;
/// The longest part of the target's name kept in the temporary's, in bytes (names are at most
/// 255 bytes; the temporary adds 14).
constexpr std::size_t kMaxBaseInTemporary = 200;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string CannotWrite(const std::string& target, int error) {
  return "cannot write " + Quoted(target) + ": " + std::strerror(error);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// `path` with every symbolic link of its last part followed, also a link to a name that does
/// not exist yet; false (with errno) on a loop or an unreadable link.
bool ResolveLinks(const std::string& path, std::string& resolved) {
  resolved = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(resolved.c_str(), link.data(), link.size());
    if (n < 0) return false;
    link.resize(static_cast<std::size_t>(n));
    resolved = !link.empty() && link[0] == '/' ? link : FolderOf(resolved) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

bool SameName(const std::string& a, const std::string& b) {
  std::error_code error;
  const std::filesystem::path x = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const std::filesystem::path y = std::filesystem::weakly_canonical(b, error);
  return !error && x == y;
}

std::string RandomPart() {
  static thread_local std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 32));
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string part(6, 'x');
  for (char& c : part) c = kDigits[random() % (sizeof kDigits - 1)];
  return part;
}

/// Creates the hidden temporary beside `destination` (".NAME.XXXXXX.part", O_EXCL) with the
/// permission bits of the file it replaces, or the usual ones (0666 less the umask) for a new
/// name; its name in `name`. The open descriptor, or -1 with errno set (and nothing left).
int CreateTemporary(const std::string& destination, std::string& name) {
  struct stat st {};
  const bool replaces = ::stat(destination.c_str(), &st) == 0;
  const std::string folder = FolderOf(destination);
  const std::string base = NameOf(destination).substr(0, kMaxBaseInTemporary);
  for (int attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
    name = folder + "/." + base + "." + RandomPart() + ".part";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    if (replaces && ::fchmod(fd, st.st_mode & 07777) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(name.c_str());
      errno = e;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string MakeTemporaryBeside(const std::string& target, std::string& error) {
  std::string destination, name;
  if (!ResolveLinks(target, destination)) {
    error = CannotWrite(target, errno);
    return "";
  }
  const int fd = CreateTemporary(destination, name);
  if (fd < 0) {
    error = CannotWrite(target, errno);
    return "";
  }
  ::close(fd);
  return name;
}

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> FileIdOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

InputFile InputNamed(const std::string& path, const std::string& what) {
  return {FileIdOf(path), path, what};
}

const InputFile* InputNamedBy(const std::string& name, const std::vector<InputFile>& inputs) {
  const std::optional<FileId> id = FileIdOf(name);
  for (const InputFile& input : inputs) {
    if (id && input.id ? *id == *input.id : SameName(name, input.path)) return &input;
  }
  return nullptr;
}

std::string RefuseOutput(const std::string& target, const std::vector<InputFile>& inputs) {
  if (target.empty()) return "no file name given";
  std::string destination;
  if (!ResolveLinks(target, destination)) return CannotWrite(target, errno);
  if (const InputFile* input = InputNamedBy(destination, inputs)) {
    return Quoted(target) + " is " + input->what + ": choose another name";
  }
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return Quoted(target) + " is " + KindOf(st.st_mode) + ", not a regular file";
    }
    return {};
  }
  if (errno != ENOENT) return CannotWrite(target, errno);
  // A new name: its folder must be there to hold it.
  struct stat folder {};
  if (::stat(FolderOf(destination).c_str(), &folder) != 0) return CannotWrite(target, errno);
  if (!S_ISDIR(folder.st_mode)) return CannotWrite(target, ENOTDIR);
  return {};
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::SetError(const std::string& message) {
  if (error_.empty()) error_ = message;
}

bool OutputFile::Open(const std::string& target, const std::vector<InputFile>& inputs) {
  Abandon();
  error_.clear();
  target_ = target;
  inputs_ = inputs;
  destination_.clear();
  if (std::string why = RefuseOutput(target, inputs); !why.empty()) {
    error_ = std::move(why);
    return false;
  }
  if (!ResolveLinks(target, destination_)) {
    SetError(CannotWrite(target, errno));
    return false;
  }
  fd_ = CreateTemporary(destination_, temporary_);
  if (fd_ < 0) {
    SetError(CannotWrite(target, errno));
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (!IsOpen()) {
    if (error_.empty()) SetError(CannotWrite(target_, EBADF));
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void OutputFile::Fail(int error) { SetError(CannotWrite(target_, error)); }

bool OutputFile::Commit() {
  if (fd_ < 0 || !error_.empty()) {
    if (error_.empty()) SetError(CannotWrite(target_, EBADF));
    Abandon();
    return false;
  }
  // EINVAL: a file system that has nothing to sync.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    Fail(errno);
    Abandon();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    Fail(errno);
    Abandon();
    return false;
  }
  // What the target is may have changed while the file was written (a replay started on it).
  if (std::string why = RefuseOutput(target_, inputs_); !why.empty()) {
    SetError(why);
    Abandon();
    return false;
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    Fail(errno);
    Abandon();
    return false;
  }
  temporary_.clear();
  // The rename itself lasts a power cut only once the folder is synced.
  const int folder = ::open(FolderOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    const bool synced = ::fsync(folder) == 0 || errno == EINVAL;
    const int e = errno;
    ::close(folder);
    if (!synced) {
      error_ =
          Quoted(target_) + " was written, but its folder could not be synced: " + std::strerror(e);
      return false;
    }
  }
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool WriteWholeFile(const std::string& target, std::string_view bytes,
                    const std::vector<InputFile>& inputs, std::string& error) {
  OutputFile file;
  if (file.Open(target, inputs) && file.Write(bytes) && file.Commit()) return true;
  error = file.Error();
  return false;
}

}  // namespace tolvane::record
