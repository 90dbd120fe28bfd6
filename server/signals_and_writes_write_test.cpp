#include "signals_and_writes.h"

#include "harness.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::describeStatus;
using harness::endedBySignal;
using harness::exitedWith;
using harness::fillPipe;
using harness::inChild;
using harness::letThroughPending;
using harness::Pipe;
using harness::SystemCall;
using harness::Terminal;
using harness::waitUntilInCall;
using harness::waitUntilTaken;

using std::chrono::milliseconds;
using std::chrono::seconds;

// Durations are written as values, not literals: cppcheck 2.10 stops with an
// internal error on literals here.

TEST(WriteAll, WaitsForRoomInAFullNonBlockingPipe)
{
    Pipe pipe;
    ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, O_NONBLOCK), 0);
    std::string bytes;
    for (int index = 0; bytes.size() < 20000; ++index) {
        bytes += "line " + std::to_string(index) + "\n";
    }
    std::string read;
    std::thread reader([&] {
        std::this_thread::sleep_for(milliseconds{200});
        char buffer[1024];
        while (read.size() < bytes.size()) {
            pollfd ready{pipe.readEnd(), POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) {
                break;
            }
            const ssize_t count = ::read(pipe.readEnd(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            read.append(buffer, static_cast<std::size_t>(count));
        }
    });
    SignalsAndWrites signals;
    ASSERT_EQ(signals.writeAll(pipe.writeEnd(), bytes.data(), bytes.size()), 0);
    reader.join();
    EXPECT_EQ(read, bytes);
}

TEST(WriteAll, AReaderGoneIsAnErrorNotSigpipe)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               if (!ignoreWriteSignals()) {
                                   return 1;
                               }
                               Pipe pipe;
                               pipe.closeReadEnd();
                               SignalsAndWrites signals;
                               return signals.writeAll(pipe.writeEnd(), "x\n", 2) == EPIPE ? 0 : 2;
                           }),
                           0));
}

// A terminal whose other side has gone says so for ever while its write says
// EAGAIN: that is an output that cannot be written, not one to wait for.
TEST(WriteAll, AHungUpTerminalIsAnError)
{
    Terminal terminal;
    ASSERT_EQ(fcntl(terminal.slave(), F_SETFL, O_NONBLOCK), 0);
    const std::string page(4096, 't');
    while (write(terminal.slave(), page.data(), page.size()) > 0) {
    }
    terminal.hangUp();
    SignalsAndWrites signals;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(signals.writeAll(terminal.slave(), page.data(), page.size()), EIO);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds{2});
}

// While a write waits for its reader, the ending signals get through. The
// first is noted, taken while the write waits or just as it begins (it came
// while the signals were held); the same signal again ends the process at
// once, another joins the request and the write goes on.
struct SignalledWrite {
    const char* name;
    int second;
    bool blocking;
    bool firstPending;  // sent before the write begins, taken as it does
    bool endsAtOnce;
};

TEST(WriteAll, ASecondSignalWhileAWriteWaits)
{
    // It sees the write wait by the system call that /proc shows.
    REQUIRE(harness::Need::SeenCalls);
    const SignalledWrite cases[] = {
        {"the same again, blocking pipe", SIGTERM, true, false, true},
        {"the same again, non-blocking pipe", SIGTERM, false, false, true},
        {"the same again, the first taken as the write begins", SIGTERM, true, true, true},
        {"another, blocking pipe", SIGINT, true, false, false},
        {"another, non-blocking pipe", SIGHUP, false, false, false},
        {"another, the first taken as the write begins", SIGINT, true, true, false},
    };
    for (const SignalledWrite& signalled : cases) {
        SCOPED_TRACE(signalled.name);
        Pipe pipe;
        fillPipe(pipe.writeEnd());
        if (!signalled.blocking) {
            ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, O_NONBLOCK), 0);
        }
        const Pipe started;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SignalsAndWrites signals;
            if (!signals.hold()) {
                _exit(1);
            }
            if (signalled.firstPending && raise(SIGTERM) != 0) {
                _exit(1);
            }
            if (write(started.writeEnd(), "s", 1) != 1) {
                _exit(1);
            }
            const int error = signals.writeAll(pipe.writeEnd(), "held\n", 5);
            _exit(error == 0 && signals.noted() == SIGTERM ? 3 : 4);
        }
        ASSERT_EQ(started.readNow(), "s");
        // In the write, or in the poll for room.
        const auto waiting = [&] {
            return waitUntilInCall(child, seconds{5}, [&](const SystemCall& call) {
                return call.number == SYS_ppoll ||
                       (call.number == SYS_write && !call.arguments.empty() &&
                        call.arguments.front() == static_cast<std::uint64_t>(pipe.writeEnd()));
            });
        };
        int status = 0;
        const auto ended = [&] { return waitpid(child, &status, WNOHANG) != 0; };
        ASSERT_TRUE(waiting()) << "the write never waited";
        if (!signalled.firstPending) {
            ASSERT_EQ(kill(child, SIGTERM), 0);
        }
        ASSERT_TRUE(waitUntilTaken(child, SIGTERM)) << "the first signal not taken";
        ASSERT_TRUE(waiting()) << "not waiting again after the first signal";
        EXPECT_FALSE(ended()) << "ended by the first signal";
        ASSERT_EQ(kill(child, signalled.second), 0);
        const auto waitForEnd = [&](milliseconds timeout) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            bool gone = false;
            while (!gone && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds{5});
                gone = ended();
            }
            return gone;
        };
        if (signalled.endsAtOnce) {
            if (!waitForEnd(seconds{2})) {
                (void)kill(child, SIGKILL);
                (void)waitpid(child, &status, 0);
                ADD_FAILURE() << "the second signal did not end it";
                continue;
            }
            EXPECT_TRUE(endedBySignal(status, signalled.second));
            continue;
        }
        ASSERT_TRUE(waitUntilTaken(child, signalled.second)) << "the other signal not taken";
        if (!waiting() || ended()) {
            ADD_FAILURE() << "ended by another signal while its write waited";
            continue;
        }
        // The reader takes the page: the write goes through, the first
        // signal still the one noted.
        std::string taken;
        const auto deadline = std::chrono::steady_clock::now() + seconds{2};
        while (taken.size() < 4096 + 5 && std::chrono::steady_clock::now() < deadline) {
            taken += pipe.readNow();
            std::this_thread::sleep_for(milliseconds{1});
        }
        if (!waitForEnd(seconds{2})) {
            (void)kill(child, SIGKILL);
            (void)waitpid(child, &status, 0);
            ADD_FAILURE() << "the write never went through";
            continue;
        }
        EXPECT_TRUE(exitedWith(status, 3));
        EXPECT_TRUE(taken.ends_with("held\n"));
    }
}

// Once the end is asked again, a write to standard output or standard error
// that is a regular file takes everything, and a write to anything else ends
// the process by the signal at once, before it writes a byte, even to a pipe
// with room. Each row has the other stream of the other kind, so that the
// kind is the written stream's own.
struct AskedAgainCase {
    const char* name;
    int descriptor;  // the one written
    enum class Output { File, PipeWithRoom, FullPipe } output;
    bool ends;
    std::size_t taken;  // what the output holds of the write after it
};

class WriteAllAskedAgain : public testing::TestWithParam<AskedAgainCase> {};

TEST_P(WriteAllAskedAgain, WritesOnlyAFile)
{
    const AskedAgainCase& asked = GetParam();
    Pipe pipe;
    ASSERT_GE(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
    std::size_t before = 0;
    if (asked.output == AskedAgainCase::Output::FullPipe) {
        before = fillPipe(pipe.writeEnd());
    }
    const harness::ScratchFolder folder;
    const std::string path = folder.path("output");
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const bool toFile = asked.output == AskedAgainCase::Output::File;
    const int other = asked.descriptor == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
    const std::string bytes(4096, 'w');
    const auto started = std::chrono::steady_clock::now();
    const int status = inChild([&] {
        (void)alarm(5);  // a write that waits on ends by SIGALRM
        if (dup2(toFile ? file : pipe.writeEnd(), asked.descriptor) < 0 ||
            dup2(toFile ? pipe.writeEnd() : file, other) < 0) {
            return 1;
        }
        SignalsAndWrites signals;
        if (!signals.hold()) {
            return 1;
        }
        for (int turn = 0; turn < 2; ++turn) {
            (void)raise(SIGTERM);
            letThroughPending(signals.waitMask());
        }
        if (!signals.askedAgain()) {
            return 2;
        }
        return signals.writeAll(asked.descriptor, bytes.data(), bytes.size()) == 0 ? 0 : 3;
    });
    const auto took = std::chrono::steady_clock::now() - started;
    (void)close(file);
    if (asked.ends) {
        EXPECT_TRUE(endedBySignal(status, SIGTERM));
    } else {
        EXPECT_TRUE(exitedWith(status, 0));
    }
    EXPECT_LT(took, seconds{2}) << describeStatus(status);
    EXPECT_EQ(harness::readFile(path).size(), toFile ? asked.taken : 0U);
    EXPECT_EQ(pipe.readNow().size(), before + (toFile ? 0U : asked.taken));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteAllAskedAgain,
    testing::Values(AskedAgainCase{"AFileTakesEverything", STDOUT_FILENO,
                                   AskedAgainCase::Output::File, false, 4096},
                    AskedAgainCase{"AFileOfStandardErrorTakesEverything", STDERR_FILENO,
                                   AskedAgainCase::Output::File, false, 4096},
                    AskedAgainCase{"AFullPipeEndsItAtOnce", STDOUT_FILENO,
                                   AskedAgainCase::Output::FullPipe, true, 0},
                    AskedAgainCase{"APipeWithRoomEndsItAtOnce", STDOUT_FILENO,
                                   AskedAgainCase::Output::PipeWithRoom, true, 0},
                    AskedAgainCase{"APipeWithRoomOfStandardErrorEndsItAtOnce", STDERR_FILENO,
                                   AskedAgainCase::Output::PipeWithRoom, true, 0}),
    harness::CaseName());

// Runs the report in a child whose standard error is a pipe; what it wrote.
std::string reported(const std::function<void(SignalsAndWrites&)>& report)
{
    Pipe errors;
    const int status = inChild([&] {
        (void)dup2(errors.writeEnd(), STDERR_FILENO);
        SignalsAndWrites signals;
        report(signals);
        return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0));
    return errors.readNow();
}

TEST(Report, OneLineNamingWhatAndWhy)
{
    EXPECT_EQ(reported([](SignalsAndWrites& signals) {
                  reportError(signals, "server_ipv6", EACCES, "cannot send the reply to %s port %u",
                              "10.0.0.9", 40000U);
              }),
              "server_ipv6: cannot send the reply to 10.0.0.9 port 40000: Permission denied\n");
    EXPECT_EQ(reported([](SignalsAndWrites& signals) {
                  reportError(signals, "server", 0, "%ld more replies could not be sent", 1999L);
              }),
              "server: 1999 more replies could not be sent\n");
}

TEST(Report, ALongOneIsCutAndStillEndsItsLine)
{
    const std::string line = reported([](SignalsAndWrites& signals) {
        reportError(signals, "server", ENOBUFS, "%s", std::string(1000, 'w').c_str());
    });
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_TRUE(line.starts_with("server: www"));
    EXPECT_LE(line.size(), 256U);
}

}  // namespace
