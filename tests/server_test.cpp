// The server as its clients see it: what it prints for each datagram, what it
// answers, and how it fails.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

struct DatagramCase {
    const char* name;
    std::string datagram;
    std::string line;
};

class ServerShowsDatagram : public testing::TestWithParam<DatagramCase> {};

TEST_P(ServerShowsDatagram, PrintsItsTextAndAnswersOnce)
{
    RunningServer server(programs::server);
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(GetParam().datagram, "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), GetParam().line);
    EXPECT_EQ(server.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ServerShowsDatagram,
    testing::Values(DatagramCase{"ProbeRecord", std::string(expected::PROBE),
                                 std::string(expected::PROBE_LINE)},
                    DatagramCase{"Word", "hello", "server: hello\n"},
                    DatagramCase{"TextDatagramOfAWord",
                                 std::string("hello") + std::string(27, '\0'), "server: hello\n"},
                    DatagramCase{"Empty", "", "server: \n"},
                    DatagramCase{"ThirtyTwoZeroBytes", std::string(32, '\0'), "server: \n"},
                    DatagramCase{"BytesAfterAZeroNotShown", std::string("ab\0cd", 5),
                                 "server: ab\n"},
                    DatagramCase{"LongerThan32TakesThe32", std::string(32, 'x') + "tail",
                                 "server: " + std::string(32, 'x') + "\n"},
                    DatagramCase{"ThirtyTwoWithoutAZeroShownWhole", std::string(32, 'y'),
                                 "server: " + std::string(32, 'y') + "\n"},
                    DatagramCase{"ControlAndHighBytesAsTheyAre", "\t\r\x7f\x80\xff",
                                 "server: \t\r\x7f\x80\xff\n"}),
    CaseName());

TEST(Server, AnswersEachOfTwoClientsAtItsOwnAddress)
{
    RunningServer server(programs::server);
    const UdpSocket first(AF_INET, "127.0.0.1");
    const UdpSocket second(AF_INET, "127.0.0.2");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(first.sendTo("first", "127.0.0.1", SERVER_PORT));
        expectOneReply(first);
        ASSERT_TRUE(second.sendTo("second", "127.0.0.1", SERVER_PORT));
        expectOneReply(second);
        EXPECT_FALSE(first.receive(20ms));
    }
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), "server: first\nserver: second\nserver: first\nserver: second\n");
}

struct SenderCase {
    const char* name;
    int family;
    const char* client;
    const char* server;
    const char* shownSource;
};

class ServerIPv6Answers : public testing::TestWithParam<SenderCase> {};

TEST_P(ServerIPv6Answers, SendersOfBothFamilies)
{
    RunningServer server(programs::serverIPv6, {.family = AF_INET6});
    const UdpSocket client(GetParam().family, GetParam().client);
    ASSERT_TRUE(client.sendTo("hello", GetParam().server, SERVER_PORT));
    expectOneReply(client, GetParam().shownSource);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), "server: hello\n");
    EXPECT_EQ(server.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Families, ServerIPv6Answers,
                         testing::Values(SenderCase{"IPv6", AF_INET6, "::1", "::1", "::1"},
                                         SenderCase{"IPv4", AF_INET, "127.0.0.1", "127.0.0.1",
                                                    "127.0.0.1"}),
                         CaseName());

struct TakenPortCase {
    const char* name;
    const char* program;
    int family;
    const char* address;
    std::string message;
};

class ServerWithPortTaken : public testing::TestWithParam<TakenPortCase> {};

TEST_P(ServerWithPortTaken, SaysSoAndExitsAtOnce)
{
    const UdpSocket holder(GetParam().family, GetParam().address, SERVER_PORT);
    const auto started = std::chrono::steady_clock::now();
    ProgramRun server(GetParam().program);
    EXPECT_EQ(server.exitCode(2s), 1) << "not ended with status 1 at once";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(server.errors(), GetParam().message);
    EXPECT_EQ(server.output(), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, ServerWithPortTaken,
                         testing::Values(TakenPortCase{"IPv4", programs::server, AF_INET, "0.0.0.0",
                                                       expected::line(expected::SERVER_CANNOT_BIND,
                                                                      {"Address already in use"})},
                                         TakenPortCase{
                                             "IPv6", programs::serverIPv6, AF_INET6, "::",
                                             expected::line(expected::SERVER_CANNOT_BIND_IPV6,
                                                            {"Address already in use"})}),
                         CaseName());

TEST(Server, LineIsInRedirectedOutputWhileItWaits)
{
    RunningServer server(programs::server);
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("waiting", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    ASSERT_TRUE(server.waitUntilPollingSocket());
    EXPECT_EQ(server.output(), "server: waiting\n");
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
}

// The reply leaves from the address and port that the datagram was sent to,
// so that a client with a connected socket, as nc uses, takes it.

// The client, connected to the address asked, sends the text and takes the
// one reply from there; the server, stopped, printed the line alone.
void expectAnsweredFromTheAddressAsked(RunningServer& server, UdpSocket& client, const char* asked,
                                       const std::string& text, const std::string& line)
{
    client.connectTo(asked, SERVER_PORT);
    ASSERT_TRUE(client.send(text));
    expectOneReply(client, asked);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), line);
    EXPECT_EQ(server.errors(), "");
}

struct AskedAddressCase {
    const char* name;
    const char* program;
    int serverFamily;
    int clientFamily;
    const char* asked;
};

class ServerAnswersFromTheAddressAsked : public testing::TestWithParam<AskedAddressCase> {};

TEST_P(ServerAnswersFromTheAddressAsked, ToAConnectedClient)
{
    RunningServer server(GetParam().program, {.family = GetParam().serverFamily});
    UdpSocket client(GetParam().clientFamily,
                     GetParam().clientFamily == AF_INET6 ? "::" : "0.0.0.0");
    expectAnsweredFromTheAddressAsked(server, client, GetParam().asked, "asked", "server: asked\n");
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServerAnswersFromTheAddressAsked,
    testing::Values(
        AskedAddressCase{"Loopback", programs::server, AF_INET, AF_INET, "127.0.0.1"},
        AskedAddressCase{"OtherLoopback", programs::server, AF_INET, AF_INET, "127.0.0.5"},
        AskedAddressCase{"FarLoopback", programs::server, AF_INET, AF_INET, "127.3.4.5"},
        AskedAddressCase{"IPv6Loopback", programs::serverIPv6, AF_INET6, AF_INET6, "::1"},
        AskedAddressCase{"IPv6ServerIPv4Loopback", programs::serverIPv6, AF_INET6, AF_INET,
                         "127.0.0.1"},
        AskedAddressCase{"IPv6ServerOtherIPv4Loopback", programs::serverIPv6, AF_INET6, AF_INET,
                         "127.0.0.6"}),
    CaseName());

// The first datagram, sent the moment the port is bound, is answered from the
// address asked too: the server asks for each datagram's destination before
// it binds. Here its setsockopt calls are slowed down, so that a server that
// asked after binding would take that datagram without its destination.
TEST(Server, AnswersTheFirstDatagramFromTheAddressAsked)
{
    REQUIRE(Need::Strace);
    for (const auto& [program, family] :
         {std::pair{programs::server, AF_INET}, std::pair{programs::serverIPv6, AF_INET6}}) {
        SCOPED_TRACE(program);
        RunningServer server(underStrace(program, "setsockopt:delay_enter=300000"),
                             {.family = family});
        UdpSocket client(AF_INET, "0.0.0.0");
        expectAnsweredFromTheAddressAsked(server, client, "127.0.0.5", "first", "server: first\n");
    }
}

// IPv6 loopback has one address; a second one, in the test's own network,
// shows the reply leaving from the address asked rather than from the
// system's choice for the sender, ::1.
TEST(ServerIPv6, AnswersFromASecondAddressAsked)
{
    REQUIRE(Need::PrivateNetwork);
    REQUIRE(Need::Ip);
    ProgramRun added(Command{"ip", "-6", "address", "add", "fd00::5/128", "dev", "lo", "nodad"});
    ASSERT_EQ(added.exitCode(10s), 0) << added.errors();
    ASSERT_TRUE(waitUntilAddressIsLocal("fd00::5"));
    RunningServer server(programs::serverIPv6, {.family = AF_INET6});
    UdpSocket client(AF_INET6, "::1");
    expectAnsweredFromTheAddressAsked(server, client, "fd00::5", "second", "server: second\n");
}

// A datagram that is exactly the server's reply is a reply, not a request:
// printed, never answered. Anything else is answered.
struct OwnReplyCase {
    const char* name;
    std::string datagram;
    bool answered;
    std::string text;  // what its line holds after "server: "
};

class ServerMeetsItsOwnReply : public testing::TestWithParam<OwnReplyCase> {};

TEST_P(ServerMeetsItsOwnReply, AnswersOnlyWhatIsNotIt)
{
    RunningServer server(programs::server);
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(GetParam().datagram, "127.0.0.1", SERVER_PORT));
    if (GetParam().answered) {
        expectOneReply(client);
    }
    // Datagrams are answered in turn: a reply to the first would come before
    // the one to this, and be a second reply.
    ASSERT_TRUE(client.sendTo("after", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), expected::line(expected::SERVER_LINE, {GetParam().text}) +
                                   expected::line(expected::SERVER_LINE, {"after"}));
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ServerMeetsItsOwnReply,
    testing::Values(OwnReplyCase{"ExactlyTheReply", "Good service", false, "Good service"},
                    OwnReplyCase{"TheReplyAndALineFeed", "Good service\n", true, "Good service\n"},
                    OwnReplyCase{"TheReplyAndAZeroByte", std::string("Good service\0", 13), true,
                                 "Good service"},
                    OwnReplyCase{"ShorterThanTheReply", "Good servic", true, "Good servic"},
                    OwnReplyCase{"OtherCase", "good service", true, "good service"}),
    CaseName());

// An echo service answers whatever it gets. One datagram forged from it gets
// the server's reply, which comes back and goes no further.
TEST(Server, OneForgedDatagramStartsNoExchangeWithAnEchoService)
{
    REQUIRE(Need::ActAsAnyPeer);
    RunningServer server(programs::server);
    UdpSocket echoService(AF_INET, "127.0.0.1", 7777);
    std::atomic<int> echoed = 0;
    std::jthread echo([&](const std::stop_token& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            if (const auto datagram = echoService.receive(20ms)) {
                echoService.sendTo(datagram->bytes, datagram->sourceAddress.c_str(),
                                   datagram->sourcePort);
                ++echoed;
            }
        }
    });
    sendForged({.sourcePort = 7777, .payload = "hello"});
    // The reply has come back and been printed, not answered, before the
    // real request is sent.
    ASSERT_TRUE(waitForLines(server, 2));
    ASSERT_TRUE(server.waitUntilPollingSocket());
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("real", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    echo.request_stop();
    echo.join();
    EXPECT_EQ(echoed, 1);
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), "server: hello\nserver: Good service\nserver: real\n");
    EXPECT_EQ(server.errors(), "");
}

// Anyone can forge datagrams whose reply cannot be sent: standard error gets
// the first failure at once and the rest counted, at most a line a second.
struct UnsendableCase {
    const char* name;
    const char* source;
    const char* reason;
};

class ServerWithUnsendableReplies : public testing::TestWithParam<UnsendableCase> {};

TEST_P(ServerWithUnsendableReplies, SaysABurstInAFewLines)
{
    REQUIRE(Need::ActAsAnyPeer);
    RunningServer server(programs::server);
    const UdpSocket client(AF_INET, "127.0.0.1");
    constexpr std::size_t BATCHES = 40;
    constexpr std::size_t BATCH = 50;
    std::size_t sent = 0;
    for (std::size_t batch = 0; batch < BATCHES; ++batch) {
        for (std::size_t index = 0; index < BATCH; ++index) {
            sendForged(
                {.sourceAddress = GetParam().source, .sourcePort = 40000, .payload = "forged"});
        }
        sent += BATCH;
        if (batch == BATCHES / 2) {
            ASSERT_TRUE(client.sendTo("real", "127.0.0.1", SERVER_PORT));
            expectOneReply(client);
            ++sent;
        }
        // The system may deliver a batch after the server has gone idle, all
        // at once; each batch waits until the one before is printed, so that
        // they never add up to more than the receive buffer holds.
        ASSERT_TRUE(waitForLines(server, sent)) << "batch " << batch;
    }
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));

    std::vector<std::string> expected(BATCHES * BATCH, "server: forged");
    expected.emplace_back("server: real");
    EXPECT_TRUE(sameLinesInAnyOrder(server.output(), expected));

    const auto lines = linesOf(server.errors());
    ASSERT_GE(lines.size(), 1U);
    EXPECT_LE(lines.size(), 20U) << server.errors();
    EXPECT_EQ(lines.front() + "\n",
              expected::line(expected::SERVER_CANNOT_SEND_REPLY,
                             {"server", GetParam().source, "40000", GetParam().reason}));
    std::size_t said = 1;
    EXPECT_TRUE(
        countedLines(lines, expected::SERVER_REPLIES_NOT_SENT, "server", GetParam().reason, &said));
    EXPECT_EQ(said, BATCHES * BATCH) << "failures said in all\n" << server.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ServerWithUnsendableReplies,
    testing::Values(UnsendableCase{"Broadcast", "127.255.255.255", "Permission denied"},
                    UnsendableCase{"UnreachableNetwork", "10.9.9.9", "Network is unreachable"}),
    CaseName());

}  // namespace
