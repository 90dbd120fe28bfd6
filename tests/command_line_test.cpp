// The programs' command line as a user or a health check sees it: what each
// program prints for --help and --version, how it refuses any other argument,
// that a refused argument opens no socket and sends nothing, and that the
// manual pages carry the project's version.
#include "client_usage.h"
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"
#include "server_usage.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// The project's version, as CMake gives it.
const std::string VERSION = PROJECT_VERSION_TEXT;
// The names the build installs the programs as: "server" and "client" unless
// it was given a prefix or a suffix.
const std::string SERVER_COMMAND = SERVER_COMMAND_NAME;
const std::string CLIENT_COMMAND = CLIENT_COMMAND_NAME;
// The port and the reply that the usage texts name.
const std::string PORT = std::to_string(expected::SERVER_PORT);
const std::string REPLY(expected::REPLY);

struct ProgramCase {
    const char* name;
    const char* path;
    std::string builtName;
    std::string command;  // the name its usage and version give
    std::string usage;    // from the program's own source of it
    // What its usage must say, written out here: how it is run, its peer's
    // port, the server's reply, and the manual page to read.
    std::vector<std::string> says;
};

const ProgramCase SERVER{"Server",
                         programs::server,
                         "server",
                         SERVER_COMMAND,
                         SERVER_USAGE(SERVER_COMMAND_NAME, SERVER_COMMAND_NAME),
                         {"Usage: " + SERVER_COMMAND + " [--help | --version]\n",
                          "UDP port " + PORT + " on every local IPv4 address", "\"" + REPLY + "\"",
                          "The manual: man " + SERVER_COMMAND + "\n"}};
const ProgramCase SERVER_IPV6{"ServerIPv6",
                              programs::serverIPv6,
                              "server_ipv6",
                              "server_ipv6",
                              SERVER_IPV6_USAGE("server_ipv6", SERVER_COMMAND_NAME),
                              {"Usage: server_ipv6 [--help | --version]\n",
                               "UDP port " + PORT + " on every local IPv6 address",
                               "\"" + REPLY + "\"", "man " + SERVER_COMMAND + "\n"}};
const ProgramCase CLIENT{"Client",
                         programs::client,
                         "client",
                         CLIENT_COMMAND,
                         CLIENT_USAGE(CLIENT_COMMAND_NAME, CLIENT_COMMAND_NAME),
                         {"Usage: " + CLIENT_COMMAND + " [--help | --version]\n",
                          "127.0.0.1 UDP port " + PORT + ",",
                          "The manual: man " + CLIENT_COMMAND + "\n"}};
const ProgramCase CLIENT_IPV6{"ClientIPv6",
                              programs::clientIPv6,
                              "client_ipv6",
                              "client_ipv6",
                              CLIENT_IPV6_USAGE("client_ipv6", CLIENT_COMMAND_NAME),
                              {"Usage: client_ipv6 [--help | --version]\n",
                               "::1\nUDP port " + PORT + " ", "man " + CLIENT_COMMAND + "\n"}};

const auto ALL_PROGRAMS = testing::Values(SERVER, SERVER_IPV6, CLIENT, CLIENT_IPV6);

Command withArguments(const char* program, const std::vector<std::string>& arguments)
{
    Command command(program);
    command.words.insert(command.words.end(), arguments.begin(), arguments.end());
    return command;
}

// The one line a refused argument gives.
std::string refusal(const ProgramCase& program, const std::string& argument)
{
    return expected::line(expected::REFUSED_ARGUMENT, {program.builtName, argument});
}

enum class Answer { Usage, Version, Refusal };

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    Answer answer;
    // The argument the refusal names; the initializer keeps the cases that
    // leave it out clear of -Wmissing-field-initializers.
    std::string refused{};  // NOLINT(readability-redundant-member-init)
};

class CommandLine : public testing::TestWithParam<std::tuple<ProgramCase, ArgumentsCase>> {};

TEST_P(CommandLine, AnswersAndEndsAtOnce)
{
    const auto& [program, arguments] = GetParam();
    const auto started = std::chrono::steady_clock::now();
    ProgramRun run(withArguments(program.path, arguments.arguments));
    switch (arguments.answer) {
    case Answer::Usage:
        EXPECT_EQ(run.exitCode(5s), 0);
        EXPECT_EQ(run.output(), program.usage);
        for (const auto& phrase : program.says) {
            EXPECT_NE(run.output().find(phrase), std::string::npos)
                << "the usage lacks: " << phrase;
        }
        EXPECT_EQ(run.errors(), "");
        break;
    case Answer::Version:
        EXPECT_EQ(run.exitCode(5s), 0);
        EXPECT_EQ(run.output(), program.command + " " + VERSION + "\n");
        EXPECT_EQ(run.errors(), "");
        break;
    case Answer::Refusal:
        EXPECT_EQ(run.exitCode(5s), 2);
        EXPECT_EQ(run.output(), "");
        EXPECT_EQ(run.errors(), refusal(program, arguments.refused));
        break;
    }
    // A client that went on to its exchange would wait up to 3 s for a reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    testing::Combine(
        ALL_PROGRAMS,
        testing::Values(
            ArgumentsCase{"Help", {"--help"}, Answer::Usage},
            ArgumentsCase{"Version", {"--version"}, Answer::Version},
            ArgumentsCase{"UnknownOption", {"-p", "5000"}, Answer::Refusal, "-p"},
            ArgumentsCase{"Address", {"10.0.0.1"}, Answer::Refusal, "10.0.0.1"},
            ArgumentsCase{"ShortHelp", {"-h"}, Answer::Refusal, "-h"},
            ArgumentsCase{"EndOfOptions", {"--"}, Answer::Refusal, "--"},
            ArgumentsCase{"Empty", {""}, Answer::Refusal, ""},
            ArgumentsCase{"HelpThenMore", {"--help", "extra"}, Answer::Refusal, "extra"},
            ArgumentsCase{"VersionThenHelp", {"--version", "--help"}, Answer::Refusal, "--help"},
            ArgumentsCase{"WordThenHelp", {"extra", "--help"}, Answer::Refusal, "extra"})),
    CaseName());

struct UnwritableCase {
    const char* name;
    const char* argument;
    Stream stream;
    std::string reason;
};

class CommandLineOutputUnwritable
    : public testing::TestWithParam<std::tuple<ProgramCase, UnwritableCase>> {};

TEST_P(CommandLineOutputUnwritable, SaysSoAndExits1)
{
    const auto& [program, output] = GetParam();
    ProgramRun run(withArguments(program.path, {output.argument}), {.output = output.stream});
    EXPECT_EQ(run.exitCode(5s), 1);
    EXPECT_EQ(run.errors(),
              expected::line(expected::CANNOT_WRITE_OUTPUT, {program.builtName, output.reason}));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLineOutputUnwritable,
    testing::Combine(
        ALL_PROGRAMS,
        testing::Values(UnwritableCase{"HelpToAFullDisk", "--help", Stream::path("/dev/full"),
                                       "No space left on device"},
                        UnwritableCase{"VersionToAFullDisk", "--version", Stream::path("/dev/full"),
                                       "No space left on device"},
                        UnwritableCase{"VersionToClosedOutput", "--version", Stream::closed(),
                                       "Bad file descriptor"})),
    CaseName());

// A refused argument is answered before any socket is asked for: the
// program's trace holds no network call at all.
class RefusedArgument : public testing::TestWithParam<ProgramCase> {};

TEST_P(RefusedArgument, MakesNoNetworkCall)
{
    REQUIRE(Need::Strace);
    const ScratchFolder folder;
    Command traced =
        underStrace(GetParam().path, Strace{{"-e", "trace=%network"}, folder.path("trace")});
    traced.words.emplace_back("10.0.0.1");
    ProgramRun run(traced);
    EXPECT_EQ(run.exitCode(10s), 2);
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(run.errors(), refusal(GetParam(), "10.0.0.1"));
    EXPECT_EQ(readFile(folder.path("trace")), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, RefusedArgument, ALL_PROGRAMS, CaseName());

// A program that serves where it should refuse is ended with its run, on
// the failing test's way out too: even a server under strace, which would
// outlive strace and serve on in the test's network.
TEST(ProgramRun, EndsAServerUnderStraceWithTheRun)
{
    REQUIRE(Need::Strace);
    pid_t traced = -1;
    {
        const ProgramRun run(underStrace(programs::server, Strace{}));
        ASSERT_TRUE(waitForServerPort(AF_INET, 5s)) << run.errors();
        const std::string started = std::to_string(run.pid());
        std::istringstream(readFile("/proc/" + started + "/task/" + started + "/children")) >>
            traced;
    }
    // Its socket goes as it dies, within moments of the kill.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool held = waitForServerPort(AF_INET, Milliseconds{0});
    while (held && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        held = waitForServerPort(AF_INET, Milliseconds{0});
    }
    EXPECT_FALSE(held) << "the server under strace was left serving";
    if (held && traced > 0) {
        kill(traced, SIGKILL);
    }
}

struct HeldPortCase {
    const char* name;
    ProgramCase program;
    int family;
    const char* address;
    std::string bindFailure;
};

class ServerRefusingAnArgument : public testing::TestWithParam<HeldPortCase> {};

// With the server's port held, a server that bound before reading its arguments would
// fail to bind, as the same server without arguments does.
TEST_P(ServerRefusingAnArgument, NeverBindsThePort)
{
    const auto& held = GetParam();
    const UdpSocket holder(held.family, held.address, SERVER_PORT);
    ProgramRun refused(withArguments(held.program.path, {"-p", "5000"}));
    EXPECT_EQ(refused.exitCode(5s), 2);
    EXPECT_EQ(refused.errors(), refusal(held.program, "-p"));
    ProgramRun plain(held.program.path);
    EXPECT_EQ(plain.exitCode(5s), 1);
    EXPECT_EQ(plain.errors(), held.bindFailure);
}

INSTANTIATE_TEST_SUITE_P(Variants, ServerRefusingAnArgument,
                         testing::Values(HeldPortCase{"IPv4", SERVER, AF_INET, "0.0.0.0",
                                                      expected::line(expected::SERVER_CANNOT_BIND,
                                                                     {"Address already in use"})},
                                         HeldPortCase{
                                             "IPv6", SERVER_IPV6, AF_INET6, "::",
                                             expected::line(expected::SERVER_CANNOT_BIND_IPV6,
                                                            {"Address already in use"})}),
                         CaseName());

struct ListeningCase {
    const char* name;
    ProgramCase program;
    int family;
    const char* address;
    std::string firstRequest;
    int turns;
};

class ClientRefusingAnArgument : public testing::TestWithParam<ListeningCase> {};

// The test plays the server the client would talk to: nothing reaches it from
// a refused client, while the same client without arguments does its exchange.
TEST_P(ClientRefusingAnArgument, SendsNothing)
{
    const auto& listening = GetParam();
    const UdpSocket server(listening.family, listening.address, SERVER_PORT);
    ProgramRun refused(withArguments(listening.program.path, {"10.0.0.1"}));
    EXPECT_EQ(refused.exitCode(5s), 2);
    EXPECT_EQ(refused.errors(), refusal(listening.program, "10.0.0.1"));
    EXPECT_FALSE(server.receive(200ms)) << "a refused client sent a datagram";

    ProgramRun plain(listening.program.path);
    for (int turn = 0; turn < listening.turns; ++turn) {
        const auto request = server.receive(5s);
        ASSERT_TRUE(request) << "no request in turn " << turn;
        if (turn == 0) {
            EXPECT_EQ(request->bytes, listening.firstRequest);
        }
        server.sendTo(expected::REPLY, request->sourceAddress.c_str(), request->sourcePort);
    }
    EXPECT_EQ(plain.exitCode(10s), 0);
    EXPECT_EQ(plain.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, ClientRefusingAnArgument,
                         testing::Values(ListeningCase{"IPv4", CLIENT, AF_INET, "127.0.0.1",
                                                       std::string(expected::PROBE), 1},
                                         ListeningCase{"IPv6", CLIENT_IPV6, AF_INET6, "::1",
                                                       std::string(32, '\0'), 3}),
                         CaseName());

// The version and the date have one source, the CMake project; the build
// writes them into the manual pages' header, with the name each program is
// installed as, which the page's title and NAME section give too.
struct ManualPageCase {
    const char* name;
    const char* path;
    std::string command;
};

class ManualPage : public testing::TestWithParam<ManualPageCase> {};

// Numbers joined by dots, two of them at least, as in "1.0".
bool isDottedVersion(const std::string& text)
{
    std::size_t numbers = 0;
    std::size_t start = 0;
    for (std::size_t dot = 0; dot != std::string::npos; start = dot + 1) {
        dot = text.find('.', start);
        const std::string number = text.substr(start, dot - start);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        ++numbers;
    }
    return numbers >= 2;
}

TEST_P(ManualPage, HeaderAndNameCarryTheBuildsVersionAndName)
{
    ASSERT_TRUE(isDottedVersion(VERSION)) << "not a version: '" << VERSION << "'";
    const auto lines = linesOf(readFile(GetParam().path));
    ASSERT_FALSE(lines.empty()) << GetParam().path;
    std::string inCapitals = GetParam().command;
    std::transform(inCapitals.begin(), inCapitals.end(), inCapitals.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::toupper(letter)); });
    EXPECT_EQ(lines.front(), ".TH " + inCapitals + " 1 " + PROJECT_DATE_TEXT + " \"good service " +
                                 VERSION + "\" \"User Commands\"");
    const auto name = std::find(lines.begin(), lines.end(), ".SH NAME");
    ASSERT_TRUE(name != lines.end() && std::next(name) != lines.end()) << "no NAME section";
    EXPECT_TRUE(name[1].starts_with(GetParam().command + " \\- ")) << name[1];
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManualPage,
    testing::Values(ManualPageCase{"Server", SERVER_MANUAL_PAGE, SERVER_COMMAND},
                    ManualPageCase{"Client", CLIENT_MANUAL_PAGE, CLIENT_COMMAND}),
    CaseName());

}  // namespace
