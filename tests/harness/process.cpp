#include "harness/process.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

using namespace std::chrono_literals;

Command underStrace(const char* program, const Strace& strace)
{
    // LeakSanitizer cannot work in a traced process; the untraced runs check leaks.
    Command command{"strace", "-f", "-qq", "-o", strace.trace, "-E", "ASAN_OPTIONS=detect_leaks=0"};
    command.words.insert(command.words.end(), strace.options.begin(), strace.options.end());
    command.words.emplace_back(program);
    return command;
}

Command underStrace(const char* program, const std::string& injection)
{
    return underStrace(program, Strace{{"-e", "inject=" + injection}});
}

int inChild(const std::function<int()>& steps)
{
    const pid_t child = fork();
    if (child < 0) {
        throwSystemError("fork");
    }
    if (child == 0) {
        _exit(steps());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        throwSystemError("waitpid");
    }
    return status;
}

namespace {

// A stream of Stream::text() is a file of the run's folder.
Stream resolved(const Stream& stream, const std::string& file)
{
    return stream.kind == Stream::Kind::Text ? Stream::path(file) : stream;
}

// In the child: the stream on the target descriptor. Descriptors come first,
// before everything else of the test's own is closed.
void place(const Stream& stream, int target, int flags)
{
    if (stream.kind == Stream::Kind::Descriptor) {
        return;
    }
    close(target);
    if (stream.kind == Stream::Kind::Closed) {
        return;
    }
    const int file = open(stream.value.c_str(), flags, 0644);
    if (file >= 0 && file != target) {
        dup2(file, target);
        close(file);
    }
}

// The processes that one started, as /proc lists those of its main thread,
// which starts them in the programs and in the tools that run them.
std::vector<pid_t> childrenOf(pid_t process)
{
    const std::string number = std::to_string(process);
    std::istringstream listed(readFile("/proc/" + number + "/task/" + number + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; listed >> child;) {
        children.push_back(child);
    }
    return children;
}

// The state letter of /proc/PID/stat, '?' when the process has gone.
char stateOf(pid_t process)
{
    // "PID (NAME) STATE ...", where the name may hold anything.
    const std::string stat = readFile("/proc/" + std::to_string(process) + "/stat");
    const auto name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

// Whether the process has stopped or ended, within the timeout.
bool waitUntilStopped(pid_t process, Milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (std::string_view("TtZX?").find(stateOf(process)) != std::string_view::npos) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Kills the process and every process it started, however far down: a
// program under strace, or a shell's commands, outlive the process the test
// started. Each is stopped before its children are read, so that none starts
// another unseen, and none ends and leaves its number to another process.
void killTree(pid_t process)
{
    std::vector<pid_t> tree{process};
    for (std::size_t index = 0; index < tree.size() && index < 64; ++index) {
        kill(tree[index], SIGSTOP);
        waitUntilStopped(tree[index], 1s);
        const auto children = childrenOf(tree[index]);
        tree.insert(tree.end(), children.begin(), children.end());
    }
    for (const pid_t member : tree) {
        kill(member, SIGKILL);
    }
}

}  // namespace

ProgramRun::ProgramRun(const Command& command, const RunOptions& options)
{
    if (options.input.kind == Stream::Kind::Text) {
        writeFile(folder_.path("stdin"), options.input.value);
    }
    const Stream input = resolved(options.input, folder_.path("stdin"));
    const Stream output = resolved(options.output, folder_.path("stdout"));
    const Stream error = resolved(options.error, folder_.path("stderr"));
    std::vector<char*> arguments;
    arguments.reserve(command.words.size() + 1);
    for (const auto& word : command.words) {
        arguments.push_back(const_cast<char*>(word.c_str()));
    }
    arguments.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        throwSystemError("fork");
    }
    if (pid_ == 0) {
        const Stream* streams[] = {&input, &output, &error};
        for (int target = 0; target < 3; ++target) {
            if (streams[target]->kind == Stream::Kind::Descriptor) {
                dup2(streams[target]->number, target);
            }
        }
        // Nothing of the test's own may stay open in the program.
        for (int descriptor = 3; descriptor < 1024; ++descriptor) {
            close(descriptor);
        }
        place(input, STDIN_FILENO, O_RDONLY);
        place(output, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        place(error, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
}

ProgramRun::~ProgramRun()
{
    if (!waitForExit(0ms)) {
        killTree(pid_);
        waitForExit(5s);
    }
}

std::optional<int> ProgramRun::waitForExit(Milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            status_ = status;
        } else if (ended < 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    return status_;
}

int ProgramRun::exitCode(Milliseconds timeout)
{
    const auto status = waitForExit(timeout);
    return status ? harness::exitCode(*status) : -1;
}

bool waitUntilInCall(pid_t process, Milliseconds timeout,
                     const std::function<bool(const SystemCall&)>& check, Sitting sitting)
{
    // The call's number, then its arguments in hexadecimal; "running" while
    // it runs.
    const std::string path = "/proc/" + std::to_string(process) + "/syscall";
    const char wanted = sitting == Sitting::Waiting ? 'S' : 't';
    // A tracer stops its tracee at every call's entry and exit, and on a busy
    // machine takes a while to let it go on: held means longer than that.
    const auto steady = sitting == Sitting::Waiting ? Milliseconds{1} : Milliseconds{50};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string seen;
    auto since = std::chrono::steady_clock::now();
    do {
        // The state read before and after the call, as the two files are not
        // read at one moment.
        const bool still = stateOf(process) == wanted;
        const std::string line = readFile(path);
        const auto now = std::chrono::steady_clock::now();
        if (!still || stateOf(process) != wanted) {
            seen.clear();
        } else if (line != seen) {
            seen = line;
            since = now;
        } else if (now - since >= steady) {
            std::istringstream fields(line);
            SystemCall call;
            std::string argument;
            if (fields >> call.number) {
                while (call.arguments.size() < 6 && fields >> argument) {
                    call.arguments.push_back(std::stoull(argument, nullptr, 16));
                }
                if (check(call)) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool waitUntilTaken(pid_t process, int signal, Milliseconds timeout)
{
    const std::string path = "/proc/" + std::to_string(process) + "/status";
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::istringstream lines(readFile(path));
        std::string line;
        std::uint64_t pending = 0;
        bool read = false;
        while (std::getline(lines, line)) {
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
                pending |= std::stoull(line.substr(7), nullptr, 16);
                read = true;
            }
        }
        // A process that has gone has taken it, or never will.
        if (!read || (pending & bit) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds{200});
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool sendAndWaitUntilTaken(pid_t process, int signal, Milliseconds timeout)
{
    return kill(process, signal) == 0 && waitUntilTaken(process, signal, timeout);
}

bool sendClaimingATimer(pid_t process, int signal)
{
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_TIMER;
    return syscall(SYS_rt_sigqueueinfo, process, signal, &info) == 0;
}

void letThroughPending(const sigset_t& mask)
{
    const timespec none{};
    (void)ppoll(nullptr, 0, &none, &mask);
}

std::vector<pollfd> polledDescriptors(pid_t process, const SystemCall& call)
{
    if (call.number != SYS_ppoll || call.arguments.size() < 2) {
        return {};
    }
    std::vector<pollfd> watched(std::min<std::uint64_t>(call.arguments[1], 8));
    const std::size_t size = watched.size() * sizeof(pollfd);
    const std::string path = "/proc/" + std::to_string(process) + "/mem";
    const int memory = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t read =
        memory < 0 ? -1
                   : pread(memory, watched.data(), size, static_cast<off_t>(call.arguments[0]));
    if (memory >= 0) {
        close(memory);
    }
    return read == static_cast<ssize_t>(size) ? watched : std::vector<pollfd>{};
}

bool waitUntilWaitingToWrite(pid_t process, int descriptor, Milliseconds timeout)
{
    return waitUntilInCall(process, timeout, [process, descriptor](const SystemCall& call) {
        if (call.number == SYS_write || call.number == SYS_writev) {
            return !call.arguments.empty() &&
                   call.arguments.front() == static_cast<std::uint64_t>(descriptor);
        }
        const auto watched = polledDescriptors(process, call);
        return std::any_of(watched.begin(), watched.end(), [descriptor](const pollfd& polled) {
            return polled.fd == descriptor && (polled.events & POLLOUT) != 0;
        });
    });
}

bool waitUntilPollingSocket(pid_t process, Milliseconds timeout)
{
    // The server waits for the next datagram in ppoll on its socket; for room
    // in its output it waits in a write, or in ppoll on descriptor 1. The
    // pollfd tells which.
    return waitUntilInCall(process, timeout, [process](const SystemCall& call) {
        const auto watched = polledDescriptors(process, call);
        return !watched.empty() && watched.front().fd > STDERR_FILENO &&
               watched.front().events == POLLIN;
    });
}

RunningServer::RunningServer(const Command& command, const RunOptions& options)
    : ProgramRun(command, options)
{
    if (!waitForServerPort(options.family, 5s)) {
        throw std::runtime_error(command.words.back() + " did not bind port " +
                                 std::to_string(expected::SERVER_PORT) + ": " + errors());
    }
    // Under strace, the server is the tracer's child.
    const std::string started = std::to_string(pid());
    std::istringstream children(readFile("/proc/" + started + "/task/" + started + "/children"));
    serverPid_ = pid();
    children >> serverPid_;
}

int RunningServer::stop(int signal)
{
    EXPECT_TRUE(waitUntilPollingSocket()) << "stopped while not waiting for a datagram";
    kill(serverPid_, signal);
    if (const auto status = waitForExit(10s)) {
        return *status;
    }
    killTree(pid());
    return waitForExit(10s).value_or(-1);
}

OutputPipe::~OutputPipe()
{
    closeWriteEnd();
    if (reader_.joinable()) {
        reader_.join();
    }
}

void OutputPipe::readAll(Milliseconds pause)
{
    reader_ = std::thread([this, pause] {
        std::this_thread::sleep_for(pause);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{readEnd(), POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            const ssize_t count = read(readEnd(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text_.append(buffer, static_cast<std::size_t>(count));
        }
    });
}

const std::string& OutputPipe::text()
{
    reader_.join();
    return text_;
}

bool waitForLines(const ProgramRun& run, std::size_t count, Milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (linesOf(run.output()).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(Milliseconds{1});
    }
    return true;
}

int exitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    }
    return "wait status " + std::to_string(status);
}

}  // namespace harness
