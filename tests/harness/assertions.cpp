/*
 * Turns wait statuses, program output and socket replies into GoogleTest results whose failure
 * text says what was found instead. The output checks split text with linesOf or take lines
 * already split, and test single lines through expected::match, handing it a callback that decides
 * which values a placeholder may take. Functions that return an AssertionResult leave asserting to
 * the caller, while expectOneReply records its failures itself.
 */
#include "harness/assertions.h"

#include "harness/expected.h"
#include "harness/files.h"
#include "harness/process.h"

#include <algorithm>
#include <cstring>

#include <sys/wait.h>

namespace harness {

using namespace std::chrono_literals;

testing::AssertionResult endedBySignal(int status, int signal)
{
    // WTERMSIG means something only once WIFSIGNALED holds, so the order matters. A program that
    // catches the signal and then exits does not pass.
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "ended with " << describeStatus(status) << ", not by signal " << signal << " ("
           << strsignal(signal) << ")";
}

testing::AssertionResult exitedWith(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "ended with " << describeStatus(status) << ", not exit " << code;
}

testing::AssertionResult sameLinesInAnyOrder(const std::string& text,
                                             std::vector<std::string> expected)
{
    std::vector<std::string> actual = linesOf(text);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    // This form of mismatch stops at the end of the shorter list, so both iterators at their ends
    // means equal lists, repeated lines included. With a, c against a, b, c it stops at c where b
    // was expected.
    const auto [actualDiffers, expectedDiffers] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (actualDiffers == actual.end() && expectedDiffers == expected.end()) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure();
    failure << actual.size() << " lines, " << expected.size() << " expected; in sorted order, ";
    if (actualDiffers == actual.end()) {
        failure << "the first missing line is \"" << *expectedDiffers << "\"";
    } else if (expectedDiffers == expected.end()) {
        failure << "the first extra line is \"" << *actualDiffers << "\"";
    } else {
        failure << "the first that differs is \"" << *actualDiffers << "\" where \""
                << *expectedDiffers << "\" was expected";
    }
    return failure;
}

testing::AssertionResult keepsEveryAnsweredLine(const std::string& output,
                                                const std::set<std::string>& sent,
                                                const std::vector<std::string>& answered,
                                                std::size_t mayLose)
{
    // Fails even when nothing was answered, and makes the call of back() below valid.
    if (output.empty()) {
        return testing::AssertionFailure() << "no output";
    }
    auto lines = linesOf(output);
    if (output.back() != '\n') {
        if (mayLose == 0) {
            return testing::AssertionFailure() << "the output ends inside a line";
        }
        // The cut line goes before the lines are matched, since a fragment would pass for a
        // foreign line. If its request was answered, it counts as lost with its full length.
        lines.pop_back();
    }
    const std::set<std::string> printed(lines.begin(), lines.end());
    // match tries short values first: with "a" and "ab" both sent, "server: ab" first binds "a",
    // fails on the leftover "b", then binds "ab".
    const auto wasSent = [&](std::string_view, std::string_view text) {
        return sent.count(std::string(text)) == 1;
    };
    for (const auto& line : lines) {
        if (!expected::match(expected::SERVER_LINE, line, wasSent)) {
            return testing::AssertionFailure() << "a line that no request holds: " << line;
        }
    }
    std::size_t lost = 0;
    std::size_t lostBytes = 0;
    std::string firstLost;
    for (const auto& line : answered) {
        if (printed.count(line) == 0) {
            // The one added is the line feed: "server: abc" costs 12 bytes. So with mayLose at 0 a
            // single lost line fails.
            lostBytes += line.size() + 1;
            if (lost++ == 0) {
                firstLost = line;
            }
        }
    }
    if (lostBytes > mayLose) {
        return testing::AssertionFailure()
               << lost << " of " << answered.size() << " answered datagrams lost, " << lostBytes
               << " bytes; the first: " << firstLost;
    }
    return testing::AssertionSuccess();
}

bool isErrorText(std::string_view text)
{
    // Starts at 1 because the text for 0 reports no error.
    for (int error = 1; error < 134; ++error) {
        if (text == std::strerror(error)) {
            return true;
        }
    }
    return false;
}

testing::AssertionResult countedLines(const std::vector<std::string>& lines,
                                      expected::Message counted, std::string_view program,
                                      std::string_view reason, std::size_t* said)
{
    const auto standsFor = [program, reason](std::string_view name, std::string_view value) {
        if (name == "SERVER" || name == "CLIENT") {
            return value == program;
        }
        if (name == "REASON") {
            return value == reason;
        }
        // A count as the program writes it: no sign, no leading zero.
        return name == "N" && !value.empty() && value.size() <= 9 && value.front() != '0' &&
               std::all_of(value.begin(), value.end(),
                           [](char digit) { return digit >= '0' && digit <= '9'; });
    };
    // The first line is left to the caller, and a list of one line or none passes.
    for (std::size_t index = 1; index < lines.size(); ++index) {
        // For "12 more", N is first tried as "1", which leaves "2 more" unmatched, and then as
        // "12".
        const auto values = expected::match(counted, lines[index], standsFor);
        if (!values) {
            return testing::AssertionFailure() << "not a count of failures: " << lines[index];
        }
        // At most nine digits were let through, so the conversion cannot overflow. A caller that
        // passes said needs a message with {N} in it, and a starting value in said.
        if (said != nullptr) {
            *said += std::stoul(values->find("N")->second);
        }
    }
    return testing::AssertionSuccess();
}

void expectOneReply(const UdpSocket& socket, const char* fromAddress, const char* callerFile,
                    int callerLine)
{
    const testing::ScopedTrace trace(callerFile, callerLine, "the reply expected here");
    const auto reply = socket.receive(2s);
    // ASSERT_TRUE returns from this function on failure, so the empty reply is not dereferenced
    // below; that needs the void return type.
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->bytes, expected::REPLY);
    EXPECT_EQ(reply->sourceAddress, fromAddress);
    EXPECT_EQ(reply->sourcePort, expected::SERVER_PORT);
    EXPECT_FALSE(socket.receive(50ms)) << "a second reply to one datagram";
}

}  // namespace harness
