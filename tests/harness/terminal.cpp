/*
 * Opens a raw pseudo-terminal pair, reads the master with bounded waits, and closes either side on
 * request or in the destructor. Reads go through readWhileComing(), except readSome(), which makes
 * a single read.
 */
#include "harness/terminal.h"

#include <chrono>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace harness {

Terminal::Terminal()
{
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) {
        throwSystemError("openpty");
    }
}

Terminal::~Terminal()
{
    closeSlave();
    hangUp();
}

void Terminal::setWidth(unsigned short columns) const
{
    const winsize size{24, columns, 0, 0};
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
        throwSystemError("TIOCSWINSZ");
    }
}

void Terminal::closeSlave()
{
    closeDescriptor(slave_);
}

void Terminal::hangUp()
{
    closeDescriptor(master_);
}

std::string Terminal::readNow() const
{
    return readWhileComing(master_, Milliseconds{100}, std::chrono::seconds{30});
}

std::string Terminal::readSome(std::size_t most) const
{
    std::string bytes(most, '\0');
    pollfd ready{master_, POLLIN, 0};
    // Reads only once poll reports something, so an idle terminal gives an empty string instead of
    // blocking; a failed read gives the same.
    const ssize_t count =
        poll(&ready, 1, 100) == 1 ? read(master_, bytes.data(), bytes.size()) : ssize_t{0};
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
}

void Terminal::processOutput() const
{
    // The settings are reached through the slave, so this must come before closeSlave().
    termios settings{};
    if (tcgetattr(slave_, &settings) != 0) {
        throwSystemError("tcgetattr");
    }
    // ONLCR has no effect without OPOST.
    settings.c_oflag |= OPOST | ONLCR;
    if (tcsetattr(slave_, TCSANOW, &settings) != 0) {
        throwSystemError("tcsetattr");
    }
}

std::string Terminal::readLines(std::size_t count, Milliseconds timeout) const
{
    // The timeout serves as the quiet time too, so a pause between lines does not end the read
    // early.
    return readWhileComing(master_, timeout, timeout, count);
}

}  // namespace harness
