// The server's standard output however it ends and whoever reads it: every
// answered datagram has its whole line, a reader that goes away or pauses
// costs no line and no service, and a signal still ends the server.
#include "expected.h"
#include "harness.h"
#include "programs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// In the lambdas below, durations are written as std::chrono values, not
// literals: cppcheck 2.10 stops with an internal error on literals there.

// The step that failed and the system's reason.
std::string refusal(const char* step)
{
    const int error = errno;
    return std::string(step) + ": " + std::strerror(error);
}

// A file system of 64 KiB of the test's own, in a mount namespace of the
// test process's own, most of it taken by a filler file until room is made.
class SmallFileSystem {
public:
    SmallFileSystem()
    {
        const std::string mountPoint = folder_.path("disk");
        if (mkdir(mountPoint.c_str(), 0700) != 0) {
            refused_ = refusal("mkdir");
        } else if (unshare(CLONE_NEWNS) != 0) {
            refused_ = refusal("unshare(CLONE_NEWNS)");
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // EINVAL where / is not a mount point, as in a chroot.
            refused_ = refusal("mount(MS_PRIVATE) of /");
        } else if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            refused_ = refusal("mount of a tmpfs");
        }
        if (refused_) {
            return;
        }
        mounted_ = true;
        writeFile(path("filler"), std::string(std::size_t{56} * 1024, 'f'));
    }
    ~SmallFileSystem()
    {
        if (mounted_) {
            umount2(folder_.path("disk").c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Why it could not be mounted; none when it is.
    const std::optional<std::string>& refused() const { return refused_; }
    std::string path(const std::string& name) const { return folder_.path("disk/" + name); }
    void makeRoom() const { unlink(path("filler").c_str()); }

private:
    ScratchFolder folder_;
    bool mounted_ = false;
    std::optional<std::string> refused_;
};

// The ways the output can refuse bytes. The server says so once, goes on
// answering and waits for datagrams without spinning on the output. What a
// file gets is whole lines: a full disk that takes part of a line, and then
// has room again, gets the rest of that line before any other.
struct OutputCase {
    const char* name;
    Stream output;
    std::string message;
    bool fillsUp;  // a small file system, full after some lines, then with room again
};

class ServerOutputUnwritable : public testing::TestWithParam<OutputCase> {};

TEST_P(ServerOutputUnwritable, KeepsAnsweringAndWaitsQuietly)
{
    const OutputCase& unwritable = GetParam();
    std::optional<SmallFileSystem> disk;
    Stream output = unwritable.output;
    if (unwritable.fillsUp) {
        disk.emplace();
        if (disk->refused()) {
            GTEST_SKIP() << "cannot mount a file system of the test's own: " << *disk->refused();
        }
        output = Stream::path(disk->path("output"));
    }
    RunningServer server(programs::server, {.output = output});
    UdpSocket client(AF_INET, "127.0.0.1");
    std::set<std::string> sent;
    int next = 0;
    const auto request = [&] {
        const std::string text = "request " + std::to_string(next++);
        sent.insert(text);
        ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
        const auto reply = client.receive(2s);
        ASSERT_TRUE(reply) << "no reply to " << text;
        EXPECT_EQ(reply->bytes, expected::REPLY);
    };
    // Until the output refuses, then a few more.
    while (server.errors().empty() && next < 5000 && !HasFatalFailure()) {
        request();
    }
    ASSERT_FALSE(server.errors().empty()) << "the output never refused";
    for (int turn = 0; turn < 3; ++turn) {
        request();
    }
    // Blocked in its receive, not spinning on the failed output.
    EXPECT_TRUE(server.waitUntilPollingSocket());
    if (disk) {
        disk->makeRoom();
    }
    const int beforeRoom = next;
    for (int turn = 0; turn < 3; ++turn) {
        request();
    }
    EXPECT_TRUE(server.waitUntilPollingSocket());
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.errors(),
              expected::line(expected::CANNOT_WRITE_OUTPUT, {"server", unwritable.message}));
    if (disk) {
        const std::string written = readFile(disk->path("output"));
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), '\n') << "the file ends inside a line";
        for (const auto& line : linesOf(written)) {
            EXPECT_TRUE(line.starts_with("server: ") && sent.count(line.substr(8)) == 1)
                << "not the whole line of one datagram: " << line;
        }
        const std::string last =
            expected::line(expected::SERVER_LINE, {"request " + std::to_string(next - 1)});
        EXPECT_TRUE(written.ends_with(last)) << "the lines after room was made are missing";
        EXPECT_LE(linesOf(written).size(), static_cast<std::size_t>(beforeRoom))
            << "no line was dropped: the file system never filled up";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ServerOutputUnwritable,
                         testing::Values(OutputCase{"Closed", Stream::closed(),
                                                    "Bad file descriptor", false},
                                         OutputCase{"FullDisk", Stream::path("/dev/full"),
                                                    "No space left on device", false},
                                         OutputCase{"ADiskThatFillsUpThenHasRoom", Stream::text(),
                                                    "No space left on device", true}),
                         CaseName());

// A report, the IPv6 variant's too, begins with the name the program was
// built with; the lines of datagrams keep their "server: ".
TEST(ServerIPv6, NamesItselfInItsReports)
{
    RunningServer server(programs::serverIPv6,
                         {.output = Stream::path("/dev/full"), .family = AF_INET6});
    UdpSocket client(AF_INET6, "::1");
    ASSERT_TRUE(client.sendTo("hello", "::1", SERVER_PORT));
    const auto reply = client.receive(2s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, expected::REPLY);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.errors(), expected::line(expected::CANNOT_WRITE_OUTPUT,
                                              {"server_ipv6", "No space left on device"}));
}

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
        EXPECT_TRUE(keepsEveryAnsweredLine(text, flood.sent, flood.answered, false));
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

// Queues the signal as any process may, claiming by its si_code to be the
// expiry of a timer of the server's own.
bool sendClaimingATimer(pid_t process, int signal)
{
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_TIMER;
    return syscall(SYS_rt_sigqueueinfo, process, signal, &info) == 0;
}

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

// A signal that the server was started with ignored, as under nohup, stays
// ignored.
TEST(ServerEnded, NotByASignalItWasStartedWithIgnored)
{
    RunningServer server(Command{"sh", "-c", std::string("trap '' HUP; exec ") + programs::server});
    ASSERT_TRUE(server.waitUntilPollingSocket());
    kill(server.serverPid(), SIGHUP);
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("still here", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), "server: still here\n");
}

TEST(ServerOutput, AReaderThatGoesAwayCostsNoService)
{
    OutputPipe pipe;
    RunningServer server(programs::server, {.output = Stream::descriptor(pipe.writeEnd())});
    pipe.closeWriteEnd();
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("first", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    std::string firstLine;
    char byte = 0;
    while (firstLine.find('\n') == std::string::npos && read(pipe.readEnd(), &byte, 1) == 1) {
        firstLine += byte;
    }
    EXPECT_EQ(firstLine, "server: first\n");
    pipe.closeReadEnd();

    EXPECT_EQ(exchange(client, "127.0.0.1", "after", 10).answered, 10);
    ASSERT_TRUE(server.waitUntilPollingSocket());
    EXPECT_FALSE(server.waitForExit(0ms)) << "ended with its reader";
    EXPECT_EQ(server.errors(),
              expected::line(expected::CANNOT_WRITE_OUTPUT, {"server", "Broken pipe"}));
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
}

// Whoever started the server may have left its output pipe non-blocking; a
// reader that pauses then costs no line: the server waits for it.
TEST(ServerOutput, ANonBlockingPipeLosesNoLine)
{
    OutputPipe pipe;
    ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, O_NONBLOCK), 0);
    RunningServer server(programs::server, {.output = Stream::descriptor(pipe.writeEnd())});
    pipe.closeWriteEnd();
    pipe.readAll(500ms);
    constexpr int CLIENTS = 4;
    constexpr int REQUESTS = 500;  // well over a pipe's worth of lines in all
    const Exchanges load = runLoad(ipv4Clients(CLIENTS), REQUESTS, std::chrono::seconds{5});
    EXPECT_EQ(load.answered, CLIENTS * REQUESTS);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_TRUE(sameLinesInAnyOrder(pipe.text(), load.lines));
    EXPECT_EQ(server.errors(), "");
}

// A reader that has stopped holds the server's last lines: a signal then
// waits for the reader, and the same signal again ends the server at once.
TEST(ServerOutput, ASignalWaitsForAStoppedReaderASecondDoesNot)
{
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second signal" : "reader resumes");
        OutputPipe pipe;
        ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
        RunningServer server(programs::server, {.output = Stream::descriptor(pipe.writeEnd())});
        pipe.closeWriteEnd();
        UdpSocket client(AF_INET, "127.0.0.1");
        // The reader takes nothing: once the pipe is full, the server waits
        // for room and answers no more.
        const int answered =
            exchange(client, "127.0.0.1", "held", 2000, 300ms, /*untilUnanswered=*/true).answered;
        ASSERT_LT(answered, 2000) << "the server never waited for its reader";
        // Taken before the same signal comes again, or the two would be one.
        ASSERT_TRUE(sendAndWaitUntilTaken(server.serverPid(), SIGTERM));
        EXPECT_FALSE(server.waitForExit(300ms)) << "ended without its last lines";
        if (second) {
            kill(server.serverPid(), SIGTERM);
            const auto status = server.waitForExit(2s);
            ASSERT_TRUE(status) << "a second signal did not end it";
            EXPECT_TRUE(endedBySignal(*status, SIGTERM));
            continue;
        }
        pipe.readAll();
        const auto status = server.waitForExit(5s);
        ASSERT_TRUE(status) << "not ended once the reader took its lines";
        EXPECT_TRUE(endedBySignal(*status, SIGTERM));
        const auto lines = linesOf(pipe.text());
        EXPECT_GE(static_cast<int>(lines.size()), answered);
        EXPECT_EQ(lines, serverLines("held", static_cast<int>(lines.size())));
    }
}

// Where standard error goes when a report follows lines that the server
// holds.
enum class ReportsTo {
    TheOutputsFile,        // the file of standard output, as `server > log 2>&1`
    AFullBlockingPipe,     // a reader that has stopped
    AFullNonBlockingPipe,  // the same, left non-blocking
};

struct ReportCase {
    const char* name;
    ReportsTo errors;
};

// Whether the process comes to wait, within 5 s, to write on standard error:
// in a write that blocks, or in a poll for room.
bool waitUntilWaitingToWriteErrors(pid_t process)
{
    return waitUntilInCall(process, 5s, [process](const SystemCall& call) {
        if (call.number == SYS_write) {
            return !call.arguments.empty() && call.arguments.front() == STDERR_FILENO;
        }
        const auto watched = polledDescriptors(process, call);
        return std::any_of(watched.begin(), watched.end(), [](const pollfd& polled) {
            return polled.fd == STDERR_FILENO && (polled.events & POLLOUT) != 0;
        });
    });
}

class ServerReport : public testing::TestWithParam<ReportCase> {};

// The lines of the datagrams answered before a failure are written before its
// report. The datagrams come while the server is stopped, so that it takes
// them one after the other and holds their lines when the forged one's reply
// fails. Standard error that cannot take the report then holds up the
// server, which answers no one more, and the same signal twice ends it: the
// lines answered are in the file all the same.
TEST_P(ServerReport, ComesAfterTheLinesAnsweredBeforeIt)
{
    REQUIRE(Need::ActAsAnyPeer);
    const ReportsTo errors = GetParam().errors;
    const bool heldUp = errors != ReportsTo::TheOutputsFile;
    ScratchFolder folder;
    const std::string log = folder.path("log");
    OutputPipe pipe;
    std::optional<RunningServer> server;
    switch (errors) {
    case ReportsTo::TheOutputsFile: {
        const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        server.emplace(programs::server, RunOptions{.output = Stream::descriptor(file),
                                                    .error = Stream::descriptor(file)});
        close(file);
        break;
    }
    case ReportsTo::AFullBlockingPipe:
    case ReportsTo::AFullNonBlockingPipe:
        fillPipe(pipe.writeEnd(), errors == ReportsTo::AFullNonBlockingPipe);
        server.emplace(programs::server, RunOptions{.output = Stream::path(log),
                                                    .error = Stream::descriptor(pipe.writeEnd())});
        pipe.closeWriteEnd();
        break;
    }
    const pid_t pid = server->serverPid();
    ASSERT_TRUE(server->waitUntilPollingSocket());
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGSTOP));
    UdpSocket client(AF_INET, "127.0.0.1");
    std::string before;
    for (int index = 0; index < 5; ++index) {
        const std::string text = "before " + std::to_string(index);
        ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
        before += expected::line(expected::SERVER_LINE, {text});
    }
    sendForged({.sourceAddress = "127.255.255.255", .sourcePort = 40000, .payload = "forged"});
    before += expected::line(expected::SERVER_LINE, {"forged"});
    std::string after;
    for (int index = 0; index < 2; ++index) {
        const std::string text = "after " + std::to_string(index);
        ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
        after += expected::line(expected::SERVER_LINE, {text});
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const int answered = heldUp ? 5 : 7;
    for (int index = 0; index < answered; ++index) {
        const auto reply = client.receive(5s);
        ASSERT_TRUE(reply) << "reply " << index << " missing";
        EXPECT_EQ(reply->bytes, expected::REPLY);
    }
    const std::string report =
        expected::line(expected::SERVER_CANNOT_SEND_REPLY,
                       {"server", "127.255.255.255", "40000", "Permission denied"});
    if (!heldUp) {
        EXPECT_TRUE(endedBySignal(server->stop(), SIGTERM));
        EXPECT_EQ(readFile(log), before + report + after);
        return;
    }
    ASSERT_TRUE(waitUntilWaitingToWriteErrors(pid)) << "the report never waited";
    EXPECT_FALSE(client.receive(100ms)) << "answered while its report waited";
    ASSERT_TRUE(sendAndWaitUntilTaken(pid, SIGINT));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto status = server->waitForExit(5s);
    ASSERT_TRUE(status) << "the same signal again did not end it";
    EXPECT_TRUE(endedBySignal(*status, SIGINT));
    EXPECT_EQ(readFile(log), before);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorsTo, ServerReport,
    testing::Values(ReportCase{"TheOutputsFile", ReportsTo::TheOutputsFile},
                    ReportCase{"AFullBlockingPipe", ReportsTo::AFullBlockingPipe},
                    ReportCase{"AFullNonBlockingPipe", ReportsTo::AFullNonBlockingPipe}),
    CaseName());

}  // namespace
