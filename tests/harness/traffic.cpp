/*
 * Drives a server over UDP and records what it should then have printed. exchange() sends one
 * request at a time and counts the outcomes; runLoad() runs it on a thread for each client and
 * adds up the results. floodUntilSilent() keeps many requests in flight until replies cease, and
 * answerRequests() takes the server's part. Threads write to result slots of their own, which are
 * read after the join, so no lock is needed.
 */
#include "harness/traffic.h"

#include "harness/expected.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <poll.h>

namespace harness {

using expected::SERVER_PORT;
using expected::serverLine;

std::vector<std::string> serverLines(const std::string& prefix, int count)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        lines.push_back(serverLine(prefix + std::to_string(index)));
    }
    return lines;
}

Exchanges exchange(const UdpSocket& socket, const char* server, const std::string& prefix,
                   int count, Milliseconds timeout, bool untilUnanswered)
{
    Exchanges result;
    for (int index = 0; index < count; ++index) {
        const std::string request = prefix + std::to_string(index);
        // Recorded before the send, so a request without a reply still has its line here; the
        // server may have printed it all the same.
        result.lines.push_back(serverLine(request));
        const bool sent = socket.sendTo(request, server, SERVER_PORT);
        // A failed send counts as missing at once, without the wait.
        const auto reply = sent ? socket.receive(timeout) : std::nullopt;
        if (!reply) {
            ++result.missing;
            if (untilUnanswered) {
                break;
            }
            continue;
        }
        ++result.answered;
        // A wrong reply counts as answered too, so answered plus missing is the number of requests
        // tried.
        if (reply->bytes != expected::REPLY || reply->sourcePort != SERVER_PORT ||
            reply->sourceAddress != server) {
            ++result.wrong;
        }
    }
    return result;
}

std::vector<LoadClient> ipv4Clients(int count)
{
    return std::vector<LoadClient>(count, LoadClient{AF_INET, "127.0.0.1", "127.0.0.1"});
}

Exchanges runLoad(const std::vector<LoadClient>& clients, int exchanges, Milliseconds timeout)
{
    // Sized before the threads start, because growing it would move the elements they write to.
    std::vector<Exchanges> perClient(clients.size());
    std::vector<std::thread> threads;
    threads.reserve(clients.size());
    for (std::size_t index = 0; index < clients.size(); ++index) {
        threads.emplace_back([&, index] {
            const LoadClient& client = clients[index];
            const UdpSocket socket(client.family, client.address);
            // Built with +=: g++ 12 warns of an overlap that is not there
            // (-Wrestrict) in the chain of + at -O3.
            std::string prefix = "c";
            prefix += std::to_string(index);
            // The dash keeps names apart: client 1's request 11 is c1-11 and client 11's request 1
            // is c11-1, where both would be c111 without it.
            prefix += '-';
            perClient[index] = exchange(socket, client.server, prefix, exchanges, timeout);
        });
    }
    Exchanges all;
    for (std::size_t index = 0; index < clients.size(); ++index) {
        threads[index].join();
        const Exchanges& client = perClient[index];
        all.lines.insert(all.lines.end(), client.lines.begin(), client.lines.end());
        all.answered += client.answered;
        all.missing += client.missing;
        all.wrong += client.wrong;
    }
    return all;
}

Flood floodUntilSilent(int family, const char* server)
{
    constexpr int THREADS = 8;
    constexpr int SOCKETS = 4;
    std::vector<Flood> perThread(THREADS);
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int thread = 0; thread < THREADS; ++thread) {
        // The thread number is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, thread] {
            Flood& flood = perThread[thread];
            std::vector<std::unique_ptr<UdpSocket>> sockets;
            std::vector<std::string> inFlight(SOCKETS);
            std::vector<pollfd> waiting;
            for (int index = 0; index < SOCKETS; ++index) {
                sockets.push_back(
                    std::make_unique<UdpSocket>(family, family == AF_INET6 ? "::1" : "127.0.0.1"));
                waiting.push_back(pollfd{sockets.back()->descriptor(), POLLIN, 0});
            }
            long sequence = 0;
            const auto sendNext = [&](int index) {
                char text[40];
                // One sequence serves the thread's four sockets, so no text comes twice: thread 2
                // starts with t2s0n0 to t2s3n3, and goes on with t2s1n4 if socket 1 is answered
                // first.
                std::snprintf(text, sizeof text, "t%ds%dn%ld", thread, index, sequence++);
                inFlight[index] = text;
                flood.sent.insert(inFlight[index]);
                sockets[index]->sendTo(inFlight[index], server, SERVER_PORT);
            };
            for (int index = 0; index < SOCKETS; ++index) {
                sendNext(index);
            }
            // Durations as values, not literals: cppcheck 2.10 stops with an
            // internal error on literals in a lambda.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
            // The server has ended once it has been silent this long.
            const Milliseconds silence{300};
            auto lastReply = std::chrono::steady_clock::now();
            // lastReply starts at the present, so a server that answers nothing ends the loop
            // after about 300 ms. The 50 ms poll lets the silence be noticed without an event.
            for (auto now = lastReply; now < deadline && now - lastReply < silence;
                 now = std::chrono::steady_clock::now()) {
                if (poll(waiting.data(), waiting.size(), 50) <= 0) {
                    continue;
                }
                for (int index = 0; index < SOCKETS; ++index) {
                    // A refusal from a server that has gone shows as an error.
                    if ((waiting[index].revents & (POLLIN | POLLERR)) == 0) {
                        continue;
                    }
                    const auto reply = sockets[index]->receive(Milliseconds{0});
                    // A socket sends again only after a reply from the server's port, so one whose
                    // request or reply was lost sends nothing more.
                    if (reply && reply->sourcePort == SERVER_PORT) {
                        // Taken before sendNext(), which overwrites the text of the request just
                        // answered.
                        flood.answered.push_back(serverLine(inFlight[index]));
                        lastReply = std::chrono::steady_clock::now();
                        sendNext(index);
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Flood all;
    for (auto& flood : perThread) {
        // The texts differ between threads, so merge() moves them all and leaves none behind as a
        // duplicate.
        all.sent.merge(flood.sent);
        all.answered.insert(all.answered.end(), flood.answered.begin(), flood.answered.end());
    }
    return all;
}

std::vector<std::string> answerRequests(const UdpSocket& server, int count, std::string_view reply)
{
    std::vector<std::string> requests;
    for (int turn = 0; turn < count; ++turn) {
        const auto request = server.receive(std::chrono::seconds{5});
        if (!request) {
            // The first wait without a request ends the run, so the size of the result tells how
            // many came.
            break;
        }
        requests.push_back(request->bytes);
        server.sendTo(reply, request->sourceAddress.c_str(), request->sourcePort);
    }
    return requests;
}

}  // namespace harness
