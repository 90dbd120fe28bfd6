// The client as its server sees it: the test plays the server on its port,
// records the exact datagrams the client sends and answers with replies of its
// own making.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// The text request for a word: the word, zero-filled to 32 bytes.
std::string zeroFilled(const std::string& word)
{
    // The word may be at most 32 bytes: the subtraction is unsigned, so a longer one would ask for
    // a huge count and std::string would throw. "alpha" gets 27 zeros after its 5 bytes. Zeros
    // inside a word count as its bytes, since size() is used and not a search for the first zero.
    return word + std::string(32 - word.size(), '\0');
}

// One reply and all that the client must make of it. `reply` set but empty differs from none: the
// first sends a datagram of no bytes and is a success, the second sends nothing and ends in exit
// code 1. Both leave `shown` empty, so only the exit code and `errors` tell them apart.
struct ReplyCase {
    const char* name;
    std::optional<std::string> reply;  // none: the server stays silent
    std::string shown;
    int exitCode;
    std::string errors;
};

class ClientShowsReply : public testing::TestWithParam<ReplyCase> {};

// The test's socket holds the port before the client starts, as a probe to a port nobody holds
// would be refused. The client's own port is known only from the request received, so the reply
// can be sent only after that.
TEST_P(ClientShowsReply, SendsTheProbeAndPrintsTheReply)
{
    const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    // Taken before the client starts, so that the 6s checked below cover its start as well as its
    // whole wait in the row where no reply comes.
    const auto started = std::chrono::steady_clock::now();
    ProgramRun client(programs::client);
    const auto request = server.receive(5s);
    ASSERT_TRUE(request) << "no request";
    EXPECT_EQ(request->bytes, expected::PROBE);
    EXPECT_EQ(request->sourceAddress, "127.0.0.1");
    // This asks whether there is a reply, not whether it has bytes: the EmptyReply row goes in
    // here and sends a datagram of length 0.
    if (GetParam().reply) {
        server.sendTo(*GetParam().reply, "127.0.0.1", request->sourcePort);
    }
    EXPECT_EQ(client.exitCode(10s), GetParam().exitCode);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(client.output(),
              expected::line(expected::CLIENT_LINE, {GetParam().shown}) + "stop\n");
    EXPECT_EQ(client.errors(), GetParam().errors);
    // Looked for after the client has exited, so a second datagram would already have been sent
    // over loopback and a short wait is enough.
    EXPECT_FALSE(server.receive(20ms)) << "sent more than the probe";
}

// At most 32 bytes are shown, and fewer when a zero comes first: 12 bytes with a zero as the fifth
// show "Good", and 36 bytes lose their "tail". The 12 is passed because a string made from the
// literal alone would stop at that zero. 65507 is the most a UDP datagram carries over IPv4: 65535
// less 20 bytes of IP header and 8 of UDP header.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientShowsReply,
    testing::Values(ReplyCase{"GoodService", std::string(expected::REPLY), "Good service", 0, ""},
                    ReplyCase{"ZeroByteInside", std::string("Good\0service", 12), "Good", 0, ""},
                    ReplyCase{"LongerThan32TakesThe32", std::string(32, 'x') + "tail",
                              std::string(32, 'x'), 0, ""},
                    ReplyCase{"ThirtyTwoWithoutAZeroShownWhole", std::string(32, 'y'),
                              std::string(32, 'y'), 0, ""},
                    ReplyCase{"EmptyReply", std::string(), "", 0, ""},
                    ReplyCase{"LargestDatagram", std::string(65507, 'z'), std::string(32, 'z'), 0,
                              ""},
                    ReplyCase{"NoReplyWithinTheBound", std::nullopt, "", 1,
                              expected::line(expected::CLIENT_NO_REPLY, {"client", "127.0.0.1"})}),
    CaseName());

// The reply comes from whoever holds the port. A terminal is shown its first
// 32 bytes made visible, cut before they are; a file or a pipe gets them as
// they came.
const std::string HOSTILE_REPLY = "\x1b[2J\x1b]0;owned\x07\nserver: r\xc3\xa9 \xc2\x9b\xff"
                                  "past the 32 bytes";

// `shown` is the text expected within the client's line, after any escaping; the reply sent is the
// same in each row.
struct ViewCase {
    const char* name;
    enum class Output { Terminal, Pipe, File } output;
    std::string shown;
};

class ClientShowsHostileReply : public testing::TestWithParam<ViewCase> {};

// The same bytes go to the client in each row and only the kind of its standard output changes, so
// a difference in what is shown comes from that alone.
TEST_P(ClientShowsHostileReply, AsItsOutputNeedsIt)
{
    using Output = ViewCase::Output;
    const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    const Terminal terminal;
    OutputPipe pipe;
    RunOptions options;
    // The File row sets nothing here: its output is the one ProgramRun keeps by default, read back
    // below with client.output().
    if (GetParam().output == Output::Terminal) {
        options.output = Stream::descriptor(terminal.slave());
    } else if (GetParam().output == Output::Pipe) {
        options.output = Stream::descriptor(pipe.writeEnd());
    }
    ProgramRun client(programs::client, options);
    // Closed only once the client has been started with it. While this process kept a write end
    // open, a reader of the pipe would never come to its end.
    pipe.closeWriteEnd();
    pipe.readAll();
    EXPECT_EQ(answerRequests(server, 1, HOSTILE_REPLY).size(), 1U);
    EXPECT_EQ(client.exitCode(10s), 0);
    // Two lines are enough for the terminal, the reply's and "stop", because the newline inside
    // the reply is shown there as \x0a and starts no line.
    const std::string output = GetParam().output == Output::Terminal ? terminal.readLines(2, 2s)
                               : GetParam().output == Output::Pipe   ? pipe.text()
                                                                     : client.output();
    EXPECT_EQ(output, expected::line(expected::CLIENT_LINE, {GetParam().shown}) + "stop\n");
    EXPECT_EQ(client.errors(), "");
}

// The 32 bytes end at the "a" of "past", so the terminal row ending in "pa" shows that the cut
// counts bytes received and not the longer escaped text. The valid UTF-8 pair c3 a9 stays as it
// is, while c2 9b, a control character though valid UTF-8, and the stray ff are escaped byte by
// byte.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ClientShowsHostileReply,
    testing::Values(ViewCase{"Terminal", ViewCase::Output::Terminal,
                             "\\x1b[2J\\x1b]0;owned\\x07\\x0aserver: r\xc3\xa9 \\xc2\\x9b\\xffpa"},
                    ViewCase{"Pipe", ViewCase::Output::Pipe, HOSTILE_REPLY.substr(0, 32)},
                    ViewCase{"File", ViewCase::Output::File, HOSTILE_REPLY.substr(0, 32)}),
    CaseName());

// A reply longer than the terminal's row is broken where the terminal would
// wrap it, its further rows indented under the text, at the width the
// terminal has: whoever answers cannot begin a row of its own.
TEST(Client, ReplyBrokenIntoTheTerminalsRows)
{
    // Each byte \x01 is shown as the 4 columns "\x01", after a prefix of 8 columns: 8 + 18 * 4 =
    // 80 and 8 + 23 * 4 = 100. The forged text therefore starts exactly where the terminal would
    // wrap. A change to the prefix's width needs new counts here.
    struct Width {
        unsigned short columns;
        int escapes;  // that fill the row after the prefix
    };
    for (const Width width : {Width{80, 18}, Width{100, 23}}) {
        const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
        const Terminal terminal;
        // Set before the client starts, so that it finds this width whenever it asks for it.
        terminal.setWidth(width.columns);
        ProgramRun client(programs::client, {.output = Stream::descriptor(terminal.slave())});
        const std::string forged = "server: pwned!";
        EXPECT_EQ(answerRequests(server, 1, std::string(width.escapes, '\x01') + forged).size(),
                  1U);
        EXPECT_EQ(client.exitCode(10s), 0);
        std::string escapes;
        for (int index = 0; index < width.escapes; ++index) {
            escapes += "\\x01";
        }
        // The second row is 8 spaces, a left-to-right mark (U+200E, e2 80 8e in UTF-8) and what
        // the limit of 32 bytes leaves of the forged text: 32 - 18 = 14 bytes, all of it, at 80
        // columns, and 32 - 23 = 9, "server: p", at 100. With "stop" that makes the three lines
        // read.
        EXPECT_EQ(terminal.readLines(3, 2s),
                  expected::line(expected::CLIENT_LINE,
                                 {escapes + "\n" + std::string(8, ' ') + "\xe2\x80\x8e" +
                                  forged.substr(0, 32 - static_cast<std::size_t>(width.escapes))}) +
                      "stop\n")
            << width.columns << " columns";
    }
}

// Needs SERVER_PORT free. The system answers the probe with an ICMP error, which a connected UDP
// socket reports as ECONNREFUSED, so the client need not wait out its time for a reply.
TEST(Client, NoServerListening)
{
    const auto started = std::chrono::steady_clock::now();
    ProgramRun client(programs::client);
    EXPECT_EQ(client.exitCode(10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the refusal is reported at once";
    EXPECT_EQ(client.output(), expected::PROBE_UNANSWERED);
    EXPECT_EQ(client.errors(), expected::line(expected::CLIENT_CANNOT_RECEIVE,
                                              {"client", "127.0.0.1", "Connection refused"}));
}

// Writes to /dev/full fail with ENOSPC. The probe is still sent and answered, so the exit code 1
// comes from the output alone.
TEST(Client, OutputOnAFullDiskFails)
{
    const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    ProgramRun client(programs::client, {.output = Stream::path("/dev/full")});
    EXPECT_EQ(answerRequests(server, 1, expected::REPLY).size(), 1U);
    EXPECT_EQ(client.exitCode(10s), 1);
    EXPECT_EQ(client.errors(),
              expected::line(expected::CANNOT_WRITE_OUTPUT, {"client", "No space left on device"}));
}

// `requests` lists the datagrams of all three turns in order, including the zero-filled ones sent
// once the input has run out.
struct InputCase {
    const char* name;
    std::string input;
    std::vector<std::string> requests;
};

class ClientIPv6Sends : public testing::TestWithParam<InputCase> {};

TEST_P(ClientIPv6Sends, OneDatagramOf32BytesPerTurn)
{
    const UdpSocket server(AF_INET6, "::1", SERVER_PORT);
    ProgramRun client(programs::clientIPv6, {.input = Stream::text(GetParam().input)});
    EXPECT_EQ(answerRequests(server, 3, expected::REPLY), GetParam().requests);
    EXPECT_EQ(client.exitCode(10s), 0);
    EXPECT_EQ(client.output(), expected::THREE_TURNS_ANSWERED);
    EXPECT_EQ(client.errors(), "");
    EXPECT_FALSE(server.receive(20ms)) << "more than three turns";
}

// A word keeps at most 31 bytes, which leaves a zero in the 32 sent: of 40 "b" the last 9 are
// dropped and do not become the next word. Turns left after the input ends send 32 zeros. In
// ZeroBytesInsideWords only white space parts words, so "ab\0cd" is one word, and the two zeros
// alone are a word too, whose datagram looks the same as an empty one.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ClientIPv6Sends,
    testing::Values(
        InputCase{"ThreeWordsOnOneLine",
                  "alpha beta  gamma\n",
                  {zeroFilled("alpha"), zeroFilled("beta"), zeroFilled("gamma")}},
        InputCase{"WordsOnLinesOfTheirOwn",
                  "\n  one\n\ttwo\n\nthree four\n",
                  {zeroFilled("one"), zeroFilled("two"), zeroFilled("three")}},
        InputCase{
            "EndOfInputAfterOneWord", "solo", {zeroFilled("solo"), zeroFilled(""), zeroFilled("")}},
        InputCase{"NoInputAtAll", "", {zeroFilled(""), zeroFilled(""), zeroFilled("")}},
        InputCase{"WordOf31BytesFillsTheBuffer",
                  std::string(31, 'a') + " b c",
                  {zeroFilled(std::string(31, 'a')), zeroFilled("b"), zeroFilled("c")}},
        InputCase{"LongerWordCutAndTheRestSkipped",
                  std::string(40, 'b') + " next\n",
                  {zeroFilled(std::string(31, 'b')), zeroFilled("next"), zeroFilled("")}},
        InputCase{"OneMebibyteWord",
                  std::string(1 << 20, 'w') + " after",
                  {zeroFilled(std::string(31, 'w')), zeroFilled("after"), zeroFilled("")}},
        InputCase{"EndOfInputAfterTwoWords",
                  "one two",
                  {zeroFilled("one"), zeroFilled("two"), zeroFilled("")}},
        InputCase{
            "WhiteSpaceOnly", " \t\n\v\f\r \n\n", {zeroFilled(""), zeroFilled(""), zeroFilled("")}},
        InputCase{"ZeroBytesInsideWords",
                  std::string("ab\0cd \0\0 x", 10),
                  {zeroFilled(std::string("ab\0cd", 5)), zeroFilled(""), zeroFilled("x")}},
        InputCase{
            "BytesOf0x80AndAbove",
            "\xc3\xa9t\xc3\xa9 \xff\xfe\x80 \x7f",
            {zeroFilled("\xc3\xa9t\xc3\xa9"), zeroFilled("\xff\xfe\x80"), zeroFilled("\x7f")}}),
    CaseName());

// The connected socket takes datagrams from the server's address and port
// only: a stray one to the client's port is never its reply.
TEST(Client, IgnoresAStrayDatagramBeforeTheReply)
{
    const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    // Each stray sender differs from the server in one half of its address only: this one in the
    // port, the next in the IP address. A client that checked just one half would take one of
    // them.
    const UdpSocket otherPort(AF_INET, "127.0.0.1");
    const UdpSocket otherAddress(AF_INET, "127.0.0.2", SERVER_PORT);
    ProgramRun client(programs::client);
    const auto request = server.receive(5s);
    ASSERT_TRUE(request);
    // The strays go before the true reply, so a client that took whatever came first would print
    // one of them.
    ASSERT_TRUE(otherPort.sendTo("stray port", "127.0.0.1", request->sourcePort));
    ASSERT_TRUE(otherAddress.sendTo("stray address", "127.0.0.1", request->sourcePort));
    ASSERT_TRUE(server.sendTo(expected::REPLY, "127.0.0.1", request->sourcePort));
    EXPECT_EQ(client.exitCode(10s), 0);
    EXPECT_EQ(client.output(), expected::PROBE_ANSWERED);
}

// With no true reply after it, the stray datagram must leave the client as silence does: the same
// message and exit code 1.
TEST(Client, StrayDatagramsAloneAreNoReply)
{
    const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    const UdpSocket otherPort(AF_INET, "127.0.0.1");
    ProgramRun client(programs::client);
    const auto request = server.receive(5s);
    ASSERT_TRUE(request);
    ASSERT_TRUE(otherPort.sendTo("stray", "127.0.0.1", request->sourcePort));
    EXPECT_EQ(client.exitCode(10s), 1);
    EXPECT_EQ(client.output(), expected::PROBE_UNANSWERED);
    EXPECT_EQ(client.errors(), expected::line(expected::CLIENT_NO_REPLY, {"client", "127.0.0.1"}));
}

// A refused turn does not stop the client: it takes the next word and reports again, hence the
// same line three times.
TEST(ClientIPv6, NoServerListening)
{
    ProgramRun client(programs::clientIPv6, {.input = Stream::text("one two three\n")});
    EXPECT_EQ(client.exitCode(10s), 1);
    EXPECT_EQ(client.output(), expected::THREE_TURNS_UNANSWERED);
    const std::string refused = expected::line(expected::CLIENT_CANNOT_RECEIVE,
                                               {"client_ipv6", "::1", "Connection refused"});
    EXPECT_EQ(client.errors(), refused + refused + refused);
}

TEST(EndToEnd, ServerAndClient)
{
    RunningServer server(programs::server);
    ProgramRun client(programs::client);
    EXPECT_EQ(client.exitCode(10s), 0);
    EXPECT_EQ(client.output(), expected::PROBE_ANSWERED);
    EXPECT_EQ(client.errors(), "");
    // Stopped only after the client has exited, its request served. The server ends by the signal
    // itself, so the status is checked for SIGTERM and not for an exit code.
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), expected::PROBE_LINE);
    EXPECT_EQ(server.errors(), "");
}

TEST(EndToEnd, ServerIPv6AndClientIPv6)
{
    RunningServer server(programs::serverIPv6, {.family = AF_INET6});
    ProgramRun client(programs::clientIPv6, {.input = Stream::text("one two three\n")});
    EXPECT_EQ(client.exitCode(10s), 0);
    EXPECT_EQ(client.output(), expected::THREE_TURNS_ANSWERED);
    EXPECT_EQ(client.errors(), "");
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    // The words come out without the zeros that fill each datagram to 32 bytes.
    EXPECT_EQ(server.output(), "server: one\nserver: two\nserver: three\n");
    EXPECT_EQ(server.errors(), "");
}

// A read error is not the end of input: it is said once, the turns go on as
// at the end of input, and the client exits 1.
struct InputErrorCase {
    const char* name;
    Stream input;
    const char* reason;
};

class ClientIPv6InputFails : public testing::TestWithParam<InputErrorCase> {};

// The three turns are sent empty and answered as usual, so standard output is that of a good run;
// only the single message and the exit code show the failure.
TEST_P(ClientIPv6InputFails, SaysSoOnceAndExits1)
{
    const UdpSocket server(AF_INET6, "::1", SERVER_PORT);
    ProgramRun client(programs::clientIPv6, {.input = GetParam().input});
    EXPECT_EQ(answerRequests(server, 3, expected::REPLY),
              std::vector<std::string>(3, zeroFilled("")));
    EXPECT_EQ(client.exitCode(10s), 1);
    EXPECT_EQ(client.output(), expected::THREE_TURNS_ANSWERED);
    EXPECT_EQ(client.errors(),
              expected::line(expected::CLIENT_CANNOT_READ_INPUT, {GetParam().reason}));
}

// A directory can be opened for reading, and it is the read that fails, with EISDIR. The Closed
// row needs descriptor 0 still free when the client reads: a socket opened earlier could take that
// number, being the lowest free, and the read would not fail with EBADF.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ClientIPv6InputFails,
    testing::Values(InputErrorCase{"Closed", Stream::closed(), "Bad file descriptor"},
                    InputErrorCase{"ADirectory", Stream::path("/"), "Is a directory"}),
    CaseName());

}  // namespace
