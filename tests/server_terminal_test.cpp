// What the server writes of a datagram's text. On a terminal every byte
// stays visible and one datagram stays one line, so that no sender can move
// the cursor, retitle the window or fake a line; to a file or a pipe the
// bytes go as they came, for the programs that read them. The rendering's
// own rules are the part table's (common/visible_text_test.cpp), where new
// cases go; here is what only the whole program shows: that it finds the
// terminal, the prefix, the cut at 32 bytes, the line written before the
// reply, and the cases it has always held.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <string>

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

struct VisibleCase {
    const char* name;
    std::string datagram;
    std::string shown;  // what the line holds after "server: "
};

class ServerOnATerminal : public testing::TestWithParam<VisibleCase> {};

TEST_P(ServerOnATerminal, ShowsEveryByteOnOneLine)
{
    Terminal terminal;
    RunningServer server(programs::server, {.output = Stream::descriptor(terminal.slave())});
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(GetParam().datagram, "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    // On a terminal the line is written before the reply.
    EXPECT_EQ(terminal.readLine(2s), expected::line(expected::SERVER_LINE, {GetParam().shown}));
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(terminal.readLine(100ms), "") << "more than the line";
    EXPECT_EQ(server.errors(), "");
}

const std::string THIRTY_ONE(31, 'a');
const std::string EMOJI = "\xf0\x9f\x98\x80";  // U+1F600

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int index = 0; index < times; ++index) {
        all += text;
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServerOnATerminal,
    testing::Values(
        VisibleCase{"Plain", "hello, world", "hello, world"}, VisibleCase{"Empty", "", ""},
        VisibleCase{"PrintableEdges", " ~", " ~"},
        VisibleCase{"ProbeRecord", std::string(expected::PROBE), repeated("\\x0a", 12) + "\\x01"},
        VisibleCase{"LineFeed", "one\ntwo", "one\\x0atwo"},
        VisibleCase{"TabAndCarriageReturn", "a\tb\rc", "a\\x09b\\x0dc"},
        VisibleCase{"LowestAndHighestControl", "\x01\x1f", "\\x01\\x1f"},
        VisibleCase{"EscapeSequence", "\x1b[2J", "\\x1b[2J"},
        VisibleCase{"Backslash", "a\\b", "a\\\\b"},
        VisibleCase{"BackslashLikeAnEscape", "\\x41", "\\\\x41"},
        VisibleCase{"Delete", "\x7f", "\\x7f"},
        VisibleCase{"AccentedLetter", "caf\xc3\xa9", "caf\xc3\xa9"},
        VisibleCase{"CjkCharacter", "\xe4\xb8\xad", "\xe4\xb8\xad"},
        VisibleCase{"Emoji", EMOJI, EMOJI}, VisibleCase{"NoBreakSpace", "\xc2\xa0", "\xc2\xa0"},
        VisibleCase{"HighestCodePointANoncharacter", "\xf4\x8f\xbf\xbf", "\\xf4\\x8f\\xbf\\xbf"},
        VisibleCase{"C1Control", "\xc2\x85", "\\xc2\\x85"},
        VisibleCase{"HighestC1Control", "\xc2\x9f", "\\xc2\\x9f"},
        VisibleCase{"LoneContinuationByte", "\x80", "\\x80"},
        VisibleCase{"ByteFF", "\xff", "\\xff"},
        VisibleCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        VisibleCase{"OverlongOfThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        VisibleCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        VisibleCase{"AboveTheHighestCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        VisibleCase{"SequenceCutShort",
                    "\xe4\xb8"
                    "x",
                    "\\xe4\\xb8x"},
        VisibleCase{"SequenceCutByTheLimit", THIRTY_ONE + EMOJI, THIRTY_ONE + "\\xf0"},
        VisibleCase{"ThirtyTwoEscapes", std::string(32, '\x1b'), repeated("\\x1b", 32)}),
    CaseName());

// Bytes that a terminal would act on, and bytes that are not UTF-8.
const std::string RAW_TEXT = "\x1b[2J\\\x7f\xc2\x85\x80\xff\xc3\xa9\n\x01";

struct RawCase {
    const char* name;
    bool toPipe;  // otherwise to a file
};

class ServerToAFileOrAPipe : public testing::TestWithParam<RawCase> {};

TEST_P(ServerToAFileOrAPipe, WritesTheBytesAsTheyCame)
{
    OutputPipe pipe;
    std::optional<RunningServer> server;
    if (GetParam().toPipe) {
        server.emplace(programs::server, RunOptions{.output = Stream::descriptor(pipe.writeEnd())});
        pipe.closeWriteEnd();
        pipe.readAll();
    } else {
        server.emplace(programs::server);
    }
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(RAW_TEXT, "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    EXPECT_TRUE(endedBySignal(server->stop(), SIGTERM));
    EXPECT_EQ(GetParam().toPipe ? pipe.text() : server->output(),
              expected::line(expected::SERVER_LINE, {RAW_TEXT}));
    EXPECT_EQ(server->errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ServerToAFileOrAPipe,
                         testing::Values(RawCase{"File", false}, RawCase{"Pipe", true}),
                         CaseName());

}  // namespace
