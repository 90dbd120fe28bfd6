// Requests and replies in bulk: exchanges one at a time, clients at the same
// time, a flood, and the test playing the server for the client.
#pragma once

#include "harness/network.h"

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The server's lines for requests named PREFIX0, PREFIX1, ...
std::vector<std::string> serverLines(const std::string& prefix, int count);

// What a run of requests saw.
struct Exchanges {
    std::vector<std::string> lines;  // the server lines the requests sent should cause
    int answered = 0;                // requests whose reply came in time
    int missing = 0;                 // requests without a reply in time
    int wrong = 0;                   // replies that were not "Good service" from the server
};

// Sends the requests PREFIX0 ... PREFIX(count-1) one at a time to the server's
// port at the address, each waiting up to the timeout for its reply; with
// untilUnanswered, stops at the first that gets none.
Exchanges exchange(const UdpSocket& socket, const char* server, const std::string& prefix,
                   int count, Milliseconds timeout = std::chrono::seconds{2},
                   bool untilUnanswered = false);

// One client of a load: its family and address, and the server's address it sends to.
struct LoadClient {
    int family;
    const char* address;
    const char* server;
};

// That many IPv4 clients on 127.0.0.1.
std::vector<LoadClient> ipv4Clients(int count);

// Every client exchanges that many requests at the same time as the others,
// on a socket and a thread of its own; client N names its requests "cN-".
Exchanges runLoad(const std::vector<LoadClient>& clients, int exchanges,
                  Milliseconds timeout = std::chrono::seconds{2});

// What a flood of requests saw: every text sent, and the server line of each
// whose reply came.
struct Flood {
    std::set<std::string> sent;
    std::vector<std::string> answered;
};

// Eight threads, each keeping four requests in flight on sockets of their
// own, one at a time per socket so that every reply names its request; each
// request a text of its own. Runs until the server stops answering for 300 ms,
// or for at most 20 s.
Flood floodUntilSilent(int family, const char* server);

// The test as the server: answers up to `count` requests on the socket as
// they come, each within 5 s, with the reply given; the requests received.
std::vector<std::string> answerRequests(const UdpSocket& server, int count, std::string_view reply);

}  // namespace harness
