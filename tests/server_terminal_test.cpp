// What the server writes of a datagram's text. On a terminal every byte
// stays visible and one datagram stays one line, so that no sender can move
// the cursor, retitle the window or fake a line; to a file or a pipe the
// bytes go as they came, for the programs that read them. The rendering's
// own rules are the view's table of cases (tests/visible_text_cases.h),
// where new cases go, and the server shows every text of it as the view
// does; here besides is what only the whole program shows: that it finds
// the terminal and its width, the prefix, the cut at 32 bytes and the line
// written before the reply.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"
#include "visible_text_cases.h"

#include <algorithm>
#include <span>
#include <string>

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// A server on a terminal of that many columns (0: one that tells none).
class ServerOnATerminal {
public:
    explicit ServerOnATerminal(unsigned short width)
    {
        terminal_.setWidth(width);
        server_.emplace(programs::server,
                        RunOptions{.output = Stream::descriptor(terminal_.slave())});
    }

    // The rows that a datagram of the text gives, that many of them, read as
    // they come before its reply (on a terminal the line is written first).
    std::string rowsOf(const std::string& text, std::size_t rows = 1)
    {
        EXPECT_TRUE(client_.sendTo(text, "127.0.0.1", SERVER_PORT));
        // Not the wait for a second reply of expectOneReply, at every one of
        // the table's texts.
        const auto reply = client_.receive(2s);
        EXPECT_TRUE(reply && reply->bytes == expected::REPLY) << "no reply";
        return terminal_.readLines(rows, 2s);
    }
    // Ends the server, which wrote nothing more and reported nothing.
    void stop()
    {
        EXPECT_TRUE(endedBySignal(server_->stop(), SIGTERM));
        EXPECT_EQ(terminal_.readLine(100ms), "") << "more than the lines";
        EXPECT_EQ(server_->errors(), "");
    }
    void resize(unsigned short width) const { terminal_.setWidth(width); }

private:
    Terminal terminal_;
    std::optional<RunningServer> server_;
    UdpSocket client_{AF_INET, "127.0.0.1"};
};

// The line the server writes on a terminal, its line feed with it.
std::string terminalLine(const std::string& shown)
{
    return expected::line(expected::SERVER_LINE, {shown});
}

// Wide enough for the longest line on one row.
constexpr unsigned short WIDE = 200;

// Every text of the view's table that a datagram can carry (at most 32
// bytes, no zero byte, where the server's text ends), on one server.
TEST(ServerOnATerminal, ShowsEveryTextAsTheViewDoes)
{
    ServerOnATerminal server(WIDE);
    for (const std::span<const TextCase> table :
         {std::span<const TextCase>(BYTE_CASES), std::span<const TextCase>(SCRIPT_CASES),
          std::span<const TextCase>(MARK_CASES), std::span<const TextCase>(SELECTOR_CASES),
          std::span<const TextCase>(SPACE_CASES)}) {
        for (const TextCase& textCase : table) {
            if (textCase.text.size() <= 32 && textCase.text.find('\0') == std::string::npos) {
                EXPECT_EQ(server.rowsOf(textCase.text), terminalLine(textCase.shown))
                    << textCase.name;
            }
        }
    }
    for (const HiddenCase& hidden : HIDDEN_CHARACTERS) {
        const std::string character = utf8(hidden.codePoint);
        EXPECT_EQ(server.rowsOf("evil" + character + "gnp.exe"),
                  terminalLine("evil" + escaped(character) + "gnp.exe"))
            << hidden.name;
    }
    server.stop();
}

// Every case of the view's rows, on a terminal of its width, which the
// server reads at each line.
TEST(ServerOnATerminal, BreaksEachLineIntoTheRowsTheTerminalHasThen)
{
    ServerOnATerminal server(WIDE);
    for (const RowsCase& rowsCase : ROWS_CASES) {
        if (rowsCase.width == 0) {
            continue;  // the server takes such a terminal as 80 columns wide
        }
        server.resize(static_cast<unsigned short>(rowsCase.width));
        const std::string line = terminalLine(rowsCase.rows);
        EXPECT_EQ(server.rowsOf(rowsCase.text, static_cast<std::size_t>(
                                                   std::count(line.begin(), line.end(), '\n'))),
                  line)
            << rowsCase.name;
    }
    server.stop();
}

// A terminal that tells no width is taken as 80 columns wide: 18 escapes
// fill its row after the prefix.
TEST(ServerOnATerminal, TakesATerminalThatTellsNoWidthAsEightyColumns)
{
    ServerOnATerminal server(0);
    EXPECT_EQ(server.rowsOf(std::string(18, '\x01') + "server: pwned!", 2),
              terminalLine(repeated("\\x01", 18) + rowBreak() + "server: pwned!"));
    server.stop();
}

struct VisibleCase {
    const char* name;
    std::string datagram;
    std::string shown;  // what the line holds after "server: "
};

class ServerOnATerminalShows : public testing::TestWithParam<VisibleCase> {};

TEST_P(ServerOnATerminalShows, EveryByteOnOneLine)
{
    ServerOnATerminal server(WIDE);
    EXPECT_EQ(server.rowsOf(GetParam().datagram), terminalLine(GetParam().shown));
    server.stop();
}

const std::string THIRTY_ONE(31, 'a');
const std::string EMOJI = "\xf0\x9f\x98\x80";  // U+1F600

// The program's own: the datagram of nothing, the client's record, and the
// cut at 32 bytes.
INSTANTIATE_TEST_SUITE_P(Texts, ServerOnATerminalShows,
                         testing::Values(VisibleCase{"Empty", "", ""},
                                         VisibleCase{"ProbeRecord", std::string(expected::PROBE),
                                                     repeated("\\x0a", 12) + "\\x01"},
                                         VisibleCase{"SequenceCutByTheLimit", THIRTY_ONE + EMOJI,
                                                     THIRTY_ONE + "\\xf0"},
                                         VisibleCase{"ThirtyTwoEscapes", std::string(32, '\x1b'),
                                                     repeated("\\x1b", 32)}),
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
    const UdpSocket client(AF_INET, "127.0.0.1");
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
