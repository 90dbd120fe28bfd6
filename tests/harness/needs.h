// What some tests need of the machine, and skipping them where it lacks it.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace harness {

// What some tests need of the machine.
enum class Need {
    Strace,          // strace, and ptrace allowed, to inject system call errors and delays
    Valgrind,        // valgrind, in a build without sanitizers
    NoSanitizer,     // a build without sanitizers, whose runtime needs descriptors of its own
    Prlimit,         // prlimit, to run a program under a descriptor limit
    Ip,              // ip, to give the test's network more addresses
    PrivateNetwork,  // a network namespace of the test's own
    ActAsAnyPeer,    // forging datagrams and binding service ports
    Tmux,            // tmux, a real terminal whose screen a test can read
    Mandoc,          // mandoc, to render a manual page as a reader's tool does
    SeenCalls,       // /proc showing a process's system calls as its own, not an emulator's
};

// Why the need cannot be met here; none when it can.
std::optional<std::string> unmet(Need need);

// Skips the test when the machine lacks what it needs.
#define REQUIRE(need)                                                                              \
    do {                                                                                           \
        if (const auto why = harness::unmet(need)) {                                               \
            GTEST_SKIP() << *why;                                                                  \
        }                                                                                          \
    } while (false)

}  // namespace harness
