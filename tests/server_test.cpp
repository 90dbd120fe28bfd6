// The server as its clients see it: what it prints for each datagram, what it
// answers, and how it fails.
#include "datagram_protocol.h"
#include "harness.h"
#include "programs.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace harness;

namespace {

const std::string REPLY(serviceReply, SERVICE_REPLY_SIZE);

std::string probeBytes()
{
    probeRecord probe{};
    std::memset(probe.pattern, PROBE_PATTERN_BYTE, sizeof probe.pattern);
    probe.flag = PROBE_FLAG;
    probe.value = htonl(PROBE_VALUE);
    return std::string(reinterpret_cast<const char*>(&probe), sizeof probe);
}

// Expects exactly one reply, "Good service", from the server's port.
void expectOneReply(const UdpSocket& client)
{
    const auto reply = client.receive(2s);
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->bytes, REPLY);
    EXPECT_EQ(reply->sourcePort, SERVER_PORT);
    EXPECT_FALSE(client.receive(50ms)) << "a second reply to one datagram";
}

struct DatagramCase : NamedCase {
    std::string datagram;
    std::string line;
};

class ServerShowsDatagram : public testing::TestWithParam<DatagramCase> {};

TEST_P(ServerShowsDatagram, PrintsItsTextAndAnswersOnce)
{
    RunningServer server(programs::server);
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(GetParam().datagram, "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    EXPECT_EQ(exitCode(server.stop()), -1);
    EXPECT_EQ(server.output(), GetParam().line);
    EXPECT_EQ(server.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ServerShowsDatagram,
    testing::Values(
        DatagramCase{"ProbeRecord", probeBytes(), "server: " + std::string(12, '\n') + "\x01\n"},
        DatagramCase{"Word", "hello", "server: hello\n"},
        DatagramCase{"TextDatagramOfAWord", std::string("hello") + std::string(27, '\0'),
                     "server: hello\n"},
        DatagramCase{"Empty", "", "server: \n"},
        DatagramCase{"ThirtyTwoZeroBytes", std::string(32, '\0'), "server: \n"},
        DatagramCase{"BytesAfterAZeroNotShown", std::string("ab\0cd", 5), "server: ab\n"},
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
    UdpSocket first(AF_INET, "127.0.0.1");
    UdpSocket second(AF_INET, "127.0.0.2");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(first.sendTo("first", "127.0.0.1", SERVER_PORT));
        expectOneReply(first);
        ASSERT_TRUE(second.sendTo("second", "127.0.0.1", SERVER_PORT));
        expectOneReply(second);
        EXPECT_FALSE(first.receive(20ms));
    }
    server.stop();
    EXPECT_EQ(server.output(), "server: first\nserver: second\nserver: first\nserver: second\n");
}

struct SenderCase : NamedCase {
    int family;
    const char* client;
    const char* server;
    const char* shownSource;
};

class ServerIPv6Answers : public testing::TestWithParam<SenderCase> {};

TEST_P(ServerIPv6Answers, SendersOfBothFamilies)
{
    RunningServer server(programs::serverIPv6, AF_INET6);
    UdpSocket client(GetParam().family, GetParam().client);
    ASSERT_TRUE(client.sendTo("hello", GetParam().server, SERVER_PORT));
    const auto reply = client.receive(2s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, REPLY);
    EXPECT_EQ(reply->sourceAddress, GetParam().shownSource);
    EXPECT_EQ(reply->sourcePort, SERVER_PORT);
    server.stop();
    EXPECT_EQ(server.output(), "server: hello\n");
    EXPECT_EQ(server.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Families, ServerIPv6Answers,
                         testing::Values(SenderCase{"IPv6", AF_INET6, "::1", "::1", "::1"},
                                         SenderCase{"IPv4", AF_INET, "127.0.0.1", "127.0.0.1",
                                                    "127.0.0.1"}),
                         CaseName());

struct TakenPortCase : NamedCase {
    const char* program;
    int family;
    const char* address;
    const char* message;
};

class ServerWithPortTaken : public testing::TestWithParam<TakenPortCase> {};

TEST_P(ServerWithPortTaken, SaysSoAndExitsAtOnce)
{
    UdpSocket holder(GetParam().family, GetParam().address, SERVER_PORT);
    const auto started = std::chrono::steady_clock::now();
    ProgramRun server(GetParam().program);
    EXPECT_EQ(server.exitCode(2s), 1) << "not ended with status 1 at once";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(server.errors(), GetParam().message);
    EXPECT_EQ(server.output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ServerWithPortTaken,
    testing::Values(TakenPortCase{"IPv4", programs::server, AF_INET, "0.0.0.0",
                                  "server: cannot bind UDP port 1234: Address already in use\n"},
                    TakenPortCase{
                        "IPv6", programs::serverIPv6, AF_INET6,
                        "::", "server: cannot bind IPv6 UDP port 1234: Address already in use\n"}),
    CaseName());

TEST(Server, LineIsInRedirectedOutputWhileItWaits)
{
    RunningServer server(programs::server);
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("waiting", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    ASSERT_TRUE(server.waitUntilReceiving());
    EXPECT_EQ(server.output(), "server: waiting\n");
    server.stop();
}

// A datagram from port 1234 or from a service's port is printed but never
// answered: the answer could start an exchange without end.
TEST(Server, DoesNotAnswerForgedFromItsOwnPort)
{
    if (!mayActAsAnyPeer()) {
        GTEST_SKIP() << "forging datagrams and binding service ports needs a namespace or root";
    }
    RunningServer server(programs::server);
    sendForgedDatagram(SERVER_PORT, "forged", "127.0.0.1", SERVER_PORT);
    ASSERT_TRUE(server.waitUntilReceiving());
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("after", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    server.stop();
    EXPECT_EQ(server.output(), "server: forged\nserver: after\n");
    EXPECT_EQ(server.errors(), "");
}

TEST(Server, DoesNotAnswerAServicePort)
{
    if (!mayActAsAnyPeer()) {
        GTEST_SKIP() << "forging datagrams and binding service ports needs a namespace or root";
    }
    RunningServer server(programs::server);
    UdpSocket echoService(AF_INET, "127.0.0.1", 7);
    ASSERT_TRUE(echoService.sendTo("from a service", "127.0.0.1", SERVER_PORT));
    EXPECT_FALSE(echoService.receive(200ms)) << "answered port 7";
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("after", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    server.stop();
    EXPECT_EQ(server.output(), "server: from a service\nserver: after\n");
}

TEST(Server, AnswersTheLowestEphemeralStylePort)
{
    RunningServer server(programs::server);
    UdpSocket client(AF_INET, "127.0.0.1", 1024);
    ASSERT_TRUE(client.sendTo("edge", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    server.stop();
}

}  // namespace
