// The server's standard output however it ends and whoever reads it: every
// answered datagram has its whole line, a reader that goes away or pauses
// costs no line and no service, and a signal still ends the server.
#include "expected.h"
#include "harness.h"
#include "programs.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

// GoogleTest's printer finds it by argument-dependent lookup, for the cases
// of the tables here.
using harness::PrintTo;  // NOLINT(misc-unused-using-decls)

using expected::SERVER_PORT;

// In the lambdas below, durations are written as std::chrono values, not
// literals: cppcheck 2.10 stops with an internal error on literals there.

// A pipe for the server's standard output, read by a thread of the test into
// a string until the last writer has gone.
class OutputPipe {
public:
    OutputPipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
    }
    ~OutputPipe()
    {
        closeWriteEnd();
        if (reader_.joinable()) {
            reader_.join();
        }
        closeReadEnd();
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    int writeEnd() const { return writeEnd_; }
    int readEnd() const { return readEnd_; }
    // The test's own copy of the write end must go once the server holds one,
    // or the reader never sees the end.
    void closeWriteEnd()
    {
        if (writeEnd_ >= 0) {
            close(writeEnd_);
            writeEnd_ = -1;
        }
    }
    void closeReadEnd()
    {
        if (readEnd_ >= 0) {
            close(readEnd_);
            readEnd_ = -1;
        }
    }
    // Reads everything, after a pause, on a thread of its own, for at most 30 s.
    void readAll(Milliseconds pause = 0ms)
    {
        reader_ = std::thread([this, pause] {
            std::this_thread::sleep_for(pause);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
            char buffer[65536];
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd waiting{readEnd_, POLLIN, 0};
                if (poll(&waiting, 1, 100) <= 0) {
                    continue;
                }
                const ssize_t count = read(readEnd_, buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                text_.append(buffer, static_cast<std::size_t>(count));
            }
        });
    }
    // What was read, once the reader has seen the end.
    const std::string& text()
    {
        reader_.join();
        return text_;
    }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::thread reader_;
    std::string text_;
};

// What a flood of requests saw: every text sent, and those whose reply came.
struct Flood {
    std::set<std::string> sent;
    std::vector<std::string> answered;
};

// Eight threads, each keeping four requests in flight on sockets of their
// own, one at a time per socket so that every reply names its request; each
// request a text of its own. Runs until the server stops answering for 300 ms,
// or for at most 20 s.
Flood floodUntilSilent(int family, const char* server)
{
    constexpr int THREADS = 8;
    constexpr int SOCKETS = 4;
    std::vector<Flood> perThread(THREADS);
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&, thread] {
            Flood& flood = perThread[thread];
            std::vector<std::unique_ptr<UdpSocket>> sockets;
            std::vector<std::string> inFlight(SOCKETS);
            std::vector<pollfd> waiting;
            for (int index = 0; index < SOCKETS; ++index) {
                sockets.push_back(
                    std::make_unique<UdpSocket>(family, family == AF_INET6 ? "::1" : "127.0.0.1"));
                waiting.push_back(pollfd{sockets.back()->descriptor(), POLLIN, 0});
            }
            long sequence = 0;
            const auto sendNext = [&](int index) {
                char text[40];
                std::snprintf(text, sizeof text, "t%ds%dn%ld", thread, index, sequence++);
                inFlight[index] = text;
                flood.sent.insert(inFlight[index]);
                sockets[index]->sendTo(inFlight[index], server, SERVER_PORT);
            };
            for (int index = 0; index < SOCKETS; ++index) {
                sendNext(index);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
            // The server has ended once it has been silent this long.
            const Milliseconds silence{300};
            auto lastReply = std::chrono::steady_clock::now();
            for (auto now = lastReply; now < deadline && now - lastReply < silence;
                 now = std::chrono::steady_clock::now()) {
                if (poll(waiting.data(), waiting.size(), 50) <= 0) {
                    continue;
                }
                for (int index = 0; index < SOCKETS; ++index) {
                    // A refusal from a server that has gone shows as an error.
                    if ((waiting[index].revents & (POLLIN | POLLERR)) == 0) {
                        continue;
                    }
                    const auto reply = sockets[index]->receive(Milliseconds{0});
                    if (reply && reply->sourcePort == SERVER_PORT) {
                        flood.answered.push_back("server: " + inFlight[index]);
                        lastReply = std::chrono::steady_clock::now();
                        sendNext(index);
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Flood all;
    for (auto& flood : perThread) {
        all.sent.merge(flood.sent);
        all.answered.insert(all.answered.end(), flood.answered.begin(), flood.answered.end());
    }
    return all;
}

struct MidFloodCase {
    const char* name;
    const char* program;
    int family;
    const char* server;
    int signal;
    bool toPipe;  // otherwise to a file
};

class ServerEndedMidFlood : public testing::TestWithParam<MidFloodCase> {};

TEST_P(ServerEndedMidFlood, KeepsTheLineOfEveryAnsweredDatagram)
{
    const MidFloodCase& endCase = GetParam();
    // One signal may fall between two blocks of output; a few give the
    // moments that matter a chance.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        OutputPipe pipe;
        std::optional<RunningServer> server;
        if (endCase.toPipe) {
            server.emplace(endCase.program,
                           RunOptions{.output = Stream::descriptor(pipe.writeEnd()),
                                      .family = endCase.family});
            pipe.closeWriteEnd();
            pipe.readAll();
        } else {
            server.emplace(endCase.program, RunOptions{.family = endCase.family});
        }
        std::thread ender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 40 * attempt));
            kill(server->serverPid(), endCase.signal);
        });
        const Flood flood = floodUntilSilent(endCase.family, endCase.server);
        ender.join();
        const auto status = server->waitForExit(10s);
        ASSERT_TRUE(status) << "still running after the signal";
        EXPECT_TRUE(endedBySignal(*status, endCase.signal));
        ASSERT_GT(flood.answered.size(), 100U) << "the flood never got going";

        const std::string output = endCase.toPipe ? pipe.text() : server->output();
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.back(), '\n') << "the output ends inside a line";
        std::set<std::string> printed;
        for (const auto& line : linesOf(output)) {
            EXPECT_TRUE(line.rfind("server: ", 0) == 0 && flood.sent.count(line.substr(8)) == 1)
                << "a line that no request holds: " << line;
            printed.insert(line);
        }
        std::size_t lost = 0;
        std::string firstLost;
        for (const auto& line : flood.answered) {
            if (printed.count(line) == 0 && lost++ == 0) {
                firstLost = line;
            }
        }
        EXPECT_EQ(lost, 0U) << "of " << flood.answered.size()
                            << " answered datagrams; the first: " << firstLost;
        EXPECT_EQ(server->errors(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ServerEndedMidFlood,
    testing::Values(
        MidFloodCase{"TerminatedToAFile", programs::server, AF_INET, "127.0.0.1", SIGTERM, false},
        MidFloodCase{"InterruptedToAFile", programs::server, AF_INET, "127.0.0.1", SIGINT, false},
        MidFloodCase{"HungUpToAFile", programs::server, AF_INET, "127.0.0.1", SIGHUP, false},
        MidFloodCase{"TerminatedToAPipe", programs::server, AF_INET, "127.0.0.1", SIGTERM, true},
        MidFloodCase{"InterruptedToAPipe", programs::server, AF_INET, "127.0.0.1", SIGINT, true},
        MidFloodCase{"HungUpToAPipe", programs::server, AF_INET, "127.0.0.1", SIGHUP, true},
        MidFloodCase{"IPv6TerminatedToAFile", programs::serverIPv6, AF_INET6, "::1", SIGTERM,
                     false},
        MidFloodCase{"IPv6InterruptedToAFile", programs::serverIPv6, AF_INET6, "::1", SIGINT,
                     false},
        MidFloodCase{"IPv6HungUpToAFile", programs::serverIPv6, AF_INET6, "::1", SIGHUP, false},
        MidFloodCase{"IPv6TerminatedToAPipe", programs::serverIPv6, AF_INET6, "::1", SIGTERM, true},
        MidFloodCase{"IPv6InterruptedToAPipe", programs::serverIPv6, AF_INET6, "::1", SIGINT, true},
        MidFloodCase{"IPv6HungUpToAPipe", programs::serverIPv6, AF_INET6, "::1", SIGHUP, true}),
    CaseName());

TEST(ServerEnded, AtOnceWhenIdle)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        RunningServer server(programs::server);
        ASSERT_TRUE(server.waitUntilPollingSocket());
        const auto sent = std::chrono::steady_clock::now();
        kill(server.serverPid(), signal);
        const auto status = server.waitForExit(5s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(endedBySignal(*status, signal));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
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

// Sends `count` requests, one at a time, each answered within the timeout;
// returns how many were answered.
int exchange(const UdpSocket& client, const std::string& prefix, int count, Milliseconds timeout)
{
    int answered = 0;
    for (int index = 0; index < count; ++index) {
        client.sendTo(prefix + std::to_string(index), "127.0.0.1", SERVER_PORT);
        answered += client.receive(timeout) ? 1 : 0;
    }
    return answered;
}

std::vector<std::string> linesFor(const std::string& prefix, int count)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        lines.push_back("server: " + prefix + std::to_string(index));
    }
    return lines;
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

    EXPECT_EQ(exchange(client, "after", 10, 2s), 10);
    ASSERT_TRUE(server.waitUntilPollingSocket());
    EXPECT_FALSE(server.waitForExit(0ms)) << "ended with its reader";
    EXPECT_EQ(server.errors(), "server: cannot write standard output: Broken pipe\n");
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
    std::vector<std::thread> clients;
    std::vector<std::string> expected;
    std::atomic<int> answered = 0;
    constexpr int CLIENTS = 4;
    constexpr int REQUESTS = 500;  // well over a pipe's worth of lines in all
    for (int index = 0; index < CLIENTS; ++index) {
        const std::string prefix = "nb" + std::to_string(index) + "-";
        const auto lines = linesFor(prefix, REQUESTS);
        expected.insert(expected.end(), lines.begin(), lines.end());
        clients.emplace_back([&, prefix] {
            UdpSocket client(AF_INET, "127.0.0.1");
            answered += exchange(client, prefix, REQUESTS, std::chrono::seconds{5});
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(answered, CLIENTS * REQUESTS);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_TRUE(sameLinesInAnyOrder(pipe.text(), expected));
    EXPECT_EQ(server.errors(), "");
}

// A reader that has stopped holds the server's last lines: a signal then
// waits for the reader, and a second one ends the server at once.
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
        int answered = 0;
        for (int index = 0; index < 2000 &&
                            client.sendTo("held" + std::to_string(index), "127.0.0.1", SERVER_PORT);
             ++index) {
            if (!client.receive(300ms)) {
                break;
            }
            ++answered;
        }
        ASSERT_LT(answered, 2000) << "the server never waited for its reader";
        kill(server.serverPid(), SIGTERM);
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
        const auto expected = linesFor("held", static_cast<int>(lines.size()));
        EXPECT_EQ(lines, expected);
    }
}

}  // namespace
