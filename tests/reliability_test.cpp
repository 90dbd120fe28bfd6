// The pair under load, faults and hostile input: every datagram the server
// received is printed once and answered once, no printed line is lost, and
// neither program reads or writes past a buffer.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// Clients run at the same time, so their lines interleave. The output is compared as an unordered
// collection of 32 × 1000 = 32,000 lines, and only after `stop()`, because the server may hold
// lines until it ends.
TEST(Load, ThirtyTwoClientsOfAThousandExchanges)
{
    RunningServer server(programs::server);
    const Exchanges load = runLoad(ipv4Clients(32), 1000);
    EXPECT_EQ(load.missing, 0);
    EXPECT_EQ(load.wrong, 0);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_TRUE(sameLinesInAnyOrder(server.output(), load.lines));
    EXPECT_EQ(server.errors(), "");
}

TEST(Load, IPv6ServerWithSendersOfBothFamilies)
{
    // The family is passed along with the program because this server is reached through an IPv6
    // socket, unlike the default one in the other load tests.
    RunningServer server(programs::serverIPv6, {.family = AF_INET6});
    std::vector<LoadClient> clients;
    clients.reserve(8);
    for (int index = 0; index < 8; ++index) {
        clients.push_back(index % 2 == 0 ? LoadClient{AF_INET6, "::1", "::1"}
                                         : LoadClient{AF_INET, "127.0.0.1", "127.0.0.1"});
    }
    const Exchanges load = runLoad(clients, 300);
    EXPECT_EQ(load.missing, 0);
    EXPECT_EQ(load.wrong, 0);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_TRUE(sameLinesInAnyOrder(server.output(), load.lines));
}

// Forged datagrams mixed into the load get their line and no answer, and start
// no exchange of their own: the line count stays exact.
TEST(Load, ForgedDatagramsAmongTheRequests)
{
    REQUIRE(Need::ActAsAnyPeer);
    RunningServer server(programs::server);
    constexpr int FORGED = 100;
    // This socket is bound to port 53, so what it sends really comes from a service's port and a
    // reply would arrive here. Ports below 1024 normally need privilege.
    UdpSocket service(AF_INET, "127.0.0.1", 53);
    // The thread uses `service` by reference, and a joinable thread that is destroyed terminates
    // the program. Nothing between here and `join()` may therefore return early, as an ASSERT
    // would.
    std::thread forger([&] {
        for (int index = 0; index < FORGED; ++index) {
            // The forged datagram names the server's own port as its source, while the one after
            // it comes from a real socket. Each round therefore adds two lines that must go
            // unanswered.
            sendForged({.sourcePort = SERVER_PORT, .payload = "forged"});
            service.sendTo("service", "127.0.0.1", SERVER_PORT);
            std::this_thread::sleep_for(1ms);
        }
    });
    // Not const, because the forged lines are appended below: 8 × 500 exchanges and 2 × 100
    // unanswered datagrams make 4,200 expected lines.
    Exchanges load = runLoad(ipv4Clients(8), 500);
    forger.join();
    EXPECT_EQ(load.missing, 0);
    EXPECT_EQ(load.wrong, 0);
    // Checked after the load and the forger are both done, so a reply to any of the hundred
    // datagrams would already be queued or arrive within the wait.
    EXPECT_FALSE(service.receive(100ms)) << "a service's port was answered";
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    load.lines.insert(load.lines.end(), FORGED, "server: forged");
    load.lines.insert(load.lines.end(), FORGED, "server: service");
    EXPECT_TRUE(sameLinesInAnyOrder(server.output(), load.lines));
}

// The kernel drops what does not fit the server's receive buffer, as UDP does;
// what it delivered is printed once and answered once.
TEST(Load, BurstThatOverrunsTheReceiveBuffer)
{
    RunningServer server(programs::server);
    const UdpSocket sender(AF_INET, "127.0.0.1");
    // The sender gets 8 MiB to hold replies. If replies were dropped on this side, fewer would be
    // counted than lines printed, and the equality below would fail through no fault of the
    // server.
    const int bufferSize = 8 << 20;
    // The forced option may exceed the system's limit but needs privilege. Without it, the plain
    // option is used, and the kernel caps that one at its configured maximum.
    if (setsockopt(sender.descriptor(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize,
                   sizeof bufferSize) != 0) {
        setsockopt(sender.descriptor(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    }
    constexpr int BURST = 20000;
    // Once the server polls, its socket is bound, so the burst has somewhere to queue. Stopped
    // earlier, it might have no port yet and the datagrams would be refused.
    ASSERT_TRUE(server.waitUntilPollingSocket());
    ASSERT_EQ(kill(server.serverPid(), SIGSTOP), 0);
    // The server is stopped and takes nothing, so the queue fills and the kernel discards the
    // rest. Every text carries its index and is unique, which the search for duplicates relies on.
    for (int index = 0; index < BURST; ++index) {
        sender.sendTo("burst-" + std::to_string(index), "127.0.0.1", SERVER_PORT);
    }
    ASSERT_EQ(kill(server.serverPid(), SIGCONT), 0);
    int replies = 0;
    // How many replies will come is not known beforehand, so half a second of silence marks the
    // end.
    while (const auto reply = sender.receive(500ms)) {
        EXPECT_EQ(reply->bytes, expected::REPLY);
        ++replies;
    }

    // A fresh socket has its own port, so a late reply to the burst cannot be mistaken for the
    // answer to this request.
    const UdpSocket later(AF_INET, "127.0.0.1");
    ASSERT_TRUE(later.sendTo("after", "127.0.0.1", SERVER_PORT));
    ASSERT_TRUE(later.receive(2s)) << "not serving after the burst";
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));

    auto lines = linesOf(server.output());
    // Sorting brings equal lines together for `adjacent_find` and is also what `binary_search`
    // further down requires.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << "a line twice";
    // The extra one is the line of "after", whose reply went to the other socket and is not in
    // `replies`.
    EXPECT_EQ(static_cast<int>(lines.size()), replies + 1);
    // Guards the test itself: if all 20,000 were answered, nothing was dropped and the case under
    // test did not occur.
    EXPECT_LT(replies, BURST) << "the burst did not overrun the buffer";
    EXPECT_GT(replies, 0);
    EXPECT_TRUE(std::binary_search(lines.begin(), lines.end(), "server: after"));
}

// Datagrams of every size class and every byte value: each is answered, and
// its line shows at most its first 32 bytes, up to the first zero byte.
TEST(BadInput, SeededRandomDatagrams)
{
    // The same datagrams on every run, so that a failure can be repeated.
    std::mt19937 random(20261221);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::vector<std::string> datagrams;
    for (int block = 0; block < 8; ++block) {  // every byte value, 0 last
        std::string bytes;
        for (int index = 0; index < 32; ++index) {
            // Block 0 starts at byte 1, and block 7 ends with (7 × 32 + 31 + 1) % 256 = 0. The
            // only zero byte thus comes last in its datagram and cuts none of the others from the
            // line.
            bytes += static_cast<char>((block * 32 + index + 1) % 256);
        }
        datagrams.push_back(bytes);
    }
    // The sizes straddle the 32 bytes that are shown, and run from an empty datagram to 65507, the
    // largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
    for (const std::size_t size : {0, 1, 31, 32, 33, 200, 300, 65507}) {
        for (int copy = 0; copy < 4; ++copy) {
            // Half without zero bytes, so that lines of 32 bytes show too.
            const int lowest = copy % 2 == 0 ? 1 : 0;
            // The 16 values above 255 are not bytes: they make newlines and the lowest byte more
            // frequent. Below, 256 becomes a newline, and 257 becomes 1 or 0 depending on the
            // copy.
            std::uniform_int_distribution<int> byte(lowest, 255 + 16);
            std::string bytes;
            for (std::size_t index = 0; index < size; ++index) {
                const int value = byte(random);
                bytes += static_cast<char>(value > 255 ? (value % 2 == 0 ? '\n' : lowest) : value);
            }
            datagrams.push_back(bytes);
        }
    }

    RunningServer server(programs::server);
    const UdpSocket client(AF_INET, "127.0.0.1");
    std::string lines;
    int answered = 0;
    // One datagram is in flight at a time, so the lines come in a known order and the whole output
    // can be compared exactly. Splitting it into lines would not do, since payloads contain
    // newlines that are printed as they are.
    for (const auto& datagram : datagrams) {
        ASSERT_TRUE(client.sendTo(datagram, "127.0.0.1", SERVER_PORT));
        const auto reply = client.receive(2s);
        // A missing or wrong reply is only counted, so the remaining datagrams are still tried and
        // the total below shows how many failed.
        answered += reply && reply->bytes == expected::REPLY ? 1 : 0;
        // The cut to 32 bytes comes before the search for a zero, so a zero further on has no
        // effect. "ab", a zero and "cd" give "ab"; with no zero, `find` returns `npos` and all the
        // bytes taken are kept.
        const std::string taken = datagram.substr(0, 32);
        lines += expected::line(expected::SERVER_LINE, {taken.substr(0, taken.find('\0'))});
    }
    EXPECT_EQ(answered, static_cast<int>(datagrams.size()));
    EXPECT_FALSE(client.receive(50ms)) << "an extra reply";
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), lines);
    EXPECT_EQ(server.errors(), "");
}

// Sets a sysctl of this network namespace for the test, and restores it.
class NamespaceSetting {
public:
    // The old value is read in the initializer list, before the body overwrites it; the other way
    // round, the destructor would restore the new value.
    NamespaceSetting(const std::string& path, const std::string& value)
        : path_(path), saved_(readFile(path))
    {
        writeFile(path_, value);
    }
    ~NamespaceSetting() { writeFile(path_, saved_); }
    // A copy would write the saved value back when it is destroyed, ending the setting while the
    // original still stands for it.
    NamespaceSetting(const NamespaceSetting&) = delete;
    NamespaceSetting& operator=(const NamespaceSetting&) = delete;

private:
    std::string path_;
    std::string saved_;
};

TEST(Faults, ClientWithIPv6SwitchedOff)
{
    // The settings below affect everything in the network namespace, so the test needs one of its
    // own.
    REQUIRE(Need::PrivateNetwork);
    const NamespaceSetting all("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
    const NamespaceSetting loopback("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "1");
    // Declared after the two settings, so it is destroyed before them and IPv6 stays off for as
    // long as the client is held. The settings are then undone in reverse order.
    ProgramRun client(programs::clientIPv6, {.input = Stream::text("one two three\n")});
    EXPECT_EQ(client.exitCode(10s), 1);
    EXPECT_EQ(client.output(), expected::THREE_TURNS_UNANSWERED);
    EXPECT_EQ(client.errors(),
              expected::line(expected::CLIENT_CANNOT_CONNECT,
                             {"client_ipv6", "::1", "Cannot assign requested address"}));
}

// The socket cannot be had: the system refuses it, or, with standard input
// closed and room for three descriptors, it lands on descriptor 0 and the
// limit leaves no room to move it off. Either way the program says why and
// exits 1; the client still prints its lines.
enum class NoSocketBecause { Refused, DescriptorLimit };

// One row of the table: how the socket is denied, to which program, and exactly what it must then
// write to standard output and standard error.
struct SocketFailureCase {
    const char* name;
    NoSocketBecause because;
    const char* program;
    std::string output;
    std::string errors;
};

class NoSocket : public testing::TestWithParam<SocketFailureCase> {};

TEST_P(NoSocket, SaysSoAndExits1)
{
    const SocketFailureCase& failure = GetParam();
    // Empty at first because each branch starts the program in its own way; the checks after the
    // branches are shared.
    std::optional<ProgramRun> run;
    if (failure.because == NoSocketBecause::Refused) {
        REQUIRE(Need::Strace);
        // With no `when` in the expression, strace fails every `socket` call, so trying again
        // would not help the program.
        run.emplace(underStrace(failure.program, "socket:error=EAFNOSUPPORT"),
                    RunOptions{.input = Stream::text("a b c\n")});
    } else {
        REQUIRE(Need::Prlimit);
        REQUIRE(Need::NoSanitizer);
        // A limit of three allows only descriptors 0, 1 and 2. With 0 closed and the two outputs
        // open, 0 is the only number the socket can get.
        run.emplace(Command{"prlimit", "--nofile=3", failure.program},
                    RunOptions{.input = Stream::closed()});
    }
    EXPECT_EQ(run->exitCode(20s), 1);
    EXPECT_EQ(run->output(), failure.output);
    EXPECT_EQ(run->errors(), failure.errors);
}

// The system's texts for `EAFNOSUPPORT` and `EMFILE`, which the programs are expected to quote as
// the reason.
constexpr std::string_view NOT_SUPPORTED = "Address family not supported by protocol";
constexpr std::string_view TOO_MANY = "Too many open files";

// The last row expects a second error line: that client also reads standard input, which is closed
// in the descriptor-limit rows, so the read fails too. In its refused row the input is a text, and
// only the socket is reported.
INSTANTIATE_TEST_SUITE_P(
    Programs, NoSocket,
    testing::Values(
        SocketFailureCase{"Server", NoSocketBecause::Refused, programs::server, "",
                          expected::line(expected::SERVER_CANNOT_CREATE_SOCKET, {NOT_SUPPORTED})},
        SocketFailureCase{
            "ServerIPv6", NoSocketBecause::Refused, programs::serverIPv6, "",
            expected::line(expected::SERVER_CANNOT_CREATE_SOCKET_IPV6, {NOT_SUPPORTED})},
        SocketFailureCase{"Client", NoSocketBecause::Refused, programs::client,
                          std::string(expected::PROBE_UNANSWERED),
                          expected::line(expected::CLIENT_CANNOT_CREATE_SOCKET,
                                         {"client", "127.0.0.1", NOT_SUPPORTED})},
        SocketFailureCase{"ClientIPv6", NoSocketBecause::Refused, programs::clientIPv6,
                          std::string(expected::THREE_TURNS_UNANSWERED),
                          expected::line(expected::CLIENT_CANNOT_CREATE_SOCKET,
                                         {"client_ipv6", "::1", NOT_SUPPORTED})},
        SocketFailureCase{"ServerAtTheDescriptorLimit", NoSocketBecause::DescriptorLimit,
                          programs::server, "",
                          expected::line(expected::SERVER_CANNOT_CREATE_SOCKET, {TOO_MANY})},
        SocketFailureCase{"ServerIPv6AtTheDescriptorLimit", NoSocketBecause::DescriptorLimit,
                          programs::serverIPv6, "",
                          expected::line(expected::SERVER_CANNOT_CREATE_SOCKET_IPV6, {TOO_MANY})},
        SocketFailureCase{"ClientAtTheDescriptorLimit", NoSocketBecause::DescriptorLimit,
                          programs::client, std::string(expected::PROBE_UNANSWERED),
                          expected::line(expected::CLIENT_CANNOT_CREATE_SOCKET,
                                         {"client", "127.0.0.1", TOO_MANY})},
        SocketFailureCase{
            "ClientIPv6AtTheDescriptorLimit", NoSocketBecause::DescriptorLimit,
            programs::clientIPv6, std::string(expected::THREE_TURNS_UNANSWERED),
            expected::line(expected::CLIENT_CANNOT_CREATE_SOCKET,
                           {"client_ipv6", "::1", TOO_MANY}) +
                expected::line(expected::CLIENT_CANNOT_READ_INPUT, {"Bad file descriptor"})}),
    CaseName());

struct InjectionCase {
    const char* name;
    const char* injection;
    int unanswered;  // the request whose reply fails, counted from 0; -1: none
    std::string errors;
};

class ServerTransientError : public testing::TestWithParam<InjectionCase> {};

// Requests go one at a time, so each injected failure meets a known turn and the output can be
// compared in order. Every turn must have its line, including the one whose reply is lost.
TEST_P(ServerTransientError, LosesAtMostTheFailedReply)
{
    REQUIRE(Need::Strace);
    RunningServer server(underStrace(programs::server, GetParam().injection));
    // The port is fixed because the expected report of a failed reply names it.
    const UdpSocket client(AF_INET, "127.0.0.1", 40000);
    std::string expected;
    for (int turn = 0; turn < 12; ++turn) {
        const std::string request = "turn " + std::to_string(turn);
        expected += "server: " + request + "\n";
        ASSERT_TRUE(client.sendTo(request, "127.0.0.1", SERVER_PORT));
        // A reply that should be missing is waited for only briefly; the others get ample time,
        // since strace slows the server.
        const auto reply = client.receive(turn == GetParam().unanswered ? 300ms : 5s);
        EXPECT_EQ(reply.has_value(), turn != GetParam().unanswered) << request;
    }
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), expected);
    EXPECT_EQ(server.errors(), GetParam().errors);
}

// In strace's `when`, `2+2` means calls 2, 4, 6 and so on, `2+3` means 2, 5, 8 and so on, and
// `2..4` means those three. `when=4` fails the fourth send, which is turn 3 counted from 0. Of the
// three `ENOMEM` failures, the first is reported at once, leaving the 2 in the final count.
INSTANTIATE_TEST_SUITE_P(
    Injected, ServerTransientError,
    testing::Values(InjectionCase{"InterruptedReceive", "recvmsg:error=EINTR:when=2+2", -1, ""},
                    InjectionCase{"ReceiveWouldBlock", "recvmsg:error=EAGAIN:when=2+3", -1, ""},
                    InjectionCase{"NoBufferSpaceOnSend", "sendmsg:error=ENOBUFS:when=4", 3,
                                  expected::line(expected::SERVER_CANNOT_SEND_REPLY,
                                                 {"server", "127.0.0.1", "40000",
                                                  "No buffer space available"})},
                    // The first shortage is said at once, the rest counted
                    // and said at the end.
                    InjectionCase{"ReceiveShortOfMemory", "recvmsg:error=ENOMEM:when=2..4", -1,
                                  expected::line(expected::SERVER_CANNOT_RECEIVE,
                                                 {"server", "Cannot allocate memory"}) +
                                      expected::line(expected::SERVER_DATAGRAMS_NOT_RECEIVED,
                                                     {"server", "2", "Cannot allocate memory"})}),
    CaseName());

// The client's first three waits for its reply are interrupted.
class ClientWaitInterrupted : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE(Need::Strace);
        client.emplace(underStrace(programs::client, "poll:error=EINTR:when=1..3"));
        // Each test starts with the client's request received and unanswered; its source port
        // tells where a reply must go. If none comes, the fatal check keeps the test body from
        // running.
        request = server.receive(10s);
        ASSERT_TRUE(request);
    }

    // The test itself plays the server here. The member is built before `SetUp` runs, so the port
    // is bound before the client sends.
    UdpSocket server{AF_INET, "127.0.0.1", SERVER_PORT};
    std::optional<ProgramRun> client;
    std::optional<Datagram> request;
};

TEST_F(ClientWaitInterrupted, StillTakesTheReply)
{
    // Gives the injected interruptions time to happen before a reply exists; otherwise the reply
    // might already be waiting when the client first polls.
    std::this_thread::sleep_for(200ms);
    server.sendTo(expected::REPLY, "127.0.0.1", request->sourcePort);
    EXPECT_EQ(client->exitCode(10s), 0);
    EXPECT_EQ(client->output(), expected::PROBE_ANSWERED);
    EXPECT_EQ(client->errors(), "");
}

TEST_F(ClientWaitInterrupted, KeepsItsBound)
{
    // Timing starts when the request has arrived here, slightly after the client sent it, so the
    // lower bound below leaves some slack.
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(client->exitCode(10s), 1);
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GT(waited, 2500ms) << "gave up early";
    EXPECT_LT(waited, 6s);
    EXPECT_EQ(client->output(), expected::PROBE_UNANSWERED);
    EXPECT_EQ(client->errors(), expected::line(expected::CLIENT_NO_REPLY, {"client", "127.0.0.1"}));
}

// Whether valgrind lists the descriptors open at exit, which from valgrind
// 3.23 on each count as an error.
enum class Descriptors { Tracked, Untracked };

// Status 99 keeps memcheck's errors apart from the 0 and 1 the client exits with. All leak kinds
// are listed in the log, but only definite and possible ones count. The log goes to a file so that
// it does not mix with the program's standard error.
Command underMemcheck(const char* program, const std::string& log, Descriptors descriptors)
{
    return Command{"valgrind",
                   "--error-exitcode=99",
                   "--leak-check=full",
                   "--show-leak-kinds=all",
                   "--errors-for-leak-kinds=definite,possible",
                   descriptors == Descriptors::Tracked ? "--track-fds=yes" : "--track-fds=no",
                   "--log-file=" + log,
                   program};
}

// Takes the log's text, not its path. The server's tests depend on this check, because a program
// ended by a signal has no exit status to carry the 99.
void expectCleanMemcheck(const std::string& log)
{
    // Definite and possible leaks count as errors here.
    EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
}

TEST(Memcheck, ServerMainPath)
{
    REQUIRE(Need::Valgrind);
    const ScratchFolder folder;
    // The server keeps its socket open until a signal ends it, by design.
    RunningServer server(
        underMemcheck(programs::server, folder.path("memcheck"), Descriptors::Untracked));
    const UdpSocket client(AF_INET, "127.0.0.1");
    // Three shapes of payload: newlines only, nothing at all, and more than the 32 bytes that are
    // shown.
    for (const std::string& request :
         {std::string(20, '\n'), std::string(), std::string(100, 'x')}) {
        ASSERT_TRUE(client.sendTo(request, "127.0.0.1", SERVER_PORT));
        ASSERT_TRUE(client.receive(10s));
    }
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    // The first line has 21 newlines, the 20 sent and the one that ends it; the last shows 32 of
    // the 100 bytes.
    EXPECT_EQ(server.output(), "server: " + std::string(21, '\n') +
                                   "server: \nserver: " + std::string(32, 'x') + "\n");
    // Read only after the server has ended, since valgrind writes its summary at exit.
    expectCleanMemcheck(readFile(folder.path("memcheck")));
}

TEST(Memcheck, ClientMainPathLeavesNoSocketOpen)
{
    REQUIRE(Need::Valgrind);
    const RunningServer server(programs::server);
    const ScratchFolder folder;
    ProgramRun client(
        underMemcheck(programs::client, folder.path("memcheck"), Descriptors::Tracked));
    EXPECT_EQ(client.exitCode(30s), 0);
    EXPECT_EQ(client.output(), expected::PROBE_ANSWERED);
    const std::string log = readFile(folder.path("memcheck"));
    expectCleanMemcheck(log);
    // Proves that descriptors were listed at all; without this, the absence of "socket" checked
    // next would say nothing.
    EXPECT_NE(log.find("FILE DESCRIPTORS:"), std::string::npos) << log;
    EXPECT_EQ(log.find("socket"), std::string::npos) << "a socket open at exit:\n" << log;
}

}  // namespace
