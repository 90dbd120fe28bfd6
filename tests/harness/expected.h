// The bytes and messages the tests expect, written out here once,
// independently of the programs' own definitions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace expected {

// The server's port.
constexpr std::uint16_t SERVER_PORT = 1234;

// The server's answer: the 12 bytes of the text, no terminating zero.
constexpr std::string_view REPLY = "Good service";

// The IPv4 client's request: twelve line feeds, 0x01, three zero bytes, then
// 0x11223344 in network byte order.
constexpr std::string_view PROBE{"\n\n\n\n\n\n\n\n\n\n\n\n\x01\0\0\0\x11\x22\x33\x44", 20};

// What the server prints for the probe.
constexpr std::string_view PROBE_LINE = "server: \n\n\n\n\n\n\n\n\n\n\n\n\x01\n";

// The client's whole output when its reply came, and when none did.
constexpr std::string_view PROBE_ANSWERED = "client: Good service\nstop\n";
constexpr std::string_view PROBE_UNANSWERED = "client: \nstop\n";

// The IPv6 client's whole output for three turns, every one answered, and
// none answered.
constexpr std::string_view THREE_TURNS_ANSWERED = "start\n"
                                                  "Enter text: \nclient: Good service\n"
                                                  "Enter text: \nclient: Good service\n"
                                                  "Enter text: \nclient: Good service\n"
                                                  "stop\n";
constexpr std::string_view THREE_TURNS_UNANSWERED = "start\n"
                                                    "Enter text: \nclient: \n"
                                                    "Enter text: \nclient: \n"
                                                    "Enter text: \nclient: \n"
                                                    "stop\n";

// A line that a program prints. In its pattern a {NAME} stands for a value:
// the tests give it to line(), or match() reads it from a line. A name that stands twice stands
// for one value; {SERVER_PORT} is SERVER_PORT, and {PROGRAM} the program's
// name as it is run, e.g. "server" or "client_ipv6"; {SERVER} is "server"
// or "server_ipv6", {CLIENT} "client" or "client_ipv6", for the messages
// that both variants of one program print. Every report on standard error
// begins with its program's name.
struct Message {
    std::string_view pattern;
};

// Every line the programs print with a text of their own: the lines of
// standard output that hold a datagram's text, and every failure the tests
// expect. One entry a message: its name and its pattern. A message that the
// documents quote must stand here.
#define PROGRAM_MESSAGES(MESSAGE)                                                                  \
    MESSAGE(SERVER_LINE, "server: {TEXT}")                                                         \
    MESSAGE(CLIENT_LINE, "client: {TEXT}")                                                         \
    MESSAGE(SERVER_CANNOT_CREATE_SOCKET, "server: cannot create a UDP socket: {REASON}")           \
    MESSAGE(SERVER_CANNOT_CREATE_SOCKET_IPV6,                                                      \
            "server_ipv6: cannot create an IPv6 UDP socket: {REASON}")                             \
    MESSAGE(SERVER_CANNOT_BIND, "server: cannot bind UDP port {SERVER_PORT}: {REASON}")            \
    MESSAGE(SERVER_CANNOT_BIND_IPV6,                                                               \
            "server_ipv6: cannot bind IPv6 UDP port {SERVER_PORT}: {REASON}")                      \
    MESSAGE(SERVER_CANNOT_SEND_REPLY,                                                              \
            "{SERVER}: cannot send the reply to {ADDRESS} port {PORT}: {REASON}")                  \
    MESSAGE(SERVER_REPLIES_NOT_SENT, "{SERVER}: {N} more replies could not be sent: {REASON}")     \
    MESSAGE(SERVER_CANNOT_RECEIVE,                                                                 \
            "{SERVER}: cannot receive a datagram on UDP port {SERVER_PORT}: {REASON}")             \
    MESSAGE(SERVER_DATAGRAMS_NOT_RECEIVED,                                                         \
            "{SERVER}: {N} more datagrams could not be received: {REASON}")                        \
    MESSAGE(CLIENT_CANNOT_CREATE_SOCKET,                                                           \
            "{CLIENT}: cannot create a UDP socket for {ADDRESS}: {REASON}")                        \
    MESSAGE(CLIENT_CANNOT_CONNECT,                                                                 \
            "{CLIENT}: cannot connect to {ADDRESS} port {SERVER_PORT}: {REASON}")                  \
    MESSAGE(CLIENT_CANNOT_RECEIVE,                                                                 \
            "{CLIENT}: cannot receive from {ADDRESS} port {SERVER_PORT}: {REASON}")                \
    MESSAGE(CLIENT_NO_REPLY, "{CLIENT}: no reply from {ADDRESS} port {SERVER_PORT} within 3 s")    \
    MESSAGE(CLIENT_CANNOT_READ_INPUT, "client_ipv6: cannot read standard input: {REASON}")         \
    MESSAGE(CANNOT_WRITE_OUTPUT, "{PROGRAM}: cannot write standard output: {REASON}")              \
    MESSAGE(REFUSED_ARGUMENT, "{PROGRAM}: unexpected argument '{ARGUMENT}'; try '{PROGRAM} "       \
                              "--help'")

#define DEFINE_MESSAGE(name, pattern) constexpr Message name{pattern};
PROGRAM_MESSAGES(DEFINE_MESSAGE)
#undef DEFINE_MESSAGE

#define LIST_MESSAGE(name, pattern) name,
constexpr Message MESSAGES[] = {PROGRAM_MESSAGES(LIST_MESSAGE)};
#undef LIST_MESSAGE

// The message's line with the values in the order in which its placeholders
// first stand, {SERVER_PORT} filled in by itself, and the line feed.
inline std::string line(Message message, std::initializer_list<std::string_view> values = {})
{
    std::string text;
    const auto* value = values.begin();
    std::vector<std::pair<std::string_view, std::string_view>> given;
    std::string_view rest = message.pattern;
    for (auto open = rest.find('{'); open != std::string_view::npos; open = rest.find('{')) {
        const auto close = rest.find('}', open);
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        text += rest.substr(0, open);
        const auto before = std::find_if(given.begin(), given.end(),
                                         [&](const auto& named) { return named.first == name; });
        if (name == "SERVER_PORT") {
            text += std::to_string(SERVER_PORT);
        } else if (before != given.end()) {
            text += before->second;
        } else if (value != values.end()) {
            given.emplace_back(name, *value);
            text += *value++;
        } else {
            throw std::invalid_argument("no value for {" + std::string(name) + "}");
        }
        rest.remove_prefix(close + 1);
    }
    if (value != values.end()) {
        throw std::invalid_argument("more values than placeholders in " +
                                    std::string(message.pattern));
    }
    return text + std::string(rest) + "\n";
}

// The server's line for a datagram's text, without its line feed, as
// harness::linesOf gives the lines of an output.
inline std::string serverLine(std::string_view text)
{
    std::string printed = line(SERVER_LINE, {text});
    printed.pop_back();
    return printed;
}

// The values a line gives a message's placeholders, by name.
using Values = std::map<std::string, std::string, std::less<>>;

// Whether a value may stand for the placeholder of that name.
using StandsFor = std::function<bool(std::string_view name, std::string_view value)>;

namespace detail {

inline bool matchFrom(std::string_view pattern, std::string_view line, const StandsFor& standsFor,
                      Values& bound)
{
    const auto open = pattern.find('{');
    if (open == std::string_view::npos) {
        return pattern == line;
    }
    if (line.substr(0, open) != pattern.substr(0, open)) {
        return false;
    }
    const auto close = pattern.find('}', open);
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    const std::string_view rest = line.substr(open);
    const auto before = bound.find(name);
    for (std::size_t length = 0; length <= rest.size(); ++length) {
        const std::string_view value = rest.substr(0, length);
        if (before != bound.end()   ? before->second != value
            : name == "SERVER_PORT" ? value != std::to_string(SERVER_PORT)
                                    : !standsFor(name, value)) {
            continue;
        }
        Values withThis = bound;
        withThis.emplace(name, value);
        if (matchFrom(pattern.substr(close + 1), rest.substr(length), standsFor, withThis)) {
            bound = std::move(withThis);
            return true;
        }
    }
    return false;
}

}  // namespace detail

// The values of the placeholders when the line, without its line feed, is
// the message with each {NAME} written as a value that standsFor takes for
// it: the same value where a name stands twice, {SERVER_PORT} SERVER_PORT
// itself. None when it is not.
// A Message is a view, passed by value as std::string_view is.
// cppcheck-suppress passedByValue
inline std::optional<Values> match(Message message, std::string_view line,
                                   const StandsFor& standsFor)
{
    Values bound;
    if (!detail::matchFrom(message.pattern, line, standsFor, bound)) {
        return std::nullopt;
    }
    return bound;
}

static_assert(REPLY.size() == 12);
static_assert(PROBE.size() == 20);

}  // namespace expected
