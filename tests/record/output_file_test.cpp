// The output primitive against real files: the old file kept until the new one is whole, what it
// refuses (non-regular files, inputs in use by any name), and a full disk by a file-size limit.
#include "record/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace tolvane::record {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputFileTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-output-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  /// The names in the folder, hidden ones included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(OutputFileTest, TheOldFileStaysUntilTheNewOneIsWholeThenIsReplaced) {
  const fs::path target = dir / "out.csv";
  std::ofstream(target) << "precious\n";
  ::chmod(target.c_str(), 0640);

  OutputFile file;
  ASSERT_TRUE(file.Open(target.string())) << file.Error();
  ASSERT_TRUE(file.Write(std::string_view("new ")));
  ASSERT_TRUE(file.Write(std::string_view("content\n")));
  // While it is written (or after a kill now) the target is untouched and the bytes sit in a
  // hidden temporary beside it.
  EXPECT_EQ(ReadText(target), "precious\n");
  const std::string temporary = fs::path(file.TemporaryPath()).filename().string();
  EXPECT_EQ(temporary.rfind(".out.csv.", 0), 0u) << temporary;
  EXPECT_EQ(temporary.substr(temporary.size() - 5), ".part");
  EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), dir);
  EXPECT_EQ(ReadText(file.TemporaryPath()), "new content\n");
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(ReadText(target), "new content\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), std::set<std::string>{"out.csv"});

  // Abandoned, or dropped unfinished: the file stays as it was and nothing is left beside it.
  {
    OutputFile dropped;
    ASSERT_TRUE(dropped.Open(target.string()));
    ASSERT_TRUE(dropped.Write(std::string_view("half")));
  }
  OutputFile abandoned;
  ASSERT_TRUE(abandoned.Open(target.string()));
  ASSERT_TRUE(abandoned.Write(std::string_view("half")));
  abandoned.Abandon();
  EXPECT_FALSE(abandoned.Commit());
  EXPECT_EQ(ReadText(target), "new content\n");
  EXPECT_EQ(Names(), std::set<std::string>{"out.csv"});

  // A link is kept: the file it leads to is replaced beside itself.
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "data.csv") << "old\n";
  fs::create_symlink(dir / "real" / "data.csv", dir / "link.csv");
  std::string error;
  ASSERT_TRUE(WriteWholeFile(Path("link.csv"), "through the link\n", {}, error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
  EXPECT_EQ(ReadText(dir / "real" / "data.csv"), "through the link\n");
  EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename(), "data.csv");
}

TEST_F(OutputFileTest, RefusesWhatIsNoRegularFileOrAnInputInUseOpeningNothing) {
  const std::string capture = Path("capture.bin");
  std::ofstream(capture) << "the capture's bytes";
  fs::create_directory(dir / "sub");
  fs::create_symlink(capture, dir / "link.bin");
  fs::create_hard_link(capture, dir / "second-name.bin");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // A reader held on the FIFO: a write into it would not block, and would be seen.
  const int fifoReader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifoReader, 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Path("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // The capture open by descriptor, as standard input would be; its times file not there.
  const int fd = ::open(capture.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::vector<InputFile> inputs = {
      {FileIdOf(fd), "-", "the capture being read"},
      InputNamed(capture + ".times", "the capture's times"),
  };
  struct Case {
    std::string target;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {capture, "'" + capture + "' is the capture being read: choose another name"},
           {Path("link.bin"),
            "'" + Path("link.bin") + "' is the capture being read: choose another name"},
           {Path("second-name.bin"),
            "'" + Path("second-name.bin") + "' is the capture being read: choose another name"},
           {Path("sub/../capture.bin"), "is the capture being read: choose another name"},
           {capture + ".times", "is the capture's times: choose another name"},
           {Path("sub/../capture.bin.times"), "is the capture's times: choose another name"},
           {Path("fifo"), "'" + Path("fifo") + "' is a FIFO, not a regular file"},
           {Path("sub"), "'" + Path("sub") + "' is a folder, not a regular file"},
           {socketPath, "'" + socketPath + "' is a socket, not a regular file"},
           {Path("none/x.csv"),
            "cannot write '" + Path("none/x.csv") + "': No such file or directory"},
           {Path("capture.bin/x.csv"), "Not a directory"},
           {"", "no file name given"},
       }) {
    SCOPED_TRACE(c.target);
    const std::set<std::string> before = Names();
    OutputFile file;
    EXPECT_FALSE(file.Open(c.target, inputs));
    EXPECT_NE(file.Error().find(c.error), std::string::npos) << file.Error();
    EXPECT_EQ(RefuseOutput(c.target, inputs), file.Error());
    EXPECT_FALSE(file.Write(std::string_view("x")));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(Names(), before);
  }
  EXPECT_EQ(ReadText(capture), "the capture's bytes");
  char byte = 0;
  EXPECT_LE(::read(fifoReader, &byte, 1), 0);  // nothing was ever written into the FIFO
  // Another file, or a new name beside the capture, is fine.
  EXPECT_EQ(RefuseOutput(Path("other.csv"), inputs), "");
  EXPECT_EQ(RefuseOutput(Path("sub/capture.bin"), inputs), "");
  ::close(fd);
  ::close(fifoReader);
  ::close(sock);
}

TEST_F(OutputFileTest, ATargetThatBecameAnInputOrAFolderMeanwhileIsNotReplaced) {
  const fs::path target = dir / "out.mcap";
  const fs::path capture = dir / "capture.bin";
  std::ofstream(capture) << "the capture";
  const std::vector<InputFile> inputs = {InputNamed(capture.string(), "the capture replayed")};

  // The capture in use is moved onto the target's name while the output is written.
  OutputFile file;
  ASSERT_TRUE(file.Open(target.string(), inputs)) << file.Error();
  ASSERT_TRUE(file.Write(std::string_view("new")));
  fs::rename(capture, target);
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.Error(), "'" + target.string() + "' is the capture replayed: choose another name");
  EXPECT_EQ(ReadText(target), "the capture");

  // The target became a folder.
  fs::remove(target);
  OutputFile blocked;
  ASSERT_TRUE(blocked.Open(target.string()));
  ASSERT_TRUE(blocked.Write(std::string_view("never")));
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  EXPECT_FALSE(blocked.Commit());
  EXPECT_EQ(blocked.Error(), "'" + target.string() + "' is a folder, not a regular file");
  EXPECT_EQ(ReadText(target / "inside"), "kept");
  EXPECT_EQ(Names(), std::set<std::string>{"out.mcap"});
}

/// Runs `body` in a child process whose files may grow to `limitBytes` at most, with SIGXFSZ
/// ignored so that a write past it fails with EFBIG (a full disk without root or a mount).
/// Returns the child's exit code; `body`'s error text comes back through `error`.
int WithFileSizeLimit(rlim_t limitBytes, const std::function<bool(std::string&)>& body,
                      std::string& error) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::string text;
    const bool ok = body(text);
    if (::write(pipeFds[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFds[1]);
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OutputFileTest, AFullDiskReportsTheErrorAndLeavesTheOldFileAsItWas) {
  const fs::path target = dir / "old.mcap";
  std::ofstream(target) << "precious\n";
  const std::string big(64 * 1024, 'x');
  struct Case {
    const char* name;
    bool viaFd;  // a writer that writes to Fd() itself and reports with Fail
  };
  for (const Case& c : {Case{"Write", false}, Case{"Fd", true}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    const int status = WithFileSizeLimit(
        4096,
        [&](std::string& text) {
          OutputFile file;
          if (!file.Open(target.string())) {
            text = "open: " + file.Error();
            return true;
          }
          bool wrote = true;
          if (c.viaFd) {
            const ssize_t n = ::write(file.Fd(), big.data(), big.size());
            const ssize_t again = ::write(file.Fd(), big.data(), big.size());
            if (n != static_cast<ssize_t>(big.size()) || again < 0) {
              file.Fail(again < 0 ? errno : EFBIG);
              wrote = false;
            }
          } else {
            wrote = file.Write(big);
          }
          const bool committed = file.Commit();
          text = file.Error();
          return wrote || committed;
        },
        error);
    EXPECT_EQ(status, 1) << error;
    EXPECT_EQ(error, "cannot write '" + target.string() + "': File too large");
    EXPECT_EQ(ReadText(target), "precious\n");
    EXPECT_EQ(Names(), std::set<std::string>{"old.mcap"});
  }
}

}  // namespace
}  // namespace tolvane::record
