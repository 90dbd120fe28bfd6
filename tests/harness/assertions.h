// Checks with a say of their own when they fail: wait statuses, lines in any
// order, counts of failures, the server's one reply.
#pragma once

#include "harness/expected.h"
#include "harness/network.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace harness {

// Whether the wait status is the end by that signal, or an exit with that
// code; says the status when not.
testing::AssertionResult endedBySignal(int status, int signal);
testing::AssertionResult exitedWith(int status, int code);

// Whether the text's lines are, in some order, the lines expected; says how
// many of each there are and the first line that differs when not.
testing::AssertionResult sameLinesInAnyOrder(const std::string& text,
                                             std::vector<std::string> expected);

// Whether every answered line (the server's line of a request that got its
// reply) is in the output, but for at most `mayLose` bytes of them with their
// line feeds, and every line of the output is one that a request sent holds;
// says the first line lost or foreign when not. A last line without its line
// feed fails, unless `mayLose` is more than 0: the same signal again ends the
// server inside a write to anything but a file.
testing::AssertionResult keepsEveryAnsweredLine(const std::string& output,
                                                const std::set<std::string>& sent,
                                                const std::vector<std::string>& answered,
                                                std::size_t mayLose = 0);

// Whether the text is one of the system's error texts, as strerror gives them.
bool isErrorText(std::string_view text);

// Whether each line after the first is the counted message of the program
// named: a count of failures, a decimal number above 0, for the reason given.
// Adds the counts to `said` where one is given; says the first line that is
// not when not.
testing::AssertionResult countedLines(const std::vector<std::string>& lines,
                                      expected::Message counted, std::string_view program,
                                      std::string_view reason, std::size_t* said = nullptr);

// Expects exactly one datagram on the socket: the server's reply, from the
// address given and the server's port. A failure names the caller's line.
// (__builtin_FILE and __builtin_LINE stand in for std::source_location, which
// clang 14 lacks.)
void expectOneReply(const UdpSocket& socket, const char* fromAddress = "127.0.0.1",
                    const char* callerFile = __builtin_FILE(), int callerLine = __builtin_LINE());

}  // namespace harness
