#include "harness/terminal.h"

#include <chrono>

#include <pty.h>
#include <termios.h>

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

std::string Terminal::readLines(std::size_t count, Milliseconds timeout) const
{
    return readWhileComing(master_, timeout, timeout, count);
}

}  // namespace harness
