#include "line_output.h"

#include "signals_and_writes.h"

#include "harness/assertions.h"
#include "harness/files.h"
#include "harness/process.h"
#include "harness/streams.h"
#include "harness/terminal.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using harness::exitedWith;
using harness::inChild;
using harness::Pipe;
using harness::readFile;
using harness::ScratchFolder;
using harness::Terminal;

// To a pipe the lines are held and then written as they came, bytes of every
// value included.
TEST(LineOutput, HeldForAPipeUntilFlushed)
{
    const Pipe pipe;
    SignalsAndWrites signals;
    LineOutput output(pipe.writeEnd(), signals, "server_ipv6");
    const std::string raw("\x1b[2J\n\\\x7f\xc2\x85", 9);
    output.hold("hello", 5);
    output.hold(raw.data(), raw.size());
    EXPECT_EQ(pipe.readNow(), "");
    output.flush();
    EXPECT_EQ(pipe.readNow(), "server: hello\nserver: " + raw + "\n");
    output.flush();
    EXPECT_EQ(pipe.readNow(), "");
}

// Lines go out in blocks of at most 4096 bytes, each of whole lines.
TEST(LineOutput, WrittenInBlocksWhenFull)
{
    const Pipe pipe;
    ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
    SignalsAndWrites signals;
    LineOutput output(pipe.writeEnd(), signals, "server_ipv6");
    const std::string text(32, 'x');
    const std::string line = "server: " + text + "\n";
    std::string expected;
    for (int index = 0; index < 200; ++index) {
        output.hold(text.data(), text.size());
        expected += line;
    }
    const std::string early = pipe.readNow();
    EXPECT_GT(early.size(), 4096U - line.size() * 4);
    EXPECT_LE(early.size(), 4096U * 2);
    EXPECT_EQ(early.size() % line.size(), 0U) << "a block ends inside a line";
    output.flush();
    EXPECT_EQ(early + pipe.readNow(), expected);
}

TEST(LineOutput, TakesAtMostTheLongestText)
{
    const Pipe pipe;
    SignalsAndWrites signals;
    LineOutput output(pipe.writeEnd(), signals, "server_ipv6");
    const std::string text(40, 'y');
    output.hold(text.data(), text.size());
    output.flush();
    EXPECT_EQ(pipe.readNow(), "server: " + std::string(32, 'y') + "\n");
}

// On a terminal each line is written at once, its text made visible, so that
// a datagram can neither control the terminal nor look like two lines.
TEST(LineOutput, AtOnceAndVisibleOnATerminal)
{
    const Terminal terminal;
    terminal.setWidth(200);
    SignalsAndWrites signals;
    LineOutput output(terminal.slave(), signals, "server_ipv6");
    const std::string text = "inn\nserver: FORGED\x1b[2J\\caf\xc3\xa9";
    output.hold(text.data(), text.size());
    EXPECT_EQ(terminal.readNow(), "server: inn\\x0aserver: FORGED\\x1b[2J\\\\caf\xc3\xa9\n");
    const std::string longest(32, '\x01');
    output.hold(longest.data(), longest.size());
    std::string shown;
    for (int index = 0; index < 32; ++index) {
        shown += "\\x01";
    }
    EXPECT_EQ(terminal.readNow(), "server: " + shown + "\n");
}

// Each line is broken into the rows the terminal has when it is written, its
// further rows indented under the text: 18 escapes fill a row of 80 columns
// after the prefix, 23 one of 100. A terminal that tells no width is taken
// as 80 columns wide.
TEST(LineOutput, BrokenIntoTheRowsTheTerminalHasThen)
{
    const Terminal terminal;
    SignalsAndWrites signals;
    LineOutput output(terminal.slave(), signals, "server");
    const std::string longest(32, '\x01');
    const auto escapes = [](int count) {
        std::string shown;
        for (int index = 0; index < count; ++index) {
            shown += "\\x01";
        }
        return shown;
    };
    // Each further row indented and begun by a LEFT-TO-RIGHT MARK.
    const std::string indent = std::string(8, ' ') + "\xe2\x80\x8e";
    const std::string atEighty = "server: " + escapes(18) + "\n" + indent + escapes(14) + "\n";
    output.hold(longest.data(), longest.size());
    EXPECT_EQ(terminal.readNow(), atEighty);
    terminal.setWidth(100);
    output.hold(longest.data(), longest.size());
    EXPECT_EQ(terminal.readNow(), "server: " + escapes(23) + "\n" + indent + escapes(9) + "\n");
    terminal.setWidth(80);
    output.hold(longest.data(), longest.size());
    EXPECT_EQ(terminal.readNow(), atEighty);
}

// Output that cannot be written is reported once, however often it fails;
// its lines are dropped.
TEST(LineOutput, UnwritableReportedOnce)
{
    Pipe errors;
    const int status = inChild([&] {
        (void)dup2(errors.writeEnd(), STDERR_FILENO);
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) {
            return 1;
        }
        SignalsAndWrites signals;
        LineOutput output(full, signals, "server_ipv6");
        for (int index = 0; index < 3; ++index) {
            output.hold("lost", 4);
            output.flush();
        }
        return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0));
    EXPECT_EQ(errors.readNow(),
              "server_ipv6: cannot write standard output: No space left on device\n");
}

// A write that stops inside a line, here at a file-size limit, leaves the
// start of that line in the file. Its rest is kept and written first once the
// output takes bytes again, and only whole lines are dropped: no line is
// glued to another. A text may hold a line feed, so the bytes alone do not
// say where its line ends.
struct CutCase {
    const char* name;
    rlim_t limit;           // bytes the file takes before it refuses more
    std::size_t linesKept;  // of the lines held when it refused
};

TEST(LineOutput, AWriteCutInsideALineIsFinishedFirst)
{
    const std::vector<std::string> texts = {"line 0", "a\nserver: b", "line 2"};
    std::vector<std::string> lines;
    lines.reserve(texts.size());
    for (const auto& text : texts) {
        lines.push_back("server: " + text + "\n");
    }
    const CutCase cases[] = {
        {"inside the first line", 5, 1},
        {"at the end of the first line", 15, 1},
        {"after the line feed of a text", 25, 2},
        {"before that line feed", 20, 2},
    };
    for (const CutCase& cut : cases) {
        SCOPED_TRACE(cut.name);
        const ScratchFolder folder;
        const std::string path = folder.path("output");
        Pipe errors;
        const int status = inChild([&] {
            (void)dup2(errors.writeEnd(), STDERR_FILENO);
            const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            rlimit size{};
            if (file < 0 || !ignoreWriteSignals() || getrlimit(RLIMIT_FSIZE, &size) != 0) {
                return 1;
            }
            const rlimit lifted = size;
            size.rlim_cur = cut.limit;
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
                return 1;
            }
            SignalsAndWrites signals;
            LineOutput output(file, signals, "server");
            for (const auto& text : texts) {
                output.hold(text.data(), text.size());
            }
            output.flush();
            output.hold("dropped", 7);
            output.flush();
            if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) {
                return 1;
            }
            output.hold("again", 5);
            output.flush();
            return 0;
        });
        EXPECT_TRUE(exitedWith(status, 0));
        std::string expected;
        for (std::size_t index = 0; index < cut.linesKept; ++index) {
            expected += lines[index];
        }
        EXPECT_EQ(readFile(path), expected + "server: again\n");
        EXPECT_EQ(errors.readNow(), "server: cannot write standard output: File too large\n");
    }
}

}  // namespace
