/*
 * Runs UDP programs as child processes for the tests and exchanges datagrams with them. A run goes
 * from a command and its options, through a scratch folder holding the files for its standard
 * streams, to fork and exec; the raw wait status is then collected once, kept, and turned into an
 * exit code or a text. Whether a server is ready is read from /proc, by polling until a deadline.
 * enterPrivateNetwork has to come before the sockets and programs that are to live in the new
 * namespace, because children inherit it and unmet bases some of its answers on it.
 */
#include "harness.h"

#include "expected.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

using namespace std::chrono_literals;

namespace {

// Reads errno, so nothing that may change it can come between the failed call and this one;
// callers that must close a descriptor first save errno and put it back.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The text goes out in a single write because the kernel takes an id map whole, in one write; a
// short write counts as failure.
bool writeProcFile(const char* path, const std::string& text)
{
    const int file = open(path, O_WRONLY);
    if (file < 0) {
        return false;
    }
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(file);
    return written;
}

// Returns the length of the structure really used, which bind, connect and sendto need beside the
// larger sockaddr_storage. The port comes in host order: 1234 is stored as the bytes 04 D2. Any
// family but AF_INET is treated as IPv6, and text that does not parse throws.
socklen_t fillAddress(int family, const char* text, std::uint16_t port, sockaddr_storage& address)
{
    address = {};
    if (family == AF_INET) {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        if (inet_pton(AF_INET, text, &ipv4.sin_addr) != 1) {
            throw std::invalid_argument(std::string("not an IPv4 address: ") + text);
        }
        return sizeof ipv4;
    }
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, text, &ipv6.sin6_addr) != 1) {
        throw std::invalid_argument(std::string("not an IPv6 address: ") + text);
    }
    return sizeof ipv6;
}

// Set once, by enterPrivateNetwork, before any test runs.
bool& privateNetwork()
{
    static bool entered = false;
    return entered;
}

int familyOf(const char* address)
{
    return std::strchr(address, ':') != nullptr ? AF_INET6 : AF_INET;
}

}  // namespace

// Returns true only when the process is in a new network namespace with its loopback up. The user
// namespace can be made only by a process with a single thread, so this has to run before any
// thread starts.
bool enterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the right to make a network namespace, a user namespace of
        // our own, where we are root, gives it.
        const uid_t user = getuid();
        // Both ids are read before unshare, because in a new user namespace without a map they
        // read as the overflow id.
        const gid_t group = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return false;
        }
        // An unprivileged process may write its gid_map only once setgroups is denied, so this
        // comes first. Its result needs no check of its own: if the denial was needed and failed,
        // the gid_map write fails too.
        writeProcFile("/proc/self/setgroups", "deny");
        // Each map is one range: first id inside, first id outside, count. For user 1000 the text
        // is "0 1000 1", so root inside is user 1000 outside, and no other id is mapped.
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(group) + " 1")) {
            return false;
        }
    }
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", sizeof loopback.ifr_name - 1);
    // The flags are read first and IFF_UP is added to them, so that the interface's other flags
    // stay as they were. The comma expression sets the bit before the second ioctl passes the
    // structure on.
    const bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
    close(control);
    privateNetwork() = up;
    return up;
}

UdpSocket::UdpSocket(int family, const char* address, std::uint16_t port)
{
    descriptor_ = socket(family, SOCK_DGRAM, 0);
    if (descriptor_ < 0) {
        fail("test socket");
    }
    sockaddr_storage local{};
    const socklen_t length = fillAddress(family, address, port, local);
    if (bind(descriptor_, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here, with errno kept for the message because close may change it.
        const int error = errno;
        close(descriptor_);
        errno = error;
        fail(std::string("test socket bind to ") + address + " port " + std::to_string(port));
    }
}

UdpSocket::~UdpSocket()
{
    close(descriptor_);
}

// Connecting a UDP socket sends nothing. It fixes the peer that send uses, and from then on the
// kernel delivers only datagrams from that address and port.
void UdpSocket::connectTo(const char* address, std::uint16_t port) const
{
    sockaddr_storage peer{};
    const socklen_t length = fillAddress(familyOf(address), address, port, peer);
    if (connect(descriptor_, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        fail(std::string("test socket connect to ") + address + " port " + std::to_string(port));
    }
}

bool UdpSocket::send(std::string_view bytes) const
{
    return ::send(descriptor_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

bool UdpSocket::sendTo(std::string_view bytes, const char* address, std::uint16_t port) const
{
    sockaddr_storage destination{};
    const socklen_t length = fillAddress(familyOf(address), address, port, destination);
    return sendto(descriptor_, bytes.data(), bytes.size(), 0,
                  reinterpret_cast<sockaddr*>(&destination),
                  length) == static_cast<ssize_t>(bytes.size());
}

// Gives nothing on a timeout and also on a socket error, such as a refused connection reported to
// a connected socket. An empty datagram is still a datagram: it comes back with empty bytes.
std::optional<Datagram> UdpSocket::receive(Milliseconds timeout) const
{
    pollfd waiting{descriptor_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return std::nullopt;
    }
    // Larger than any UDP payload over IPv4, at most 65507 bytes, so none is cut short. It is
    // static to stay off the stack, and one per thread so that threads do not share it.
    static thread_local char buffer[65536];
    sockaddr_storage source{};
    socklen_t length = sizeof source;
    // Linux may report a socket readable and then drop the datagram, for instance over a bad
    // checksum. MSG_DONTWAIT makes that case return an error instead of blocking beyond the
    // timeout.
    const ssize_t received = recvfrom(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&source), &length);
    if (received < 0) {
        return std::nullopt;
    }
    Datagram datagram;
    datagram.bytes.assign(buffer, static_cast<std::size_t>(received));
    char text[INET6_ADDRSTRLEN] = {};
    if (source.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<sockaddr_in6&>(source);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        datagram.sourcePort = ntohs(ipv6.sin6_port);
    } else {
        const auto& ipv4 = reinterpret_cast<sockaddr_in&>(source);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        datagram.sourcePort = ntohs(ipv4.sin_port);
    }
    datagram.sourceAddress = text;
    return datagram;
}

void sendForged(const ForgedDatagram& datagram)
{
    // The test writes the IP header itself, so that any source address will
    // do; the system fills in the length, the identification, the checksum
    // and a source left zero.
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    const int on = 1;
    if (raw < 0 || setsockopt(raw, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) {
        fail("raw socket");
    }
    iphdr ip{};
    ip.version = 4;
    // The header length is counted in 32-bit words: 20 bytes without options give 5.
    ip.ihl = sizeof ip / 4;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    sockaddr_storage destination{};
    // The port is left 0 here because a raw socket does not use it; the real destination port goes
    // into the UDP header below.
    fillAddress(AF_INET, datagram.destination, 0, destination);
    ip.daddr = reinterpret_cast<sockaddr_in&>(destination).sin_addr.s_addr;
    if (datagram.sourceAddress != nullptr) {
        sockaddr_storage source{};
        fillAddress(AF_INET, datagram.sourceAddress, 0, source);
        ip.saddr = reinterpret_cast<sockaddr_in&>(source).sin_addr.s_addr;
    }
    udphdr udp{};
    udp.source = htons(datagram.sourcePort);
    udp.dest = htons(datagram.destinationPort);
    // The UDP length covers its own 8-byte header as well: a payload of 20 bytes gives 28.
    udp.len = htons(static_cast<std::uint16_t>(sizeof udp + datagram.payload.size()));
    udp.check = 0;  // IPv4 allows a datagram without a checksum
    std::string packet(sizeof ip + sizeof udp, '\0');
    std::memcpy(packet.data(), &ip, sizeof ip);
    std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
    packet += datagram.payload;
    const ssize_t sent = sendto(raw, packet.data(), packet.size(), 0,
                                reinterpret_cast<sockaddr*>(&destination), sizeof(sockaddr_in));
    const int error = errno;
    close(raw);
    errno = error;
    if (sent != static_cast<ssize_t>(packet.size())) {
        fail("forged datagram");
    }
}

// An unset and an empty TMPDIR both lead to /tmp. mkdtemp writes the chosen name over the X's in
// place, so pattern holds the real path afterwards.
ScratchFolder::ScratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/good-service-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("scratch folder");
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // FTW_DEPTH visits a folder's contents before the folder, which remove needs because it
    // deletes only empty folders. FTW_PHYS has symbolic links removed themselves, not followed.
    // The walk keeps at most 8 descriptors open.
    nftw(
        path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
        8, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as an empty string, without an error. The polling loops over
// /proc rely on this: a missing entry simply does not match and is tried again. Reading to the
// end, not by size, also suits /proc files, which report size 0.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    // The flush brings out write errors, such as a full disk, that the stream's destructor would
    // swallow.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A final line counts with or without its line feed: "a\n" and "a" both give one line, "a\n\n"
// gives "a" and an empty line, and empty text gives none.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The trace goes to /dev/null so that it does not mix with the program's standard error, and -f
// follows its children too. The program stays the last word, since RunningServer takes that word
// as the name for its error message.
Command underStrace(const char* program, const std::string& injection)
{
    // LeakSanitizer cannot work in a traced process; the untraced runs check leaks.
    return Command{"strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-E",
                   "ASAN_OPTIONS=detect_leaks=0",
                   "-e",
                   "inject=" + injection,
                   program};
}

bool inPrivateNetwork()
{
    return privateNetwork();
}

namespace {

// A tool that is not installed makes execvp fail, so the child exits with 127 and the answer is
// false. A tool that hangs past ten seconds gives -1, which is also false.
bool toolAvailable(const std::string& tool, const std::string& versionOption = "--version")
{
    return ProgramRun(Command{tool, versionOption}).exitCode(10s) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

}  // namespace

// An empty result means the need is met; otherwise the text says why not. The tool checks start a
// process on each call, as nothing is cached.
std::optional<std::string> unmet(Need need)
{
    switch (need) {
    case Need::Strace:
        return toolAvailable("strace") ? std::nullopt : std::optional<std::string>("needs strace");
    case Need::Valgrind:
        if (SANITIZED) {
            return "valgrind cannot run a sanitizer build";
        }
        return toolAvailable("valgrind") ? std::nullopt
                                         : std::optional<std::string>("needs valgrind");
    case Need::NoSanitizer:
        return SANITIZED ? std::optional<std::string>("the sanitizers' runtime needs more room")
                         : std::nullopt;
    case Need::Prlimit:
        return toolAvailable("prlimit") ? std::nullopt
                                        : std::optional<std::string>("needs prlimit");
    case Need::Ip:
        return toolAvailable("ip", "-V") ? std::nullopt : std::optional<std::string>("needs ip");
    case Need::PrivateNetwork:
        return inPrivateNetwork()
                   ? std::nullopt
                   : std::optional<std::string>("needs a network namespace of the test's own");
    case Need::ActAsAnyPeer:
        return inPrivateNetwork() || geteuid() == 0
                   ? std::nullopt
                   : std::optional<std::string>(
                         "forging datagrams and binding service ports needs a namespace or root");
    }
    return "unknown need";
}

// The argument pointers borrow from command.words and are built before the fork; the child has its
// own copy of that memory, so they stay valid up to execvp.
Program::Program(const Command& command, const Streams& streams)
{
    std::vector<char*> arguments;
    for (const auto& word : command.words) {
        arguments.push_back(const_cast<char*>(word.c_str()));
    }
    arguments.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        const auto redirect = [](const std::string& path, int flags, int target) {
            // The target is closed first, so an empty path, or a file that does not open, leaves
            // that stream closed in the program. open returns the lowest free number, which may be
            // another than the target: with input left closed, the output file opens as 0, is
            // copied to 1, and 0 is closed again.
            close(target);
            if (path.empty()) {
                return;
            }
            const int file = open(path.c_str(), flags, 0644);
            if (file >= 0 && file != target) {
                dup2(file, target);
                close(file);
            }
        };
        // This has to precede the loop below, which closes the passed descriptor itself when it is
        // 3 or higher.
        if (streams.outputDescriptor >= 0) {
            dup2(streams.outputDescriptor, STDOUT_FILENO);
        }
        // Nothing of the test's own may stay open in the program.
        for (int descriptor = 3; descriptor < 1024; ++descriptor) {
            close(descriptor);
        }
        redirect(streams.input, O_RDONLY, STDIN_FILENO);
        if (streams.outputDescriptor < 0) {
            redirect(streams.output, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        }
        redirect(streams.error, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        // execvp searches PATH, which bare names such as strace need. It returns only on failure;
        // _exit then ends the child without running the test's exit handlers or flushing its
        // copied stream buffers.
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
}

Program::~Program()
{
    // Once the status has been collected, the system may give the process id to another process,
    // so a signal is sent only while status_ is empty. The wait afterwards reaps the child.
    if (!status_) {
        kill(pid_, SIGKILL);
        waitForExit(5s);
    }
}

// Returns the raw wait status, not an exit code. waitpid reports a child's end only once, so the
// status is kept and later calls return it at once. The child is checked before the clock, so a
// timeout of zero still makes one check.
std::optional<int> Program::waitForExit(Milliseconds timeout)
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

bool waitUntilReceiving(pid_t process, Milliseconds timeout)
{
    // The server waits for the next datagram in ppoll on its socket; for room
    // in its output it waits in a write, or in ppoll on descriptor 1. The
    // pollfd tells which.
    const std::string path = "/proc/" + std::to_string(process) + "/syscall";
    const std::string memoryPath = "/proc/" + std::to_string(process) + "/mem";
    // The space keeps a longer number that begins with the same digits from matching. On x86-64,
    // ppoll is call 271, so the line must begin with "271 ".
    const std::string waiting = std::to_string(SYS_ppoll) + " ";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const std::string call = readFile(path);
        if (call.rfind(waiting, 0) == 0) {
            std::istringstream fields(call);
            // The field after the call number is the first argument in hexadecimal, for ppoll the
            // address of the pollfd array in the other process. It serves as the offset into that
            // process's mem file, from which the first entry is read.
            std::string number, descriptors;
            fields >> number >> descriptors;
            pollfd watched{};
            const int memory = open(memoryPath.c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t read =
                memory < 0 ? -1
                           : pread(memory, &watched, sizeof watched,
                                   static_cast<off_t>(std::stoull(descriptors, nullptr, 16)));
            if (memory >= 0) {
                close(memory);
            }
            // The descriptor above 2 and the events of exactly POLLIN rule out a wait for room in
            // the output. A read that failed or came short is treated as not waiting yet.
            if (read == static_cast<ssize_t>(sizeof watched) && watched.fd > STDERR_FILENO &&
                watched.events == POLLIN) {
                return true;
            }
        }
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Returns the raw wait status, which shows SIGKILL if the program outlasted the given signal by
// ten seconds, or -1 if no status could be collected. A program already reaped is not signalled.
int Program::stop(int signal)
{
    if (!status_) {
        kill(pid_, signal);
        if (!waitForExit(10s)) {
            kill(pid_, SIGKILL);
            waitForExit(10s);
        }
    }
    return status_.value_or(-1);
}

bool waitForServerPort(int family, Milliseconds timeout)
{
    const char* table = family == AF_INET6 ? "/proc/net/udp6" : "/proc/net/udp";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::istringstream lines(readFile(table));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            // The second column is the local address and port in hexadecimal, and 1234 is 04D2. In
            // "00000000:04D2", 13 characters long, the comparison starts at position 8; the
            // address is not looked at, so any local address counts.
            if (local.size() > 5 && local.compare(local.size() - 5, 5, ":04D2") == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// folder_ has to be declared before program_, because prepare writes into the folder while
// program_ is being built. Destruction then runs the other way round: the program is ended before
// its folder is removed.
ProgramRun::ProgramRun(const Command& command, const RunOptions& options)
    : program_(command, prepare(folder_, options))
{
}

// The stdin file is written even when inputPath replaces it. An inputPath or outputPath that is
// set but empty is passed on as empty, which starts the program with that stream closed.
Streams ProgramRun::prepare(const ScratchFolder& folder, const RunOptions& options)
{
    writeFile(folder.path("stdin"), options.input);
    return Streams{.input = options.inputPath.value_or(folder.path("stdin")),
                   .output = options.outputPath.value_or(folder.path("stdout")),
                   .error = folder.path("stderr"),
                   .outputDescriptor = options.outputDescriptor};
}

// -1 stands both for a program still running at the timeout and for one ended by a signal. The
// namespace is spelled out because this member hides the free function of the same name.
int ProgramRun::exitCode(Milliseconds timeout)
{
    const auto status = program_.waitForExit(timeout);
    return status ? harness::exitCode(*status) : -1;
}

RunningServer::RunningServer(const Command& command, const RunOptions& options)
    : ProgramRun(command, options)
{
    if (!waitForServerPort(options.family, 5s)) {
        // The base class is complete by now, so throwing here still runs its destructor, which
        // ends the program.
        throw std::runtime_error(command.words.back() + " did not bind port 1234: " + errors());
    }
    // Under strace, the server is the tracer's child.
    const std::string started = std::to_string(program().pid());
    std::istringstream children(readFile("/proc/" + started + "/task/" + started + "/children"));
    // The started program's own id is the default: without a tracer the list of children is empty,
    // the extraction fails and the value stays. The port is already bound, so under strace the
    // child exists when the list is read.
    serverPid_ = program().pid();
    children >> serverPid_;
}

RunningServer::~RunningServer()
{
    // The base class ends only the process it started, so a server running under a tracer is
    // killed here. The zero timeout just checks whether the tracer has already ended.
    if (serverPid_ != program().pid() && !program().waitForExit(0ms)) {
        kill(serverPid_, SIGKILL);
    }
}

int RunningServer::stop(int signal)
{
    // Waiting first lets the server finish the datagram at hand, so the signal meets it idle. The
    // signal goes to the server and not to strace, which ends the way its child did, so the status
    // collected from it still tells the server's end.
    waitUntilReceiving();
    kill(serverPid_, signal);
    if (const auto status = program().waitForExit(10s)) {
        return *status;
    }
    kill(serverPid_, SIGKILL);
    return program().stop(SIGKILL);
}

// Takes a raw wait status: 256 means exit code 1 and gives 1, while 9 means killed by signal 9 and
// gives -1.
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

// Only a real death by the signal counts; a program that catches it and exits, with whatever code,
// fails the check.
testing::AssertionResult endedBySignal(int status, int signal)
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "ended with " << describeStatus(status) << ", not by signal " << signal << " ("
           << strsignal(signal) << ")";
}

// Repeated lines count, since both lists are sorted and compared whole: "a" once does not match
// "a" twice. expected is taken by value because it is sorted here.
testing::AssertionResult sameLinesInAnyOrder(const std::string& text,
                                             std::vector<std::string> expected)
{
    std::vector<std::string> actual = linesOf(text);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    const auto [actualDiffers, expectedDiffers] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (actualDiffers == actual.end() && expectedDiffers == expected.end()) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure();
    failure << actual.size() << " lines, " << expected.size() << " expected; in sorted order, ";
    // The ends are tested before either iterator is read. With actual a and expected a, b the
    // first branch reports b as missing; with the two swapped, the second reports b as extra.
    if (actualDiffers == actual.end()) {
        failure << "the first missing line is \"" << *expectedDiffers << "\"";
    } else if (expectedDiffers == expected.end()) {
        failure << "the first extra line is \"" << *actualDiffers << "\"";
    } else {
        failure << "the first that differs is \"" << *actualDiffers << "\" where \""
                << *expectedDiffers << "\" was expected";
    }
    return failure;
}

void expectOneReply(const UdpSocket& socket, const char* fromAddress, const char* callerFile,
                    int callerLine)
{
    // Adds the caller's file and line to each failure below, which would otherwise point only into
    // this function.
    const testing::ScopedTrace trace(callerFile, callerLine, "the reply expected here");
    const auto reply = socket.receive(2s);
    // ASSERT_TRUE returns from the function on failure, so reply is not read when empty; this also
    // requires the function to return void.
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->bytes, expected::REPLY);
    EXPECT_EQ(reply->sourceAddress, fromAddress);
    EXPECT_EQ(reply->sourcePort, expected::SERVER_PORT);
    // A correct run spends the full 50 ms here, since the absence of a second reply shows only by
    // the timeout.
    EXPECT_FALSE(socket.receive(50ms)) << "a second reply to one datagram";
}

}  // namespace harness
