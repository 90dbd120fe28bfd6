// What the tests need to play the peer of the real programs: a private network
// where port 1234 is theirs alone, UDP sockets with bounded waits, and the
// programs run as child processes with their standard streams in files.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/socket.h>
#include <sys/types.h>

namespace harness {

using namespace std::chrono_literals;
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
    std::uint16_t localPort() const;
    // Sends one datagram; returns false when the system refuses it.
    bool sendTo(const std::string& bytes, const char* address, std::uint16_t port) const;
    // The next datagram, or none within the timeout.
    std::optional<Datagram> receive(Milliseconds timeout) const;

private:
    int descriptor_ = -1;
};

// Sends one IPv4 UDP datagram whose source port is whatever the test says,
// even a port that another socket holds, through a raw socket.
void sendForgedDatagram(std::uint16_t sourcePort, const std::string& payload,
                        const char* destination, std::uint16_t destinationPort);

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
std::size_t countLines(const std::string& text);

// Where a started program's standard streams go. An empty path leaves that
// descriptor closed.
struct Streams {
    std::string input = "/dev/null";
    std::string output;
    std::string error;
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

// Whether the tool runs here ("TOOL --version" succeeds).
bool toolAvailable(const std::string& tool);

// Waits until the process sits in a blocking receive, its work done.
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

// One run of a program with its standard streams in files of its own: its
// input is the text given, its output a file unless another path is given
// (an empty one leaves standard output closed).
class ProgramRun {
public:
    explicit ProgramRun(const Command& command, const std::string& input = "",
                        const std::optional<std::string>& outputPath = std::nullopt);
    std::string output() const { return readFile(folder_.path("stdout")); }
    std::string errors() const { return readFile(folder_.path("stderr")); }
    Program& program() { return program_; }
    // The exit code once it has ended; -1 when it ended otherwise or not in time.
    int exitCode(Milliseconds timeout = 20s);

private:
    static Streams prepare(const ScratchFolder& folder, const std::string& input,
                           const std::optional<std::string>& outputPath);
    ScratchFolder folder_;
    Program program_;
};

// A server program, ready to serve once the constructor returns.
class RunningServer : public ProgramRun {
public:
    explicit RunningServer(const Command& command, int family = AF_INET,
                           const std::optional<std::string>& outputPath = std::nullopt);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    // The server's own process: under strace, the traced one.
    pid_t serverPid() const { return serverPid_; }
    bool waitUntilReceiving(Milliseconds timeout = 5s) const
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

// Whether the test may forge datagrams and bind ports below 1024: root in its
// own network namespace, or root on the host.
bool mayActAsAnyPeer();

// A row of a table of test cases, named for the test's name and its output.
struct NamedCase {
    const char* name;
};

template <std::derived_from<NamedCase> Case>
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

}  // namespace harness
