#include "harness/terminal.h"

#include "harness/files.h"

#include <algorithm>
#include <chrono>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace harness {

Terminal::Terminal()
{
    termios raw{};
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throwSystemError("openpty");
    }
    if (tcgetattr(slave_, &raw) != 0) {
        throwSystemError("tcgetattr");
    }
    cfmakeraw(&raw);
    if (tcsetattr(slave_, TCSANOW, &raw) != 0) {
        throwSystemError("tcsetattr");
    }
}

Terminal::~Terminal()
{
    close(slave_);
    close(master_);
}

std::string Terminal::readLines(std::size_t count, Milliseconds timeout) const
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{master_, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        char buffer[512];
        const ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

}  // namespace harness
