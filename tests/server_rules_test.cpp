// Whom the server answers and from where: the sender ports it answers, the
// address a reply leaves from when the datagram was sent to a broadcast or a
// link-local address, and a reply that the system cannot queue at once,
// which never holds up the server.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// Runs ip with the words given; empty when it worked, otherwise what it said.
std::string runIp(std::vector<std::string> words)
{
    words.insert(words.begin(), "ip");
    ProgramRun run{Command{std::move(words)}};
    const int status = run.exitCode(std::chrono::seconds{10});
    return status == 0 ? std::string()
                       : "ip: status " + std::to_string(status) + ": " + run.errors();
}

// A pair of linked interfaces in the test's own network, both up, with
// nothing on the far one: no neighbour there ever answers. Removed, with
// every address and route on it, at the end of the test.
class LinkPair {
public:
    explicit LinkPair(std::string name) : name_(std::move(name))
    {
        problem_ = runIp({"link", "add", name_, "type", "veth", "peer", "name", name_ + "p"});
        added_ = problem_.empty();
        if (added_) {
            problem_ =
                runIp({"link", "set", name_, "up"}) + runIp({"link", "set", name_ + "p", "up"});
        }
    }
    ~LinkPair()
    {
        if (added_) {
            runIp({"link", "delete", name_});
        }
    }
    LinkPair(const LinkPair&) = delete;
    LinkPair& operator=(const LinkPair&) = delete;

    const std::string& name() const { return name_; }
    // Why the pair is not there and up; empty when it is.
    const std::string& problem() const { return problem_; }

private:
    std::string name_;
    std::string problem_;
    bool added_ = false;
};

// Skips the test where the namespace cannot have the pair.
#define REQUIRE_LINK(link)                                                                         \
    do {                                                                                           \
        if (!(link).problem().empty()) {                                                           \
            GTEST_SKIP() << "no pair of linked interfaces in the test's network: "                 \
                         << (link).problem();                                                      \
        }                                                                                          \
    } while (false)

// The port rule as one table: a sender port below 1024 belongs to a service
// and the server's port to a responder like it; a datagram from either is
// printed and never answered. Every other port is answered.
struct SenderPortCase {
    const char* name;
    std::uint16_t port;
    bool answered;
};

class ServerSenderPort : public testing::TestWithParam<SenderPortCase> {};

TEST_P(ServerSenderPort, DecidesWhetherItIsAnswered)
{
    const SenderPortCase& sender = GetParam();
    if (sender.port < 1024 || sender.port == SERVER_PORT) {
        REQUIRE(Need::ActAsAnyPeer);
    }
    RunningServer server(programs::server);
    const std::string text = "from port " + std::to_string(sender.port);
    // The server holds its port, so a datagram from it can only be forged;
    // a reply to it would come back to the server and show as a line.
    std::optional<UdpSocket> peer;
    if (sender.port == SERVER_PORT) {
        sendForged({.sourceAddress = "127.0.0.1", .sourcePort = sender.port, .payload = text});
    } else {
        peer.emplace(AF_INET, "127.0.0.1", sender.port);
        ASSERT_TRUE(peer->sendTo(text, "127.0.0.1", SERVER_PORT));
    }
    ASSERT_TRUE(server.waitUntilPollingSocket());
    // Datagrams are answered in turn: once this one's reply has come, the
    // earlier one's is there too, if it was sent.
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("after", "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    if (peer) {
        if (sender.answered) {
            expectOneReply(*peer);
        } else {
            EXPECT_FALSE(peer->receive(100ms)) << "answered port " << sender.port;
        }
    }
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), expected::line(expected::SERVER_LINE, {text}) +
                                   expected::line(expected::SERVER_LINE, {"after"}));
    EXPECT_EQ(server.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Ports, ServerSenderPort,
                         testing::Values(SenderPortCase{"Echo", 7, false},
                                         SenderPortCase{"Domain", 53, false},
                                         SenderPortCase{"HighestBelow1024", 1023, false},
                                         SenderPortCase{"ItsOwn", SERVER_PORT, false},
                                         SenderPortCase{"Lowest1024", 1024, true},
                                         SenderPortCase{"AboveItsOwn", 1235, true},
                                         SenderPortCase{"Highest", 65535, true}),
                         CaseName());

// A datagram sent to a subnet's broadcast address is answered from the
// address of the interface it came in on: the broadcast address could not be
// a source, and a client takes its reply from the one host that answered.
struct BroadcastCase {
    const char* name;
    const char* client;  // the client's own address, on the interface
};

class ServerAskedByBroadcast : public testing::TestWithParam<BroadcastCase> {};

TEST_P(ServerAskedByBroadcast, AnswersFromTheInterfaceAddress)
{
    REQUIRE(Need::PrivateNetwork);
    REQUIRE(Need::Ip);
    const LinkPair link("gs-bcast");
    REQUIRE_LINK(link);
    ASSERT_EQ(
        runIp({"address", "add", "10.66.0.1/24", "broadcast", "10.66.0.255", "dev", link.name()}),
        "");
    ASSERT_EQ(runIp({"address", "add", "10.66.0.2/24", "dev", link.name()}), "");
    RunningServer server(programs::server);
    const UdpSocket client(AF_INET, GetParam().client);
    const int on = 1;
    ASSERT_EQ(setsockopt(client.descriptor(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    ASSERT_TRUE(client.sendTo("to all", "10.66.0.255", SERVER_PORT));
    expectOneReply(client, "10.66.0.1");
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), expected::line(expected::SERVER_LINE, {"to all"}));
    EXPECT_EQ(server.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Clients, ServerAskedByBroadcast,
                         testing::Values(BroadcastCase{"FromTheInterfaceAddress", "10.66.0.1"},
                                         BroadcastCase{"FromAnotherAddressOfTheSubnet",
                                                       "10.66.0.2"}),
                         CaseName());

// A link-local address means something only on its link: the reply from one
// leaves on the link the datagram came in on, even to a sender whose own
// address is not link-local.
TEST(ServerIPv6, AnswersFromTheLinkLocalAddressAsked)
{
    REQUIRE(Need::PrivateNetwork);
    REQUIRE(Need::Ip);
    const LinkPair link("gs-link");
    REQUIRE_LINK(link);
    ASSERT_EQ(runIp({"-6", "address", "add", "fe80::1/64", "dev", link.name(), "nodad"}), "");
    ASSERT_EQ(runIp({"-6", "address", "add", "fd00:9::2/64", "dev", link.name(), "nodad"}), "");
    ASSERT_TRUE(waitUntilAddressIsLocal("fe80::1", link.name().c_str()));
    ASSERT_TRUE(waitUntilAddressIsLocal("fd00:9::2"));
    RunningServer server(programs::serverIPv6, {.family = AF_INET6});
    const UdpSocket client(AF_INET6, "fd00:9::2");
    // The test's socket takes addresses as text, which has no room for the
    // link; the destination is written out here with it.
    sockaddr_in6 linkLocal{};
    linkLocal.sin6_family = AF_INET6;
    linkLocal.sin6_port = htons(SERVER_PORT);
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &linkLocal.sin6_addr), 1);
    linkLocal.sin6_scope_id = if_nametoindex(link.name().c_str());
    ASSERT_NE(linkLocal.sin6_scope_id, 0U);
    const std::string_view request = "link-local";
    ASSERT_EQ(sendto(client.descriptor(), request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&linkLocal), sizeof linkLocal),
              static_cast<ssize_t>(request.size()));
    expectOneReply(client, "fe80::1");
    EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    EXPECT_EQ(server.output(), expected::line(expected::SERVER_LINE, {"link-local"}));
    EXPECT_EQ(server.errors(), "");
}

// Datagrams forged from unused addresses of one of the host's own subnets
// get replies that wait for neighbours who never answer. They fill the
// socket's send buffer until the system gives up on those neighbours, about
// 3 s later. Such a reply is a failed reply: the server neither waits for
// room to send it nor stops receiving, and a signal still ends it at once.
struct HeldRepliesCase {
    const char* name;
    bool endWhileHeld;  // otherwise the client waits until a reply comes
};

class ServerWithRepliesHeldForNeighbours : public testing::TestWithParam<HeldRepliesCase> {};

TEST_P(ServerWithRepliesHeldForNeighbours, GoesOnServingAndEndsAtOnce)
{
    REQUIRE(Need::PrivateNetwork);
    REQUIRE(Need::ActAsAnyPeer);
    REQUIRE(Need::Ip);
    const LinkPair link("gs-held");
    REQUIRE_LINK(link);
    ASSERT_EQ(runIp({"address", "add", "10.77.0.1/24", "dev", link.name()}), "");
    RunningServer server(programs::server);
    constexpr std::size_t NEIGHBOURS = 50;
    constexpr std::size_t BATCHES = 20;
    std::string printed;
    std::size_t printedLines = 0;
    std::set<std::string> forgedSources;
    for (std::size_t batch = 0; batch < BATCHES; ++batch) {
        for (std::size_t neighbour = 0; neighbour < NEIGHBOURS; ++neighbour) {
            const std::string source = "10.77.0." + std::to_string(50 + neighbour);
            forgedSources.insert(source);
            const std::string text =
                "forged " + std::to_string(batch) + "-" + std::to_string(neighbour);
            sendForged({.sourceAddress = source.c_str(),
                        .sourcePort = 40000,
                        .payload = text,
                        .destination = "10.77.0.1"});
            printed += expected::line(expected::SERVER_LINE, {text});
            ++printedLines;
        }
        // Each batch is printed before the next is sent, so that none is
        // lost to a full receive buffer; a server that waits for room to
        // send waits for the neighbours, longer than this.
        ASSERT_TRUE(waitForLines(server, printedLines, 2s))
            << "batch " << batch << " not printed within 2 s";
    }
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo("real", "127.0.0.1", SERVER_PORT));
    printed += expected::line(expected::SERVER_LINE, {"real"});
    EXPECT_TRUE(waitForLines(server, ++printedLines, 1s))
        << "the request after the forged ones not printed within 1 s";
    if (GetParam().endWhileHeld) {
        kill(server.serverPid(), SIGTERM);
        const auto status = server.waitForExit(1s);
        ASSERT_TRUE(status) << "not ended within 1 s of the signal";
        EXPECT_TRUE(endedBySignal(*status, SIGTERM));
    } else {
        // The system gives up on the neighbours within seconds; a client
        // that asks again then gets its reply.
        bool answered = client.receive(200ms).has_value();
        for (int retry = 0; !answered && retry < 50; ++retry) {
            const std::string text = "real again " + std::to_string(retry);
            ASSERT_TRUE(client.sendTo(text, "127.0.0.1", SERVER_PORT));
            printed += expected::line(expected::SERVER_LINE, {text});
            ++printedLines;
            answered = client.receive(200ms).has_value();
        }
        EXPECT_TRUE(answered) << "no reply within 10 s";
        EXPECT_TRUE(endedBySignal(server.stop(), SIGTERM));
    }
    EXPECT_TRUE(sameLinesInAnyOrder(server.output(), linesOf(printed)));

    // However the system reports the neighbours' failure, the failed replies
    // are said in the few lines of any burst of failures.
    const auto lines = linesOf(server.errors());
    ASSERT_GE(lines.size(), 1U) << "no failed reply reported";
    EXPECT_LE(lines.size(), 20U) << server.errors();
    // The first names a forged sender, its port and a reason the system gives.
    const auto first = expected::match(expected::SERVER_CANNOT_SEND_REPLY, lines.front(),
                                       [&](std::string_view name, std::string_view value) {
                                           if (name == "SERVER") {
                                               return value == "server";
                                           }
                                           if (name == "ADDRESS") {
                                               return forgedSources.count(std::string(value)) == 1;
                                           }
                                           if (name == "PORT") {
                                               return value == "40000";
                                           }
                                           return name == "REASON" && isErrorText(value);
                                       });
    ASSERT_TRUE(first) << lines.front();
    std::size_t said = 1;
    EXPECT_TRUE(countedLines(lines, expected::SERVER_REPLIES_NOT_SENT, "server",
                             first->find("REASON")->second, &said));
    EXPECT_LE(said, printedLines);
}

INSTANTIATE_TEST_SUITE_P(Ends, ServerWithRepliesHeldForNeighbours,
                         testing::Values(HeldRepliesCase{"BySignalWhileTheyWait", true},
                                         HeldRepliesCase{"AfterTheNeighboursFail", false}),
                         CaseName());

}  // namespace
