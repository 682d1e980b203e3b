// The viewer's command line as parsed: options, paths, --help, --version and bad input.
#include "app/shell/command_line.h"

#include <gtest/gtest.h>

#include "app/shell/toolkit_options.h"
#include "args/raw_arguments.h"
#include "version/version.h"

namespace tolvane::app {
namespace {

using Action = ViewerCommandLine::Action;

TEST(ViewerCommandLine, ReadsPortRateAndPaths) {
  struct Case {
    QStringList arguments;
    QString port;
    std::optional<std::size_t> baudIndex;
    QStringList paths;
  };
  const std::vector<Case> cases = {
      {{"tolvane"}, "", std::nullopt, {}},
      {{"tolvane", "/dev/pts/4", "/dev/pts/5"}, "", std::nullopt, {"/dev/pts/4", "/dev/pts/5"}},
      {{"tolvane", "--port", "/dev/ttyUSB0", "--baud", "1200"}, "/dev/ttyUSB0", 0, {}},
      {{"tolvane", "--baud=921600", "--port=/tmp/imu", "/dev/pts/2"},
       "/tmp/imu",
       12,
       {"/dev/pts/2"}},
      {{"tolvane", "--baud", "56000"}, "", 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ViewerCommandLine line = ParseViewerCommandLine(c.arguments, true);
    EXPECT_EQ(line.action, Action::Run) << line.text.toStdString();
    EXPECT_EQ(line.port, c.port);
    EXPECT_EQ(line.baudIndex, c.baudIndex);
    EXPECT_EQ(line.paths, c.paths);
  }
}

TEST(ViewerCommandLine, ServeTakesAPortAndAnAddress) {
  struct Case {
    QStringList arguments;
    std::optional<std::string> host;
    int port;
  };
  const std::vector<Case> cases = {
      {{"tolvane"}, std::nullopt, 0},
      {{"tolvane", "--serve", "8765"}, "127.0.0.1", 8765},
      {{"tolvane", "--serve=0.0.0.0:9000"}, "0.0.0.0", 9000},
      {{"tolvane", "--serve", "[::1]:9001", "/dev/pts/3"}, "::1", 9001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ViewerCommandLine line = ParseViewerCommandLine(c.arguments, true);
    ASSERT_EQ(line.action, Action::Run) << line.text.toStdString();
    ASSERT_EQ(line.serve.has_value(), c.host.has_value());
    if (!c.host) continue;
    EXPECT_EQ(line.serve->host, *c.host);
    EXPECT_EQ(line.serve->port, c.port);
  }
}

TEST(ViewerCommandLine, HelpVersionAndBadInput) {
  struct Case {
    QStringList arguments;
    bool strict;
    Action action;
    QString textStart;
  };
  const QString version = QStringLiteral("tolvane %1\n").arg(QLatin1String(kVersion));
  const std::vector<Case> cases = {
      {{"tolvane", "--help"}, true, Action::Help, "Usage: tolvane [--port PATH] [--baud RATE]"},
      {{"/usr/bin/tolvane", "-h", "--baud", "7"}, false, Action::Help, "Usage: tolvane"},
      {{"tolvane", "--version"}, true, Action::Version, version},
      {{"tolvane", "-v"}, false, Action::Version, version},
      {{"tolvane", "--baud", "115201"}, true, Action::Fail, "tolvane: --baud \"115201\" is not"},
      {{"tolvane", "--baud", "fast"}, false, Action::Fail, "tolvane: --baud \"fast\" is not"},
      {{"tolvane", "--bogus"}, true, Action::Fail, "tolvane: Unknown option 'bogus'."},
      {{"tolvane", "--port"}, true, Action::Fail, "tolvane: Missing value after '--port'."},
      {{"tolvane", "--baud"}, true, Action::Fail, "tolvane: --baud needs a rate: one of 1200,"},
      {{"tolvane", "--port", "/dev/pts/1", "--baud="},
       true,
       Action::Fail,
       "tolvane: --baud needs a rate"},
      {{"tolvane", "--replay"}, true, Action::Fail, "tolvane: Missing value after '--replay'."},
      {{"tolvane", "--record"}, true, Action::Fail, "tolvane: Missing value after '--record'."},
      {{"tolvane", "--replay", "a.bin", "--speed", "2000"},
       true,
       Action::Fail,
       "tolvane: --speed \"2000\" is not a whole factor"},
      {{"tolvane", "--serve", "70000"},
       true,
       Action::Fail,
       "tolvane: --serve: '70000' has no port"},
      {{"tolvane", "--serve", "::1:80"}, true, Action::Fail, "tolvane: --serve: '::1:80' is no"},
      {{"tolvane", "--serve"}, true, Action::Fail, "tolvane: Missing value after '--serve'."},
      // Before the window toolkit has taken its own options out, unknown ones pass.
      {{"tolvane", "-platform", "xcb", "--bogus"}, false, Action::Run, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ViewerCommandLine line = ParseViewerCommandLine(c.arguments, c.strict);
    EXPECT_EQ(line.action, c.action);
    if (c.textStart.isEmpty()) {
      EXPECT_TRUE(line.text.isEmpty()) << line.text.toStdString();
    } else {
      EXPECT_TRUE(line.text.startsWith(c.textStart)) << line.text.toStdString();
    }
    if (c.action == Action::Fail) {
      EXPECT_EQ(line.text.count('\n'), 1) << "one line";
      EXPECT_TRUE(line.text.endsWith('\n'));
    }
  }
  const QString help = ParseViewerCommandLine({"tolvane", "--help"}, true).text;
  for (const char* word : {"--port", "--baud", "--help", "--version", "921600", "PATH", "--serve",
                           "no authentication"}) {
    EXPECT_TRUE(help.contains(QLatin1String(word))) << word;
  }
}

// What the window toolkit takes out of the arguments is taken out before they are checked: the
// rest must read as they will once the toolkit has started.
TEST(ViewerCommandLine, ToolkitOptionsAreTakenOutBeforeTheCheck) {
  struct Case {
    QStringList arguments;
    QStringList kept;
  };
  const std::vector<Case> cases = {
      {{"tolvane", "-platform", "offscreen", "--port", "/dev/pts/3"},
       {"tolvane", "--port", "/dev/pts/3"}},
      {{"tolvane", "--platform", "xcb", "-display", ":1", "-reverse", "/dev/pts/2"},
       {"tolvane", "/dev/pts/2"}},
      {{"tolvane", "-style=fusion", "-stylesheet", "a.qss", "-qwindowgeometry", "800x600+0+0",
        "--baud", "9600"},
       {"tolvane", "--baud", "9600"}},
      // A value-taking toolkit option at the end, with no value, stays: it is an unknown option.
      {{"tolvane", "--replay", "a.bin", "-platform"},
       {"tolvane", "--replay", "a.bin", "-platform"}},
      // After "--" everything is a path, even what looks like a toolkit option.
      {{"tolvane", "--", "-display", ":1"}, {"tolvane", "--", "-display", ":1"}},
      // The program's name is never looked at.
      {{"-platform", "--bogus"}, {"-platform", "--bogus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(WithoutToolkitOptions(c.arguments), c.kept);
  }
  // The filtered arguments then read strictly, with no unknown option left.
  const ViewerCommandLine line = ParseViewerCommandLine(
      WithoutToolkitOptions({"tolvane", "-platform", "offscreen", "--baud", "9600", "/dev/pts/7"}),
      true);
  EXPECT_EQ(line.action, Action::Run) << line.text.toStdString();
  EXPECT_EQ(line.baudIndex, 3u);
  EXPECT_EQ(line.paths, QStringList{"/dev/pts/7"});
}

// Arguments and file names keep every byte through the parser's strings, UTF-8 or not; Qt's
// own decoding turns each byte that is not UTF-8 into U+FFFD and loses the name.
TEST(ViewerCommandLine, ArgumentsKeepTheirBytes) {
  const std::vector<std::string> names = {
      "plain.bin",
      "caf\xc3\xa9 \xe6\xb5\x8b\xf0\x9f\x93\x88.bin",  // UTF-8 of 2, 3 and 4 bytes
      "cap\xff.bin",
      "\x80\xfe\xff",
      "cut \xe6\xb5",            // a sequence cut short
      "\xc0\xaf overlong",       // an overlong '/'
      "\xed\xa0\x80 surrogate",  // U+D800 encoded: not UTF-8
      "\xf4\x90\x80\x80 above",  // above U+10FFFF
      "\xf0\x90\x82\x80\xdc",    // U+10080 (whose low half looks like an escape), then 0xDC
      "",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const QString text = args::ArgumentText(name);
    EXPECT_EQ(args::ArgumentBytes(text), name);
    // Through the parser as a --replay value and a path.
    const std::string program = "tolvane";
    const std::string option = "--replay";
    const char* argv[] = {program.c_str(), option.c_str(), name.c_str(), name.c_str()};
    const ViewerCommandLine line = ParseViewerCommandLine(args::ArgumentList(4, argv), false);
    if (!name.empty()) {
      ASSERT_EQ(line.paths.size(), 1);
      EXPECT_EQ(args::ArgumentBytes(line.paths[0]), name);
    }
  }
  // Valid text is decoded as it is, and each other byte stands alone.
  EXPECT_EQ(args::ArgumentText("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(args::ArgumentText("a\xff"
                               "b")
                .size(),
            3);
  EXPECT_NE(args::ArgumentText("a\xff"
                               "b"),
            args::ArgumentText("a\xfe"
                               "b"));
}

// The toolkit aborts without a display on X11 or Wayland; every other platform starts.
TEST(ViewerCommandLine, NoDisplayIsFoundBeforeTheToolkitStarts) {
  struct Case {
    QStringList arguments;
    QString platform, display, wayland;
    bool refused;
  };
  const QStringList plain = {"tolvane", "--replay", "missing.bin"};
  const std::vector<Case> cases = {
      {plain, "", "", "", true},  // the platform's default: xcb
      {plain, "xcb", "", "", true},
      {plain, "wayland", "", "", true},
      {plain, "wayland;xcb", "", "", true},
      {plain, "xcb:nomitshm", "", "", true},
      {plain, "", ":0", "", false},
      {plain, "", "", "wayland-0", false},
      {plain, "xcb", ":1", "", false},
      {plain, "offscreen", "", "", false},
      {plain, "minimal", "", "", false},
      {plain, "wayland;offscreen", "", "", false},
      {{"tolvane", "-platform", "offscreen"}, "xcb", "", "", false},
      {{"tolvane", "--platform", "xcb"}, "offscreen", "", "", true},
      {{"tolvane", "-display", ":2"}, "", "", "", false},
      // After "--" nothing is the toolkit's.
      {{"tolvane", "--", "-platform", "offscreen"}, "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.arguments.join(' ') + " QT_QPA_PLATFORM=" + c.platform +
                  " DISPLAY=" + c.display + " WAYLAND_DISPLAY=" + c.wayland)
                     .toStdString());
    const QString why = NoDisplayReason(c.arguments, c.platform, c.display, c.wayland);
    EXPECT_EQ(!why.isEmpty(), c.refused) << why.toStdString();
    if (c.refused) {
      EXPECT_TRUE(why.startsWith("no display to show the window on")) << why.toStdString();
      EXPECT_TRUE(why.contains("tolvane-decode --live")) << why.toStdString();
      EXPECT_FALSE(why.contains('\n'));
    }
  }
}

}  // namespace
}  // namespace tolvane::app
