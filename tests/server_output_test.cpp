// The server's standard output and standard error whoever reads them: output
// that cannot be written is reported and costs no service, a reader that goes
// away or pauses costs no line, and a report comes after the lines answered
// before it.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
    const UdpSocket client(AF_INET6, "::1");
    ASSERT_TRUE(client.sendTo("hello", "::1", SERVER_PORT));
    const auto reply = client.receive(2s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, expected::REPLY);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.errors(), expected::line(expected::CANNOT_WRITE_OUTPUT,
                                              {"server_ipv6", "No space left on device"}));
}

TEST(ServerOutput, AReaderThatGoesAwayCostsNoService)
{
    OutputPipe pipe;
    RunningServer server(programs::server, {.output = Stream::descriptor(pipe.writeEnd())});
    pipe.closeWriteEnd();
    const UdpSocket client(AF_INET, "127.0.0.1");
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
    const ScratchFolder folder;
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
    const UdpSocket client(AF_INET, "127.0.0.1");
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
    ASSERT_TRUE(waitUntilWaitingToWrite(pid, STDERR_FILENO, 5s)) << "the report never waited";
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
