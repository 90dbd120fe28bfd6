/*
 * Probes the machine for what a test asks of it and answers with a reason to skip, or with nullopt
 * when the need is met. Needs for a tool are settled by running that tool and looking at its exit
 * code, the others by the build, the network namespace, the user or a forked child watched through
 * /proc. REQUIRE turns a reason into a skipped test.
 */
#include "harness/needs.h"

#include "harness/network.h"
#include "harness/process.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace {

bool toolAvailable(const std::string& tool, const std::string& versionOption = "--version")
{
    // A tool that is not installed gives 127, as execvp fails in the child, and one that hangs or
    // dies of a signal gives -1, so 0 alone counts as available. A tool still running after 10 s
    // is killed when the temporary run is destroyed.
    return ProgramRun(Command{tool, versionOption}).exitCode(std::chrono::seconds{10}) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Whether /proc/PID/syscall names a child's call as the program made it:
// under an emulator (qemu-user) it shows the host's calls instead, which
// another architecture numbers otherwise.
bool callsSeen()
{
    int blocked[2];
    if (pipe(blocked) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        // While the child held its own copy of the write end, its read would never see the end of
        // the pipe, and the waitpid below would block forever.
        close(blocked[1]);
        char byte = 0;
        _exit(read(blocked[0], &byte, 1) == 0 ? 0 : 1);
    }
    // A failed fork (-1) counts as not seen. As an example of a mismatch, read is 63 on aarch64
    // but 0 on an x86-64 host.
    const bool seen =
        child > 0 && waitUntilInCall(child, std::chrono::seconds{2}, [](const SystemCall& call) {
            return call.number == SYS_read;
        });
    // Ends the child's read with 0 bytes, so it must come before waitpid.
    close(blocked[1]);
    close(blocked[0]);
    if (child > 0) {
        int status = 0;
        (void)waitpid(child, &status, 0);
    }
    return seen;
}

}  // namespace

std::optional<std::string> unmet(Need need)
{
    switch (need) {
    case Need::Tmux:
        return toolAvailable("tmux", "-V") ? std::nullopt
                                           : std::optional<std::string>("needs tmux");
    case Need::Mandoc:
        // mandoc has no --version: it renders the empty page.
        return toolAvailable("mandoc", "/dev/null")
                   ? std::nullopt
                   : std::optional<std::string>("needs mandoc (Debian: mandoc)");
    case Need::Strace:
        if (!toolAvailable("strace")) {
            return "needs strace (Debian: strace)";
        }
        // strace starts the program it traces, which works where attaching
        // is refused, but not where ptrace is refused altogether.
        return ProgramRun(Command{"strace", "-qq", "-o", "/dev/null", "true"})
                           .exitCode(std::chrono::seconds{10}) == 0
                   ? std::nullopt
                   : std::optional<std::string>("needs strace, and ptrace is refused here");
    case Need::Valgrind:
        // Decided before valgrind is run, so the reason names the build even where valgrind is
        // missing.
        if (SANITIZED) {
            return "valgrind cannot run a sanitizer build";
        }
        return toolAvailable("valgrind")
                   ? std::nullopt
                   : std::optional<std::string>("needs valgrind (Debian: valgrind)");
    case Need::NoSanitizer:
        return SANITIZED ? std::optional<std::string>("the sanitizers' runtime needs more room")
                         : std::nullopt;
    case Need::Prlimit:
        return toolAvailable("prlimit")
                   ? std::nullopt
                   : std::optional<std::string>("needs prlimit (Debian: util-linux)");
    case Need::Ip:
        return toolAvailable("ip", "-V")
                   ? std::nullopt
                   : std::optional<std::string>("needs ip (Debian: iproute2)");
    case Need::PrivateNetwork:
        return inPrivateNetwork()
                   ? std::nullopt
                   : std::optional<std::string>("needs a network namespace of the test's own, "
                                                "which this user may not make");
    case Need::ActAsAnyPeer:
        // Root is enough here without a namespace, but not for PrivateNetwork.
        return inPrivateNetwork() || geteuid() == 0
                   ? std::nullopt
                   : std::optional<std::string>(
                         "forging datagrams and binding service ports needs a network namespace "
                         "of the test's own, which this user may not make, or root");
    case Need::SeenCalls: {
        // Probed once per process, at the first request; later ones reuse the answer.
        static const bool seen = callsSeen();
        return seen ? std::nullopt
                    : std::optional<std::string>(
                          "/proc shows no process's system calls as its own here (an emulator "
                          "runs the tests?)");
    }
    }
    // Reached only by a value outside the enumerators, since each case returns; the test is then
    // skipped.
    return "unknown need";
}

}  // namespace harness
