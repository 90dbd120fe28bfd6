/*
 * Runs test steps in a forked child, and gives tests a pipe and a pseudo-terminal to read output
 * back from. inChild() returns the raw wait status, which exitedWith() and endedBy() judge and, on
 * a mismatch, put into words. Both readNow() methods share one loop that gathers bytes until none
 * come for a while.
 */
#include "part_test_support.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int inChild(const std::function<int()>& steps)
{
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork");
    }
    if (child == 0) {
        // _exit, not exit: the child must not flush its copy of the parent's buffered output or
        // run the parent's exit handlers.
        _exit(steps());
    }
    int status = 0;
    (void)waitpid(child, &status, 0);
    return status;
}

namespace {

std::string describe(int status)
{
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

std::string readAvailable(int descriptor)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        // The 100 ms limit is what ends the reading while the writing side stays open, since no
        // end of file comes then. Each read starts the wait afresh.
        if (poll(&ready, 1, 100) != 1 || (ready.revents & POLLIN) == 0) {
            return text;
        }
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

testing::AssertionResult exitedWith(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << describe(status) << ", not exit " << code;
}

testing::AssertionResult endedBy(int status, int signal)
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << describe(status) << ", not signal " << signal;
}

Pipe::Pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    readEnd = ends[0];
    writeEnd = ends[1];
}

Pipe::~Pipe()
{
    (void)close(readEnd);
    (void)close(writeEnd);
}

std::string Pipe::readNow() const
{
    return readAvailable(readEnd);
}

Terminal::Terminal()
{
    termios raw{};
    // Raw mode turns off output processing, which could otherwise turn a line feed into a carriage
    // return and line feed.
    cfmakeraw(&raw);
    if (openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
}

Terminal::~Terminal()
{
    (void)close(controller);
    (void)close(terminal);
}

std::string Terminal::readNow() const
{
    return readAvailable(controller);
}
