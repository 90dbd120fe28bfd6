// The server's end, and its staying in reach whatever its outputs and its
// socket do: a signal ends it with every answered line written, the same
// signal again at once wherever it lands, an output that holds it up still
// lets the ending signals through, a file-size limit or a terminal that has
// hung up is a write error and not the end, a loop of signals costs no
// answered line, and failures are counted without holding up the signals,
// the flood or the last report. The program tests of the end are all here.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// In the lambdas below, durations are written as std::chrono values, not
// literals: cppcheck 2.10 stops with an internal error on literals there.

// The standard stream that a test holds up or hangs up.
enum class Held { Output, Error };

int descriptorOf(Held stream)
{
    return stream == Held::Output ? STDOUT_FILENO : STDERR_FILENO;
}

// Starts the server, or the command given, with the stream given on
// `descriptor`, the other in a file of the run's own.
void startServer(std::optional<RunningServer>& server, Held stream, int descriptor,
                 const Command& command = programs::server)
{
    if (stream == Held::Output) {
        server.emplace(command, RunOptions{.output = Stream::descriptor(descriptor)});
    } else {
        server.emplace(command, RunOptions{.error = Stream::descriptor(descriptor)});
    }
}

// The processor time the process has had so far, in clock ticks.
long cpuTicks(pid_t process)
{
    const std::string stat = readFile("/proc/" + std::to_string(process) + "/stat");
    // The fields after the command's name, which ends with the last ')':
    // the state first, then user time 12th and system time 13th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    long user = 0;
    long system = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index == 12) {
            user = std::stol(field);
        } else if (index == 13) {
            system = std::stol(field);
        }
    }
    return user + system;
}

// A datagram whose reply cannot be sent, its line and the report of its reply.
const ForgedDatagram UNSENDABLE{
    .sourceAddress = "127.255.255.255", .sourcePort = 40000, .payload = "forged"};
const std::string FORGED_LINE = expected::line(expected::SERVER_LINE, {"forged"});
const std::string UNSENDABLE_REPORT =
    expected::line(expected::SERVER_CANNOT_SEND_REPLY,
                   {"server", "127.255.255.255", "40000", "Permission denied"});

class ServerEndedBySignal : public testing::TestWithParam<int> {};

TEST_P(ServerEndedBySignal, RightAfterABurstLosesNoLine)
{
    RunningServer server(programs::server);
    const Exchanges load = runLoad(ipv4Clients(4), 500);
    EXPECT_EQ(load.missing, 0);
    EXPECT_TRUE(endedBySignal(server.stop(GetParam()), GetParam()));
    EXPECT_TRUE(sameLinesInAnyOrder(server.output(), load.lines));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerEndedBySignal, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

// The cases of a flood ended by a signal: the variant, the signal and where
// the output goes.
struct VariantCase {
    const char* name;
    const char* program;
    int family;
    const char* server;
};

struct EndingCase {
    const char* name;
    int signal;
    int then = 0;  // sent at once after it, as a service manager may: one request to end
};

struct OutputKindCase {
    const char* name;
    bool toPipe;              // otherwise to a file
    bool slowReader = false;  // a pipe of a page read 1 KiB every 2 ms: the writes wait for it
};

// Reads the pipe 1 KiB every 2 ms until its writers have gone, for at most
// 30 s; what it read.
std::string readSlowly(int readEnd)
{
    std::string text;
    char page[1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t count = read(readEnd, page, sizeof page);
        if (count <= 0) {
            break;
        }
        text.append(page, static_cast<std::size_t>(count));
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    return text;
}

class ServerEndedMidFlood
    : public testing::TestWithParam<std::tuple<VariantCase, EndingCase, OutputKindCase>> {};

TEST_P(ServerEndedMidFlood, KeepsTheLineOfEveryAnsweredDatagram)
{
    const auto& [variant, ending, output] = GetParam();
    // One signal may fall between two blocks of output; a few give the
    // moments that matter a chance.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        OutputPipe pipe;
        std::optional<RunningServer> server;
        if (output.toPipe) {
            server.emplace(variant.program,
                           RunOptions{.output = Stream::descriptor(pipe.writeEnd()),
                                      .family = variant.family});
            pipe.closeWriteEnd();
            if (!output.slowReader) {
                pipe.readAll();
            }
        } else {
            server.emplace(variant.program, RunOptions{.family = variant.family});
        }
        std::string slowlyRead;
        std::thread slowReader;
        if (output.slowReader) {
            ASSERT_GE(fcntl(pipe.readEnd(), F_SETPIPE_SZ, 4096), 4096);
            slowReader =
                std::thread([&slowlyRead, &pipe] { slowlyRead = readSlowly(pipe.readEnd()); });
        }
        const int signal = ending.signal;
        const int then = ending.then;
        std::thread ender([&server, signal, then, attempt] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 40 * attempt));
            kill(server->serverPid(), signal);
            if (then != 0) {
                kill(server->serverPid(), then);
            }
        });
        const Flood flood = floodUntilSilent(variant.family, variant.server);
        ender.join();
        const auto status = server->waitForExit(10s);
        if (slowReader.joinable()) {
            slowReader.join();
        }
        ASSERT_TRUE(status) << "still running after the signal";
        // Of two signals that come together, the server may take either first.
        EXPECT_TRUE(endedBySignal(*status, signal) || (then != 0 && endedBySignal(*status, then)))
            << describeStatus(*status);
        ASSERT_GT(flood.answered.size(), 100U) << "the flood never got going";

        const std::string text = output.slowReader ? slowlyRead
                                 : output.toPipe   ? pipe.text()
                                                   : server->output();
        EXPECT_TRUE(keepsEveryAnsweredLine(text, flood.sent, flood.answered));
        EXPECT_EQ(server->errors(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ServerEndedMidFlood,
    testing::Combine(testing::Values(VariantCase{"", programs::server, AF_INET, "127.0.0.1"},
                                     VariantCase{"IPv6", programs::serverIPv6, AF_INET6, "::1"}),
                     testing::Values(EndingCase{"Terminated", SIGTERM},
                                     EndingCase{"Interrupted", SIGINT},
                                     EndingCase{"HungUp", SIGHUP},
                                     EndingCase{"TerminatedThenHungUp", SIGTERM, SIGHUP}),
                     testing::Values(OutputKindCase{"ToAFile", false},
                                     OutputKindCase{"ToAPipe", true},
                                     OutputKindCase{"ToASlowReader", true, true})),
    CaseName());

// The ways a signal is sent: kill, or as a timer's expiry says it comes.
struct SenderCase {
    const char* name;
    bool (*send)(pid_t process, int signal);
};

const SenderCase SENDERS[] = {
    {"kill", [](pid_t process, int signal) { return kill(process, signal) == 0; }},
    {"claiming to be a timer", sendClaimingATimer},
};

TEST(ServerEnded, AtOnceWhenIdle)
{
    for (const SenderCase& sender : SENDERS) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(sender.name) + ", " + strsignal(signal));
            RunningServer server(programs::server);
            ASSERT_TRUE(server.waitUntilPollingSocket());
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_TRUE(sender.send(server.serverPid(), signal));
            const auto status = server.waitForExit(5s);
            ASSERT_TRUE(status) << "the signal did not end it";
            EXPECT_TRUE(endedBySignal(*status, signal));
            EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
        }
    }
}

// A signal and a datagram that come together while the server is about to
// wait: the wait returns for the datagram and leaves the signal pending, and
// the server still ends by it without answering. Held at the wait's entry,
// before it lets the signals in, the server has both by the time it waits.
TEST(ServerEnded, WithoutAnsweringADatagramThatCameWithTheSignal)
{
    REQUIRE(Need::Strace);
    RunningServer server(underStrace(programs::server, "ppoll:delay_enter=700000:when=1"));
    ASSERT_TRUE(waitUntilInCall(
        server.serverPid(), 5s, [](const SystemCall& call) { return call.number == SYS_ppoll; },
        Sitting::Held))
        << "never came to its first wait";
    ASSERT_EQ(kill(server.serverPid(), SIGTERM), 0);
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("with the signal", "127.0.0.1", SERVER_PORT));
    const auto status = server.waitForExit(5s);
    ASSERT_TRUE(status) << "the signal did not end it";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));
    EXPECT_FALSE(client.receive(300ms)) << "answered the datagram that came with the signal";
    EXPECT_EQ(server.output(), "");
}

// A signal that the server was started with ignored, as under nohup, stays
// ignored.
TEST(ServerEnded, NotByASignalItWasStartedWithIgnored)
{
    RunningServer server(Command{"sh", "-c", std::string("trap '' HUP; exec ") + programs::server});
    ASSERT_TRUE(server.waitUntilPollingSocket());
    kill(server.serverPid(), SIGHUP);
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("still here", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), "server: still here\n");
}

// Standard output or standard error that cannot take the server's next write
// holds it up, and it answers no one meanwhile. The ending signals still get
// through: the first is noted, and the server answers nothing more and ends
// by it once its last writes are taken. The same signal again ends it at
// once, wherever it lands; another joins the end under way. The first may
// also come while the server works, its signals held, and be taken only as
// the write that waits begins.
//
// Where the repeat lands: in the wait itself, or held still at the moment
// that a tool widens, in each of the places where the server moves between
// a write and a wait with the signals let through.
enum class Repeat {
    InTheWait,           // while the write or the poll for room waits
    AsTheWriteReturns,   // as the write that says it would wait comes back
    BeforeTheWriteCall,  // after the last look, before the write's system call
    AsThePollBegins,     // held, as the poll for room begins
};

struct HeldOutputCase {
    const char* name;
    Held stream;
    bool nonBlocking;              // the server then waits for room in a poll
    bool signalledDuringAReceive;  // the first SIGTERM comes while a receive is held up
    Repeat repeat = Repeat::InTheWait;
    // The pipe, of a page, filled by the lines of the server's own answered
    // datagrams rather than before it starts.
    bool filledByItsLines = false;
};

// The texts of the datagrams that fill the pipe of its own lines: held0, held1...
const std::string FILLING = "held";

// The datagram of the rows signalled during a receive, when standard output is
// held up: its reply goes through, so its line is the first write to wait.
const std::string ASKED_DURING_A_RECEIVE = "asked during a receive";

// How long the tools below hold the server at the moment they widen.
constexpr auto WIDENED = 1500ms;

// The server as the row runs it. A forged datagram's line is its first
// write, as the lines held go before a report, and on standard output held
// up the poll for room its second poll (the first waited for the datagram);
// the first signal ends that poll, and the second write and the third poll
// follow it.
Command serverFor(const HeldOutputCase& held)
{
    if (held.signalledDuringAReceive) {
        // The second receive, the one that takes the datagram, is held up:
        // a signal sent meanwhile waits, held, for the next write.
        return underStrace(programs::server, "recvmsg:delay_exit=400000:when=2");
    }
    const std::string widened =
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(WIDENED).count());
    switch (held.repeat) {
    case Repeat::InTheWait:
        break;
    case Repeat::AsTheWriteReturns:
        return underStrace(programs::server, "write:delay_exit=" + widened + ":when=2");
    case Repeat::AsThePollBegins:
        return underStrace(programs::server, "ppoll:delay_enter=" + widened + ":when=3");
    case Repeat::BeforeTheWriteCall:
        return Command{"env", std::string("LD_PRELOAD=") + programs::delayedWrite,
                       "ASAN_OPTIONS=verify_asan_link_order=0", programs::server};
    }
    return programs::server;
}

class ServerWithItsOutputHeldUp : public testing::TestWithParam<HeldOutputCase> {
protected:
    // Starts the server with the stream on a full pipe that nobody reads, and
    // has it write there: a datagram's line to standard output (a forged one,
    // or one from the test's client), the report of a forged datagram's
    // failed reply to standard error.
    void SetUp() override
    {
        REQUIRE(Need::ActAsAnyPeer);
        const HeldOutputCase& held = GetParam();
        if (held.signalledDuringAReceive || held.repeat == Repeat::AsTheWriteReturns ||
            held.repeat == Repeat::AsThePollBegins) {
            REQUIRE(Need::Strace);
        }
        if (held.filledByItsLines) {
            ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
        } else {
            filled = fillPipe(pipe.writeEnd(), held.nonBlocking);
        }
        startServer(server, held.stream, pipe.writeEnd(), serverFor(held));
        pipe.closeWriteEnd();
        // Sent once the server waits, so that its first poll is that wait: a
        // datagram already there when it starts is taken without one, and
        // the tools' counts of calls would miss the moment they mean.
        ASSERT_TRUE(server->waitUntilPollingSocket());
        if (held.signalledDuringAReceive) {
            if (held.stream == Held::Output) {
                ASSERT_TRUE(client.sendTo(ASKED_DURING_A_RECEIVE, "127.0.0.1", SERVER_PORT));
            } else {
                sendForged(UNSENDABLE);
            }
            // The receive that takes the datagram is under way and held up.
            ASSERT_TRUE(waitUntilInCall(
                server->serverPid(), 5s,
                [](const SystemCall& call) { return call.number == SYS_recvmsg; }, Sitting::Held))
                << "never took the datagram";
            ASSERT_EQ(kill(server->serverPid(), SIGTERM), 0);
        } else if (held.filledByItsLines) {
            // The reader takes nothing: once the pipe is full, the server
            // waits for room and answers no more.
            answered = exchange(client, "127.0.0.1", FILLING, 2000, 300ms, true).answered;
            ASSERT_LT(answered, 2000) << "the server never waited for its reader";
        } else {
            sendForged(UNSENDABLE);
        }
        ASSERT_TRUE(waitUntilWaitingToWrite(server->serverPid(), descriptorOf(held.stream), 5s))
            << "never waited to write";
    }

    // The first SIGTERM, unless it came during the receive, taken.
    void askToEnd() const
    {
        if (!GetParam().signalledDuringAReceive) {
            kill(server->serverPid(), SIGTERM);
        }
        ASSERT_TRUE(waitUntilTaken(server->serverPid(), SIGTERM)) << "the first signal not taken";
    }

    // Waits until the server is at the moment where the row has the repeat
    // land; false when it never comes there.
    bool waitUntilWhereTheRepeatLands() const
    {
        const pid_t pid = server->serverPid();
        switch (GetParam().repeat) {
        case Repeat::InTheWait:
            return waitUntilWaitingToWrite(pid, descriptorOf(GetParam().stream), 5s);
        case Repeat::AsTheWriteReturns:
            return waitUntilInCall(
                pid, 5s,
                [](const SystemCall& call) {
                    return call.number == SYS_write && !call.arguments.empty() &&
                           call.arguments.front() == STDOUT_FILENO;
                },
                Sitting::Held);
        case Repeat::AsThePollBegins:
            return waitUntilInCall(
                pid, 5s, [](const SystemCall& call) { return call.number == SYS_ppoll; },
                Sitting::Held);
        case Repeat::BeforeTheWriteCall:
            return waitUntilInCall(
                pid, 5s, [](const SystemCall& call) { return call.number == SYS_clock_nanosleep; });
        }
        return false;
    }

    // What the server writes on the held-up stream, and on the other one.
    static std::string heldUp()
    {
        if (GetParam().stream == Held::Error) {
            return UNSENDABLE_REPORT;
        }
        return GetParam().signalledDuringAReceive
                   ? expected::line(expected::SERVER_LINE, {ASKED_DURING_A_RECEIVE})
                   : FORGED_LINE;
    }
    static std::string onTheOther()
    {
        if (GetParam().stream == Held::Error) {
            return FORGED_LINE;
        }
        return GetParam().signalledDuringAReceive ? "" : UNSENDABLE_REPORT;
    }

    // Once the reader takes everything, the server ends by SIGTERM with every
    // write made.
    void expectEndedOnceItsWritesAreTaken()
    {
        pipe.readAll();
        const auto status = server->waitForExit(5s);
        ASSERT_TRUE(status) << "not ended once its writes were taken";
        EXPECT_TRUE(endedBySignal(*status, SIGTERM));
        const std::string& text = pipe.text();
        if (GetParam().filledByItsLines) {
            // Every answered datagram's line, in order.
            const auto lines = linesOf(text);
            EXPECT_GE(static_cast<int>(lines.size()), answered);
            EXPECT_EQ(lines, serverLines(FILLING, static_cast<int>(lines.size())));
            EXPECT_EQ(server->errors(), "");
            return;
        }
        ASSERT_GE(text.size(), filled);
        EXPECT_EQ(text.substr(0, filled), std::string(filled, 'p'));
        EXPECT_EQ(text.substr(filled), heldUp());
        EXPECT_EQ(GetParam().stream == Held::Output ? server->errors() : server->output(),
                  onTheOther());
    }

    OutputPipe pipe;
    std::size_t filled = 0;
    int answered = 0;
    UdpSocket client{AF_INET, "127.0.0.1"};
    std::optional<RunningServer> server;
};

TEST_P(ServerWithItsOutputHeldUp, TheSameSignalAgainEndsItAtOnce)
{
    askToEnd();
    // Looked for at once, within the moment a tool holds it: a server still
    // there, in the wait or the call, has not ended without its last writes.
    ASSERT_TRUE(waitUntilWhereTheRepeatLands())
        << "never came where the repeat lands, or ended without its last writes";
    kill(server->serverPid(), SIGTERM);
    // Held where the repeat lands for WIDENED at most, then at once.
    const auto status = server->waitForExit(WIDENED + 1s);
    ASSERT_TRUE(status) << "the same signal again did not end it";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));
}

// A service manager's SIGTERM and then SIGHUP, or Ctrl-C after a SIGTERM:
// one request to end, by the first signal, with everything written.
TEST_P(ServerWithItsOutputHeldUp, AnotherSignalJoinsTheEndUnderWay)
{
    askToEnd();
    EXPECT_FALSE(server->waitForExit(300ms)) << "ended without its last writes";
    kill(server->serverPid(), SIGHUP);
    kill(server->serverPid(), SIGINT);
    EXPECT_FALSE(server->waitForExit(300ms)) << "another signal ended it at once";
    expectEndedOnceItsWritesAreTaken();
}

TEST_P(ServerWithItsOutputHeldUp, AnswersNothingAfterASignalAndEndsOnceItsWritesAreTaken)
{
    askToEnd();
    const UdpSocket late(AF_INET, "127.0.0.1");
    ASSERT_TRUE(late.sendTo("after the signal", "127.0.0.1", SERVER_PORT));
    EXPECT_FALSE(server->waitForExit(300ms)) << "ended without its last writes";
    expectEndedOnceItsWritesAreTaken();
    EXPECT_FALSE(late.receive(100ms)) << "answered a datagram after the signal";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ServerWithItsOutputHeldUp,
    testing::Values(
        HeldOutputCase{"OutputToABlockingPipe", Held::Output, false, false},
        HeldOutputCase{"OutputToANonBlockingPipe", Held::Output, true, false},
        HeldOutputCase{"ErrorsToABlockingPipe", Held::Error, false, false},
        HeldOutputCase{"ErrorsToANonBlockingPipe", Held::Error, true, false},
        HeldOutputCase{"OutputToABlockingPipeSignalledDuringAReceive", Held::Output, false, true},
        HeldOutputCase{"ErrorsToABlockingPipeSignalledDuringAReceive", Held::Error, false, true},
        HeldOutputCase{"OutputToANonBlockingPipeRepeatAsTheWriteReturns", Held::Output, true, false,
                       Repeat::AsTheWriteReturns},
        HeldOutputCase{"OutputToABlockingPipeRepeatBeforeTheWriteCall", Held::Output, false, false,
                       Repeat::BeforeTheWriteCall},
        HeldOutputCase{"OutputToANonBlockingPipeRepeatAsThePollBegins", Held::Output, true, false,
                       Repeat::AsThePollBegins},
        HeldOutputCase{"OutputToAPipeFilledByItsLines", Held::Output, false, false,
                       Repeat::InTheWait, true}),
    CaseName());

// A terminal says it takes bytes when it has any room at all, and then takes
// a write a piece at a time as its reader reads, with output processing (the
// default) cutting the write to the room it has: a reader that takes a little
// and stops can leave the server's write waiting while its poll says there is
// room. The same signal again still ends the server at once.
TEST(ServerOnAStoppedTerminal, TheSameSignalAgainEndsIt)
{
    Terminal terminal;
    terminal.processOutput();
    RunningServer server(programs::server,
                         RunOptions{.output = Stream::descriptor(terminal.slave())});
    terminal.closeSlave();
    const pid_t pid = server.serverPid();
    const UdpSocket filler(AF_INET, "127.0.0.1");
    // Filled until the server waits for room: on a busy machine a reply may
    // be late while the terminal still has room.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    bool waiting = false;
    for (int sent = 0; !waiting && sent < 10000 && std::chrono::steady_clock::now() < deadline;
         ++sent) {
        ASSERT_TRUE(filler.sendTo(std::string(32, '\n'), "127.0.0.1", SERVER_PORT));
        // Milliseconds{100}, not 100ms: cppcheck 2.10 fails to parse the
        // literal as this call's last argument after a `&&`.
        waiting = !filler.receive(300ms) &&
                  waitUntilWaitingToWrite(pid, STDOUT_FILENO, Milliseconds{100});
    }
    ASSERT_TRUE(waiting) << "never waited for room on the terminal";
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGTERM));
    EXPECT_FALSE(server.waitForExit(300ms)) << "ended without its last writes";
    ASSERT_TRUE(waitUntilWaitingToWrite(pid, STDOUT_FILENO, 5s));
    // A byte taken: room that the terminal's poll reports, most often less
    // than the rest of the line, which then still waits. (The terminal frees
    // its room in pieces of its own: taken before the first signal, it may
    // let the rest through, and the server end cleanly, by that signal.)
    ASSERT_EQ(terminal.readSome(1).size(), 1U);
    kill(pid, SIGTERM);
    const auto status = server.waitForExit(1s);
    ASSERT_TRUE(status) << "the same signal again did not end it within 1 s";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));
}

// Once the end is asked again, a file still gets every line held, and any
// other output none. The repeat lands after the server's last look before its
// line's write, held there a second by the preloaded write: to a file the
// line is written and the server then ends by the signal; to a pipe with room
// the server ends at once, the line lost.
struct AskedAgainBeforeAWriteCase {
    const char* name;
    bool toFile;  // otherwise to a pipe with room
};

class ServerAskedAgainBeforeAWrite : public testing::TestWithParam<AskedAgainBeforeAWriteCase> {};

TEST_P(ServerAskedAgainBeforeAWrite, StillWritesAFileAndNothingElse)
{
    const bool toFile = GetParam().toFile;
    const Command delayed{"env", std::string("LD_PRELOAD=") + programs::delayedWrite,
                          "ASAN_OPTIONS=verify_asan_link_order=0", programs::server};
    OutputPipe pipe;
    std::optional<RunningServer> server;
    if (toFile) {
        server.emplace(delayed);
    } else {
        server.emplace(delayed, RunOptions{.output = Stream::descriptor(pipe.writeEnd())});
        pipe.closeWriteEnd();
        pipe.readAll();
    }
    const pid_t pid = server->serverPid();
    ASSERT_TRUE(server->waitUntilPollingSocket());
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("held", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    ASSERT_TRUE(waitUntilInCall(pid, 5s, [](const SystemCall& call) {
        return call.number == SYS_clock_nanosleep;
    })) << "the line's write never began";
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGTERM));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const auto status = server->waitForExit(5s);
    ASSERT_TRUE(status) << "the same signal again did not end it";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM)) << describeStatus(*status);
    if (toFile) {
        EXPECT_EQ(server->output(), expected::line(expected::SERVER_LINE, {"held"}));
    } else {
        EXPECT_EQ(pipe.text(), "") << "waited for the write";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ServerAskedAgainBeforeAWrite,
                         testing::Values(AskedAgainBeforeAWriteCase{"ToAFile", true},
                                         AskedAgainBeforeAWriteCase{"ToAPipeWithRoom", false}),
                         CaseName());

// The datagram whose line is being written when the first signal comes is
// not answered: its line is written, with every line held, and no reply goes.
// The burst comes while the server is stopped, so that it takes the
// datagrams one after the other and holds their lines until one finds no
// room: the output is a full pipe, and that datagram's line waits.
TEST(ServerSignalledWhileALineWaits, WritesThatLineAndAnswersItNot)
{
    OutputPipe pipe;
    const std::size_t filled = fillPipe(pipe.writeEnd());
    RunningServer server(programs::server,
                         RunOptions{.output = Stream::descriptor(pipe.writeEnd())});
    pipe.closeWriteEnd();
    const pid_t pid = server.serverPid();
    ASSERT_TRUE(server.waitUntilPollingSocket());
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGSTOP));
    // More lines than the 4096 bytes the server holds: about a hundred.
    constexpr int BURST = 150;
    const UdpSocket client(AF_INET, "127.0.0.1");
    std::vector<std::string> texts;
    for (int index = 0; index < BURST; ++index) {
        std::string text = "burst " + std::to_string(index) + " ";
        text.resize(32, 'b');
        texts.push_back(text);
        ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waitUntilWaitingToWrite(pid, STDOUT_FILENO, 5s)) << "no line waited";
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGTERM));
    ASSERT_TRUE(waitUntilWaitingToWrite(pid, STDOUT_FILENO, 5s)) << "ended without its lines";
    pipe.readAll();
    const auto status = server.waitForExit(5s);
    ASSERT_TRUE(status) << "not ended once its lines were taken";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));

    const std::string& text = pipe.text();
    ASSERT_GE(text.size(), filled);
    const auto lines = linesOf(text.substr(filled));
    ASSERT_GE(lines.size(), 2U);
    ASSERT_LT(lines.size(), static_cast<std::size_t>(BURST)) << "no line waited";
    std::size_t replies = 0;
    while (client.receive(200ms)) {
        ++replies;
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index] + "\n", expected::line(expected::SERVER_LINE, {texts[index]}));
    }
    EXPECT_EQ(replies, lines.size() - 1) << "the datagram whose line waited was answered";
}

// The count of failed replies falls due while the server waits for the next
// datagram. Should its line be held up, a signal that comes meanwhile ends the
// server once the line is taken, not at the next datagram, which may never
// come.
TEST(ServerWithItsErrorsHeldUp, EndsOnceTheCountIsTakenNotAtTheNextDatagram)
{
    REQUIRE(Need::ActAsAnyPeer);
    OutputPipe pipe;
    // One page, with room for the first report alone: the count line waits.
    const int end = pipe.writeEnd();
    ASSERT_GE(fcntl(end, F_SETPIPE_SZ, 4096), 4096);
    const std::string filler(4096 - UNSENDABLE_REPORT.size(), 'p');
    ASSERT_EQ(write(end, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    std::optional<RunningServer> server;
    startServer(server, Held::Error, end);
    pipe.closeWriteEnd();
    sendForged(UNSENDABLE);
    sendForged(UNSENDABLE);
    ASSERT_TRUE(waitUntilWaitingToWrite(server->serverPid(), STDERR_FILENO, 5s))
        << "the count line never waited";
    kill(server->serverPid(), SIGTERM);
    EXPECT_FALSE(server->waitForExit(300ms)) << "ended without its count line";
    pipe.readAll();
    const auto status = server->waitForExit(2s);
    ASSERT_TRUE(status) << "not ended once the count line was taken";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));
    EXPECT_EQ(pipe.text(), filler + UNSENDABLE_REPORT +
                               expected::line(expected::SERVER_REPLIES_NOT_SENT,
                                              {"server", "1", "Permission denied"}));
    EXPECT_EQ(server->output(), FORGED_LINE + FORGED_LINE);
}

// The ways the end is asked for, sent back to back to an idle server that
// holds a count of failed replies: a service manager sends SIGTERM and at
// once SIGHUP, a user presses Ctrl-C twice. Different signals are one request
// to end: the count is reported and the server ends by the first signal it
// takes (of two that come together, either may be). The same signal twice is
// the end now, waiting for no reader; standard error is a file here, which
// takes the count at once all the same.
struct EndAskedCase {
    const char* name;
    std::vector<int> signals;
};

class ServerAskedToEnd : public testing::TestWithParam<EndAskedCase> {};

TEST_P(ServerAskedToEnd, EndsAtOnceByASignalSent)
{
    REQUIRE(Need::ActAsAnyPeer);
    const EndAskedCase& asked = GetParam();
    // Over a few runs, so that the signals meet the server at different
    // moments of taking them.
    for (int run = 0; run < 5 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RunningServer server(programs::server);
        sendForged(UNSENDABLE);
        sendForged(UNSENDABLE);
        ASSERT_TRUE(waitForLines(server, 2));
        ASSERT_TRUE(server.waitUntilPollingSocket());
        // Well within the second before the count falls due. The same
        // signal again is sent once the first is taken, or the two would be
        // one.
        for (auto signal = asked.signals.begin(); signal != asked.signals.end(); ++signal) {
            if (std::find(asked.signals.begin(), signal, *signal) != signal) {
                ASSERT_TRUE(waitUntilTaken(server.serverPid(), *signal));
            }
            kill(server.serverPid(), *signal);
        }
        const auto status = server.waitForExit(1s);
        ASSERT_TRUE(status) << "not ended within 1 s of the signals";
        EXPECT_TRUE(WIFSIGNALED(*status) && std::find(asked.signals.begin(), asked.signals.end(),
                                                      WTERMSIG(*status)) != asked.signals.end())
            << describeStatus(*status);
        EXPECT_EQ(server.output(), FORGED_LINE + FORGED_LINE);
        const std::string counted =
            UNSENDABLE_REPORT +
            expected::line(expected::SERVER_REPLIES_NOT_SENT, {"server", "1", "Permission denied"});
        EXPECT_EQ(server.errors(), counted);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerAskedToEnd,
                         testing::Values(EndAskedCase{"OneSignal", {SIGTERM}},
                                         EndAskedCase{"AServiceManagersTerminateThenHangUp",
                                                      {SIGTERM, SIGHUP}},
                                         EndAskedCase{"HangUpThenTerminate", {SIGHUP, SIGTERM}},
                                         EndAskedCase{"InterruptThenTerminate", {SIGINT, SIGTERM}},
                                         EndAskedCase{"AllThree", {SIGTERM, SIGINT, SIGHUP}},
                                         EndAskedCase{"InterruptTwice", {SIGINT, SIGINT}}),
                         CaseName());

// A terminal whose other side has closed takes no more writes, and never
// will: the server says so once for standard output, and goes on answering,
// waiting for datagrams rather than retrying the terminal, and a signal ends
// it at once.
struct HungUpCase {
    const char* name;
    Held stream;
    bool fullFirst;  // the server waits for room on the terminal when it hangs up
};

class ServerOnAHungUpTerminal : public testing::TestWithParam<HungUpCase> {};

TEST_P(ServerOnAHungUpTerminal, SaysSoOnceAndServesWithoutSpinning)
{
    const HungUpCase& hungUp = GetParam();
    if (hungUp.stream == Held::Error) {
        REQUIRE(Need::ActAsAnyPeer);
    }
    // Left non-blocking, as a terminal can be by whoever shares it.
    Terminal terminal;
    ASSERT_EQ(fcntl(terminal.slave(), F_SETFL, O_NONBLOCK), 0);
    std::optional<RunningServer> server;
    startServer(server, hungUp.stream, terminal.slave());
    terminal.closeSlave();
    if (hungUp.fullFirst) {
        // Nobody reads the terminal: once it is full, the server waits for
        // room and answers no more.
        const UdpSocket filler(AF_INET, "127.0.0.1");
        int answered = 0;
        while (answered < 5000 && filler.sendTo(std::string(32, 'x'), "127.0.0.1", SERVER_PORT) &&
               filler.receive(300ms)) {
            ++answered;
        }
        ASSERT_LT(answered, 5000) << "never waited for room on the terminal";
        ASSERT_TRUE(waitUntilWaitingToWrite(server->serverPid(), descriptorOf(hungUp.stream), 5s));
    }
    terminal.hangUp();
    std::string lines;
    if (hungUp.stream == Held::Error) {
        sendForged(UNSENDABLE);
        lines += FORGED_LINE;
    }
    const UdpSocket client(AF_INET, "127.0.0.1");
    for (int turn = 0; turn < 10; ++turn) {
        const std::string text = "after " + std::to_string(turn);
        ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
        ASSERT_TRUE(client.receive(2s)) << "no reply to " << text;
        lines += expected::line(expected::SERVER_LINE, {text});
    }
    ASSERT_TRUE(server->waitUntilPollingSocket()) << "not waiting for the next datagram";
    const long before = cpuTicks(server->serverPid());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks(server->serverPid()) - before, sysconf(_SC_CLK_TCK) / 5)
        << "busy for over a fifth of the second it had nothing to do";
    kill(server->serverPid(), SIGTERM);
    const auto status = server->waitForExit(1s);
    ASSERT_TRUE(status) << "not ended within 1 s of the signal";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));
    if (hungUp.stream == Held::Output) {
        EXPECT_EQ(server->errors(),
                  expected::line(expected::CANNOT_WRITE_OUTPUT, {"server", "Input/output error"}));
    } else {
        EXPECT_EQ(server->output(), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ServerOnAHungUpTerminal,
                         testing::Values(HungUpCase{"OutputWhileItWaitsForRoom", Held::Output,
                                                    true},
                                         HungUpCase{"OutputWhileIdle", Held::Output, false},
                                         HungUpCase{"Errors", Held::Error, false}),
                         CaseName());

// A file-size limit (ulimit -f) makes a write past it fail: the server says
// so once and goes on answering, rather than being ended by SIGXFSZ.
TEST(ServerUnderAFileSizeLimit, SaysSoOnceAndGoesOnAnswering)
{
    REQUIRE(Need::Prlimit);
    constexpr std::size_t LIMIT = 1000;
    constexpr int TURNS = 100;
    // prlimit becomes the server, which keeps its process.
    RunningServer server(Command{"prlimit", "--fsize=" + std::to_string(LIMIT), programs::server});
    const UdpSocket client(AF_INET, "127.0.0.1");
    std::vector<std::string> texts;
    std::string lines;
    for (int turn = 0; turn < TURNS; ++turn) {
        texts.push_back("request " + std::to_string(turn) + " of a hundred");
        lines += expected::line(expected::SERVER_LINE, {texts.back()});
    }
    ASSERT_GT(lines.size(), 2 * LIMIT);
    int answered = 0;
    for (const auto& text : texts) {
        ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
        if (!client.receive(2s)) {
            break;
        }
        ++answered;
    }
    EXPECT_EQ(answered, TURNS);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.errors(),
              expected::line(expected::CANNOT_WRITE_OUTPUT, {"server", "File too large"}));
    const std::string output = server.output();
    EXPECT_GT(output.size(), 0U);
    EXPECT_LE(output.size(), LIMIT);
    EXPECT_EQ(output, lines.substr(0, output.size())) << "not the first lines";
}

// With no signal that may be queued to it (prlimit --sigpending=0), the
// server starts and serves all the same: the signals that end it are sent
// by kill, which the limit does not hold back. The first ends it once its
// line is written; the same again, its output held up, ends it at once.
TEST(ServerWithNoQueuedSignalsAllowed, ServesAndEndsBySignal)
{
    REQUIRE(Need::Prlimit);
    for (const bool heldUp : {false, true}) {
        SCOPED_TRACE(heldUp ? "its output held up, the signal twice" : "one signal");
        OutputPipe pipe;
        const std::size_t filled = heldUp ? fillPipe(pipe.writeEnd()) : 0;
        // prlimit becomes the server, which keeps its process.
        RunningServer server(Command{"prlimit", "--sigpending=0", programs::server},
                             RunOptions{.output = Stream::descriptor(pipe.writeEnd())});
        pipe.closeWriteEnd();
        if (!heldUp) {
            pipe.readAll();
        }
        const UdpSocket client(AF_INET, "127.0.0.1");
        ASSERT_TRUE(client.sendTo("limited", "127.0.0.1", SERVER_PORT));
        expectOneReply(client);
        const pid_t pid = server.serverPid();
        if (heldUp) {
            ASSERT_TRUE(waitUntilWaitingToWrite(pid, STDOUT_FILENO, 5s)) << "never waited to write";
            ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGTERM));
            EXPECT_FALSE(server.waitForExit(300ms)) << "ended without its line";
            ASSERT_EQ(kill(pid, SIGTERM), 0);
            const auto status = server.waitForExit(2s);
            ASSERT_TRUE(status) << "the same signal again did not end it";
            EXPECT_TRUE(endedBySignal(*status, SIGTERM)) << describeStatus(*status);
            pipe.readAll();
            EXPECT_EQ(pipe.text(), std::string(filled, 'p'));
        } else {
            EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
            EXPECT_EQ(pipe.text(), expected::line(expected::SERVER_LINE, {"limited"}));
        }
        EXPECT_EQ(server.errors(), "");
    }
}

// A user who presses Ctrl-C again and again, or a supervisor that repeats its
// SIGTERM: each signal after the first ends the server at once. A file still
// has the line of every datagram it answered; a pipe, read as fast as it can
// be, may lose the lines the server held, at most 4096 bytes, when the
// repeat comes while they are written.
struct SignalLoopCase {
    const char* name;
    bool toPipe;  // otherwise to a file
};

class ServerUnderALoopOfSignals : public testing::TestWithParam<SignalLoopCase> {};

TEST_P(ServerUnderALoopOfSignals, KeepsTheLineOfEveryAnsweredDatagram)
{
    // The moments that matter are short: a signal must fall between two
    // pieces of the server's work, so it takes some tries to meet one.
    constexpr int ATTEMPTS = 15;
    for (int attempt = 0; attempt < ATTEMPTS && !HasFailure(); ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        OutputPipe pipe;
        std::optional<RunningServer> server;
        if (GetParam().toPipe) {
            server.emplace(programs::server,
                           RunOptions{.output = Stream::descriptor(pipe.writeEnd())});
            pipe.closeWriteEnd();
            pipe.readAll();
        } else {
            server.emplace(programs::server);
        }
        const pid_t pid = server->serverPid();
        std::thread signaller([pid, attempt] {
            std::this_thread::sleep_for(Milliseconds{100 + 10 * attempt});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{2};
            // Each sent once the one before is taken, so that each is a
            // signal of its own.
            while (std::chrono::steady_clock::now() < deadline && kill(pid, SIGTERM) == 0 &&
                   waitUntilTaken(pid, SIGTERM, Milliseconds{500})) {
                // Not reaped here: the test's own wait takes the status.
                siginfo_t ended{};
                if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) ==
                        0 &&
                    ended.si_pid == pid) {
                    break;
                }
            }
        });
        const Flood flood = floodUntilSilent(AF_INET, "127.0.0.1");
        signaller.join();
        const auto status = server->waitForExit(10s);
        ASSERT_TRUE(status) << "still running after the signals";
        EXPECT_TRUE(endedBySignal(*status, SIGTERM));
        ASSERT_GT(flood.answered.size(), 100U) << "the flood never got going";

        const std::string output = GetParam().toPipe ? pipe.text() : server->output();
        EXPECT_TRUE(keepsEveryAnsweredLine(output, flood.sent, flood.answered,
                                           GetParam().toPipe ? 4096 : 0));
        EXPECT_EQ(server->errors(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ServerUnderALoopOfSignals,
                         testing::Values(SignalLoopCase{"ToAFile", false},
                                         SignalLoopCase{"ToAPipe", true}),
                         CaseName());

// A receive that fails for want of memory may work the next time, so the
// server keeps trying; the failures are counted as failed replies are, and
// the ending signals still get through. Between two tries it pauses, without
// spinning, and a pause is a wait: the lines it holds are written first.
struct ShortageCase {
    const char* name;
    const char* error;
    const char* reason;
};

class ServerWithFailingReceives : public testing::TestWithParam<ShortageCase> {};

TEST_P(ServerWithFailingReceives, CountsThemWritesItsLinesAndStillEndsBySignal)
{
    REQUIRE(Need::Strace);
    // The first receive finds nothing and the server waits; the second takes
    // the first datagram of the burst; every one after that fails.
    RunningServer server(underStrace(programs::server, std::string("recvmsg:error=") +
                                                           GetParam().error + ":when=3+"));
    ASSERT_TRUE(server.waitUntilPollingSocket());
    const UdpSocket client(AF_INET, "127.0.0.1");
    for (int index = 0; index < 5; ++index) {
        ASSERT_TRUE(client.sendTo("burst " + std::to_string(index), "127.0.0.1", SERVER_PORT));
    }
    const std::string taken = expected::line(expected::SERVER_LINE, {"burst 0"});
    // The receives fail from here until the signal has ended the server.
    const auto failing = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForLines(server, 1, 2s)) << "the line held waits through the shortage";
    const long before = cpuTicks(server.serverPid());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks(server.serverPid()) - before, sysconf(_SC_CLK_TCK) / 5)
        << "busy for over a fifth of a second of failing receives";
    std::this_thread::sleep_for(1s);
    kill(server.serverPid(), SIGTERM);
    const auto status = server.waitForExit(2s);
    const auto failed =
        std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - failing);
    ASSERT_TRUE(status) << "not ended within 2 s of the signal";
    EXPECT_TRUE(endedBySignal(*status, SIGTERM));
    EXPECT_EQ(server.output(), taken);

    const auto lines = linesOf(server.errors());
    ASSERT_GE(lines.size(), 1U);
    EXPECT_EQ(lines.front() + "\n",
              expected::line(expected::SERVER_CANNOT_RECEIVE, {"server", GetParam().reason}));
    // At most one count a second, and the rest at the end.
    EXPECT_LE(lines.size(), 5U) << server.errors();
    // What the pause bounds: the server's own count of failed receives, the
    // first and every count line, the last included, is at most one for each
    // millisecond that they failed (each pause lasts one at least), where
    // without the pause it is many more.
    std::size_t counted = 1;
    EXPECT_TRUE(countedLines(lines, expected::SERVER_DATAGRAMS_NOT_RECEIVED, "server",
                             GetParam().reason, &counted));
    EXPECT_LE(counted, static_cast<std::size_t>(failed.count()) + 1)
        << "more failed receives than milliseconds: the server did not pause between them";
    EXPECT_GE(counted, 100U) << "the receives did not fail on";
}

INSTANTIATE_TEST_SUITE_P(
    Shortages, ServerWithFailingReceives,
    testing::Values(ShortageCase{"OutOfMemory", "ENOMEM", "Cannot allocate memory"},
                    ShortageCase{"NoBufferSpace", "ENOBUFS", "No buffer space available"}),
    CaseName());

// A line taken between two failed receives is written before the pause that
// follows the second, even when that failure is only counted: the shortage
// may last, and end by SIGKILL. Every other receive fails here, so that the
// server takes a queued datagram at every second try; a queue of them keeps
// it from waiting for the next, where it would write its lines anyway, for a
// millisecond at least for each one queued.
TEST(ServerWithFailingReceives, WritesTheLinesTakenBeforeEachPause)
{
    REQUIRE(Need::Strace);
    // The first receive finds nothing and the server waits; from the second
    // on, every other one fails.
    RunningServer server(underStrace(programs::server, "recvmsg:error=ENOMEM:when=2+2"));
    const pid_t pid = server.serverPid();
    ASSERT_TRUE(server.waitUntilPollingSocket());
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGSTOP));
    const UdpSocket client(AF_INET, "127.0.0.1");
    constexpr int QUEUED = 200;
    for (int index = 0; index < QUEUED; ++index) {
        ASSERT_TRUE(client.sendTo("q", "127.0.0.1", SERVER_PORT));
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForLines(server, 1, 5s)) << "no line written";
    const auto firstLine = std::chrono::steady_clock::now() - resumed;
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    // Every datagram the queue kept has its line; the queue took a while to
    // take, a pause for each, and the first line came before that.
    const auto lines = linesOf(server.output());
    ASSERT_GE(lines.size(), 20U) << "too few datagrams queued to tell";
    EXPECT_LT(firstLine, Milliseconds{static_cast<long>(lines.size())})
        << "the first line waited for the queue to be taken";
    EXPECT_EQ(lines, std::vector<std::string>(lines.size(), expected::serverLine("q")));
}

std::uint16_t portOf(const UdpSocket& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket.descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Under a steady flood the server never runs out of datagrams to take, and
// the count of failed replies is still reported once it is due, not only
// when the flood has passed.
struct FloodedFailuresCase {
    const char* name;
    const char* injection;
};

class ServerWithFailingRepliesUnderAFlood : public testing::TestWithParam<FloodedFailuresCase> {};

TEST_P(ServerWithFailingRepliesUnderAFlood, ReportsTheCountWhileTheFloodGoesOn)
{
    REQUIRE(Need::Strace);
    RunningServer server(underStrace(programs::server, GetParam().injection));
    ASSERT_TRUE(server.waitUntilPollingSocket());
    // Two senders that do not wait for replies, each in bursts that keep a
    // traced server's receive buffer full.
    const UdpSocket first(AF_INET, "127.0.0.1");
    const UdpSocket second(AF_INET, "127.0.0.1");
    const std::uint16_t ports[] = {portOf(first), portOf(second)};
    std::vector<std::jthread> senders;
    senders.reserve(2);
    for (const UdpSocket* sender : {&first, &second}) {
        senders.emplace_back([sender](const std::stop_token& stop) {
            const UdpSocket& socket = *sender;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
            for (long sequence = 0;
                 !stop.stop_requested() && std::chrono::steady_clock::now() < deadline;) {
                for (int burst = 0; burst < 100; ++burst) {
                    socket.sendTo("flood " + std::to_string(sequence++), "127.0.0.1", SERVER_PORT);
                }
                std::this_thread::sleep_for(Milliseconds{2});
            }
        });
    }
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::optional<Clock::time_point> firstFailure;
    std::optional<Clock::time_point> firstCount;
    while (!firstCount && Clock::now() - started < std::chrono::seconds{4}) {
        const auto lines = linesOf(server.errors());
        if (!lines.empty() && !firstFailure) {
            firstFailure = Clock::now();
        }
        if (lines.size() >= 2) {
            firstCount = Clock::now();
        }
        std::this_thread::sleep_for(10ms);
    }
    // The flood went on until here.
    senders.clear();
    ASSERT_TRUE(firstFailure) << "no failed reply reported within 4 s of flood";
    ASSERT_TRUE(firstCount) << "no count of failed replies while the flood went on:\n"
                            << server.errors();
    EXPECT_LT(*firstCount - *firstFailure, 2s) << "the count came long after it was due";
    server.stop();

    const auto lines = linesOf(server.errors());
    ASSERT_GE(lines.size(), 2U);
    // From one of the two senders.
    EXPECT_TRUE(
        lines.front() + "\n" == expected::line(expected::SERVER_CANNOT_SEND_REPLY,
                                               {"server", "127.0.0.1", std::to_string(ports[0]),
                                                "No buffer space available"}) ||
        lines.front() + "\n" == expected::line(expected::SERVER_CANNOT_SEND_REPLY,
                                               {"server", "127.0.0.1", std::to_string(ports[1]),
                                                "No buffer space available"}))
        << lines.front();
    EXPECT_TRUE(countedLines(lines, expected::SERVER_REPLIES_NOT_SENT, "server",
                             "No buffer space available"));
}

INSTANTIATE_TEST_SUITE_P(Injected, ServerWithFailingRepliesUnderAFlood,
                         testing::Values(FloodedFailuresCase{"EveryReply", "sendmsg:error=ENOBUFS"},
                                         FloodedFailuresCase{"TheFirstReplies",
                                                             "sendmsg:error=ENOBUFS:when=1..20"}),
                         CaseName());

// A socket that stops working ends the server with status 1, and still what
// it has counted is reported, after the line that says why it ends, and
// every datagram it took has its line.
TEST(ServerWithAFailingSocket, ReportsTheCountedFailuresBeforeItExits)
{
    REQUIRE(Need::Strace);
    // Every reply fails; the twelfth receive says the socket is gone.
    RunningServer server(
        underStrace(programs::server, Strace{{"-e", "inject=sendmsg:error=ENOBUFS", "-e",
                                              "inject=recvmsg:error=EBADF:when=12"}}));
    ASSERT_TRUE(server.waitUntilPollingSocket());
    const UdpSocket client(AF_INET, "127.0.0.1");
    constexpr int REQUESTS = 20;
    for (int index = 0; index < REQUESTS; ++index) {
        ASSERT_TRUE(client.sendTo("request " + std::to_string(index), "127.0.0.1", SERVER_PORT));
    }
    EXPECT_EQ(server.exitCode(10s), 1);
    EXPECT_FALSE(client.receive(50ms)) << "a reply that should have failed";

    const auto lines = linesOf(server.output());
    ASSERT_GE(lines.size(), 2U) << "fewer than two datagrams taken before the socket failed";
    ASSERT_LE(lines.size(), static_cast<std::size_t>(REQUESTS));
    std::string taken;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        taken += expected::line(expected::SERVER_LINE, {"request " + std::to_string(index)});
    }
    EXPECT_EQ(server.output(), taken);
    EXPECT_EQ(
        server.errors(),
        expected::line(
            expected::SERVER_CANNOT_SEND_REPLY,
            {"server", "127.0.0.1", std::to_string(portOf(client)), "No buffer space available"}) +
            expected::line(expected::SERVER_CANNOT_RECEIVE, {"server", "Bad file descriptor"}) +
            expected::line(
                expected::SERVER_REPLIES_NOT_SENT,
                {"server", std::to_string(lines.size() - 1), "No buffer space available"}));
}

}  // namespace
