// The demo as a user runs it from a terminal: on every way out, its end, a
// client that fails, Ctrl-C or SIGTERM, it ends the server it started, frees
// the server's port and removes its temporary file.
#include "harness.h"
#include "harness/expected.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

// Where the demo script is and where the build put the programs it runs.
constexpr char DEMO[] = DEMO_SCRIPT;
constexpr char BIN_DIR[] = PROGRAM_DIR;

// The demo as a shell's foreground job: the leader of a process group of its
// own, so that a Ctrl-C reaches all of it, and SIGINT not ignored even when
// the test was started so. Its temporary files go to `tmp`. Before the demo:
// `network`, a command to run it in.
Command demo(const std::string& tmp, const std::string& bin = BIN_DIR,
             const std::vector<std::string>& network = {})
{
    std::vector<std::string> words{"env", "--default-signal=INT", "TMPDIR=" + tmp, "setsid"};
    words.insert(words.end(), network.begin(), network.end());
    words.insert(words.end(), {"sh", DEMO, bin});
    return Command(words);
}

// Kills what is left of the demo's process group at the end of the test, so
// that a failing test leaves no stopped server behind.
class GroupGuard {
public:
    explicit GroupGuard(pid_t group) : group_(group) {}
    ~GroupGuard() { kill(-group_, SIGKILL); }
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;

private:
    pid_t group_;
};

// Whether some process of the group is still there.
bool groupLives(pid_t group)
{
    return kill(-group, 0) == 0;
}

// A child of the process running the program of that name, within the timeout.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name, Milliseconds timeout)
{
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::istringstream pids(readFile(children));
        for (pid_t child = 0; pids >> child;) {
            if (readFile("/proc/" + std::to_string(child) + "/comm") == name + "\n") {
                return child;
            }
        }
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Whether the process sits in poll, within the timeout.
bool waitUntilPolling(pid_t process, Milliseconds timeout)
{
    return waitUntilInCall(process, timeout, [](const SystemCall& call) {
        return call.number == SYS_poll || call.number == SYS_ppoll;
    });
}

bool portHeld()
{
    return waitForServerPort(AF_INET, 0ms) || waitForServerPort(AF_INET6, 0ms);
}

// Whether the server's port is free within the timeout.
bool portFreedWithin(Milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (portHeld()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool empty(const ScratchFolder& folder)
{
    return std::filesystem::is_empty(folder.path(""));
}

std::optional<std::string> noSetsid()
{
    return ProgramRun(Command{"setsid", "--version"}).exitCode(10s) == 0
               ? std::nullopt
               : std::optional<std::string>("needs setsid (util-linux)");
}

TEST(Demo, ShowsBothExchangesAndLeavesNothingBehind)
{
    if (const auto why = noSetsid()) {
        GTEST_SKIP() << *why;
    }
    const ScratchFolder tmp;
    ProgramRun run(demo(tmp.path("")));
    const GroupGuard guard(run.pid());
    EXPECT_EQ(run.exitCode(20s), 0) << run.errors();
    EXPECT_EQ(run.output(), "$ client\n" + std::string(expected::PROBE_ANSWERED) +
                                "$ server (its output, through cat -v)\n"
                                "server: " +
                                std::string(12, '\n') + "^A\n" + "\n$ client_ipv6\n" +
                                std::string(expected::THREE_TURNS_ANSWERED) +
                                "$ server_ipv6 (its output, through cat -v)\n"
                                "server: one\nserver: two\nserver: three\n");
    EXPECT_EQ(run.errors(), "");
    EXPECT_FALSE(groupLives(run.pid())) << "a server of the demo still runs";
    EXPECT_FALSE(portHeld());
    EXPECT_TRUE(empty(tmp)) << "the demo left its file";
}

// Loopback down, in a network of the demo's own: the server binds, the
// client cannot send and fails, and the demo fails with it.
TEST(Demo, FailingClientEndsTheServer)
{
    if (const auto why = noSetsid()) {
        GTEST_SKIP() << *why;
    }
    if (ProgramRun(Command{"unshare", "--net", "true"}).exitCode(10s) != 0) {
        GTEST_SKIP() << "needs unshare --net, for a network whose loopback is down";
    }
    const ScratchFolder tmp;
    ProgramRun run(demo(tmp.path(""), BIN_DIR, {"unshare", "--net"}));
    const GroupGuard guard(run.pid());
    EXPECT_EQ(run.exitCode(20s), 1) << "the client's failure status; " << run.errors();
    EXPECT_EQ(run.output(), "$ client\n" + std::string(expected::PROBE_UNANSWERED));
    EXPECT_FALSE(groupLives(run.pid())) << "the demo's server still runs";
    EXPECT_TRUE(empty(tmp)) << "the demo left its file";
}

// A socket connected to the server's port shows it on its line of
// /proc/net/udp too, as its remote port, and is no server. The demo waits for
// a socket whose local port it is, and gives up when none comes, here from a
// server that never binds.
TEST(Demo, WaitsForASocketWhoseLocalPortIsTheServers)
{
    if (const auto why = noSetsid()) {
        GTEST_SKIP() << *why;
    }
    const ScratchFolder bin;
    writeFile(bin.path("server"), "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(bin.path("server"), std::filesystem::perms::owner_all);
    const UdpSocket connected(AF_INET, "127.0.0.1");
    connected.connectTo("127.0.0.1", expected::SERVER_PORT);
    const ScratchFolder tmp;
    const auto started = std::chrono::steady_clock::now();
    ProgramRun run(demo(tmp.path(""), bin.path("")));
    const GroupGuard guard(run.pid());
    EXPECT_EQ(run.exitCode(20s), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s) << "did not wait";
    EXPECT_EQ(run.output(), "") << "ran the client";
    EXPECT_EQ(run.errors(), "demo: the server did not bind UDP port " +
                                std::to_string(expected::SERVER_PORT) + "\n");
    EXPECT_FALSE(groupLives(run.pid())) << "the demo's server still runs";
    EXPECT_TRUE(empty(tmp)) << "the demo left its file";
}

// With the port another program's, the demo's server cannot bind it and ends
// at once, saying why: the demo ends with it, its status, and runs no client.
TEST(Demo, EndsWithItsServerWhenThePortIsAnotherProgramsOwn)
{
    if (const auto why = noSetsid()) {
        GTEST_SKIP() << *why;
    }
    const UdpSocket holder(AF_INET, "0.0.0.0", expected::SERVER_PORT);
    const ScratchFolder tmp;
    const auto started = std::chrono::steady_clock::now();
    ProgramRun run(demo(tmp.path("")));
    const GroupGuard guard(run.pid());
    EXPECT_EQ(run.exitCode(20s), 1) << "the server's status";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "waited for the port";
    EXPECT_EQ(run.output(), "") << "ran the client";
    EXPECT_EQ(run.errors(),
              expected::line(expected::SERVER_CANNOT_BIND, {"Address already in use"}));
    EXPECT_FALSE(groupLives(run.pid())) << "a process of the demo still runs";
    EXPECT_TRUE(empty(tmp)) << "the demo left its file";
}

struct InterruptCase {
    const char* name;
    int signal;
    bool toTheGroup;  // as Ctrl-C sends it; otherwise to the script alone
    int exitCode;
};

class DemoInterrupted : public testing::TestWithParam<InterruptCase> {};

// The demo's server is stopped once it holds the port, so the client gets no
// reply and waits its 3 s; the signal comes while it waits.
TEST_P(DemoInterrupted, WhileItsClientWaitsFreesThePortAtOnce)
{
    if (const auto why = noSetsid()) {
        GTEST_SKIP() << *why;
    }
    const ScratchFolder tmp;
    ProgramRun run(demo(tmp.path("")));
    const pid_t group = run.pid();
    const GroupGuard guard(group);
    const auto server = childNamed(group, "server", 5s);
    ASSERT_TRUE(server) << "the demo started no server";
    ASSERT_TRUE(waitForServerPort(AF_INET, 5s));
    kill(*server, SIGSTOP);
    const auto client = childNamed(group, "client", 5s);
    ASSERT_TRUE(client) << "the demo started no client";
    ASSERT_TRUE(waitUntilPolling(*client, 5s)) << "the client does not wait for its reply";

    kill(GetParam().toTheGroup ? -group : group, GetParam().signal);
    EXPECT_TRUE(portFreedWithin(1s)) << "the server's port still held";
    EXPECT_EQ(run.exitCode(2s), GetParam().exitCode);
    EXPECT_FALSE(groupLives(group)) << "a process of the demo still runs";
    EXPECT_TRUE(empty(tmp)) << "the demo left its file";
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoInterrupted,
                         testing::Values(InterruptCase{"CtrlC", SIGINT, true, 130},
                                         InterruptCase{"Terminated", SIGTERM, false, 143}),
                         CaseName());

}  // namespace
