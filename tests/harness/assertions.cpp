#include "harness/assertions.h"

#include "expected.h"
#include "harness/files.h"
#include "harness/process.h"

#include <algorithm>
#include <cstring>

#include <sys/wait.h>

namespace harness {

using namespace std::chrono_literals;

testing::AssertionResult endedBySignal(int status, int signal)
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "ended with " << describeStatus(status) << ", not by signal " << signal << " ("
           << strsignal(signal) << ")";
}

testing::AssertionResult sameLinesInAnyOrder(const std::string& text,
                                             std::vector<std::string> expected)
{
    std::vector<std::string> actual = linesOf(text);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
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
                                                bool lastMayBeCut)
{
    if (output.empty()) {
        return testing::AssertionFailure() << "no output";
    }
    auto lines = linesOf(output);
    if (output.back() != '\n') {
        if (!lastMayBeCut) {
            return testing::AssertionFailure() << "the output ends inside a line";
        }
        lines.pop_back();
    }
    const std::set<std::string> printed(lines.begin(), lines.end());
    for (const auto& line : lines) {
        if (!line.starts_with("server: ") || sent.count(line.substr(8)) != 1) {
            return testing::AssertionFailure() << "a line that no request holds: " << line;
        }
    }
    std::size_t lost = 0;
    std::string firstLost;
    for (const auto& line : answered) {
        if (printed.count(line) == 0 && lost++ == 0) {
            firstLost = line;
        }
    }
    if (lost > 0) {
        return testing::AssertionFailure() << lost << " of " << answered.size()
                                           << " answered datagrams lost; the first: " << firstLost;
    }
    return testing::AssertionSuccess();
}

void expectOneReply(const UdpSocket& socket, const char* fromAddress, const char* callerFile,
                    int callerLine)
{
    const testing::ScopedTrace trace(callerFile, callerLine, "the reply expected here");
    const auto reply = socket.receive(2s);
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->bytes, expected::REPLY);
    EXPECT_EQ(reply->sourceAddress, fromAddress);
    EXPECT_EQ(reply->sourcePort, expected::SERVER_PORT);
    EXPECT_FALSE(socket.receive(50ms)) << "a second reply to one datagram";
}

}  // namespace harness
