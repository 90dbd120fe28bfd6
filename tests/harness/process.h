// The programs under test as child processes of the test: what their standard
// streams are, how they are started, waited for and ended.
#pragma once

#include "harness/files.h"
#include "harness/network.h"
#include "harness/streams.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace harness {

// A program and its arguments.
struct Command {
    Command(const char* executable) : words{executable} {}
    Command(const std::string& executable) : words{executable} {}
    Command(std::initializer_list<std::string> list) : words(list) {}
    Command(std::vector<std::string> list) : words(std::move(list)) {}
    std::vector<std::string> words;
};

// How strace runs a program: its options, such as "-e" "inject=...", and the
// file it writes the trace to.
struct Strace {
    std::vector<std::string> options;
    std::string trace = "/dev/null";
};

// The program run under strace, the processes it starts followed.
Command underStrace(const char* program, const Strace& strace);

// The program run under strace, with the system calls given failing as the
// injection says (strace's "-e inject=" syntax).
Command underStrace(const char* program, const std::string& injection);

// Runs the steps in a child process of the test and returns its wait status;
// the steps' result is the child's exit code.
int inChild(const std::function<int()>& steps);

// What one of a program's standard streams is.
struct Stream {
    enum class Kind { Closed, Text, Path, Descriptor };
    Kind kind = Kind::Text;
    std::string value{};  // Text: the input; Path: the path
    int number = -1;      // Descriptor: the descriptor

    // Left closed.
    static Stream closed() { return {Kind::Closed}; }
    // Input: this text. Output: a file of the run's own, read by output() and errors().
    static Stream text(std::string input = {}) { return {Kind::Text, std::move(input)}; }
    // The file at the path; for output created or emptied.
    static Stream path(std::string path) { return {Kind::Path, std::move(path)}; }
    // A descriptor of the test's own, such as a pipe's end.
    static Stream descriptor(int open) { return {Kind::Descriptor, {}, open}; }
};

// How a program is run: its standard streams, and for a server the family
// whose port it binds.
struct RunOptions {
    Stream input = Stream::text();
    Stream output = Stream::text();
    Stream error = Stream::text();
    int family = AF_INET;
};

// One run of a program. The destructor ends it, with every process it
// started, if it still runs: a test leaves nothing running on any way out.
class ProgramRun {
public:
    explicit ProgramRun(const Command& command, const RunOptions& options = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The process started.
    pid_t pid() const { return pid_; }
    // What it has written so far to a standard output or error of Stream::text().
    std::string output() const { return readFile(folder_.path("stdout")); }
    std::string errors() const { return readFile(folder_.path("stderr")); }
    // The wait status once it has ended within the timeout; none otherwise.
    std::optional<int> waitForExit(Milliseconds timeout);
    // The exit code once it has ended; -1 when it ended otherwise or not in time.
    int exitCode(Milliseconds timeout = std::chrono::seconds{20});

private:
    ScratchFolder folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The system call a process sits in, as /proc/PID/syscall shows it.
struct SystemCall {
    long number = -1;
    std::vector<std::uint64_t> arguments;
};

// How a process sits in a system call, by its state in /proc/PID/stat.
// /proc/PID/syscall names the call of a process that merely passes through
// it, running or preempted there (R), or stopped a moment at its entry or
// exit by a tracer such as strace (t): neither waits in it.
enum class Sitting {
    Waiting,  // asleep in it (S), as a write with no room or a poll does
    Held,     // stopped in it (t) for a while, as a tracer's delay holds it
};

// Waits until the process sits in a system call that the check takes, as
// given, and stays there from one look to the next; false when it does not
// within the timeout.
bool waitUntilInCall(pid_t process, Milliseconds timeout,
                     const std::function<bool(const SystemCall&)>& check,
                     Sitting sitting = Sitting::Waiting);

// Waits until the process has taken the signal sent to it: gone from what is
// pending for it and for its threads (SigPnd and ShdPnd in /proc/PID/status).
// A signal sent again before the first is taken merges with it into one, so
// a test of a signal that comes twice waits for this between the two. False
// when it is still pending after the timeout.
bool waitUntilTaken(pid_t process, int signal, Milliseconds timeout = std::chrono::seconds{5});

// Sends the signal and waits until the process has taken it; false when the
// kill fails or the signal is not taken within the timeout.
bool sendAndWaitUntilTaken(pid_t process, int signal,
                           Milliseconds timeout = std::chrono::seconds{5});

// Queues the signal to the process as any sender may, claiming by its
// si_code to be the expiry of a timer of the process's own; false when the
// system refuses.
bool sendClaimingATimer(pid_t process, int signal);

// Delivers this process's pending signals as a wait under the mask does: a
// ppoll that returns at once.
void letThroughPending(const sigset_t& mask);

// What the process, sitting in that ppoll, watches: the first eight of its
// pollfd at most, read from /proc/PID/mem; none when it cannot tell.
std::vector<pollfd> polledDescriptors(pid_t process, const SystemCall& call);

// Waits until the process sits waiting to write on the descriptor: in a
// write that blocks, or in a ppoll for room; false when it does not within
// the timeout.
bool waitUntilWaitingToWrite(pid_t process, int descriptor, Milliseconds timeout);

// Waits until the process sits in ppoll for input on a socket: a descriptor
// above 2, polled for POLLIN alone, as the server waits for the next datagram
// with its work done.
bool waitUntilPollingSocket(pid_t process, Milliseconds timeout);

// A server program, its port bound once the constructor returns.
class RunningServer : public ProgramRun {
public:
    explicit RunningServer(const Command& command, const RunOptions& options = {});
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    // The server's own process: under strace, the traced one.
    pid_t serverPid() const { return serverPid_; }
    // waitUntilPollingSocket for the server's own process.
    bool waitUntilPollingSocket(Milliseconds timeout = std::chrono::seconds{5}) const
    {
        return harness::waitUntilPollingSocket(serverPid_, timeout);
    }
    // Ends it once it waits for the next datagram, as a user would with a
    // signal; a test failure when it never waits. The wait status of what was
    // started.
    int stop(int signal = SIGTERM);

private:
    pid_t serverPid_ = -1;
};

// A pipe for a program's standard output, read by a thread of the test into a
// string until the last writer has gone.
class OutputPipe {
public:
    OutputPipe() = default;
    ~OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // The ends, for Stream::descriptor() and for reading by hand.
    int writeEnd() const { return pipe_.writeEnd(); }
    int readEnd() const { return pipe_.readEnd(); }
    // As Pipe's.
    void closeWriteEnd() { pipe_.closeWriteEnd(); }
    void closeReadEnd() { pipe_.closeReadEnd(); }
    // Reads everything, after a pause, on a thread of its own, for at most 30 s.
    void readAll(Milliseconds pause = Milliseconds{0});
    // What was read, once the reader has seen the end.
    const std::string& text();

private:
    Pipe pipe_;
    std::thread reader_;
    std::string text_;
};

// Waits until the run's standard output holds at least that many lines.
bool waitForLines(const ProgramRun& run, std::size_t count,
                  Milliseconds timeout = std::chrono::seconds{10});

// The exit code of a wait status, or -1 when the program did not exit by itself.
int exitCode(int status);

// A wait status in words: "exit 1", "signal 15 (Terminated)".
std::string describeStatus(int status);

}  // namespace harness
