// Load for the server on 127.0.0.1, at its port (datagram_protocol.h), in
// three modes:
//
//   load_generator flood THREADS WINDOW SECONDS   replies per second, T threads
//                                                 keeping W requests in flight
//   load_generator count THREADS WINDOW REQUESTS  the same, for a fixed number
//                                                 of requests per thread
//   load_generator pingpong COUNT                 round trips, one at a time
//   load_generator startup PROGRAM COUNT          a client program's start to exit
//
// Results are printed as "name value" lines.
#include "datagram_protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Measures a UDP server by sending it small requests from connected sockets, and a program by
// running it again and again. main turns the command line into one of three measurements: flood,
// pingPong or startup. flood gives each thread a socket and a tally of its own, shares one
// deadline between them, and adds the tallies up only after the joins. The other two work in a
// single thread, collect one time per success and hand the times to percentile, which needs at
// least one.
constexpr char REQUEST[] = "load";

int connectedSocket()
{
    // Connecting a UDP socket sends nothing: it fixes the peer, so that plain send and recv do and
    // datagrams from other addresses are not taken for replies.
    const int socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(SERVER_PORT);
    if (socketHandle < 0 ||
        connect(socketHandle, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        std::perror("load_generator: socket");
        std::exit(1);
    }
    return socketHandle;
}

struct FloodCounts {
    long sent = 0;
    long replies = 0;
};

// One thread's share: keeps `window` requests in flight until the deadline
// or until `limit` requests have been sent; a window lost for 200 ms is sent
// again. Then takes the replies still on their way.
FloodCounts floodFrom(int window, Clock::time_point deadline, long limit)
{
    const int socketHandle = connectedSocket();
    FloodCounts counts;
    const auto sendOne = [&] {
        // The limit is tested first, so nothing is sent once it is reached. A send that fails is
        // not counted, and so cannot appear later as a missing reply.
        if (counts.sent < limit && send(socketHandle, REQUEST, sizeof REQUEST - 1, 0) > 0) {
            ++counts.sent;
        }
    };
    // The first window has to be sent unprompted: after it, a new request goes out only for a
    // reply or after a timeout.
    for (int index = 0; index < window; ++index) {
        sendOne();
    }
    char reply[64];
    while (Clock::now() < deadline && counts.replies < limit) {
        pollfd waiting{socketHandle, POLLIN, 0};
        // Zero means 200 ms without a datagram. The requests sent again count as new ones, so the
        // lost ones stay in the difference between sent and replies.
        if (poll(&waiting, 1, 200) == 0) {
            for (int index = 0; index < window; ++index) {
                sendOne();
            }
            continue;
        }
        // One wakeup may find several replies queued. Each is answered with one new request, which
        // keeps the number in flight steady, and MSG_DONTWAIT ends the loop when the queue is
        // empty instead of blocking.
        while (recv(socketHandle, reply, sizeof reply, MSG_DONTWAIT) >= 0) {
            ++counts.replies;
            sendOne();
        }
    }
    // Without this wait, requests still in flight at the deadline would be reported as missing. It
    // ends when each request has its reply, or after 300 ms of silence.
    for (pollfd waiting{socketHandle, POLLIN, 0};
         counts.replies < counts.sent && poll(&waiting, 1, 300) > 0;) {
        while (recv(socketHandle, reply, sizeof reply, MSG_DONTWAIT) >= 0) {
            ++counts.replies;
        }
    }
    close(socketHandle);
    return counts;
}

int flood(int threads, int window, double seconds, long limit)
{
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<FloodCounts> counts(threads);
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int index = 0; index < threads; ++index) {
        // The index is captured by value: by reference, a thread could see it after the loop had
        // moved on.
        workers.emplace_back([&, index] { counts[index] = floodFrom(window, deadline, limit); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    FloodCounts total;
    for (const auto& each : counts) {
        total.sent += each.sent;
        total.replies += each.replies;
    }
    // The smaller time is the divisor. With a 5 s deadline and 5.3 s elapsed, the last wait is
    // left out and the rate is over 5 s; a fixed number of requests done in 2 s is divided by 2,
    // not by 600.
    std::printf("requests %ld\nreplies %ld\nmissing %ld\nreplies_per_second %.0f\n", total.sent,
                total.replies, total.sent - total.replies,
                static_cast<double>(total.replies) / std::min(elapsed, seconds));
    return 0;
}

double percentile(std::vector<double>& values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

int pingPong(int count)
{
    const int socketHandle = connectedSocket();
    std::vector<double> microseconds;
    char reply[64];
    int missing = 0;
    // With a count of 1000 the index starts at -100, so 1100 trips are made and 1000 can be timed;
    // below 10 there is no warm-up. A trip lost while warming up still counts as missing.
    for (int index = -count / 10; index < count; ++index) {  // the first tenth warms up
        const auto start = Clock::now();
        send(socketHandle, REQUEST, sizeof REQUEST - 1, 0);
        pollfd waiting{socketHandle, POLLIN, 0};
        if (poll(&waiting, 1, 1000) != 1 || recv(socketHandle, reply, sizeof reply, 0) < 0) {
            ++missing;
            continue;
        }
        if (index >= 0) {
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    close(socketHandle);
    if (microseconds.empty()) {
        std::fprintf(stderr, "load_generator: no replies\n");
        return 1;
    }
    std::printf("missing %d\np50_us %.2f\np99_us %.2f\np999_us %.2f\n", missing,
                percentile(microseconds, 0.50), percentile(microseconds, 0.99),
                percentile(microseconds, 0.999));
    return 0;
}

int startup(const char* program, int count)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applies to the child alone: its output is discarded while the results here still reach
    // standard output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<double> microseconds;
    int failed = 0;
    char* const arguments[] = {const_cast<char*>(program), nullptr};
    for (int index = -count / 10; index < count; ++index) {
        const auto start = Clock::now();
        pid_t child = 0;
        int status = 0;
        // The tests run in order, so waitpid is reached only with a child that was started. A
        // child ended by a signal or with a nonzero status counts as failed and gives no time.
        if (posix_spawn(&child, program, &actions, nullptr, arguments, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
            continue;
        }
        if (index >= 0) {
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (microseconds.empty()) {
        std::fprintf(stderr, "load_generator: %s never succeeded\n", program);
        return 1;
    }
    std::printf("failed %d\nstartup_median_us %.1f\n", failed, percentile(microseconds, 0.5));
    return 0;
}

long number(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Refuses text without digits, anything after the number, such as "12x", and zero or less, so
    // the callers get at least 1.
    if (end == text || *end != '\0' || value <= 0) {
        std::fprintf(stderr, "load_generator: not a positive number: %s\n", text);
        std::exit(2);
    }
    return value;
}

int usage()
{
    std::fprintf(stderr, "usage: load_generator flood THREADS WINDOW SECONDS\n"
                         "       load_generator count THREADS WINDOW REQUESTS\n"
                         "       load_generator pingpong COUNT\n"
                         "       load_generator startup PROGRAM COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood" && argc == 5) {
        // The limit is too large to be reached, so the deadline alone ends the sending.
        return flood(static_cast<int>(number(argv[2])), static_cast<int>(number(argv[3])),
                     static_cast<double>(number(argv[4])), 1L << 62);
    }
    if (mode == "count" && argc == 5) {
        return flood(static_cast<int>(number(argv[2])), static_cast<int>(number(argv[3])), 600.0,
                     number(argv[4]));
    }
    if (mode == "pingpong" && argc == 3) {
        return pingPong(static_cast<int>(number(argv[2])));
    }
    if (mode == "startup" && argc == 4) {
        return startup(argv[2], static_cast<int>(number(argv[3])));
    }
    return usage();
}
