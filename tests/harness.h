// What the tests need to play the peer of the real programs: a private network
// where port 1234 is theirs alone, UDP sockets with bounded waits, and the
// programs run as child processes with their standard streams in files.
#pragma once

#include "expected.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/socket.h>
#include <sys/types.h>

namespace harness {

using Milliseconds = std::chrono::milliseconds;

// Moves the calling process, and every program it starts from then on, into a
// network namespace of its own with loopback up. Must run before any thread
// starts. Returns false where namespaces are refused; the host's loopback is
// used then.
bool enterPrivateNetwork();

struct Datagram {
    std::string bytes;
    std::string sourceAddress;  // numeric text, e.g. "127.0.0.1" or "::ffff:127.0.0.1"
    std::uint16_t sourcePort = 0;
};

// A UDP socket of the test's own, bound to the address and port given (port 0:
// one the system picks).
class UdpSocket {
public:
    UdpSocket(int family, const char* address, std::uint16_t port = 0);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int descriptor() const { return descriptor_; }
    // Sends one datagram; returns false when the system refuses it.
    bool sendTo(std::string_view bytes, const char* address, std::uint16_t port) const;
    // Fixes the peer, as nc and the client do: from then on only datagrams
    // from that address and port reach the socket.
    void connectTo(const char* address, std::uint16_t port) const;
    // Sends one datagram to the peer that connectTo fixed.
    bool send(std::string_view bytes) const;
    // The next datagram, or none within the timeout.
    std::optional<Datagram> receive(Milliseconds timeout) const;

private:
    int descriptor_ = -1;
};

// One IPv4 UDP datagram with whatever source the test says, even an address
// that is not the host's or a port that another socket holds.
struct ForgedDatagram {
    const char* sourceAddress = nullptr;  // none: the system's choice
    std::uint16_t sourcePort = 0;
    std::string_view payload{};
    const char* destination = "127.0.0.1";
    std::uint16_t destinationPort = expected::SERVER_PORT;
};

// Sends it through a raw socket.
void sendForged(const ForgedDatagram& datagram);

// A scratch folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// The lines of a text, each without its line feed.
std::vector<std::string> linesOf(const std::string& text);

// Where a started program's standard streams go. An empty path leaves that
// descriptor closed; an output descriptor of the test's own, when given, is
// used instead of the output path.
struct Streams {
    std::string input = "/dev/null";
    std::string output{};
    std::string error{};
    int outputDescriptor = -1;
};

// A program and its arguments.
struct Command {
    Command(const char* executable) : words{executable} {}
    Command(const std::string& executable) : words{executable} {}
    Command(std::initializer_list<std::string> list) : words(list) {}
    Command(std::vector<std::string> list) : words(std::move(list)) {}
    std::vector<std::string> words;
};

// The program run under strace, with the system calls given failing as the
// injection says (strace's "-e inject=" syntax).
Command underStrace(const char* program, const std::string& injection);

// What some tests need of the machine.
enum class Need {
    Strace,          // strace, to inject system call errors
    Valgrind,        // valgrind, in a build without sanitizers
    NoSanitizer,     // a build without sanitizers, whose runtime needs descriptors of its own
    Prlimit,         // prlimit, to run a program under a descriptor limit
    Ip,              // ip, to give the test's network more addresses
    PrivateNetwork,  // a network namespace of the test's own
    ActAsAnyPeer,    // forging datagrams and binding service ports
};

// Why the need cannot be met here; none when it can.
std::optional<std::string> unmet(Need need);

// Skips the test when the machine lacks what it needs.
#define REQUIRE(need)                                                                              \
    do {                                                                                           \
        if (const auto why = harness::unmet(need)) {                                               \
            GTEST_SKIP() << *why;                                                                  \
        }                                                                                          \
    } while (false)

// Waits until the process sits in its wait for the next datagram, its work
// done.
bool waitUntilReceiving(pid_t process, Milliseconds timeout);

// One run of a program. The destructor ends it if it still runs.
class Program {
public:
    Program(const Command& command, const Streams& streams);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once it has ended within the timeout; none otherwise.
    std::optional<int> waitForExit(Milliseconds timeout);
    // Sends the signal and waits for the end; the wait status.
    int stop(int signal = SIGTERM);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until some socket in this network holds UDP port 1234 of the family
// (AF_INET or AF_INET6).
bool waitForServerPort(int family, Milliseconds timeout);

// How a program is run: its standard input and output, and for a server the
// family whose port it binds.
struct RunOptions {
    std::string input{};                     // the text on standard input
    std::optional<std::string> inputPath{};  // instead of the text; "" leaves it closed
    std::optional<std::string>
        outputPath{};           // instead of a file of the run's own; "" leaves it closed
    int outputDescriptor = -1;  // instead of either: this descriptor
    int family = AF_INET;
};

// One run of a program with its standard streams in files of its own.
class ProgramRun {
public:
    explicit ProgramRun(const Command& command, const RunOptions& options = {});
    std::string output() const { return readFile(folder_.path("stdout")); }
    std::string errors() const { return readFile(folder_.path("stderr")); }
    Program& program() { return program_; }
    // The exit code once it has ended; -1 when it ended otherwise or not in time.
    int exitCode(Milliseconds timeout = std::chrono::seconds{20});

private:
    static Streams prepare(const ScratchFolder& folder, const RunOptions& options);
    ScratchFolder folder_;
    Program program_;
};

// A server program, ready to serve once the constructor returns.
class RunningServer : public ProgramRun {
public:
    explicit RunningServer(const Command& command, const RunOptions& options = {});
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    // The server's own process: under strace or valgrind, the traced one.
    pid_t serverPid() const { return serverPid_; }
    bool waitUntilReceiving(Milliseconds timeout = std::chrono::seconds{5}) const
    {
        return harness::waitUntilReceiving(serverPid_, timeout);
    }
    // Ends it once it waits for the next datagram, as a user would with a
    // signal; the wait status of what was started.
    int stop(int signal = SIGTERM);

private:
    pid_t serverPid_ = -1;
};

// Whether this process has a network namespace of its own.
bool inPrivateNetwork();

// A row of a table of test cases is any struct whose first member is its
// name; the name is the case's name in the test's name and output.
template <typename Case>
concept NamedCase = requires(const Case& testCase)
{
    {
        testCase.name
        } -> std::convertible_to<const char*>;
};

template <NamedCase Case>
void PrintTo(const Case& testCase, std::ostream* out)
{
    *out << testCase.name;
}

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// The exit code of a wait status, or -1 when the program did not exit by itself.
int exitCode(int status);

// A wait status in words: "exit 1", "signal 15 (Terminated)".
std::string describeStatus(int status);

// Whether the wait status is the end by that signal; says the status when not.
testing::AssertionResult endedBySignal(int status, int signal);

// Whether the text's lines are, in some order, the lines expected; says how
// many of each there are and the first line that differs when not.
testing::AssertionResult sameLinesInAnyOrder(const std::string& text,
                                             std::vector<std::string> expected);

// Expects exactly one datagram on the socket: the server's reply, from the
// address given and port 1234. A failure names the caller's line.
// (__builtin_FILE and __builtin_LINE stand in for std::source_location, which
// clang 14 lacks.)
void expectOneReply(const UdpSocket& socket, const char* fromAddress = "127.0.0.1",
                    const char* callerFile = __builtin_FILE(), int callerLine = __builtin_LINE());

}  // namespace harness
