// Loaded by LD_PRELOAD into a program under test: every write to standard
// output waits a second in user space before its system call, whatever
// signals come meanwhile, so that a test can place a signal between the
// program's last look at its output and the call that writes to it.
//
// The C library's <unistd.h> stays out: this is the definition of its write.
#include <cerrno>
#include <cstddef>
#include <ctime>

#include <sys/syscall.h>
#include <sys/types.h>

extern "C" long syscall(long number, ...) noexcept;

extern "C" ssize_t write(int descriptor, const void* bytes, std::size_t length)
{
    if (descriptor == 1) {
        const int saved = errno;
        timespec until{};
        if (clock_gettime(CLOCK_MONOTONIC, &until) == 0) {
            until.tv_sec += 1;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
        }
        errno = saved;
    }
    return syscall(SYS_write, descriptor, bytes, length);
}
