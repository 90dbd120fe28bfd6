#include "line_output.h"

#include "harness/assertions.h"
#include "harness/process.h"
#include "harness/streams.h"
#include "harness/terminal.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using harness::exitedWith;
using harness::inChild;
using harness::Pipe;
using harness::Terminal;

// To a pipe the lines are held and then written as they came, bytes of every
// value included.
TEST(LineOutput, HeldForAPipeUntilFlushed)
{
    Pipe pipe;
    EndingSignals signals;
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
    Pipe pipe;
    ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
    EndingSignals signals;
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
    Pipe pipe;
    EndingSignals signals;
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
    Terminal terminal;
    EndingSignals signals;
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
        EndingSignals signals;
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

}  // namespace
